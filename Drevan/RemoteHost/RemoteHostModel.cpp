// The host model's state, sharing policy and lifecycle: starting and stopping
// the host core, the policy loop and wake handling, keep-awake, reset, the
// trust storage and recent activity.

#include "RemoteHost/RemoteHostModel.h"

#include "Database/DataFolder.h"
#include "PaxellonKit/Core/LocalAddresses.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/KeyringUnlock.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/Completion.h"
#include "Platform/MainThread.h"
#include "Platform/NetworkPathSource.h"
#include "Platform/TestHost.h"
#include "Platform/Uuid.h"
#include "RemoteHost/RemoteAwakeController.h"
#include "RemoteHost/RemoteFolderCounts.h"
#include "RemoteHost/RemoteHostRelay.h"
#include "RemoteHost/RemoteLiveUpdates.h"
#include "RemoteHost/RemotePairedDevices.h"
#include "RemoteHost/RemotePairingDesk.h"
#include "RemoteHost/RemotePreviewWireEncoder.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "RemoteHost/RemoteStorageDiagnostics.h"
#include "RemoteHost/WakeNotifier.h"
#include "Shell/MacDescription.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <map>
#include <system_error>

#ifndef PAXELLON_REMOTE_HOST_SUPPORTED
// A build may define this as 0; the model's constructor then marks sharing as unsupported.
#define PAXELLON_REMOTE_HOST_SUPPORTED 1
#endif

namespace pax {

namespace {

// Rethrows the stored exception to sort it by type: the project's own errors give their
// user-facing message, other standard exceptions their what(), and the rest the fixed text. The
// pointer must hold an exception, as rethrowing a null one is undefined.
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

}  // namespace

std::string denialText(RemoteHostDenial denial) {
    return denial == RemoteHostDenial::disabled ? "sharing is turned off on this computer"
                                                : "this copy of Paxellon cannot share a library";
}

// Compares only the value that belongs to the case. Serving on port 5000 differs from serving on
// 5001, while two off statuses are equal whatever their other fields hold. setStatus relies on
// this to tell a real change from a repeat.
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

// The limits work together: at 6 sessions per peer, four peers at their limit fill the 24 places.
// Likewise ten hosts with 10 failed handshakes each reach the overall 100 within the 60 second
// window. Over the relay, events go out at 45 seconds instead of 3.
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
    // The macro can only force sharing off. When it is nonzero the override is left as it was, and
    // policyDenial() treats an unset one as supported.
    if (!PAXELLON_REMOTE_HOST_SUPPORTED) supportedOverride_ = false;
    // The parts take a reference to the model while it is still being built. Their signals are
    // passed on as the model's own, so observers need to connect to the model alone.
    pairing_ = std::make_unique<RemotePairingDesk>(*this);
    connect(pairing_.get(), &RemotePairingDesk::inviteChanged, this, &RemoteHostModel::inviteChanged);
    connect(pairing_.get(), &RemotePairingDesk::pendingPairingChanged, this,
            &RemoteHostModel::pendingPairingChanged);
    connect(pairing_.get(), &RemotePairingDesk::internetInviteProblemChanged, this,
            &RemoteHostModel::internetInviteProblemChanged);
    connect(pairing_.get(), &RemotePairingDesk::mintingInternetInvitesChanged, this,
            &RemoteHostModel::mintingInternetInvitesChanged);
    devices_ = std::make_unique<RemotePairedDevices>(*this);
    relay_ = std::make_unique<RemoteHostRelay>(*this);
    connect(relay_.get(), &RemoteHostRelay::statusChanged, this, &RemoteHostModel::relayStatusChanged);
    connect(relay_.get(), &RemoteHostRelay::problemChanged, this, &RemoteHostModel::relayProblemChanged);
    connect(&settings(), &AppSettings::remoteRelayEnabledChanged, relay_.get(),
            &RemoteHostRelay::refreshProblem);
    const bool testHost = isRunningTests();
    // Under tests the controller gets inert operations, so a test run does not keep the computer
    // awake. It must be in place before refreshKeepAwake() below, which dereferences it.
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
    // Nothing the model started runs again, whatever the parts' teardown resumes.
    tasks_.cancel();
    // From here on the proxy asks the model, which is going: it answers for itself.
    if (delegateProxy_) delegateProxy_->publish({});
    // The parts hold references to the model, so they are destroyed here, while its members still
    // exist, and before the core is told to stop.
    liveUpdates_.reset();
    pairing_.reset();
    relay_.reset();
    // The core outlives the model only as long as its own work runs; it
    // stops listening now, and its delegate answers for the model meanwhile.
    if (core_) {
        // The core is a parameter and not a capture: a coroutine keeps its parameters in its own
        // frame, while the lambda object, and any captures with it, is gone at the end of this
        // statement. It is not started through tasks_, which has been cancelled.
        [](std::shared_ptr<RemoteHostCore> core) -> QCoro::Task<> {
            co_await core->stop();
        }(std::move(core_));
    }
}

