/*
 * Keeps the host reachable through a relay: it obtains a lease grant, starts or renews the link
 * with it and reports what stands in the way. Switching reach on, changing the service and the
 * freshness check all lead to bringUp. That runs one step at a time: reuse or request a grant, let
 * applyGrant renew the link or startLink open it, then finishStep, which posts another step if the
 * host's core was replaced meanwhile. Streams arriving on the link pass through adopt to the core.
 * The grant, the lease error and the step flag are shared state, and the entry points assert the
 * main thread.
 */
#include "RemoteHost/RemoteHostRelay.h"

#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RelayKeys.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

namespace pax {

namespace {

// Gives the plain number that the expiry checks add to and compare, so dates and the lease margin
// must count in the same unit.
double secondsOf(RemoteDate date) {
    return date.time_since_epoch().count();
}

// Finds the text for a failed request: the error's own message if it is one of the project's
// errors, otherwise the offline message.
std::string leaseFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.userMessage();
    } catch (...) {
    }
    return RemoteRelayLeaseFailure::offline().userMessage();
}

}  // namespace

// The link's keys come from defaults(), which goes through host_, so host_ has to be initialised
// before link_. The requester is a replaceable function that calls requestLease by default.
RemoteHostRelay::RemoteHostRelay(RemoteHostModel& host)
    : host_(host),
      link_(std::make_unique<RemoteRelayLink>(RemoteRelayLink::Connect{},
                                              RelayAdmission::relayKeys(defaults()))),
      leaseRequester_([this](SecretBytes key) { return requestLease(std::move(key)); }) {
    // A failed link is one source of the shown problem, so each status change also has the problem
    // worked out again.
    connect(link_.get(), &RemoteRelayLink::statusChanged, this, [this] {
        Q_EMIT statusChanged();
        refreshProblem();
    });
}

// Disconnecting comes before the reset, because destroying the link may still send a status
// change, and the handler would then ask the host for its settings and status.
RemoteHostRelay::~RemoteHostRelay() {
    // The link's last status change reaches nobody: the host is going.
    link_->disconnect(this);
    link_.reset();
}

TaskScope& RemoteHostRelay::taskScope() const {
    return host_.taskScope();
}

UserDefaults& RemoteHostRelay::defaults() const {
    return host_.library().settings().defaults();
}

// Address and keys are read from the settings for each request, so a service changed through
// setService applies from the next lease on.
QCoro::Task<RemoteRelayGrant> RemoteHostRelay::requestLease(SecretBytes signingKey) const {
    const RemoteRelayLease lease(RelayAdmission::relayLeaseServiceAddress(defaults()),
                                 RelayAdmission::relayKeys(defaults()));
    co_return co_await lease.requestGrant(std::move(signingKey));
}

std::string RemoteHostRelay::serviceAddress() const {
    return RelayAdmission::relayLeaseServiceAddress(defaults());
}

bool RemoteHostRelay::hasServiceKey() const {
    return !RelayAdmission::relayKeys(defaults()).empty();
}

// Checks what the owner typed, before it is stored. Two empty fields are fine, a key without an
// address is not, and an address without a key passes if it is usable.
std::optional<std::string> RemoteHostRelay::serviceProblem(const std::string& address,
                                                           const std::string& key) {
    if (address.empty() && key.empty()) return std::nullopt;
    if (address.empty()) return "Enter the relay service's address too.";
    if (!RemoteRelayLease::isUsableAddress(address))
        return "The relay service's address begins with https:// (plain http:// only to this computer).";
    // The key is tried by building a table with it as the single entry; an empty table means the
    // key could not be used.
    if (!key.empty() && RelayAdmission::makeKeyTable({{"1", key}}).empty())
        return "That is not a relay service's key: it is the service's public key, 43 characters of "
               "Base64URL.";
    return std::nullopt;
}

// Stores the new service and, if the relay is in use, reconnects through it. An empty address
// removes the setting.
ScopedTask<> RemoteHostRelay::setService(std::string address, std::optional<std::string> key) {
    assertMainThread("RemoteHostRelay");
    auto& stored = defaults();
    if (address.empty())
        stored.remove(RelayAdmission::leaseServiceSetting);
    else
        stored.setString(RelayAdmission::leaseServiceSetting, address);
    // Three cases: no value leaves the stored key alone, an empty one removes it, and anything
    // else replaces it.
    if (key) {
        if (key->empty())
            stored.remove(RelayAdmission::relayKeySetting);
        else
            stored.setString(RelayAdmission::relayKeySetting, *key);
    }
    // The link gets the new keys before the next start, so a lease of the new service is checked
    // against the keys that belong to it.
    link_->setIssuerKeys(RelayAdmission::relayKeys(stored));
    // A lease of the old service is of no use with the new one.
    grant_.reset();
    setLeaseError(std::nullopt);
    Q_EMIT serviceChanged();
    const auto core = host_.core();
    // The settings are stored by now; with the relay off or the host not serving they simply wait
    // for the next step.
    if (!host_.library().settings().remoteRelayEnabled() || !core ||
        host_.status().which != RemoteHostStatus::Case::serving)
        co_return;
    const auto identity = host_.readIdentity();
    if (!identity) co_return;
    // The link is stopped first so that bringUp finds it down and starts it afresh, instead of
    // trying to renew the old service's connection.
    co_await stop();
    co_await bringUp(*identity, core);
}

