// The host model's side of the relay: switching reach from anywhere, the relay
// step that reuses or requests a lease and starts or renews the link, keeping
// the lease fresh, and the device list and channel hand-over given to the link.

#include "RemoteHost/RemoteHostModel.h"

#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RelayKeys.h"
#include "PaxellonKit/RelayStream.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/Coroutines.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "Store/AppSettings.h"

namespace pax {

namespace {

// The raw count of the date, for comparing with the margin's own count. That holds as long as both
// are in the same unit.
double secondsOf(RemoteDate date) {
    return date.time_since_epoch().count();
}

std::string leaseFailureText(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to get back at the type of a stored exception. Errors of the
        // project's own type carry a text for the owner; others are shown as being offline.
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.userMessage();
    } catch (...) {
    }
    return RemoteRelayLeaseFailure::offline().userMessage();
}

}  // namespace

// The lease service of this build's settings, with the relay's own keys.
QCoro::Task<RemoteRelayGrant> requestRelayLease(SecretBytes signingKey) {
    const RemoteRelayLease lease(RelayAdmission::relayLeaseServiceAddress(), RelayAdmission::relayKeys());
    co_return co_await lease.requestGrant(std::move(signingKey));
}

bool RemoteHostModel::relayUp() const {
    return relay_->status().which == RemoteRelayStatus::Case::up;
}

QString RemoteHostModel::relayStatusKind() const {
    return QString::fromStdString(relay_->status().kindText());
}

// Nothing is reported while the relay is switched off or the host is not serving. A lease error
// comes before a failed link.
std::optional<std::string> RemoteHostModel::relayProblem() const {
    if (!settings().remoteRelayEnabled() || status_.which != RemoteHostStatus::Case::serving)
        return std::nullopt;
    if (relayLeaseError_) return relayLeaseError_;
    if (relay_->status().which == RemoteRelayStatus::Case::failed) return relay_->status().text;
    return std::nullopt;
}

// Compares with the text last shown and signals just a real change, so it may be called after any
// event that could affect the problem.
void RemoteHostModel::refreshRelayProblem() {
    auto problem = relayProblem();
    if (!assignIfChanged(shownRelayProblem_, std::move(problem))) return;
    Q_EMIT relayProblemChanged();
}

void RemoteHostModel::setRelayLeaseError(std::optional<std::string> text) {
    if (!assignIfChanged(relayLeaseError_, std::move(text))) return;
    refreshRelayProblem();
}

// A closed vault and an identity that cannot be read look the same to callers: no identity, so no
// relay step.
std::optional<RemoteIdentity> RemoteHostModel::readIdentity() const {
    if (!vault_) return std::nullopt;
    try {
        return vault_->identity();
    } catch (...) {
        return std::nullopt;
    }
}

// The grant counts as fresh while its expiry is at least the margin away. With an expiry at 1000
// and a margin of 100 it is fresh up to and including 900, and a new lease is requested after
// that.
bool RemoteHostModel::relayGrantFresh(RemoteDate at) const {
    return relayGrant_ && secondsOf(relayGrant_->expires) >= secondsOf(at) + relayLeaseMargin.count();
}

std::vector<TrustedPeer> RemoteHostModel::relayDevices() const {
    return vault_ ? vault_->peers() : std::vector<TrustedPeer>{};
}

QCoro::Task<> RemoteHostModel::stopRelay() {
    // Advanced before the stop is awaited, and so before this coroutine first suspends.
    relay_->advanceGeneration();
    co_await relay_->stop();
}

QCoro::Task<> RemoteHostModel::setReachFromAnywhere(bool enabled) {
    QPointer<RemoteHostModel> self(this);
    settings().setRemoteRelayEnabled(enabled);
    // The choice is saved before the relay is touched, so it holds even if the link cannot start
    // now. The later steps read this same setting.
    settings().save();
    if (enabled) {
        if (status_.which != RemoteHostStatus::Case::serving || !core_) co_return;
        // Without the identity nothing happens now; the next reconcile tries again.
        const auto identity = readIdentity();
        if (!identity) co_return;
        co_await bringRelayUp(*identity, core_);
        co_return;
    }
    co_await stopRelay();
    if (!self) co_return;
    // Cleared after the stop, since an old lease error means nothing once the relay is off.
    setRelayLeaseError(std::nullopt);
}

QCoro::Task<> RemoteHostModel::keepRelayFresh() {
    if (!settings().remoteRelayEnabled() || !core_ || !vault_) co_return;
    const auto identity = readIdentity();
    if (!identity) co_return;
    // Both are needed to skip the step: a fresh grant with a broken link needs a start, and a
    // working link with an ageing grant needs a renewal.
    if (relayGrantFresh(now()) && relayUp()) co_return;
    co_await bringRelayUp(*identity, core_);
}