void RemoteHostModel::setAwakeController(std::unique_ptr<RemoteAwakeController> controller) {
    assertMainThread("RemoteHostModel");
    awake_ = std::move(controller);
    // The controller is the model's own and calls back only from its update().
    awake_->onChange = [this] {
        // refreshKeepAwake() makes the same comparison after its update(). Whichever comes first
        // records the new value, so one change gives one signal.
        if (isKeepingAwake_ == awake_->isHolding()) return;
        isKeepingAwake_ = awake_->isHolding();
        Q_EMIT isKeepingAwakeChanged();
    };
}

AppSettings& RemoteHostModel::settings() const {
    return library_.settings();
}

// A name the user chose wins; otherwise the computer's description is used. A change of the chosen
// name while serving restarts the host through handlePolicyInputs().
std::string RemoteHostModel::hostName() const {
    const auto& name = settings().remoteHostName();
    return name ? name->toStdString() : macDeviceDescription();
}

// Only a failed or blocked host has something to explain; the other states give an empty string.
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

// Hands the table to the wire encoder along with the conversion override. The arguments are taken
// by value so that they live in the coroutine while it waits.
QCoro::Task<PreviewTable> RemoteHostModel::compatiblePreviews(PreviewTable previews, bool acceptsAVIF,
                                                              CancellationToken cancellation) {
    co_return co_await RemotePreviewWireEncoder::compatible(
        std::move(previews), acceptsAVIF, std::move(cancellation), previewConversionOverride_);
}

QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> RemoteHostModel::folderCounts(
    std::int64_t archiveID) {
    co_return co_await RemoteFolderCounts::shared().counts(library_, archiveID);
}

// ---- the parts' state, read through the model

const std::optional<PairingInvite>& RemoteHostModel::invite() const {
    return pairing_->invite();
}

const std::optional<PairingCandidate>& RemoteHostModel::pendingPairing() const {
    return pairing_->pendingPairing();
}

const std::optional<std::string>& RemoteHostModel::internetInviteProblem() const {
    return pairing_->internetInviteProblem();
}

int RemoteHostModel::mintingInternetInvites() const {
    return pairing_->mintingInternetInvites();
}

void RemoteHostModel::setInvite(std::optional<PairingInvite> invite) {
    assertMainThread("RemoteHostModel");
    pairing_->setInvite(std::move(invite));
}

void RemoteHostModel::setInternetInviteProblem(std::optional<std::string> text) {
    assertMainThread("RemoteHostModel");
    pairing_->setInternetInviteProblem(std::move(text));
}

ScopedTask<> RemoteHostModel::createInvite() {
    assertMainThread("RemoteHostModel");
    return pairing_->createInvite();
}

std::optional<std::string> RemoteHostModel::internetInviteBlocker() const {
    return pairing_->internetInviteBlocker();
}

ScopedTask<> RemoteHostModel::createInternetInvite() {
    assertMainThread("RemoteHostModel");
    return pairing_->createInternetInvite();
}

void RemoteHostModel::allowPendingPairing(bool grantEditing) {
    assertMainThread("RemoteHostModel");
    pairing_->allowPendingPairing(grantEditing);
}

void RemoteHostModel::resolvePendingPairing(bool allowed) {
    assertMainThread("RemoteHostModel");
    pairing_->resolvePendingPairing(allowed);
}

void RemoteHostModel::withdrawPairingOffers() {
    assertMainThread("RemoteHostModel");
    // Run under the model's own tasks, so the withdrawal is cancelled if the model is destroyed
    // first.
    tasks_.start([this] { return pairing_->withdrawOffers(); });
}

ScopedTask<bool> RemoteHostModel::approvePairing(PairingCandidate candidate) {
    assertMainThread("RemoteHostModel");
    return pairing_->approvePairing(std::move(candidate));
}

void RemoteHostModel::didPair(const TrustedPeer& peer) {
    assertMainThread("RemoteHostModel");
    pairing_->didPair(peer);
}

std::optional<TrustedPeer> RemoteHostModel::trustedPeer(const Bytes& agreementKey) {
    assertMainThread("RemoteHostModel");
    return devices_->trustedPeer(agreementKey);
}

HostAuthorizationDecision RemoteHostModel::refusalReason() const {
    return devices_->refusalReason();
}

HostAuthorizationDecision RemoteHostModel::authorize(const TrustedPeer& peer) const {
    return devices_->authorize(peer);
}

ScopedTask<HostHello> RemoteHostModel::sessionOpened(TrustedPeer peer) {
    assertMainThread("RemoteHostModel");
    return devices_->sessionOpened(std::move(peer));
}

ScopedTask<RemoteReply> RemoteHostModel::handle(RemoteRequest request, TrustedPeer peer) {
    assertMainThread("RemoteHostModel");
    return devices_->handle(std::move(request), std::move(peer));
}

void RemoteHostModel::recordActivity(const std::string& op, const TrustedPeer& peer) {
    assertMainThread("RemoteHostModel");
    devices_->recordActivity(op, peer);
}

ScopedTask<> RemoteHostModel::setCollectionEditing(bool allowed, std::string peerID) {
    assertMainThread("RemoteHostModel");
    return devices_->setCollectionEditing(allowed, std::move(peerID));
}

ScopedTask<> RemoteHostModel::removePeer(std::string peerID) {
    assertMainThread("RemoteHostModel");
    return devices_->removePeer(std::move(peerID));
}

