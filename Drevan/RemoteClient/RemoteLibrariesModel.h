#pragma once

// The client's one model of remote access: the hosts this computer paired
// with (from the client trust vault), the remote libraries open as tabs, one
// HostSession each, which tab is selected, pairing from a pasted link, and
// the storage all sessions share (trust vault, preview disk cache, transfer
// folder, video cache, network path source).
//
// Main thread only. Observable setters compare before they notify, except
// the tabs, which notify on every change. The pairing task runs in the
// model's task scope and re-tests its attempt id after each wait: an attempt
// that is no longer current changes nothing, and a connection it obtained is
// closed.

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SessionTypes.h"

#include "Shell/RemoteLibraries.h"

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/TrustProtector.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteConnection.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"
#include "Playback/TransferLocation.h"
#include "Playback/VideoCache.h"
#include "Previews/PreviewDiskCache.h"

#include <QPointer>
#include <QUuid>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class NetworkMonitor;
class NetworkPathSource;
class TrustVault;

class RemoteLibrariesModel final : public RemoteLibraries {
    Q_OBJECT
    Q_PROPERTY(QString pairingText READ pairingText NOTIFY pairingChanged)
    Q_PROPERTY(int pairingCase READ pairingCase NOTIFY pairingChanged)
    Q_PROPERTY(QString vaultError READ vaultErrorText NOTIFY vaultErrorChanged)
    Q_PROPERTY(int hostCount READ hostCount NOTIFY hostsChanged)

public:
    struct Pairing {
        enum class Case { paired, failed, idle, connecting, awaitingApproval };
        Case which = Case::idle;
        std::string text;  // the host's name when paired, the sentence when failed

        static Pairing idle() { return {}; }
        static Pairing connecting() { return {Case::connecting, {}}; }
        static Pairing awaitingApproval() { return {Case::awaitingApproval, {}}; }
        static Pairing paired(std::string hostName) { return {Case::paired, std::move(hostName)}; }
        static Pairing failed(std::string text) { return {Case::failed, std::move(text)}; }
        bool isRunning() const { return which == Case::connecting || which == Case::awaitingApproval; }
        bool operator==(const Pairing&) const = default;
    };

    // One open remote library.
    struct LibraryTab {
        std::string id;  // the host's id
        TrustedHost host;
        std::shared_ptr<HostSession> session;
    };

    using OpenVault = std::function<std::unique_ptr<TrustVault>(const std::filesystem::path&)>;

    struct Options {
        // The application data folder when none; a private temporary folder
        // when that cannot be had.
        std::optional<std::filesystem::path> dataFolder;
        OpenVault openVault;                         // the vault's default storage when none
        std::shared_ptr<NetworkPathSource> network;  // a NetworkMonitor of the model's when none
        SessionConfiguration configuration;
        ContinuousTime time = ContinuousTime::system();
        std::function<RemoteDate()> wallClock;   // the system clock when none
        std::optional<ClientHello> clientHello;  // makeClientHello() when none
        std::chrono::milliseconds pairingConnectTimeout{8000};
        std::chrono::milliseconds pairingRelayTimeout{20'000};
        RemoteConnection::RelayOpener relayOpener;  // the kit's relay dialer when none
        // Free bytes for the video cache's folder; the volume's when none.
        std::function<std::optional<std::int64_t>(const VideoCacheLocation&)> videoProbe;
        // Last changes to each session's setup (tests: dialers).
        std::function<void(HostSession::Setup&)> adjustSession;
        // How a locked keyring is asked to unlock; the Secret Service's when none.
        std::function<QCoro::Task<KeyringState>()> unlockKeyring;
    };

    static constexpr std::int64_t previewCacheLimit = 2'000'000'000;
    static constexpr std::size_t pairedEndpointLimit = 16;

    // With the standard options.
    explicit RemoteLibrariesModel(QObject* parent = nullptr);
    explicit RemoteLibrariesModel(Options options, QObject* parent = nullptr);
    ~RemoteLibrariesModel() override;

    // The model's pairing work; idle() ends once none of it runs.
    TaskScope& taskScope() const { return tasks_; }

    // --- The shell's view
    TabSelection selected() const override { return selected_; }
    void setSelected(const TabSelection& selection) override;
    std::vector<Tab> tabs() const override;
    void closeTab(const QString& id) override;

    // --- Observable state
    const std::vector<TrustedHost>& hosts() const { return hosts_; }
    const std::vector<LibraryTab>& libraryTabs() const { return tabs_; }
    const Pairing& pairing() const { return pairing_; }
    void setPairing(Pairing pairing);
    const std::optional<std::string>& vaultError() const { return vaultError_; }

