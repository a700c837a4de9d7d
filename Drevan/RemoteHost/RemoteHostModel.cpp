// The host model's state, sharing policy and lifecycle: starting and stopping
// the host core, the policy loop and wake handling, keep-awake and reset.

#include "RemoteHost/RemoteHostModel.h"

#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/OnceContinuation.h"
#include "PaxellonKit/RelayKeys.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/TestHost.h"
#include "RemoteHost/RemoteAwakeController.h"
#include "RemoteHost/RemoteFolderCounts.h"
#include "RemoteHost/RemoteLiveUpdates.h"
#include "RemoteHost/RemotePreviewWireEncoder.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "RemoteHost/WakeNotifier.h"
#include "Shell/MacDescription.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <system_error>

#ifndef PAXELLON_REMOTE_HOST_SUPPORTED
#define PAXELLON_REMOTE_HOST_SUPPORTED 1
#endif

namespace pax {

namespace {

std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.userMessage();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
    }
    return "the host could not start";
}

// The policy loop: every interval while sharing is switched on, until cancelled.
QCoro::Task<> policyLoop(QPointer<RemoteHostModel> model, CancellationToken token, ContinuousTime clock) {
    for (;;) {
        if (token.isCancelled()) co_return;
        try {
            co_await clock.sleep(
                std::chrono::duration_cast<std::chrono::milliseconds>(RemoteHostModel::policyInterval),
                token);
        } catch (...) {
            co_return;
        }
        if (token.isCancelled() || !model) co_return;
        co_await model->reconcile();
    }
}

}  // namespace

QCoro::Task<RemoteRelayGrant> requestRelayLease(SecretBytes signingKey);

std::string denialText(RemoteHostDenial denial) {
    return denial == RemoteHostDenial::disabled ? "sharing is turned off on this computer"
                                                : "this copy of Paxellon cannot share a library";
}

bool RemoteHostStatus::operator==(const RemoteHostStatus& other) const {
    if (which != other.which) return false;
    switch (which) {
        case Case::serving:
            return port == other.port;
        case Case::failed:
            return message == other.message;
        case Case::blocked:
            return denial == other.denial;
        default:
            return true;
    }
}

std::string RemoteHostStatus::kindText() const {
    switch (which) {
        case Case::off:
            return "off";
        case Case::starting:
            return "starting";
        case Case::serving:
            return "serving";
        case Case::failed:
            return "failed";
        case Case::blocked:
            return "blocked";
    }
    return "off";
}

RemoteHostConfiguration remoteHostConfiguration() {
    using namespace std::chrono_literals;
    RemoteHostConfiguration configuration;  // the admission limits keep their defaults
    configuration.maximumSessionsPerPeer = 6;
    configuration.displaceIdleSessionsAfter = 2s;
    configuration.maximumSessions = 24;
    configuration.maximumPairingSockets = 4;
    configuration.failedHandshakesPerMinutePerHost = 10;
    configuration.failedHandshakesPerMinute = 100;
    configuration.failureWindow = 60s;
    configuration.pairingApprovalTimeout = 60s;
    configuration.handshakeTimeout = 20s;
    configuration.idleTimeout = 300s;
    configuration.sendTimeout = 60s;
    configuration.eventInterval = 3s;
    configuration.relayEventInterval = 45s;
    return configuration;
}