void RemoteHostModel::rememberRemovedPeer(const TrustedPeer& peer) {
    devices_->rememberRemovedPeer(peer);
}

std::optional<TrustedPeer> RemoteHostModel::recentlyRemovedPeer(const Bytes& agreementKey) {
    return devices_->recentlyRemovedPeer(agreementKey);
}

std::optional<std::string> RemoteHostModel::relayProblem() const {
    return relay_->problem();
}

bool RemoteHostModel::relayUp() const {
    return relay_->isUp();
}

QString RemoteHostModel::relayStatusKind() const {
    return relay_->statusKind();
}

const std::optional<RemoteRelayGrant>& RemoteHostModel::relayGrant() const {
    return relay_->grant();
}

const std::optional<std::string>& RemoteHostModel::relayLeaseError() const {
    return relay_->leaseError();
}

bool RemoteHostModel::requestingRelayLease() const {
    return relay_->requestingLease();
}

RemoteRelayLink& RemoteHostModel::relay() {
    return relay_->link();
}

const RemoteRelayLink& RemoteHostModel::relay() const {
    return relay_->link();
}

void RemoteHostModel::setLeaseRequester(LeaseRequester requester) {
    relay_->setLeaseRequester(std::move(requester));
}

ScopedTask<> RemoteHostModel::setReachFromAnywhere(bool enabled) {
    assertMainThread("RemoteHostModel");
    return relay_->setReachFromAnywhere(enabled);
}

ScopedTask<> RemoteHostModel::keepRelayFresh() {
    return relay_->keepFresh();
}

ScopedTask<> RemoteHostModel::bringRelayUp(RemoteIdentity identity, std::shared_ptr<RemoteHostCore> core) {
    assertMainThread("RemoteHostModel");
    return relay_->bringUp(std::move(identity), std::move(core));
}

std::vector<TrustedPeer> RemoteHostModel::relayDevices() const {
    return relay_->devices();
}

std::optional<RemoteIdentity> RemoteHostModel::readIdentity() const {
    // No open vault and a vault that cannot give its identity look the same to the caller.
    // handleWake() then leaves the relay as it is.
    if (!vault_) return std::nullopt;
    try {
        return vault_->identity();
    } catch (...) {
        return std::nullopt;
    }
}

// ---- activity

void RemoteHostModel::logActivity(std::string peerName, std::string op, std::int64_t bytes, bool denied) {
    assertMainThread("RemoteHostModel");
    // The newest entry goes first, so trimming from the end drops the oldest. With the list
    // already full, the insertion takes it one past the limit and observers hear of that, then the
    // last entry goes and they hear again.
    activity_.insert(activity_.begin(), RemoteActivity{makeUuidString(), now(), std::move(peerName),
                                                       std::move(op), bytes, denied});
    Q_EMIT activityChanged();
    if (activity_.size() > activityLimit) {
        activity_.resize(activityLimit);
        Q_EMIT activityChanged();
    }
}

// Known collection operations get readable words; another operation appears under its own name.
// For example, "collections.rename" with the reason "read only" gives "rename collection refused
// (read only)".
std::string RemoteHostModel::refusedActivityText(const std::string& op, const std::string& reason) {
    static const std::map<std::string, std::string> labels{
        {"collections.create", "create collection"},
        {"collections.rename", "rename collection"},
        {"collections.delete", "delete collection"},
        {"collections.addPhotos", "add to collection"},
        {"collections.removePhotos", "remove from collection"},
        {"collections.reorder", "reorder collections"}};
    const auto found = labels.find(op);
    return (found == labels.end() ? op : found->second) + " refused (" + reason + ")";
}

// ---- observable setters: observers hear only of a change

void RemoteHostModel::setStatus(RemoteHostStatus status) {
    // An equal status stops here, so the steps below run once per change. They read status_, which
    // is why it is assigned first. A move from one port to another counts as a change.
    if (!assignIfChanged(status_, std::move(status))) return;
    Q_EMIT statusChanged();
    refreshKeepAwake();
    relay_->refreshProblem();
    updateNetworkWatch();
}

void RemoteHostModel::setNetworkPath(std::shared_ptr<NetworkPathSource> network) {
    assertMainThread("RemoteHostModel");
    // The old watch is cancelled before the source is swapped. updateNetworkWatch() starts a watch
    // when it finds the handle cancelled, so without this the running one would go on listening to
    // the old source.
    networkWatch_.cancel();
    network_ = std::move(network);
    updateNetworkWatch();
}

void RemoteHostModel::updateNetworkWatch() {
    // Addresses matter to observers while a port is open: hostEndpoints() lists none in any state
    // but serving. Leaving that state ends the watch.
    const bool wanted = network_ && status_.which == RemoteHostStatus::Case::serving;
    if (!wanted) {
        networkWatch_.cancel();
        return;
    }
    // A running watch is left alone, so repeated calls do not stack watchers that would each
    // signal the same change.
    if (networkWatch_.isCancelled())
        networkWatch_ = tasks_.start([this](CancellationToken token) { return watchNetwork(token); });
}

