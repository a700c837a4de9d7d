#pragma once

// The serving side of remote access on this computer. One per library store,
// which makes it, arms it once the library is open and keeps it for its life.
// It decides from the settings (and a build option) whether the library may be
// shared, runs the host core while it may, answers the core's delegate calls
// through a proxy that holds it weakly, keeps the trust storage, the owner's
// pairing decisions, the paired devices, the open sessions and recent activity,
// keeps the computer awake while serving, and announces library changes.
// With reach from anywhere on it also holds a relay lease and keeps the relay
// link up, handing each relay channel to the core (its relay part); it shows
// pairing invites and takes the owner's decisions (its pairing desk); and it
// answers for the paired devices and takes the owner's actions on them (its
// paired devices part).
//
// Main thread only: every field is read and written there, and the public
// entry points check it. The asynchronous operations wait for the host core
// and the trust storage; they check their conditions again after each wait.
// All of the model's work, its parts' and every request's dispatcher
// included, belongs to its task scope: once the model goes, none of it runs
// again.

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/AsyncLimiter.h"
#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemotePreviewWireEncoder.h"
#include "RemoteHost/RemoteRelayLease.h"
#include "Store/StoreServices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax {

class AppSettings;
class LibraryStore;
class NetworkPathSource;
class RemoteAwakeController;
class RemoteHostAdvertiser;
class RemoteHostDelegateProxy;
class RemoteHostRelay;
class RemoteLiveUpdates;
class RemotePairedDevices;
class RemotePairingDesk;
class RemoteRelayLink;
class RelayStream;
class RemoteSearchSnapshotStore;
class TrustVault;
class WakeNotifier;

// Why this computer may not share its library; the text is also the refusal
// reason a connecting device gets.
enum class RemoteHostDenial { disabled, unsupported };
std::string denialText(RemoteHostDenial denial);

struct RemoteHostStatus {
    enum class Case { off, starting, serving, failed, blocked };
    Case which = Case::off;
    std::uint16_t port = 0;                                // of `serving`
    std::string message;                                   // of `failed`
    RemoteHostDenial denial = RemoteHostDenial::disabled;  // of `blocked`

    static RemoteHostStatus off() { return {}; }
    static RemoteHostStatus starting() { return {Case::starting, 0, {}, RemoteHostDenial::disabled}; }
    static RemoteHostStatus serving(std::uint16_t port) {
        return {Case::serving, port, {}, RemoteHostDenial::disabled};
    }
    static RemoteHostStatus failed(std::string message) {
        return {Case::failed, 0, std::move(message), RemoteHostDenial::disabled};
    }
    static RemoteHostStatus blocked(RemoteHostDenial denial) { return {Case::blocked, 0, {}, denial}; }
    bool operator==(const RemoteHostStatus& other) const;
    // "off", "starting", "serving", "failed" or "blocked".
    std::string kindText() const;
};

// One row of recent activity.
struct RemoteActivity {
    std::string id;  // a fresh UUID per row
    RemoteDate date;
    std::string peerName;
    std::string op;
    std::int64_t bytes = 0;
    bool denied = false;
    bool operator==(const RemoteActivity&) const = default;
};

// The inputs whose change restarts or re-evaluates the host.
struct PolicyInputs {
    std::optional<RemoteHostDenial> denial;
    std::string name;
    bool discoverable = true;
    bool operator==(const PolicyInputs&) const = default;
};

// What a paired device is refused with by the proxy once the model is gone.
inline constexpr const char* hostStoppingReason = "the computer is stopping remote access";
inline constexpr const char* noLongerPairedReason = "this device is no longer paired";
inline constexpr const char* mayNotEditReason = "this device may not edit collections";
inline constexpr const char* storageOpenFailureText =
    "Paxellon couldn’t open remote access storage. If the keyring was just locked, choose Retry Storage and "
    "unlock it. Existing pairing files have not been replaced.";
inline constexpr const char* storageSaveFailureText =
    "Paxellon couldn’t save changes to remote access storage. Close and reopen Paxellon before trying again.";

// The host configuration every core of the model is made with.
RemoteHostConfiguration remoteHostConfiguration();