    // --- What every session shares
    const SessionConfiguration& configuration() const { return options_.configuration; }
    const std::shared_ptr<NetworkPathSource>& network() const { return network_; }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    const std::filesystem::path& vaultRoot() const { return vaultRoot_; }
    const PreviewCacheLocation& previews() const { return previews_; }
    const TransferLocation& transfers() const { return transfers_; }
    const VideoCacheLocation& videoLocation() const { return videoLocation_; }
    const std::shared_ptr<PreviewDiskCache>& previewCache() const { return previewCache_; }
    const std::shared_ptr<VideoCache>& videoCache() const { return videoCache_; }
    TrustVault* vault() const { return vault_.get(); }
    const std::optional<std::string>& lastCreationError() const { return lastCreationError_; }

    // The vault, opened (or created) on first use; none after a failure.
    TrustVault* ensureVault();
    // Opens the vault again after a failure of its keyring (locked, no
    // service), asking a locked keyring to unlock (the user is prompted);
    // a damaged store is never touched again. Whether a vault is open.
    ScopedTask<bool> reopenVault();
    // The fingerprint of this computer's signing key, without opening the vault.
    std::optional<std::string> thisComputerFingerprint() const;
    const LibraryTab* libraryTabForHost(const std::string& id) const;
    // Selects the host's tab, or makes it with a new session; connects a
    // session that is not connecting already. None without a vault.
    const LibraryTab* openTab(const TrustedHost& host);
    // After a session connected: the host's record takes its time, addresses,
    // relay and hello name.
    void recordConnection(HostSession& session);
    // After the host removed this computer: its record leaves the trust store.
    void forgetHost(const std::string& id);

    // --- Pairing
    // Starts an attempt unless one runs.
    void pair(PairingInvite invite);
    void cancelPairing();
    // Main thread: the host has the request for the attempt.
    void noteAwaitingApproval(QUuid attempt);
    const QUuid& pairingAttempt() const { return pairingAttempt_; }

    // The sentences of failed pairings.
    static std::string pairingAttemptFailureMessage(const std::exception_ptr& error, const std::string& host,
                                                    bool awaiting, bool internet);
    static std::optional<std::string> relayPairingFailureMessage(const std::exception_ptr& error,
                                                                 const std::string& host);
    // For a link that cannot be read; `kind` names what was pasted ("link").
    static std::string pairingFailureMessage(const std::exception_ptr& error, const std::string& kind);
    static std::vector<std::string> pairedHostEndpoints(const PairingInvite& invite,
                                                        const std::optional<HostHello>& hello);

    // For QML.
    QString pairingText() const;
    int pairingCase() const { return static_cast<int>(pairing_.which); }
    QString vaultErrorText() const;
    int hostCount() const { return static_cast<int>(hosts_.size()); }

Q_SIGNALS:
    void hostsChanged();
    void pairingChanged();
    void vaultErrorChanged();

private:
    void setHosts(std::vector<TrustedHost> hosts);
    void setVaultError(std::optional<std::string> text);
    void refreshHosts();
    RemoteDate now() const;
    ScopedTask<> runPairing(PairingInvite invite, RemoteIdentity identity, ClientHello hello, QUuid attempt,
                            CancellationToken token);
    void pairingSucceeded(const PairingInvite& invite, RemoteConnection::Paired paired);
    void startPairing(PairingInvite invite);
    void recordVaultFailure(const std::exception_ptr& error, bool existed);

    Options options_;
    std::filesystem::path dataFolder_;
    std::filesystem::path vaultRoot_;
    PreviewCacheLocation previews_;
    TransferLocation transfers_;
    VideoCacheLocation videoLocation_;
    std::shared_ptr<NetworkMonitor> monitor_;
    std::shared_ptr<NetworkPathSource> network_;
    std::shared_ptr<PreviewDiskCache> previewCache_;
    std::shared_ptr<VideoCache> videoCache_;
    std::unique_ptr<TrustVault> vault_;
    ClientHello clientHello_;

    std::vector<TrustedHost> hosts_;
    std::vector<LibraryTab> tabs_;
    Pairing pairing_;
    TabSelection selected_;
    std::optional<std::string> vaultError_;
    std::optional<std::string> lastCreationError_;
    // How the keyring stood at the last failure to open; none for other failures.
    std::optional<KeyringState> vaultKeyring_;
    // Cancelled by cancelPairing: the attempt then changes nothing.
    std::shared_ptr<CancellationSource> pairingTask_;
    QUuid pairingAttempt_ = QUuid::createUuid();

    mutable TaskScope tasks_;
};

}  // namespace pax