ScopedTask<> RemoteHostModel::watchNetwork(CancellationToken token) {
    NetworkPathUpdates updates = network_->updates();
    for (;;) {
        // The stream has no end of its own while the source lives: the token ends the wait.
        const auto next = Completion<std::optional<bool>>::of(updates.next());
        const std::optional<bool> satisfied = co_await next->take(token);
        // An empty result means the stream has ended. The value itself is not used: whether the
        // network is up or down, the addresses may differ, so observers are told to read them
        // again.
        if (!satisfied) co_return;
        Q_EMIT localAddressesChanged();
    }
}

void RemoteHostModel::setPairedPeers(std::vector<TrustedPeer> peers) {
    // Published before the comparison, because the proxy's snapshot can be out of step with
    // pairedPeers_ even when the list is unchanged, as when access was denied before and is
    // allowed now. The snapshot is read from vault_ and not from the argument, so the vault must
    // be up to date before this is called.
    publishTrust();
    if (!assignIfChanged(pairedPeers_, std::move(peers))) return;
    Q_EMIT pairedPeersChanged();
}

void RemoteHostModel::setVaultError(std::optional<std::string> text) {
    if (!assignIfChanged(vaultError_, std::move(text))) return;
    Q_EMIT vaultErrorChanged();
}

void RemoteHostModel::setVaultDiagnostics(std::optional<std::string> text) {
    if (!assignIfChanged(vaultDiagnostics_, std::move(text))) return;
    Q_EMIT vaultDiagnosticsChanged();
}

void RemoteHostModel::setSessions(std::vector<RemoteSessionInfo> sessions) {
    assertMainThread("RemoteHostModel");
    // The core reports its sessions through the proxy, and stopHost() clears them here; a repeated
    // list raises no signal.
    if (!assignIfChanged(sessions_, std::move(sessions))) return;
    Q_EMIT sessionsChanged();
}

// ---- policy

void RemoteHostModel::publishTrust() {
    // Builds a whole new snapshot from the policy and the open vault. Without a vault the peer
    // list is empty, so the proxy finds no match and brings each question to the model. Needed
    // after any change to either source, or the proxy goes on answering from the old one.
    RemoteHostDelegateProxy::Trust trust;
    trust.allowsAccess = !policyDenial();
    if (vault_) trust.peers = vault_->peers();
    delegateProxy()->publish(std::move(trust));
}

std::optional<RemoteHostDenial> RemoteHostModel::policyDenial() const {
    // An unset override does not equal false, so it counts as supported. This test comes first: an
    // unsupported copy reports that reason even when the switch is off as well.
    if (supportedOverride_ == false) return RemoteHostDenial::unsupported;
    if (settings().remoteHostEnabled()) return std::nullopt;
    return RemoteHostDenial::disabled;
}

// These are the values whose change makes handlePolicyInputs() act. The name and discoverability
// are here because the core receives them when it starts, so a new value takes a restart.
PolicyInputs RemoteHostModel::currentPolicyInputs() const {
    return {policyDenial(), hostName(), settings().remoteDiscoverable()};
}

void RemoteHostModel::startObserving() {
    assertMainThread("RemoteHostModel");
    // A second call would connect each signal twice.
    if (observationArmed_) return;
    observationArmed_ = true;
    AppSettings& appSettings = settings();
    connect(&appSettings, &AppSettings::remoteHostEnabledChanged, this,
            &RemoteHostModel::policyInputsMayHaveChanged);
    connect(&appSettings, &AppSettings::remoteHostNameChanged, this,
            &RemoteHostModel::policyInputsMayHaveChanged);
    connect(&appSettings, &AppSettings::remoteDiscoverableChanged, this,
            &RemoteHostModel::policyInputsMayHaveChanged);
    // The baseline for the first comparison. Without it the first signal would count as a change
    // even if the values had come back to what they were.
    if (!lastObservedInputs_) lastObservedInputs_ = currentPolicyInputs();
}

void RemoteHostModel::policyInputsMayHaveChanged() {
    // Several changes in one turn of the loop are looked at once.
    if (policyCheckScheduled_) return;
    policyCheckScheduled_ = true;
    tasks_.post([this]() -> ScopedTask<> {
        // Cleared before the work and not after it, so a setting that changes while the handling
        // waits schedules a further check and is not lost.
        policyCheckScheduled_ = false;
        co_await handlePolicyInputs();
    });
}

ScopedTask<> RemoteHostModel::handlePolicyInputs() {
    const PolicyInputs inputs = currentPolicyInputs();
    // Compares values, not signals: a switch flipped off and on again within one turn leaves the
    // inputs equal and the host untouched.
    if (lastObservedInputs_ == inputs) co_return;
    // Recorded before the first wait, so a check that runs in the meantime compares against these
    // inputs and does not repeat the same restart.
    lastObservedInputs_ = inputs;
    if (status_.which == RemoteHostStatus::Case::serving && !inputs.denial) {
        // The name or the advertisement changed while serving: start again under it.
        co_await stopHost();
        // evaluatePolicy() would see a serving host and merely refresh the relay; with the status
        // off it starts the host again under the new name or visibility.
        setStatus(RemoteHostStatus::off());
    }
    co_await evaluatePolicy();
}