class RemoteHostModel final : public QObject, public store::RemoteHost, public RemoteHostServices {
    Q_OBJECT
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY statusChanged)
    Q_PROPERTY(int servingPort READ servingPort NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool isKeepingAwake READ isKeepingAwake NOTIFY isKeepingAwakeChanged)
    Q_PROPERTY(QString vaultError READ vaultErrorText NOTIFY vaultErrorChanged)
    Q_PROPERTY(QString vaultDiagnostics READ vaultDiagnosticsText NOTIFY vaultDiagnosticsChanged)
    Q_PROPERTY(
        QString internetInviteProblem READ internetInviteProblemText NOTIFY internetInviteProblemChanged)
    Q_PROPERTY(int mintingInternetInvites READ mintingInternetInvites NOTIFY mintingInternetInvitesChanged)
    Q_PROPERTY(QString inviteLink READ inviteLink NOTIFY inviteChanged)
    Q_PROPERTY(QString pendingPairingName READ pendingPairingName NOTIFY pendingPairingChanged)
    Q_PROPERTY(QString relayProblem READ relayProblemText NOTIFY relayProblemChanged)
    Q_PROPERTY(QString relayStatusKind READ relayStatusKind NOTIFY relayStatusChanged)

public:
    // Activity rows kept, newest first.
    static constexpr std::size_t activityLimit = 200;
    // Removed devices remembered, and for how long.
    static constexpr std::size_t removedPeersLimit = 16;
    static constexpr std::chrono::seconds removedPeerLifetime{604800};
    // How often the policy is evaluated again while sharing is switched on.
    static constexpr std::chrono::seconds policyInterval{60};

    explicit RemoteHostModel(LibraryStore& library, QObject* parent = nullptr);
    ~RemoteHostModel() override;

    // ---- store::RemoteHost
    std::optional<bool> supportedOverride() const override { return supportedOverride_; }
    void startObserving() override;
    QCoro::Task<> reconcile() override;
    QCoro::Task<> resetRemoteStorage() override;

    // ---- RemoteHostServices (what the dispatcher needs)
    TaskScope& taskScope() const override { return tasks_; }
    std::optional<HiddenIDCache>& hiddenIDCache() override { return hiddenIDCache_; }
    std::optional<bool> searchSortOverride() const override { return searchSortOverride_; }
    std::optional<std::string> playbackSourceOverride(const Photo& photo) const override;
    RemoteSearchSnapshotStore* searchSnapshots() override { return searchSnapshots_.get(); }
    // The host media services, once the application hands them in; none until then.
    RemoteMediaServices* media() override { return media_; }
    void setMediaServices(RemoteMediaServices* media) { media_ = media; }
    AsyncLimiter& renderBudget() override { return renderBudget_; }
    QCoro::Task<PreviewTable> compatiblePreviews(PreviewTable previews, bool acceptsAVIF,
                                                 CancellationToken cancellation) override;
    QCoro::Task<std::optional<std::map<std::string, std::int64_t>>> folderCounts(
        std::int64_t archiveID) override;

    // ---- policy and lifecycle
    std::optional<RemoteHostDenial> policyDenial() const;
    PolicyInputs currentPolicyInputs() const;
    ScopedTask<> setSharingEnabled(bool enabled);
    ScopedTask<> retryStorage();
    void refreshKeepAwake();
    // Everything the model started has ended (tests wait for it).
    QCoro::Task<> idle() const { return tasks_.idle(); }

    // ---- reach from anywhere (the relay part)
    // A lease is reused while it has at least this long to run.
    static constexpr std::chrono::seconds relayLeaseMargin{3600};
    // How long a new session, and the wake check, wait for the relay to take the device list.
    static constexpr std::chrono::seconds relaySettleWait{5};
    ScopedTask<> setReachFromAnywhere(bool enabled);
    ScopedTask<> keepRelayFresh();
    // The relay step: reuse or request a lease, then start or renew the link.
    ScopedTask<> bringRelayUp(RemoteIdentity identity, std::shared_ptr<RemoteHostCore> core);
    // The paired devices the link publishes; empty without trust storage.
    std::vector<TrustedPeer> relayDevices() const;
    RemoteHostRelay& relayPart() { return *relay_; }

    // ---- observable reads
    const RemoteHostStatus& status() const { return status_; }
    bool isKeepingAwake() const { return isKeepingAwake_; }
    const std::vector<TrustedPeer>& pairedPeers() const { return pairedPeers_; }
    const std::vector<RemoteSessionInfo>& sessions() const { return sessions_; }
    const std::optional<PairingInvite>& invite() const;
    const std::optional<PairingCandidate>& pendingPairing() const;
    const std::vector<RemoteActivity>& activity() const { return activity_; }
    const std::optional<std::string>& vaultError() const { return vaultError_; }
    const std::optional<std::string>& vaultDiagnostics() const { return vaultDiagnostics_; }
    const std::optional<std::string>& internetInviteProblem() const;
    int mintingInternetInvites() const;
    // The internet-reach problem the owner sees, while reach is on and serving.
    std::optional<std::string> relayProblem() const;
    bool relayUp() const;
    const std::optional<RemoteRelayGrant>& relayGrant() const;
    const std::optional<std::string>& relayLeaseError() const;
    bool requestingRelayLease() const;
    RemoteRelayLink& relay();
    const RemoteRelayLink& relay() const;
    QString relayProblemText() const {
        return QString::fromStdString(relayProblem().value_or(std::string()));
    }
    QString relayStatusKind() const;

    QString statusKind() const { return QString::fromStdString(status_.kindText()); }
    int servingPort() const { return status_.which == RemoteHostStatus::Case::serving ? status_.port : 0; }
    QString statusMessage() const;
    QString vaultErrorText() const { return QString::fromStdString(vaultError_.value_or(std::string())); }
    QString vaultDiagnosticsText() const {
        return QString::fromStdString(vaultDiagnostics_.value_or(std::string()));
    }
    QString internetInviteProblemText() const {
        return QString::fromStdString(internetInviteProblem().value_or(std::string()));
    }
    QString inviteLink() const { return invite() ? QString::fromStdString(invite()->linkText()) : QString(); }
    QString pendingPairingName() const {
        return pendingPairing() ? QString::fromStdString(pendingPairing()->name) : QString();
    }

    TrustVault* vault() const { return vault_.get(); }
    LibraryStore& library() const { return library_; }
    std::shared_ptr<RemoteHostCore> core() const { return core_; }
    const RemoteHostConfiguration& configuration() const { return configuration_; }
    RemoteAwakeController& awake() { return *awake_; }
    bool hasPolicyTimer() const { return !policyTimer_.isCancelled(); }
    bool hasWakeObserver() const { return wakeObserver_ != nullptr; }
    // The name devices see: the stored one, else the computer's description.
    std::string hostName() const;
    RemoteDate now() const { return dateNow_(); }
    // This computer's identity from the open trust storage; none without it.
    std::optional<RemoteIdentity> readIdentity() const;

    // ---- trust storage, invites and pairing (the pairing desk)
    std::optional<std::filesystem::path> trustStorageRoot() const;
    TrustVault* openTrustStorage();
    // The same, and when it fails because the keyring is locked, asks the
    // keyring to unlock (the user is prompted) and opens again once it is.
    ScopedTask<TrustVault*> openTrustStorageUnlocking();
    std::vector<std::string> hostEndpoints() const;
    ScopedTask<> createInvite();
    std::optional<std::string> internetInviteBlocker() const;
    ScopedTask<> createInternetInvite();
    void allowPendingPairing(bool grantEditing);
    void resolvePendingPairing(bool allowed);
    RemotePairingDesk& pairingDesk() { return *pairing_; }
    // The pairing sheet closed: every offer it showed is withdrawn, in the background.
    void withdrawPairingOffers();
    // Stores a device that just paired; a failed save lists none and is passed on.
    void savePairedPeer(const TrustedPeer& peer);

    // ---- owner actions on paired devices (the paired devices part)
    ScopedTask<> setCollectionEditing(bool allowed, std::string peerID);
    ScopedTask<> removePeer(std::string peerID);

    // ---- the delegate's requirements (the proxy calls these on the main thread)
    // The owner closed the pairing sheet: what it showed is dropped.
    void setInvite(std::optional<PairingInvite> invite);
    void setInternetInviteProblem(std::optional<std::string> text);
    // This computer's usable addresses (the override when a test set one).
    std::vector<std::string> localAddresses() const;

    std::optional<TrustedPeer> trustedPeer(const Bytes& agreementKey);
    HostAuthorizationDecision refusalReason() const;
    HostAuthorizationDecision authorize(const TrustedPeer& peer) const;
    ScopedTask<HostHello> sessionOpened(TrustedPeer peer);
    ScopedTask<RemoteReply> handle(RemoteRequest request, TrustedPeer peer);
    ScopedTask<bool> approvePairing(PairingCandidate candidate);
    void didPair(const TrustedPeer& peer);
    void setSessions(std::vector<RemoteSessionInfo> sessions);
    void recordActivity(const std::string& op, const TrustedPeer& peer);

    // ---- activity
    void logActivity(std::string peerName, std::string op, std::int64_t bytes, bool denied);
    static std::string refusedActivityText(const std::string& op, const std::string& reason);
    void rememberRemovedPeer(const TrustedPeer& peer);
    std::optional<TrustedPeer> recentlyRemovedPeer(const Bytes& agreementKey);

    // ---- overrides (tests set them; the build sets supportedOverride)
    void setSupportedOverride(std::optional<bool> value) {
        supportedOverride_ = value;
        publishTrust();
    }
    void setSearchSortOverride(std::optional<bool> value) { searchSortOverride_ = value; }
    void setTrustRootOverride(std::optional<std::filesystem::path> root) {
        trustRootOverride_ = std::move(root);
    }
    using VaultOpener = std::function<std::unique_ptr<TrustVault>(const std::filesystem::path&)>;
    void setVaultOpenOverride(VaultOpener opener) { vaultOpenOverride_ = std::move(opener); }
    // How a locked keyring is asked to unlock; absent: the Secret Service's.
    using KeyringUnlocker = std::function<QCoro::Task<KeyringState>()>;
    void setKeyringUnlocker(KeyringUnlocker unlocker) { keyringUnlocker_ = std::move(unlocker); }
    using PlaybackSource = std::function<std::optional<std::string>(const Photo&)>;
    void setPlaybackSourceOverride(PlaybackSource source) { playbackSourceOverride_ = std::move(source); }
    // Where changes of the network path come from: while serving, each one
    // tells localAddressesChanged (the addresses shown may have changed).
    // None: nobody hears of them.
    void setNetworkPath(std::shared_ptr<NetworkPathSource> network);
    // Stands in for the JPEG conversion of AVIF previews sent to devices.
    void setPreviewConversionOverride(RemotePreviewWireEncoder::Conversion conversion) {
        previewConversionOverride_ = std::move(conversion);
    }
    // The addresses invites and greetings name; absent: this computer's.
    void setLocalAddressesOverride(std::optional<std::vector<std::string>> addresses) {
        localAddressesOverride_ = std::move(addresses);
    }
    // The wall clock rows and removals are dated with.
    void setDateSource(std::function<RemoteDate()> now) { dateNow_ = std::move(now); }
    // The continuous clock the policy loop sleeps on.
    void setPolicyClock(ContinuousTime time) { policyClock_ = std::move(time); }
    // What new cores advertise with and read the time from; absent: Avahi and the system clocks.
    void setCoreEnvironment(std::shared_ptr<RemoteHostAdvertiser> advertiser, RemoteHostCore::Clocks clocks) {
        coreAdvertiser_ = std::move(advertiser);
        coreClocks_ = std::move(clocks);
    }
    // Replaces how keep-awake reads the power source and takes its inhibitor.
    void setAwakeController(std::unique_ptr<RemoteAwakeController> controller);
    // The configuration of cores made from now on.
    void setHostConfiguration(RemoteHostConfiguration configuration) {
        configuration_ = std::move(configuration);
    }
    // How the relay step asks for a lease; absent: the lease service of the settings.
    using LeaseRequester = std::function<QCoro::Task<RemoteRelayGrant>(SecretBytes signingKey)>;
    void setLeaseRequester(LeaseRequester requester);
    // Simulates the system's did-wake notification.
    void systemDidWake();

    // The proxy given to the core; made on first use.
    std::shared_ptr<RemoteHostDelegateProxy> delegateProxy();