RemoteHostModel::RemoteHostModel(LibraryStore& library, QObject* parent)
    : QObject(parent),
      library_(library),
      searchSnapshots_(std::make_unique<RemoteSearchSnapshotStore>()),
      dateNow_([] { return RemoteDate(std::chrono::system_clock::now()); }) {
    if (!PAXELLON_REMOTE_HOST_SUPPORTED) supportedOverride_ = false;
    relay_ = std::make_unique<RemoteRelayLink>(RemoteRelayLink::Connect{}, RelayAdmission::relayKeys());
    leaseRequester_ = requestRelayLease;
    connect(relay_.get(), &RemoteRelayLink::statusChanged, this, [this] {
        Q_EMIT relayStatusChanged();
        refreshRelayProblem();
    });
    connect(&settings(), &AppSettings::remoteRelayEnabledChanged, this,
            &RemoteHostModel::refreshRelayProblem);
    const bool testHost = isRunningTests();
    setAwakeController(std::make_unique<RemoteAwakeController>(
        testHost ? RemoteAwakeController::inertOperations() : RemoteAwakeController::systemOperations(),
        !testHost));
    liveUpdates_ = std::make_unique<RemoteLiveUpdates>(library_);
    connect(&settings(), &AppSettings::remoteKeepAwakeChanged, this, &RemoteHostModel::refreshKeepAwake);
    refreshKeepAwake();
    // Sharing turned off refuses the next request at once.
    connect(&settings(), &AppSettings::remoteHostEnabledChanged, this, &RemoteHostModel::publishTrust);
}

RemoteHostModel::~RemoteHostModel() {
    // From here on the proxy asks the model, which is going: it answers for itself.
    if (delegateProxy_) delegateProxy_->publish({});
    if (policyTimer_) policyTimer_->cancel();
    // A waiting pairing is declined; nobody is told of the cleared fields.
    if (auto decision = std::exchange(pairingDecision_, nullptr)) decision->resume(false);
    liveUpdates_.reset();
    relay_->disconnect(this);
    relay_.reset();
    // The core outlives the model only as long as its own work runs; it
    // stops listening now, and its delegate answers for the model meanwhile.
    if (core_) {
        [](std::shared_ptr<RemoteHostCore> core) -> QCoro::Task<> {
            co_await core->stop();
        }(std::move(core_));
    }
}

void RemoteHostModel::setAwakeController(std::unique_ptr<RemoteAwakeController> controller) {
    awake_ = std::move(controller);
    QPointer<RemoteHostModel> self(this);
    awake_->onChange = [self] {
        if (!self || self->isKeepingAwake_ == self->awake_->isHolding()) return;
        self->isKeepingAwake_ = self->awake_->isHolding();
        Q_EMIT self->isKeepingAwakeChanged();
    };
}

AppSettings& RemoteHostModel::settings() const {
    return library_.settings();
}

std::string RemoteHostModel::hostName() const {
    const auto& name = settings().remoteHostName();
    return name ? name->toStdString() : macDeviceDescription();
}

QString RemoteHostModel::statusMessage() const {
    switch (status_.which) {
        case RemoteHostStatus::Case::failed:
            return QString::fromStdString(status_.message);
        case RemoteHostStatus::Case::blocked:
            return QString::fromStdString(denialText(status_.denial));
        default:
            return {};
    }
}

std::optional<std::string> RemoteHostModel::playbackSourceOverride(const Photo& photo) const {
    return playbackSourceOverride_ ? playbackSourceOverride_(photo) : std::nullopt;
}

QCoro::Task<PreviewTable> RemoteHostModel::compatiblePreviews(PreviewTable previews, bool acceptsAVIF) {
    co_return co_await RemotePreviewWireEncoder::compatible(std::move(previews), acceptsAVIF);
}

QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> RemoteHostModel::folderCounts(
    std::int64_t archiveID) {
    co_return co_await RemoteFolderCounts::shared().counts(library_, archiveID);
}

// ---- observable setters: observers hear only of a change

void RemoteHostModel::setStatus(RemoteHostStatus status) {
    if (!assignIfChanged(status_, std::move(status))) return;
    Q_EMIT statusChanged();
    refreshKeepAwake();
    refreshRelayProblem();
}

void RemoteHostModel::setPairedPeers(std::vector<TrustedPeer> peers) {
    publishTrust();
    if (!assignIfChanged(pairedPeers_, std::move(peers))) return;
    Q_EMIT pairedPeersChanged();
}