QCoro::Task<> RemoteHostModel::reconcile() {
    assertMainThread("RemoteHostModel");
    return evaluatePolicy();
}

// Brings the host in line with the current policy. It is called from the timer, after a wake, on a
// settings change and on demand, so calls can overlap at the waits; the status and
// stoppingForDenial_ keep a later one from repeating work under way. With no denial it starts a
// stopped host or refreshes the relay of a serving one; with a denial it stops the host and sets
// the final status.
ScopedTask<> RemoteHostModel::evaluatePolicy() {
    updatePolicyTimer();
    refreshKeepAwake();
    const auto denial = policyDenial();
    if (!denial) {
        if (status_.which == RemoteHostStatus::Case::serving) {
            co_await relay_->keepFresh();
            co_return;
        }
        // Another call is inside startHost(), which reads the policy again itself before it
        // reports serving.
        if (status_.which == RemoteHostStatus::Case::starting) co_return;
        // A failed trust storage is opened again only through retryStorage().
        if (vault_ || !vaultError_) co_await startHost();
        co_return;
    }
    // With the switch on, a denial means this copy cannot share, and the status says so. With the
    // switch off the status is plainly off, whatever the denial.
    const RemoteHostStatus target =
        settings().remoteHostEnabled() ? RemoteHostStatus::blocked(*denial) : RemoteHostStatus::off();
    if (core_ && (status_.which == RemoteHostStatus::Case::serving ||
                  status_.which == RemoteHostStatus::Case::starting)) {
        // One evaluation stops the host; another that comes while it waits
        // finds the stop under way and leaves it (and its row) to that one.
        if (stoppingForDenial_) co_return;
        // Set before the first wait below, so that an overlapping evaluation sees it.
        stoppingForDenial_ = true;
        if (status_.which == RemoteHostStatus::Case::serving)
            co_await stopServingAndRefuse(*denial);
        else
            co_await stopHost();
        stoppingForDenial_ = false;
        // The dash stands where a device name would be, since no device caused this entry.
        logActivity("—", "stopped: " + denialText(*denial), 0, true);
    }
    setStatus(target);
    // Lets the paired devices be listed even while sharing is off. It runs after the status is set
    // and does not start the host.
    openExistingTrustStorage();
}

void RemoteHostModel::updatePolicyTimer() {
    // The timer and the wake observer exist together, while the switch is on and sharing is
    // supported. evaluatePolicy() calls this each time, so both follow the settings without
    // further wiring, and an existing pair is kept.
    if (settings().remoteHostEnabled() && supportedOverride_ != false) {
        if (!wakeObserver_) {
            wakeObserver_ = std::make_unique<WakeNotifier>();
            connect(wakeObserver_.get(), &WakeNotifier::didWake, this, &RemoteHostModel::systemDidWake);
        }
        if (policyTimer_.isCancelled())
            policyTimer_ = tasks_.start([this](CancellationToken token) { return policyLoop(token); });
    } else {
        // The loop can arrive here from its own evaluation. Cancelling ends its next sleep, since
        // policyLoop() sleeps on the same token.
        policyTimer_.cancel();
        wakeObserver_.reset();
    }
}

ScopedTask<> RemoteHostModel::policyLoop(CancellationToken token) {
    // Every interval while sharing is switched on, until cancelled.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(policyInterval);
    for (;;) {
        // Sleeps first, because the loop is started from inside an evaluation and another one
        // straight away would repeat it.
        co_await policyClock_.sleep(interval, token);
        co_await evaluatePolicy();
    }
}

void RemoteHostModel::systemDidWake() {
    assertMainThread("RemoteHostModel");
    tasks_.start([this] { return handleWake(); });
}

ScopedTask<> RemoteHostModel::handleWake() {
    if (!settings().remoteHostEnabled()) co_return;
    // A storage that failed before the sleep gets another attempt. retryStorage() evaluates the
    // policy itself once the storage opens, hence the return.
    if (!vault_ && vaultError_) {
        co_await retryStorage();
        co_return;
    }
    logActivity("—", "woke from sleep", 0, false);
    if (status_.which == RemoteHostStatus::Case::serving && settings().remoteRelayEnabled() && core_) {
        if (const auto identity = readIdentity()) {
            // A link that survived the sleep keeps going only when the relay
            // still takes this computer's device list.
            auto& link = relay_->link();
            bool settled = false;
            // Reusing the link takes a control version of at least 1. A link that is up but has no
            // version, or version 0, leaves settled false and is rebuilt below.
            if (relay_->isUp() && link.controlVersion() && *link.controlVersion() >= 1) {
                link.devicesChanged();
                // Sends the device list and waits for the outcome. A false result is treated like
                // a dead link.
                settled = co_await link.devicesSettled(relaySettleWait);
            }
            if (!settled) {
                // The old link is taken down before the new one is brought up with the same
                // identity and core. The core itself keeps listening, so the local network side is
                // not restarted.
                co_await relay_->stop();
                co_await relay_->bringUp(*identity, core_);
            }
        }
    }
    // The evaluation may stop or restart the host, so keep-awake is refreshed after it.
    co_await evaluatePolicy();
    refreshKeepAwake();
}

// ---- start and stop