Q_SIGNALS:
    void statusChanged();
    void isKeepingAwakeChanged();
    void pairedPeersChanged();
    void sessionsChanged();
    void inviteChanged();
    void pendingPairingChanged();
    void activityChanged();
    void vaultErrorChanged();
    void vaultDiagnosticsChanged();
    void internetInviteProblemChanged();
    void mintingInternetInvitesChanged();
    void relayProblemChanged();
    void relayStatusChanged();
    // The network path changed while serving: localAddresses() may answer anew.
    void localAddressesChanged();

private:
    friend class RemotePairedDevices;

    AppSettings& settings() const;
    void setStatus(RemoteHostStatus status);
    void setPairedPeers(std::vector<TrustedPeer> peers);
    // Hands the proxy the stored devices and whether the policy allows access
    // now; called whenever either may have changed, before anyone can ask.
    void publishTrust();
    void setVaultError(std::optional<std::string> text);
    void setVaultDiagnostics(std::optional<std::string> text);
    void recordStorageFailure(const std::string& text, std::exception_ptr error);

    ScopedTask<> evaluatePolicy();
    ScopedTask<> resetStorage();
    ScopedTask<> startHost();
    ScopedTask<> stopHost();
    // Stops serving for `denial`, telling open sessions and later dials so.
    ScopedTask<> stopServingAndRefuse(RemoteHostDenial denial);
    void updatePolicyTimer();
    void updateNetworkWatch();
    ScopedTask<> watchNetwork(CancellationToken token);
    ScopedTask<> policyLoop(CancellationToken token);
    void openExistingTrustStorage();
    void policyInputsMayHaveChanged();
    ScopedTask<> handlePolicyInputs();
    ScopedTask<> handleWake();

    LibraryStore& library_;
    RemoteHostStatus status_;
    bool isKeepingAwake_ = false;
    std::unique_ptr<RemoteSearchSnapshotStore> searchSnapshots_;
    RemoteMediaServices* media_ = nullptr;
    std::vector<TrustedPeer> pairedPeers_;
    std::vector<RemoteSessionInfo> sessions_;
    std::vector<RemoteActivity> activity_;
    std::optional<std::string> vaultError_;
    std::optional<std::string> vaultDiagnostics_;
    std::optional<std::filesystem::path> trustRootOverride_;
    VaultOpener vaultOpenOverride_;
    KeyringUnlocker keyringUnlocker_;
    // The last failure to open was a locked keyring.
    bool storageKeyringLocked_ = false;
    std::optional<std::filesystem::path> attemptedVaultRoot_;
    bool attemptedExistingVault_ = false;
    std::shared_ptr<RemoteHostDelegateProxy> delegateProxy_;
    AsyncLimiter renderBudget_{2};
    PlaybackSource playbackSourceOverride_;
    RemotePreviewWireEncoder::Conversion previewConversionOverride_;
    std::unique_ptr<TrustVault> vault_;
    std::shared_ptr<RemoteHostCore> core_;
    bool observationArmed_ = false;
    TaskChild policyTimer_;
    std::optional<HiddenIDCache> hiddenIDCache_;
    std::optional<PolicyInputs> lastObservedInputs_;
    bool policyCheckScheduled_ = false;
    bool stoppingForDenial_ = false;
    // The core listens, unadvertised, only to refuse paired devices.
    bool refusingOnly_ = false;
    std::optional<bool> supportedOverride_;
    std::optional<bool> searchSortOverride_;
    std::unique_ptr<RemoteAwakeController> awake_;
    std::unique_ptr<WakeNotifier> wakeObserver_;
    std::unique_ptr<RemoteLiveUpdates> liveUpdates_;
    bool triedExistingPeers_ = false;

    std::optional<std::vector<std::string>> localAddressesOverride_;
    std::shared_ptr<NetworkPathSource> network_;
    TaskChild networkWatch_;
    std::function<RemoteDate()> dateNow_;
    ContinuousTime policyClock_ = ContinuousTime::system();
    std::shared_ptr<RemoteHostAdvertiser> coreAdvertiser_;
    RemoteHostCore::Clocks coreClocks_;
    RemoteHostConfiguration configuration_ = remoteHostConfiguration();

    std::unique_ptr<RemotePairingDesk> pairing_;
    std::unique_ptr<RemotePairedDevices> devices_;
    std::unique_ptr<RemoteHostRelay> relay_;
    mutable TaskScope tasks_;
};