bool RemoteHostRelay::isUp() const {
    return link_->status().which == RemoteRelayStatus::Case::up;
}

QString RemoteHostRelay::statusKind() const {
    return QString::fromStdString(link_->status().kindText());
}

// Quiet while the relay is off or the host is not serving, since the owner expects no relay then.
// Otherwise a lease error outranks a failed link, because without a lease the link cannot start.
std::optional<std::string> RemoteHostRelay::problem() const {
    if (!host_.library().settings().remoteRelayEnabled() ||
        host_.status().which != RemoteHostStatus::Case::serving)
        return std::nullopt;
    if (leaseError_) return leaseError_;
    if (link_->status().which == RemoteRelayStatus::Case::failed) return link_->status().text;
    return std::nullopt;
}

// Remembers the text last shown, so listeners are told once per change and not on every status
// change of the link.
void RemoteHostRelay::refreshProblem() {
    auto shown = problem();
    if (!assignIfChanged(shownProblem_, std::move(shown))) return;
    Q_EMIT problemChanged();
}

// An unchanged text ends here; a changed one may alter the shown problem, which is then worked out
// again.
void RemoteHostRelay::setLeaseError(std::optional<std::string> text) {
    if (!assignIfChanged(leaseError_, std::move(text))) return;
    refreshProblem();
}

// Demands the margin on top of the present time, so a renewal begins before the expiry. With a
// margin of 100, a grant expiring at 1000 is fresh at 900 and no longer at 901.
bool RemoteHostRelay::grantFresh(RemoteDate at) const {
    return grant_ && secondsOf(grant_->expires) >= secondsOf(at) + leaseMargin.count();
}

// Without an open vault the link is given an empty list, so it has no devices to admit.
std::vector<TrustedPeer> RemoteHostRelay::devices() const {
    auto* vault = host_.vault();
    return vault ? vault->peers() : std::vector<TrustedPeer>{};
}

ScopedTask<> RemoteHostRelay::stop() {
    assertMainThread("RemoteHostRelay");
    // The generation moves on before the link is asked to stop, and so before this task first
    // waits.
    link_->advanceGeneration();
    co_await link_->stop();
}

// Saves the choice first, then acts on it. Switching on while the host is not serving changes just
// the setting.
ScopedTask<> RemoteHostRelay::setReachFromAnywhere(bool enabled) {
    assertMainThread("RemoteHostRelay");
    auto& settings = host_.library().settings();
    settings.setRemoteRelayEnabled(enabled);
    settings.save();
    if (enabled) {
        const auto core = host_.core();
        if (host_.status().which != RemoteHostStatus::Case::serving || !core) co_return;
        // Without the identity nothing happens now; the next reconcile tries again.
        const auto identity = host_.readIdentity();
        if (!identity) co_return;
        co_await bringUp(*identity, core);
        co_return;
    }
    co_await stop();
    setLeaseError(std::nullopt);
}

// Meant to be called repeatedly: it returns without effect while the grant is fresh and the link
// is up, and otherwise runs a full step.
ScopedTask<> RemoteHostRelay::keepFresh() {
    assertMainThread("RemoteHostRelay");
    const auto core = host_.core();
    if (!host_.library().settings().remoteRelayEnabled() || !core || !host_.vault()) co_return;
    const auto identity = host_.readIdentity();
    if (!identity) co_return;
    if (grantFresh(host_.now()) && isUp()) co_return;
    co_await bringUp(*identity, core);
}