ScopedTask<> RemoteHostModel::startHost() {
    // Set before the first wait, because evaluatePolicy() leaves a starting host alone when
    // sharing is allowed. Every return below must replace this status, or later evaluations would
    // leave the host in it.
    setStatus(RemoteHostStatus::starting());
    // The flag is cleared even when there is no core, so it cannot carry over to a core made
    // later.
    if (std::exchange(refusingOnly_, false) && core_) {
        // The listener that only refused makes way for one that serves and is advertised.
        const std::shared_ptr<RemoteHostCore> refusing = core_;
        co_await refusing->stop();
    }
    // May wait on the user if the keyring is locked, so settings can change before this returns.
    TrustVault* vault = co_await openTrustStorageUnlocking();
    if (!vault) {
        setStatus(RemoteHostStatus::failed(vaultError_.value_or("trust storage unavailable")));
        co_return;
    }
    std::optional<RemoteIdentity> identity;
    try {
        // A failure to read the identity is not passed on; the empty optional becomes the failed
        // status below.
        identity = vault->identity();
    } catch (...) {
    }
    if (!identity) {
        setStatus(RemoteHostStatus::failed("device identity unavailable"));
        co_return;
    }
    // A core is kept across stops and reused, with the identity it was created with.
    // resetStorage() drops it for that reason, so that a new identity gets a new core.
    if (!core_)
        core_ =
            RemoteHostCore::create(delegateProxy(), *identity, configuration_, coreAdvertiser_, coreClocks_);
    // This local copy keeps the core alive across the waits below, even if core_ is reset in the
    // meantime.
    const std::shared_ptr<RemoteHostCore> core = core_;

    const std::int64_t savedPort = settings().remoteHostPort();
    // Port 0 asks the system to choose. A setting out of range is pulled in before the narrowing:
    // -5 becomes 0 and 70000 becomes 65535, where a plain cast would wrap to an unrelated port.
    const auto port = static_cast<std::uint16_t>(std::clamp<std::int64_t>(savedPort, 0, 65535));
    const std::string name = hostName();
    const bool discoverable = settings().remoteDiscoverable();
    std::optional<std::uint16_t> listening;
    std::exception_ptr failure;
    try {
        listening = co_await core->start(port, name, discoverable, false);
    } catch (...) {
        // The exception is kept and the second attempt made after the handler, because co_await is
        // not allowed inside a catch block.
        failure = std::current_exception();
    }
    // With nothing saved the first attempt already let the system choose, so a second would be the
    // same request. If 50000 is saved but taken, the second attempt may get 50123, which is saved
    // below.
    if (!listening && savedPort >= 1) {
        // The saved port is taken: let the system choose, and keep what it chose.
        try {
            listening = co_await core->start(0, name, discoverable, false);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!listening) {
        // Holds the error of the last attempt, which replaced that of the first.
        setStatus(RemoteHostStatus::failed(failureText(failure)));
        co_return;
    }
    // Paired devices dial the port they know, so the one in use is kept for the next start.
    // stopServingAndRefuse() listens on the saved port too.
    if (*listening != settings().remoteHostPort()) {
        settings().setRemoteHostPort(*listening);
        settings().save();
    }
    // Sharing may have been turned off during the waits above. The policy is read once more here,
    // so the host is not reported as serving against it.
    if (const auto denial = policyDenial()) {
        co_await stopHost();
        setStatus(settings().remoteHostEnabled() ? RemoteHostStatus::blocked(*denial)
                                                 : RemoteHostStatus::off());
        co_return;
    }
    // Serving is reported as soon as the port is open, before the relay comes up, so local devices
    // need not wait for it. The status change also starts the network watch and updates
    // keep-awake.
    setStatus(RemoteHostStatus::serving(*listening));
    liveUpdates_->observe(core);
    // The vault is checked again because the waits above give a reset the chance to close it.
    if (vault_) setPairedPeers(vault_->peers());
    if (settings().remoteRelayEnabled()) co_await relay_->bringUp(*identity, core);
}

ScopedTask<> RemoteHostModel::stopServingAndRefuse(RemoteHostDenial denial) {
    // The copy serves two ends: it keeps the core alive through the waits, and it later shows
    // whether core_ still is the same one.
    const std::shared_ptr<RemoteHostCore> core = core_;
    // Open sessions hear why they end; one over the relay would hear nothing
    // else, and one that heard nothing would take a good pairing for a lost one.
    co_await core->closeAll(HostAuthorizationDecision::denied(401, denialText(denial)));
    // This also clears refusingOnly_, which is why the flag is set further down, once the refusing
    // listener is up.
    co_await stopHost();
    // A paired device that dials later is told the same, on the port it
    // knows, unadvertised, for as long as this runs; with none paired,
    // nothing listens.
    const auto port =
        static_cast<std::uint16_t>(std::clamp<std::int64_t>(settings().remoteHostPort(), 0, 65535));
    // No listener without a port that devices know, when the core was dropped or replaced during
    // the waits, or when there is no paired device to tell.
    if (port == 0 || core_ != core || !vault_ || vault_->peers().empty()) co_return;
    try {
        // No name is given and discovery is off, so nothing is advertised. The status is left to
        // evaluatePolicy(), which sets blocked or off and not serving.
        co_await core->start(port, std::nullopt, false, false);
        // Marks the listener for startHost(), which stops it before starting one that serves. The
        // comparison covers a reset that came while this waited.
        refusingOnly_ = core_ == core;
    } catch (...) {
        // Without the port the device's dials are refused by the system instead.
    }
}

// Leaves the status to the caller, since a stop can end in off, blocked or a restart. The
// snapshots, live updates and pairing offers go before the first wait, so they are no longer on
// offer while the relay and the core shut down. core_ is kept for the next start.
ScopedTask<> RemoteHostModel::stopHost() {
    refusingOnly_ = false;
    searchSnapshots_->removeAll();
    liveUpdates_->stop();
    pairing_->setInvite(std::nullopt);
    // A pairing request still waiting for the user is answered with a refusal, so it does not
    // outlast the host.
    pairing_->resolvePendingPairing(false);
    co_await relay_->stop();
    if (core_) {
        // Held locally because core_ may be reset while the stop is awaited.
        const std::shared_ptr<RemoteHostCore> core = core_;
        co_await core->stop();
    }
    // The model's list is emptied here without relying on a last report from the core.
    if (!sessions_.empty()) setSessions({});
}

ScopedTask<> RemoteHostModel::setSharingEnabled(bool enabled) {
    assertMainThread("RemoteHostModel");
    settings().setRemoteHostEnabled(enabled);
    // Saved before the waits below, so the choice is kept even if starting or stopping takes long
    // or fails.
    settings().save();
    // evaluatePolicy() does not start a host whose storage has failed, so turning the switch on is
    // taken as a request to try the storage again.
    if (enabled && !vault_ && vaultError_) {
        co_await retryStorage();
        co_return;
    }
    co_await evaluatePolicy();
}

ScopedTask<> RemoteHostModel::retryStorage() {
    assertMainThread("RemoteHostModel");
    // Nothing to do when the storage is open or has not failed.
    if (vault_ || !vaultError_) co_return;
    // The recorded error has to go first: openTrustStorage() returns null at once while one is
    // set.
    setVaultError(std::nullopt);
    setVaultDiagnostics(std::nullopt);
    TrustVault* opened = co_await openTrustStorageUnlocking();
    if (opened) co_await evaluatePolicy();
}

void RemoteHostModel::refreshKeepAwake() {
    assertMainThread("RemoteHostModel");
    // The controller gets both the user's setting and whether the host is serving, so this must be
    // called after a change to either.
    awake_->update(settings().remoteKeepAwake(), status_.which == RemoteHostStatus::Case::serving);
    if (isKeepingAwake_ != awake_->isHolding()) {
        isKeepingAwake_ = awake_->isHolding();
        Q_EMIT isKeepingAwakeChanged();
    }
}

QCoro::Task<> RemoteHostModel::resetRemoteStorage() {
    assertMainThread("RemoteHostModel");
    return resetStorage();
}

ScopedTask<> RemoteHostModel::resetStorage() {
    // The host stops first, so sessions and the relay are down before the identity and peers they
    // depend on are deleted.
    co_await stopHost();
    core_.reset();
    std::optional<std::filesystem::path> folder;
    // The path is read while the vault is still open. With no open vault there is no folder to
    // delete and the files stay.
    if (vault_) folder = vault_->root();
    // Closed before its folder is removed, and before setPairedPeers(), which publishes the peers
    // of whatever vault is open. In this order the proxy gets an empty list.
    vault_.reset();
    setPairedPeers({});
    if (!activity_.empty()) {
        activity_.clear();
        Q_EMIT activityChanged();
    }
    if (folder) {
        std::error_code ignored;
        // A failure to delete does not stop the reset.
        std::filesystem::remove_all(*folder, ignored);
    }
    // The next opening starts afresh: the deleted folder is no storage that
    // went missing.
    attemptedVaultRoot_.reset();
    attemptedExistingVault_ = false;
    setStatus(RemoteHostStatus::off());
}

void RemoteHostModel::openExistingTrustStorage() {
    // One attempt is enough; later evaluations come through here again and must not repeat a
    // failed opening.
    if (triedExistingPeers_ || vault_) return;
    const auto root = trustStorageRoot();
    if (!root) return;
    std::error_code error;
    // Looks without creating: a computer that has not shared before gets no storage just because
    // sharing is off. The flag below is set after this test, so a folder that appears later is
    // still found.
    if (!std::filesystem::exists(*root, error)) return;
    triedExistingPeers_ = true;
    // The plain opening is used and not the unlocking one, so listing devices does not bring up a
    // keyring prompt.
    openTrustStorage();
}

std::shared_ptr<RemoteHostDelegateProxy> RemoteHostModel::delegateProxy() {
    // Made once and shared with the core, which may outlive the model. Each publish has to reach
    // this same object, or the core would go on reading old trust.
    if (!delegateProxy_) delegateProxy_ = std::make_shared<RemoteHostDelegateProxy>(this);
    return delegateProxy_;
}

// ---- trust storage

std::optional<std::filesystem::path> RemoteHostModel::trustStorageRoot() const {
    if (trustRootOverride_) return trustRootOverride_;
    try {
        // Finding the data folder can throw; callers get an empty result and treat it as storage
        // that is unavailable.
        return applicationDataDirectory() / "Remote" / "trust";
    } catch (...) {
        return std::nullopt;
    }
}

void RemoteHostModel::recordStorageFailure(const std::string& text, std::exception_ptr error) {
    // openTrustStorageUnlocking() reads this right after a failed opening to decide whether a
    // prompt could help.
    storageKeyringLocked_ = keyringStateOf(error) == KeyringState::locked;
    // A failed storage lists no device.
    publishTrust();
    setVaultError(text);
    setVaultDiagnostics(remoteStorageDiagnostics(std::move(error)));
}

TrustVault* RemoteHostModel::openTrustStorage() {
    assertMainThread("RemoteHostModel");
    if (vault_) return vault_.get();
    // A recorded failure stands until someone clears it, so repeated calls neither retry nor
    // report it again.
    if (vaultError_) return nullptr;
    try {
        // Later attempts use the location of the first one, even if the computed root has changed
        // since.
        const auto location = attemptedVaultRoot_ ? attemptedVaultRoot_ : trustStorageRoot();
        if (!location) throw TrustVaultError(TrustVaultError::Code::unavailable);
        std::error_code error;
        const bool exists = std::filesystem::exists(*location, error);
        // Whether the storage existed is noted at the first attempt alone. If the folder was
        // there, failed to open and then vanished, a retry reports missing state and does not
        // create an empty vault that would have forgotten every device.
        if (!attemptedVaultRoot_) {
            attemptedVaultRoot_ = location;
            attemptedExistingVault_ = exists;
        }
        // Storage that existed once is never replaced by a new, empty one.
        if (attemptedExistingVault_ && !exists)
            throw TrustVaultError(TrustVaultError::Code::missingEstablishedState);
        // Makes just the parent folder; the storage folder itself is left to the opening below.
        std::filesystem::create_directories(location->parent_path());
        vault_ = vaultOpenOverride_ ? vaultOpenOverride_(*location) : std::make_unique<TrustVault>(*location);
        if (!vault_) throw TrustVaultError(TrustVaultError::Code::unavailable);
    } catch (...) {
        // Cleared before the failure is recorded, because recording publishes the peers of the
        // open vault.
        vault_.reset();
        recordStorageFailure(storageOpenFailureText, std::current_exception());
        return nullptr;
    }
    setVaultError(std::nullopt);
    setVaultDiagnostics(std::nullopt);
    // Runs after vault_ is set, so the published snapshot holds the stored peers.
    setPairedPeers(vault_->peers());
    return vault_.get();
}

ScopedTask<TrustVault*> RemoteHostModel::openTrustStorageUnlocking() {
    // A failure already recorded waits for retryStorage(); no prompt for it.
    const bool failedBefore = vaultError_.has_value();
    if (TrustVault* vault = openTrustStorage()) co_return vault;
    // A failure from before this call gets no prompt, and neither does one that unlocking would
    // not cure.
    if (failedBefore || !storageKeyringLocked_) co_return nullptr;
    // Only a locked keyring is worth a prompt: the user may unlock it now.
    KeyringState state = KeyringState::locked;
    if (keyringUnlocker_)
        state = co_await keyringUnlocker_();
    else
        state = co_await unlockTrustKeyring();
    // Another caller may have opened the storage while the prompt was up; its vault is used.
    if (vault_) co_return vault_.get();
    // Goes on only if the keyring is now unlocked and the recorded failure is still the locked
    // one. If the error was cleared or replaced during the wait, the situation is no longer the
    // one the prompt was for.
    if (state != KeyringState::unlocked || !vaultError_ || !storageKeyringLocked_) co_return nullptr;
    // Cleared so that openTrustStorage() tries again. If that fails too, the new error is recorded
    // and null returned, with no second prompt.
    setVaultError(std::nullopt);
    setVaultDiagnostics(std::nullopt);
    co_return openTrustStorage();
}

void RemoteHostModel::savePairedPeer(const TrustedPeer& peer) {
    // Reported as an error so that a pairing which cannot be stored is not taken for complete.
    if (!vault_) throw TrustVaultError(TrustVaultError::Code::unavailable);
    try {
        vault_->savePeer(peer);
    } catch (...) {
        // A failed storage lists no device.
        publishTrust();
        // The caller still has to learn that the device was not saved, so the original exception
        // goes on.
        throw;
    }
    // The list is read back from the vault, so observers and the proxy see what it holds after the
    // save.
    setPairedPeers(vault_->peers());
}

std::vector<std::string> RemoteHostModel::localAddresses() const {
    return localAddressesOverride_ ? *localAddressesOverride_ : LocalAddresses::current();
}

std::vector<std::string> RemoteHostModel::hostEndpoints() const {
    // The port in the status has meaning while serving; in other states no address is offered.
    // Otherwise each local address is paired with that one port.
    if (status_.which != RemoteHostStatus::Case::serving) return {};
    const auto addresses = localAddresses();
    std::vector<std::string> endpoints;
    for (const auto& address : addresses) endpoints.push_back(address + ":" + std::to_string(status_.port));
    return endpoints;
}

}  // namespace pax