// Forwards the core's delegate calls to the model on the main thread; once the
// model is gone it answers for itself: no peer, 503 "the computer is stopping
// remote access", a fallback greeting, no pairing.
class RemoteHostDelegateProxy final : public RemoteHostDelegate {
public:
    explicit RemoteHostDelegateProxy(RemoteHostModel* host) : host_(host) {}

    QCoro::Task<std::optional<TrustedPeer>> trustedPeer(Bytes agreementKey) override;
    QCoro::Task<HostAuthorizationDecision> refusalReason() override;
    QCoro::Task<HostAuthorizationDecision> authorize(TrustedPeer peer) override;
    QCoro::Task<HostHello> sessionOpened(TrustedPeer peer) override;
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) override;
    QCoro::Task<bool> approvePairing(PairingCandidate candidate) override;
    QCoro::Task<> didPair(TrustedPeer peer) override;
    QCoro::Task<> sessionsChanged(std::vector<RemoteSessionInfo> sessions) override;
    QCoro::Task<> recordActivity(std::string op, TrustedPeer peer) override;

    // The greeting a session gets once the model is gone.
    static HostHello fallbackGreeting(const std::string& peerID);

    // Trust and access as the model last published them. A stored device
    // under a policy that allows access is answered from here on any thread,
    // without a round trip to the main thread for every request and frame;
    // every other answer, each refusal among them, is still the model's own.
    struct Trust {
        bool allowsAccess = false;
        std::vector<TrustedPeer> peers;
    };
    void publish(Trust trust);

private:
    std::shared_ptr<const Trust> trust() const;

    QPointer<RemoteHostModel> host_;  // read on the main thread only
    mutable std::mutex trustMutex_;
    std::shared_ptr<const Trust> trust_ = std::make_shared<const Trust>();
};

}  // namespace pax