// One relay step: take the fresh grant or request a new one, apply it, then let finishRelayStep
// clear the flag. With the relay switched off it stops the link instead.
QCoro::Task<> RemoteHostModel::bringRelayUp(RemoteIdentity identity, std::shared_ptr<RemoteHostCore> core) {
    QPointer<RemoteHostModel> self(this);
    if (!settings().remoteRelayEnabled()) {
        co_await stopRelay();
        co_return;
    }
    if (requestingRelayLease_) co_return;  // another step is running
    // Set before the first wait of the step and cleared in finishRelayStep, so a second call in
    // between returns without requesting another lease.
    requestingRelayLease_ = true;
    std::optional<RemoteRelayGrant> grant;
    if (relayGrantFresh(now())) {
        grant = relayGrant_;
    } else {
        std::optional<RemoteRelayGrant> received;
        std::exception_ptr failure;
        try {
            received = co_await leaseRequester_(identity.signingPrivateKey());
        } catch (...) {
            failure = std::current_exception();
        }
        // After the request the model may be gone, and the flag with it, so there is nothing left
        // to reset.
        if (!self) co_return;
        if (received) {
            // Kept only when it still serves this core under the same settings.
            if (core == core_ && status_.which == RemoteHostStatus::Case::serving &&
                settings().remoteRelayEnabled()) {
                relayGrant_ = received;
                setRelayLeaseError(std::nullopt);
                grant = received;
            }
        } else {
            // A grant that has not run out yet stays usable.
            if (!relayGrant_ || !(secondsOf(relayGrant_->expires) > secondsOf(now()))) relayGrant_.reset();
            setRelayLeaseError(leaseFailureText(failure));
        }
    }
    // Empty after a failed request, and also when the core, the status or the setting changed
    // while the request ran. The step then ends without touching the link.
    if (grant) {
        co_await applyRelayGrant(*grant, identity, core);
        if (!self) co_return;
    }
    finishRelayStep(core);
}

// Chooses the mildest way to bring the grant into use: nothing if the link already holds it, a
// renewal on a running link, and a new start otherwise.
QCoro::Task<> RemoteHostModel::applyRelayGrant(RemoteRelayGrant grant, RemoteIdentity identity,
                                               std::shared_ptr<RemoteHostCore> core) {
    QPointer<RemoteHostModel> self(this);
    if (policyDenial() || status_.which != RemoteHostStatus::Case::serving) co_return;
    if (!relayUp()) {
        co_await startRelayLink(std::move(grant), std::move(identity), std::move(core));
        co_return;
    }
    if (relay_->leaseEnvelope() == grant.envelope) co_return;
    const bool taken = co_await relay_->renewLease(grant.envelope, grant.admission);
    if (!self) co_return;
    if (taken) {
        logActivity("—", "relay lease renewed", 0, false);
        co_return;
    }
    // A link that does not take the renewal is started again with the same grant.
    co_await startRelayLink(std::move(grant), std::move(identity), std::move(core));
}

QCoro::Task<> RemoteHostModel::startRelayLink(RemoteRelayGrant grant, RemoteIdentity identity,
                                              std::shared_ptr<RemoteHostCore> core) {
    // Checked again here because the lease request and the renewal both wait, and any of these
    // conditions may have changed meanwhile.
    if (core != core_ || policyDenial() || status_.which != RemoteHostStatus::Case::serving ||
        !settings().remoteRelayEnabled())
        co_return;
    QPointer<RemoteHostModel> self(this);
    // Held weakly so that the link's callback does not keep a replaced core alive.
    std::weak_ptr<RemoteHostCore> weakCore = core;
    // Asked for on each call, so the link sees devices paired or removed after the start.
    auto devices = [self] { return self ? self->relayDevices() : std::vector<TrustedPeer>{}; };
    auto adopt = [self, weakCore](std::shared_ptr<RelayStream> stream) {
        return adoptRelayStream(self, std::move(stream), weakCore);
    };
    co_await relay_->start(std::move(identity), grant.envelope, grant.admission, std::move(devices),
                           std::move(adopt));
}

// Ends the step and, if the core changed under it, starts another. Without that the new core's own
// attempt, turned away by the flag, would leave it without a link.
void RemoteHostModel::finishRelayStep(const std::shared_ptr<RemoteHostCore>& core) {
    requestingRelayLease_ = false;
    if (core == core_) return;
    // The core was replaced while the step ran: one more step for the new one.
    if (status_.which != RemoteHostStatus::Case::serving || !settings().remoteRelayEnabled() || !core_)
        return;
    const auto identity = readIdentity();
    if (!identity) return;
    [](QPointer<RemoteHostModel> model, RemoteIdentity identity) -> QCoro::Task<> {
        co_await resumeOnMainThread();
        if (!model) co_return;
        // Reads the core when the step runs, not when it was scheduled, so the newest one is used.
        co_await model->bringRelayUp(std::move(identity), model->core_);
    }(QPointer<RemoteHostModel>(this), *identity);
}

QCoro::Task<> RemoteHostModel::adoptRelayStream(QPointer<RemoteHostModel> model,
                                                std::shared_ptr<RelayStream> stream,
                                                std::weak_ptr<RemoteHostCore> core) {
    if (!model) co_return;  // left alone once the model is gone
    bool taken = false;
    // The locked pointer keeps the core alive while it takes the stream. A core that is gone or
    // declines leaves the flag false, and the stream is cancelled.
    if (const auto bound = core.lock()) taken = co_await bound->acceptRelayStream(stream, "relay");
    if (!taken) co_await stream->cancel();
    co_await resumeOnMainThread();  // the link's channel loop goes on there
}

}  // namespace pax