// Carries out one step for the given core. The core is passed in and compared with the host's
// current one later, since it can be replaced at each wait.
ScopedTask<> RemoteHostRelay::bringUp(RemoteIdentity identity, std::shared_ptr<RemoteHostCore> core) {
    assertMainThread("RemoteHostRelay");
    auto& settings = host_.library().settings();
    if (!settings.remoteRelayEnabled()) {
        co_await stop();
        co_return;
    }
    if (requestingLease_) co_return;  // another step is running
    // From here until finishStep other calls return early, so two lease requests do not run side
    // by side.
    requestingLease_ = true;
    std::optional<RemoteRelayGrant> grant;
    if (grantFresh(host_.now())) {
        grant = grant_;
    } else {
        std::optional<RemoteRelayGrant> received;
        std::exception_ptr failure;
        try {
            received = co_await leaseRequester_(identity.signingPrivateKey());
        } catch (...) {
            // Kept for later because the code after the handler deals with success and failure
            // together; the text is made from it there.
            failure = std::current_exception();
        }
        if (received) {
            // Kept only when it still serves this core under the same settings.
            if (core == host_.core() && host_.status().which == RemoteHostStatus::Case::serving &&
                settings.remoteRelayEnabled()) {
                grant_ = received;
                setLeaseError(std::nullopt);
                grant = received;
            }
        } else {
            // A grant that has not run out yet stays usable.
            if (!grant_ || !(secondsOf(grant_->expires) > secondsOf(host_.now()))) grant_.reset();
            setLeaseError(leaseFailureText(failure));
        }
    }
    // A grant that arrived for a replaced core was not taken over above, so nothing is applied;
    // finishStep then sees to the new core.
    if (grant) co_await applyGrant(*grant, identity, core);
    finishStep(core);
}

// Puts the grant to use with as little disturbance as possible. A running link that already has
// this envelope is left alone, and one with another envelope is asked to renew before a new start
// is tried.
ScopedTask<> RemoteHostRelay::applyGrant(RemoteRelayGrant grant, RemoteIdentity identity,
                                         std::shared_ptr<RemoteHostCore> core) {
    // The host's policy and status may have changed during the lease request, so they are asked
    // again before the link is touched.
    if (host_.policyDenial() || host_.status().which != RemoteHostStatus::Case::serving) co_return;
    if (!isUp()) {
        co_await startLink(std::move(grant), std::move(identity), std::move(core));
        co_return;
    }
    if (link_->leaseEnvelope() == grant.envelope) co_return;
    const bool taken = co_await link_->renewLease(grant.envelope, grant.admission);
    if (taken) {
        host_.logActivity("—", "relay lease renewed", 0, false);
        co_return;
    }
    co_await startLink(std::move(grant), std::move(identity), std::move(core));
}

ScopedTask<> RemoteHostRelay::startLink(RemoteRelayGrant grant, RemoteIdentity identity,
                                        std::shared_ptr<RemoteHostCore> core) {
    // Repeats the checks, this time with the core and the setting, because a refused renewal
    // reaches this point after another wait.
    if (core != host_.core() || host_.policyDenial() ||
        host_.status().which != RemoteHostStatus::Case::serving ||
        !host_.library().settings().remoteRelayEnabled())
        co_return;
    // The callback holds the core weakly, so a core the host has dropped can go even while the
    // link still runs.
    std::weak_ptr<RemoteHostCore> weakCore = core;
    // The link is this object's own: it goes before the callbacks could outlive it.
    auto devices = [this] { return this->devices(); };
    auto adopt = [this, weakCore](std::shared_ptr<RelayStream> stream) -> QCoro::Task<> {
        return this->adopt(std::move(stream), weakCore);
    };
    co_await link_->start(std::move(identity), grant.envelope, grant.admission, std::move(devices),
                          std::move(adopt));
}

void RemoteHostRelay::finishStep(const std::shared_ptr<RemoteHostCore>& core) {
    // Cleared before the check below, since the follow-up step would otherwise be turned away by
    // its own predecessor's flag.
    requestingLease_ = false;
    const auto current = host_.core();
    // The usual case: the step served the core that is still in use.
    if (core == current) return;
    // The core was replaced while the step ran: one more step for the new one.
    if (host_.status().which != RemoteHostStatus::Case::serving ||
        !host_.library().settings().remoteRelayEnabled() || !current)
        return;
    const auto identity = host_.readIdentity();
    if (!identity) return;
    // Posted to the host's task scope, so this method returns without waiting for it. The identity
    // is copied into the task, while the core is read when the task runs and so is the newest one.
    taskScope().post(
        [this, identity = *identity]() -> ScopedTask<> { co_await bringUp(identity, host_.core()); });
}

// Offers an incoming stream to the core the link was started for. If that core is gone or does not
// accept it, the stream is cancelled here so that it is not left open without an owner.
ScopedTask<> RemoteHostRelay::adopt(std::shared_ptr<RelayStream> stream, std::weak_ptr<RemoteHostCore> core) {
    bool taken = false;
    if (const auto bound = core.lock()) taken = co_await bound->acceptRelayStream(stream, "relay");
    if (!taken) co_await stream->cancel();
    co_await resumeOnMainThread();  // the link's channel loop goes on there
}

}  // namespace pax