void RemoteHostModel::setInvite(std::optional<PairingInvite> invite) {
    if (!assignIfChanged(invite_, std::move(invite))) return;
    Q_EMIT inviteChanged();
}

void RemoteHostModel::setPendingPairing(std::optional<PairingCandidate> candidate) {
    if (!assignIfChanged(pendingPairing_, std::move(candidate))) return;
    Q_EMIT pendingPairingChanged();
}

void RemoteHostModel::setVaultError(std::optional<std::string> text) {
    if (!assignIfChanged(vaultError_, std::move(text))) return;
    Q_EMIT vaultErrorChanged();
}

void RemoteHostModel::setVaultDiagnostics(std::optional<std::string> text) {
    if (!assignIfChanged(vaultDiagnostics_, std::move(text))) return;
    Q_EMIT vaultDiagnosticsChanged();
}

void RemoteHostModel::setInternetInviteProblem(std::optional<std::string> text) {
    if (!assignIfChanged(internetInviteProblem_, std::move(text))) return;
    Q_EMIT internetInviteProblemChanged();
}

void RemoteHostModel::setMintingInternetInvites(int count) {
    if (!assignIfChanged(mintingInternetInvites_, count)) return;
    Q_EMIT mintingInternetInvitesChanged();
}

void RemoteHostModel::setSessions(std::vector<RemoteSessionInfo> sessions) {
    if (!assignIfChanged(sessions_, std::move(sessions))) return;
    Q_EMIT sessionsChanged();
}

// ---- policy

void RemoteHostModel::publishTrust() {
    RemoteHostDelegateProxy::Trust trust;
    trust.allowsAccess = !policyDenial();
    if (vault_) trust.peers = vault_->peers();
    delegateProxy()->publish(std::move(trust));
}

std::optional<RemoteHostDenial> RemoteHostModel::policyDenial() const {
    if (supportedOverride_ == false) return RemoteHostDenial::unsupported;
    if (settings().remoteHostEnabled()) return std::nullopt;
    return RemoteHostDenial::disabled;
}

PolicyInputs RemoteHostModel::currentPolicyInputs() const {
    return {policyDenial(), hostName(), settings().remoteDiscoverable()};
}

void RemoteHostModel::startObserving() {
    if (observationArmed_) return;
    observationArmed_ = true;
    AppSettings& appSettings = settings();
    connect(&appSettings, &AppSettings::remoteHostEnabledChanged, this,
            &RemoteHostModel::policyInputsMayHaveChanged);
    connect(&appSettings, &AppSettings::remoteHostNameChanged, this,
            &RemoteHostModel::policyInputsMayHaveChanged);
    connect(&appSettings, &AppSettings::remoteDiscoverableChanged, this,
            &RemoteHostModel::policyInputsMayHaveChanged);
    if (!lastObservedInputs_) lastObservedInputs_ = currentPolicyInputs();
}

void RemoteHostModel::policyInputsMayHaveChanged() {
    // Several changes in one turn of the loop are looked at once.
    if (policyCheckScheduled_) return;
    policyCheckScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            policyCheckScheduled_ = false;
            handlePolicyInputs();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> RemoteHostModel::handlePolicyInputs() {
    QPointer<RemoteHostModel> self(this);
    const PolicyInputs inputs = currentPolicyInputs();
    if (lastObservedInputs_ == inputs) co_return;
    lastObservedInputs_ = inputs;
    if (status_.which == RemoteHostStatus::Case::serving && !inputs.denial) {
        // The name or the advertisement changed while serving: start again under it.
        co_await stopHost();
        if (!self) co_return;
        setStatus(RemoteHostStatus::off());
    }
    co_await reconcile();
}

QCoro::Task<> RemoteHostModel::reconcile() {
    QPointer<RemoteHostModel> self(this);
    updatePolicyTimer();
    refreshKeepAwake();
    const auto denial = policyDenial();
    if (!denial) {
        if (status_.which == RemoteHostStatus::Case::serving) {
            co_await keepRelayFresh();
            co_return;
        }
        if (status_.which == RemoteHostStatus::Case::starting) co_return;
        // A failed trust storage is opened again only through retryStorage().
        if (vault_ || !vaultError_) co_await startHost();
        co_return;
    }
    const RemoteHostStatus target =
        settings().remoteHostEnabled() ? RemoteHostStatus::blocked(*denial) : RemoteHostStatus::off();
    if (core_ && (status_.which == RemoteHostStatus::Case::serving ||
                  status_.which == RemoteHostStatus::Case::starting)) {
        // One evaluation stops the host; another that comes while it waits
        // finds the stop under way and leaves it (and its row) to that one.
        if (stoppingForDenial_) co_return;
        stoppingForDenial_ = true;
        co_await stopHost();
        if (!self) co_return;
        stoppingForDenial_ = false;
        logActivity("—", "stopped: " + denialText(*denial), 0, true);
    }
    setStatus(target);
    openExistingTrustStorage();
}

void RemoteHostModel::updatePolicyTimer() {
    if (settings().remoteHostEnabled() && supportedOverride_ != false) {
        if (!wakeObserver_) {
            wakeObserver_ = std::make_unique<WakeNotifier>();
            connect(wakeObserver_.get(), &WakeNotifier::didWake, this, &RemoteHostModel::systemDidWake);
        }
        if (!policyTimer_) {
            policyTimer_.emplace();
            policyLoop(QPointer<RemoteHostModel>(this), policyTimer_->token(), policyClock_);
        }
    } else {
        if (policyTimer_) {
            policyTimer_->cancel();
            policyTimer_.reset();
        }
        wakeObserver_.reset();
    }
}

void RemoteHostModel::systemDidWake() {
    handleWake();
}

QCoro::Task<> RemoteHostModel::handleWake() {
    QPointer<RemoteHostModel> self(this);
    if (!settings().remoteHostEnabled()) co_return;
    if (!vault_ && vaultError_) {
        co_await retryStorage();
        co_return;
    }
    logActivity("—", "woke from sleep", 0, false);
    if (status_.which == RemoteHostStatus::Case::serving && settings().remoteRelayEnabled() && core_) {
        if (const auto identity = readIdentity()) {
            // A link that survived the sleep keeps going only when the relay
            // still takes this computer's device list.
            bool settled = false;
            if (relayUp() && relay_->controlVersion() && *relay_->controlVersion() >= 1) {
                relay_->devicesChanged();
                settled = co_await relay_->devicesSettled(relaySettleWait);
                if (!self) co_return;
            }
            if (!settled) {
                co_await stopRelay();
                if (!self) co_return;
                co_await bringRelayUp(*identity, core_);
                if (!self) co_return;
            }
        }
    }
    co_await reconcile();
    if (!self) co_return;
    refreshKeepAwake();
}

// ---- start and stop

QCoro::Task<> RemoteHostModel::startHost() {
    QPointer<RemoteHostModel> self(this);
    setStatus(RemoteHostStatus::starting());
    TrustVault* vault = openTrustStorage();
    if (!vault) {
        setStatus(RemoteHostStatus::failed(vaultError_.value_or("trust storage unavailable")));
        co_return;
    }
    std::optional<RemoteIdentity> identity;
    try {
        identity = vault->identity();
    } catch (...) {
    }
    if (!identity) {
        setStatus(RemoteHostStatus::failed("device identity unavailable"));
        co_return;
    }
    if (!core_)
        core_ =
            RemoteHostCore::create(delegateProxy(), *identity, configuration_, coreAdvertiser_, coreClocks_);
    const std::shared_ptr<RemoteHostCore> core = core_;

    const std::int64_t savedPort = settings().remoteHostPort();
    const auto port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(savedPort, 0, 65535));
    const std::string name = hostName();
    const bool discoverable = settings().remoteDiscoverable();
    std::optional<std::uint16_t> listening;
    std::exception_ptr failure;
    try {
        listening = co_await core->start(port, name, discoverable, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!listening && savedPort >= 1) {
        // The saved port is taken: let the system choose, and keep what it chose.
        try {
            listening = co_await core->start(0, name, discoverable, false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
    }
    if (!listening) {
        setStatus(RemoteHostStatus::failed(failureText(failure)));
        co_return;
    }
    if (*listening != settings().remoteHostPort()) {
        settings().setRemoteHostPort(*listening);
        settings().save();
    }
    if (const auto denial = policyDenial()) {
        co_await stopHost();
        if (!self) co_return;
        setStatus(settings().remoteHostEnabled() ? RemoteHostStatus::blocked(*denial)
                                                 : RemoteHostStatus::off());
        co_return;
    }
    setStatus(RemoteHostStatus::serving(*listening));
    liveUpdates_->observe(core);
    if (vault_) setPairedPeers(vault_->peers());
    if (settings().remoteRelayEnabled()) co_await bringRelayUp(*identity, core);
}

QCoro::Task<> RemoteHostModel::stopHost() {
    QPointer<RemoteHostModel> self(this);
    searchSnapshots_->removeAll();
    liveUpdates_->stop();
    if (invite_) setInvite(std::nullopt);
    resolvePendingPairing(false);
    co_await stopRelay();
    if (!self) co_return;
    if (core_) {
        const std::shared_ptr<RemoteHostCore> core = core_;
        co_await core->stop();
        if (!self) co_return;
    }
    if (!sessions_.empty()) setSessions({});
}

QCoro::Task<> RemoteHostModel::setSharingEnabled(bool enabled) {
    settings().setRemoteHostEnabled(enabled);
    settings().save();
    if (enabled && !vault_ && vaultError_) {
        co_await retryStorage();
        co_return;
    }
    co_await reconcile();
}

QCoro::Task<> RemoteHostModel::retryStorage() {
    if (vault_ || !vaultError_) co_return;
    setVaultError(std::nullopt);
    setVaultDiagnostics(std::nullopt);
    if (openTrustStorage()) co_await reconcile();
}

void RemoteHostModel::refreshKeepAwake() {
    awake_->update(settings().remoteKeepAwake(), status_.which == RemoteHostStatus::Case::serving);
    if (isKeepingAwake_ != awake_->isHolding()) {
        isKeepingAwake_ = awake_->isHolding();
        Q_EMIT isKeepingAwakeChanged();
    }
}

QCoro::Task<> RemoteHostModel::resetRemoteStorage() {
    QPointer<RemoteHostModel> self(this);
    co_await stopHost();
    if (!self) co_return;
    core_.reset();
    std::optional<std::filesystem::path> folder;
    if (vault_) folder = vault_->root();
    vault_.reset();
    setPairedPeers({});
    if (!activity_.empty()) {
        activity_.clear();
        Q_EMIT activityChanged();
    }
    if (folder) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    }
    // The next opening starts afresh: the deleted folder is no storage that
    // went missing.
    attemptedVaultRoot_.reset();
    attemptedExistingVault_ = false;
    setStatus(RemoteHostStatus::off());
}

void RemoteHostModel::openExistingTrustStorage() {
    if (triedExistingPeers_ || vault_) return;
    const auto root = trustStorageRoot();
    if (!root) return;
    std::error_code error;
    if (!std::filesystem::exists(*root, error)) return;
    triedExistingPeers_ = true;
    openTrustStorage();
}

std::shared_ptr<RemoteHostDelegateProxy> RemoteHostModel::delegateProxy() {
    if (!delegateProxy_) delegateProxy_ = std::make_shared<RemoteHostDelegateProxy>(this);
    return delegateProxy_;
}

}  // namespace pax
