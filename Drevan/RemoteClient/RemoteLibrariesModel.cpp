/*
 * Keeps the trust vault, the open host tabs and the one current pairing attempt of the remote
 * library window, on the main thread. The vault is opened on demand and supplies the identity that
 * both tabs and pairings need; its host list is copied into hosts_ after changes. A pairing runs
 * from pair through startPairing and runPairing to pairingSucceeded, which saves the host, opens
 * its tab and hands the new connection to the tab's session. Sessions report back through
 * callbacks that record a connection or forget a host. Work that waits compares its attempt id on
 * return, because the user may have cancelled or started again.
 */
#include "RemoteClient/RemoteLibrariesModel.h"

#include "RemoteClient/ClientHelloBuilder.h"
#include "RemoteClient/DownloadManager.h"

#include "Database/DataFolder.h"
#include "Playback/VideoCenter.h"
#include "Shell/MacDescription.h"
#include "Shell/NetworkMonitor.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/KeyringUnlock.h"
#include "PaxellonKit/RawConnection.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/MainThread.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace pax {

namespace fs = std::filesystem;

namespace {

constexpr const char* vaultFailurePrefix = "The remote-access trust store could not be opened: ";

// The sentence an error shows.
std::string describe(const std::exception_ptr& error) {
    // Handlers are tried in order, so an Error gives the text written for the user even where it
    // would also match std::exception, whose what() is the fallback.
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.userMessage();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The data folder, else one private folder of this process under the
// temporary folder: fixed names there could be made first by another user.
fs::path chooseDataFolder(const std::optional<fs::path>& given) {
    // A given folder is used as it is, with no check here that it exists.
    if (given) return *given;
    try {
        return applicationDataDirectory();
    } catch (const std::exception&) {
        std::error_code error;
        // mkdtemp replaces the six X characters in place with a unique suffix and creates the
        // folder for this user alone, so pattern holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path(error) / "paxellon-remote-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr)
            throw FileSystemError("Couldn't create a folder for remote access.", pattern, errno,
                                  std::generic_category().message(errno));
        return fs::path(pattern);
    }
}

// The kit hands on the transport's own failures: in the terms of pairing,
// reaching nobody means no endpoint answered, and a connection cut means the
// host closed it during the handshake, or, once it had the request, that it
// went away.
std::exception_ptr pairingFailure(const std::exception_ptr& error, bool awaiting) {
    using ConnectionError = RawConnection::ConnectionError;
    // For example, a timeout becomes unavailable and ends as the "Couldn't reach" text. A closed
    // connection becomes closedInHandshake while awaiting is false, and disconnected once the
    // request was sent. The later message depends on this difference.
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionError& connection) {
        switch (connection.code()) {
            case ConnectionError::Code::failed:
            case ConnectionError::Code::timeout:
                return std::make_exception_ptr(RemoteError::unavailable("No endpoint answered."));
            case ConnectionError::Code::closed:
            case ConnectionError::Code::shortRead:
                return std::make_exception_ptr(RemoteError(awaiting ? RemoteError::Case::disconnected
                                                                    : RemoteError::Case::closedInHandshake));
        }
    } catch (...) {
    }
    // Reached by errors of other types, such as a RemoteError or RelayError, which pass through
    // unchanged for the message functions to sort.
    return error;
}

// The connection is taken by value, so the coroutine keeps it alive until the close ends even when
// the caller does not wait. Null is accepted, and a failed close is dropped because the callers
// have nothing left to do with the connection.
QCoro::Task<> closeQuietly(std::shared_ptr<RemoteConnection> connection) {
    if (!connection) co_return;
    try {
        co_await connection->close();
    } catch (...) {
    }
}

// Waits for a pairing nobody else will collect. If it fails there is no connection to close, so
// the error is dropped.
QCoro::Task<> closeWhenPaired(std::shared_ptr<Completion<RemoteConnection::Paired>> pairing) {
    try {
        const RemoteConnection::Paired paired = co_await pairing->take();
        co_await closeQuietly(paired.connection);
    } catch (...) {
    }
}

// A pairing whose waiter is gone (its model went) closes the connection it still brings.
struct ClosePairingUnlessTaken {
    std::shared_ptr<Completion<RemoteConnection::Paired>> pairing;
    bool taken = false;
    ~ClosePairingUnlessTaken() {
        // A destructor cannot wait, so the task is started and left to run; it holds its own share
        // of the Completion and does not need this object any more.
        if (!taken) closeWhenPaired(pairing);
    }
};

}  // namespace

RemoteLibrariesModel::RemoteLibrariesModel(QObject* parent) : RemoteLibrariesModel(Options{}, parent) {}

RemoteLibrariesModel::RemoteLibrariesModel(Options options, QObject* parent)
    : RemoteLibraries(parent), options_(std::move(options)) {
    dataFolder_ = chooseDataFolder(options_.dataFolder);
    const fs::path client = dataFolder_ / "RemoteClient";
    vaultRoot_ = client / "trust";
    previews_ = PreviewCacheLocation{client / "Previews"};
    transfers_ = TransferLocation{client / "Transfers"};
    videoLocation_ = VideoCacheLocation{transfers_.root.parent_path() / "Videos"};
    if (options_.network) {
        // monitor_ stays empty when a network was passed in; the rest of the model uses network_
        // in both cases.
        network_ = options_.network;
    } else {
        monitor_ = std::make_shared<NetworkMonitor>();
        network_ = monitor_;
    }
    if (!options_.openVault)
        options_.openVault = [](const fs::path& root) { return std::make_unique<TrustVault>(root); };
    clientHello_ = options_.clientHello ? *options_.clientHello : makeClientHello();
    previewCache_ = std::make_shared<PreviewDiskCache>(previews_, previewCacheLimit);
    VideoCache::Pressure pressure = VideoCache::Pressure::standard();
    if (options_.videoProbe) pressure.probe = options_.videoProbe;
    videoCache_ =
        std::make_shared<VideoCache>(videoLocation_, VideoCache::standardLimit, pressure, options_.time);
    std::error_code error;
    // The vault is opened at start only if its folder is already there, so a computer that has not
    // paired gets no trust store just by starting. symlink_status does not follow links, so a link
    // whose target is gone still counts as existing and its failure is shown.
    if (fs::exists(fs::symlink_status(vaultRoot_, error)) && !ensureVault() &&
        vaultKeyring_ == KeyringState::locked)
        // The paired hosts wait behind the keyring: the user is asked to unlock it.
        tasks_.post([this]() -> ScopedTask<> { co_await reopenVault(); });
}

RemoteLibrariesModel::~RemoteLibrariesModel() {
    // The attempt is cancelled before the sessions close. A pairing still in flight is closed by
    // ClosePairingUnlessTaken when its coroutine is destroyed.
    if (pairingTask_) pairingTask_->cancel();
    for (auto& tab : tabs_) tab.session->close();
}

// --- Observable state

void RemoteLibrariesModel::setSelected(const TabSelection& selection) {
    assertMainThread("RemoteLibrariesModel");
    // Setting the same value again sends no signal, here and in the setters below, so callers may
    // set a state without checking it first.
    if (!assignIfChanged(selected_, selection)) return;
    Q_EMIT selectedChanged();
}

std::vector<RemoteLibraries::Tab> RemoteLibrariesModel::tabs() const {
    std::vector<Tab> list;
    list.reserve(tabs_.size());
    for (const auto& tab : tabs_)
        list.push_back({QString::fromStdString(tab.id), tab.session->hostNameText()});
    return list;
}

void RemoteLibrariesModel::setPairing(Pairing pairing) {
    assertMainThread("RemoteLibrariesModel");
    if (!assignIfChanged(pairing_, std::move(pairing))) return;
    Q_EMIT pairingChanged();
}

void RemoteLibrariesModel::setHosts(std::vector<TrustedHost> hosts) {
    if (!assignIfChanged(hosts_, std::move(hosts))) return;
    Q_EMIT hostsChanged();
}

void RemoteLibrariesModel::setVaultError(std::optional<std::string> text) {
    if (!assignIfChanged(vaultError_, std::move(text))) return;
    Q_EMIT vaultErrorChanged();
}

void RemoteLibrariesModel::refreshHosts() {
    // Without an open vault the list stays as it was instead of being emptied.
    if (vault_) setHosts(vault_->hosts());
}

RemoteDate RemoteLibrariesModel::now() const {
    return options_.wallClock ? options_.wallClock() : RemoteDate(std::chrono::system_clock::now());
}

QString RemoteLibrariesModel::pairingText() const {
    return QString::fromStdString(pairing_.text);
}

QString RemoteLibrariesModel::vaultErrorText() const {
    return vaultError_ ? QString::fromStdString(*vaultError_) : QString();
}

// --- The vault

TrustVault* RemoteLibrariesModel::ensureVault() {
    assertMainThread("RemoteLibrariesModel");
    if (vault_) return vault_.get();
    // A recorded error stops further attempts, so repeated calls do not hit a broken store again.
    // reopenVault clears the error when another try is wanted.
    if (vaultError_) return nullptr;
    std::error_code error;
    // Read before create_directories and the opener run, since the opener may create the folder.
    // It tells a store that could not be opened from one that could not be created, and
    // recordVaultFailure treats the two differently.
    const bool existed = fs::exists(fs::symlink_status(vaultRoot_, error));
    try {
        fs::create_directories(vaultRoot_.parent_path());
        auto opened = options_.openVault(vaultRoot_);
        if (!opened) throw TrustVaultError(TrustVaultError::Code::unavailable);
        vault_ = std::move(opened);
    } catch (...) {
        recordVaultFailure(std::current_exception(), existed);
        return nullptr;
    }
    // The keyring state describes the last failure, and pair takes its presence as a reason to
    // retry, so it has to go once the vault is open.
    vaultKeyring_.reset();
    refreshHosts();
    previews_.prepareDirectory();
    transfers_.prepareDirectory();
    // The job gets copies of the location and the time, so it does not touch the model from the
    // pool's thread and may still run after the model is gone.
    const TransferLocation transfers = transfers_;
    const auto sweepTime = std::chrono::system_clock::now();
    threadPool(Pool::background).start([transfers, sweepTime] {
        try {
            transfers.sweep(sweepTime);
        } catch (...) {
        }
    });
    return vault_.get();
}

std::optional<std::string> RemoteLibrariesModel::thisComputerFingerprint() const {
    // Reads an open vault and does not call ensureVault, so asking for the fingerprint cannot
    // create a trust store or raise a vault error.
    if (!vault_) return std::nullopt;
    try {
        return RemoteIdentity::fingerprint(vault_->identity().signingPublicKey());
    } catch (...) {
        return std::nullopt;
    }
}

// --- Tabs

const RemoteLibrariesModel::LibraryTab* RemoteLibrariesModel::libraryTabForHost(const std::string& id) const {
    const auto found =
        std::find_if(tabs_.begin(), tabs_.end(), [&](const LibraryTab& tab) { return tab.id == id; });
    return found == tabs_.end() ? nullptr : &*found;
}

namespace {
void connectUnlessUnderWay(HostSession& session) {
    // A connect is asked for in any state but these three, so choosing a tab whose connection
    // ended dials again, while a running attempt is not started twice.
    const auto& state = session.state();
    if (state.is(ConnectionState::Case::reconnecting) || state.is(ConnectionState::Case::connecting) ||
        state.is(ConnectionState::Case::connected))
        return;
    session.connect();
}
}  // namespace

// Returns the host's tab, creating it if needed, or null when the vault is closed or its identity
// cannot be read. The pointer goes into tabs_, so it must not be kept past the next change to that
// vector.
const RemoteLibrariesModel::LibraryTab* RemoteLibrariesModel::openTab(const TrustedHost& host) {
    assertMainThread("RemoteLibrariesModel");
    if (const auto* tab = libraryTabForHost(host.id)) {
        setSelected(QString::fromStdString(tab->id));
        connectUnlessUnderWay(*tab->session);
        return tab;
    }
    if (!vault_) return nullptr;
    std::optional<RemoteIdentity> identity;
    try {
        identity = vault_->identity();
    } catch (...) {
        return nullptr;
    }

    HostSession::Setup setup;
    setup.host = host;
    setup.identity = *identity;
    setup.network = network_;
    setup.libraryDisk = previewCache_;
    setup.time = options_.time;
    setup.wallClock = options_.wallClock;
    setup.clientHello = clientHello_;
    setup.configuration = options_.configuration;
    // The session is shared and its callbacks may come after the model is gone; the QPointer is
    // null by then and they do nothing.
    QPointer<RemoteLibrariesModel> self(this);
    setup.onConnected = [self](HostSession& session) {
        if (self) self->recordConnection(session);
    };
    setup.forgetHost = [self](const std::string& id) {
        if (self) self->forgetHost(id);
    };
    // Runs after the fields above are filled in, so it can replace any of them, the callbacks
    // included.
    if (options_.adjustSession) options_.adjustSession(setup);
    auto session = HostSession::create(std::move(setup));

    DownloadManager::Setup downloads;
    downloads.hostID = host.id;
    downloads.location = transfers_;
    downloads.network = network_;
    // Downloads fetch through the session and the session owns the manager, so the session has to
    // be created first and the manager attached to it afterwards.
    HostSession::DownloadHooks hooks = session->downloadHooks();
    downloads.fetch = std::move(hooks.fetch);
    downloads.onIdle = std::move(hooks.onIdle);
    session->setDownloads(std::make_shared<DownloadManager>(std::move(downloads)));
    session->setVideos(VideoCenter::make(host.id, videoCache_, *network_, session->videoHooks(),
                                         localPlaybackCapabilities()));
    // A video already played is saved from its cached copy, not fetched again.
    session->downloads()->setLocalCopies(session->videos());
    // The library is restored before the connect at the end of this method, and after downloads
    // and videos are attached.
    session->restoreLibrary();
    // The strip shows the name the session has for the host now.
    connect(session.get(), &HostSession::hostChanged, this, &RemoteLibraries::tabsChanged);

    // The tab joins the list before any signal goes out, and tabsChanged comes before the
    // selection, so a listener that looks up the selected id finds its tab.
    tabs_.push_back({host.id, host, session});
    Q_EMIT tabsChanged();
    setSelected(QString::fromStdString(host.id));
    connectUnlessUnderWay(*session);
    return &tabs_.back();
}

void RemoteLibrariesModel::closeTab(const QString& id) {
    assertMainThread("RemoteLibrariesModel");
    const std::string key = id.toStdString();
    const auto found =
        std::find_if(tabs_.begin(), tabs_.end(), [&](const LibraryTab& tab) { return tab.id == key; });
    if (found == tabs_.end()) return;
    // This copy keeps the session alive after its tab is erased, until the method returns.
    const auto session = found->session;
    // Cuts the hostChanged link first, so a change during close cannot announce tabs while the
    // closed one is still listed.
    session->disconnect(this);
    session->close();
    tabs_.erase(found);
    Q_EMIT tabsChanged();
    // The selection moves only if the closed tab had it, and then to the last tab: with A, B and C
    // open, closing a selected A selects C. With no tab left it becomes the default selection.
    if (selected_ == id)
        setSelected(tabs_.empty() ? TabSelection{} : TabSelection{QString::fromStdString(tabs_.back().id)});
}

void RemoteLibrariesModel::recordConnection(HostSession& session) {
    assertMainThread("RemoteLibrariesModel");
    if (!vault_) return;
    const TrustedHost current = session.host();
    const auto hello = session.hostHello();
    const RemoteDate connectedAt = now();
    try {
        vault_->update(false, [&](TrustState& state) {
            const auto found =
                std::find_if(state.hosts.begin(), state.hosts.end(),
                             [&](const TrustedHost& stored) { return stored.id == current.id; });
            // A host removed from the vault since the session began is not added back by a late
            // connection.
            if (found == state.hosts.end()) return;
            found->lastConnectedAt = connectedAt;
            found->endpoints = current.endpoints;
            found->relay = current.relay;
            found->relayCredential = current.relayCredential;
            // A hello without a name leaves the stored one, so a host does not turn nameless in
            // the list.
            if (hello && !hello->name.empty()) found->name = hello->name;
        });
    } catch (...) {
        // The record stays as it was; the next connection tries again.
    }
    refreshHosts();
}

void RemoteLibrariesModel::forgetHost(const std::string& id) {
    assertMainThread("RemoteLibrariesModel");
    if (!vault_) return;
    try {
        vault_->removeHost(id);
    } catch (...) {
        // The record stays; the session stays denied and never dials it.
    }
    // Runs after a failed removal too; the list then still shows the host, as the vault does.
    refreshHosts();
}

void RemoteLibrariesModel::recordVaultFailure(const std::exception_ptr& error, bool existed) {
    // A store that existed gets a vault error, which is shown and blocks ensureVault. A failed
    // creation is just remembered for the pairing message, so the next ensureVault tries again.
    const std::string text = vaultFailurePrefix + describe(error);
    vaultKeyring_ = keyringStateOf(error);
    if (existed)
        setVaultError(text);
    else
        lastCreationError_ = text;
}

ScopedTask<bool> RemoteLibrariesModel::reopenVault() {
    assertMainThread("RemoteLibrariesModel");
    if (vault_) co_return true;
    // An error with no keyring state has another cause, which unlocking cannot cure, so it stays
    // on show and no retry is made.
    if (vaultError_ && !vaultKeyring_) co_return false;
    // ensureVault gives up at once while an error is set, so it must be cleared before the try
    // here and before the second one below.
    setVaultError(std::nullopt);
    if (ensureVault()) co_return true;
    if (vaultKeyring_ != KeyringState::locked) co_return false;
    KeyringState state = KeyringState::locked;
    if (options_.unlockKeyring)
        state = co_await options_.unlockKeyring();
    else
        state = co_await unlockTrustKeyring();
    // The wait for the user lets other main-thread work run, and some of it may have opened the
    // vault already.
    if (vault_) co_return true;
    // Going on needs the keyring unlocked and the last failure still put down to it; otherwise the
    // error recorded by the first try stays.
    if (state != KeyringState::unlocked || !vaultKeyring_) co_return false;
    setVaultError(std::nullopt);
    const bool opened = ensureVault() != nullptr;
    co_return opened;
}

// --- Pairing

void RemoteLibrariesModel::pair(PairingInvite invite) {
    assertMainThread("RemoteLibrariesModel");
    // A second Pair during a running attempt is ignored; cancelPairing has to end the first one.
    if (pairing_.isRunning()) return;
    if (!vault_ && vaultKeyring_) {
        // The keyring stood in the way: this Pair is the retry, and a locked
        // keyring asks the user to unlock it first.
        setPairing(Pairing::connecting());
        // The id is set before the task is posted, so a cancel while the unlock prompt is open
        // changes it and the task stops after reopenVault.
        pairingAttempt_ = QUuid::createUuid();
        tasks_.post([this, invite = std::move(invite), attempt = pairingAttempt_]() -> ScopedTask<> {
            co_await reopenVault();
            if (pairingAttempt_ != attempt) co_return;
            setPairing(Pairing::idle());
            startPairing(invite);
        });
        return;
    }
    startPairing(std::move(invite));
}

void RemoteLibrariesModel::startPairing(PairingInvite invite) {
    std::optional<RemoteIdentity> identity;
    if (TrustVault* vault = ensureVault()) {
        try {
            // A failed read leaves identity empty, which ends in the same branch as a vault that
            // did not open.
            identity = vault->identity();
        } catch (...) {
        }
    }
    if (!identity) {
        // The most specific text wins: the error of an existing store, then the last failed
        // creation, then a general sentence.
        setPairing(Pairing::failed(vaultError_ ? *vaultError_
                                   : lastCreationError_
                                       ? *lastCreationError_
                                       : "This computer's remote-access identity could not be created."));
        return;
    }
    setPairing(Pairing::connecting());
    pairingAttempt_ = QUuid::createUuid();
    // A previous attempt runs on unheeded: its attempt id is no longer current.
    auto source = std::make_shared<CancellationSource>();
    pairingTask_ = source;
    // The task gets copies of the invite, identity and hello, so later changes in the model cannot
    // alter an attempt under way. It also shares the cancellation source, which stays valid when
    // cancelPairing resets pairingTask_.
    tasks_.post([this, source, invite = std::move(invite), identity = *identity, hello = clientHello_,
                 attempt = pairingAttempt_]() {
        return runPairing(invite, identity, hello, attempt, source->token());
    });
}

void RemoteLibrariesModel::cancelPairing() {
    assertMainThread("RemoteLibrariesModel");
    if (pairingTask_) {
        pairingTask_->cancel();
        pairingTask_.reset();
    }
    // Cancelling may not stop the work at once. A fresh id makes a result that still arrives
    // outdated, so it cannot overwrite the idle state set here.
    pairingAttempt_ = QUuid::createUuid();
    setPairing(Pairing::idle());
}

void RemoteLibrariesModel::noteAwaitingApproval(QUuid attempt) {
    assertMainThread("RemoteLibrariesModel");
    // Moves forward from connecting only. If the answer was handled before the posted call runs,
    // the state is already paired or failed, and the late call must not turn it back into waiting.
    if (pairingAttempt_ != attempt || pairing_.which != Pairing::Case::connecting) return;
    setPairing(Pairing::awaitingApproval());
}

ScopedTask<> RemoteLibrariesModel::runPairing(PairingInvite invite, RemoteIdentity identity,
                                              ClientHello hello, QUuid attempt, CancellationToken token) {
    if (token.isCancelled()) co_return;
    const auto connectTimeout = options_.pairingConnectTimeout;
    const auto relayTimeout = options_.pairingRelayTimeout;
    const auto opener = options_.relayOpener;
    // The kit may call this on any thread, even once the model has gone: it
    // marks the request sent and posts to the main thread. The answer can be
    // handled before that post runs; it then shows the wait first itself.
    QPointer<RemoteLibrariesModel> self(this);
    // Atomic because the callback sets it on the kit's thread while this coroutine reads it on the
    // main thread. It is shared so that the callback can outlive the coroutine.
    auto requestSent = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> onAwaiting = [self, attempt, requestSent] {
        requestSent->store(true);
        ExecutionContext::mainThread().post([self, attempt] {
            if (self) self->noteAwaitingApproval(attempt);
        });
    };
    std::optional<RemoteConnection::Paired> paired;
    std::exception_ptr failure;
    // Holds the pairing through the wait below. If the coroutine is destroyed there, taken is
    // still false and the connection that may yet arrive gets closed.
    ClosePairingUnlessTaken pairing{Completion<RemoteConnection::Paired>::of(
        RemoteConnection::pair(invite, identity, hello, connectTimeout, relayTimeout, opener, onAwaiting))};
    try {
        paired = co_await pairing.pairing->take();
    } catch (...) {
        failure = std::current_exception();
    }
    // From here this coroutine has the result, whether a connection or an error, and every path
    // below must close the connection or pass it on.
    pairing.taken = true;
    // An outdated attempt closes what it brought and leaves pairing_ alone, which by now may
    // describe a newer attempt.
    if (pairingAttempt_ != attempt || token.isCancelled()) {
        if (paired) co_await closeQuietly(paired->connection);
        co_return;
    }
    if (requestSent->load()) noteAwaitingApproval(attempt);
    if (failure) {
        if (isCancellation(failure)) co_return;
        // Read after the possible step to awaitingApproval above, since it picks the wording: a
        // timeout while awaiting says nobody approved, an earlier one says the host was not
        // reached.
        const bool awaiting = pairing_.which == Pairing::Case::awaitingApproval;
        setPairing(Pairing::failed(pairingAttemptFailureMessage(
            pairingFailure(failure, awaiting), invite.hostName, awaiting, invite.relayPass.has_value())));
        co_return;
    }
    pairingSucceeded(invite, std::move(*paired));
}

void RemoteLibrariesModel::pairingSucceeded(const PairingInvite& invite, RemoteConnection::Paired paired) {
    const auto& connection = paired.connection;
    const HostHello& hello = connection->hostHello();
    const RemoteDate pairedAt = now();
    TrustedHost host;
    // The id comes from the host's signing key and not from its name or address, so pairing again
    // with a renamed or moved host finds the same tab.
    host.id = RemoteIdentity::fingerprint(connection->host().signingKey);
    host.name = paired.result.hostName;
    host.identity = connection->host();
    host.endpoints = pairedHostEndpoints(invite, hello);
    host.port = static_cast<std::uint16_t>(invite.port);
    host.pairedAt = pairedAt;
    host.lastConnectedAt = pairedAt;
    host.peerID = paired.result.peerID;
    // The host's own relay details from the hello are preferred; those of the invite fill in when
    // it sent none.
    host.relay = hello.relay ? hello.relay : invite.relay;
    host.relayCredential = hello.relayCredential;
    try {
        if (!vault_) throw TrustVaultError(TrustVaultError::Code::unavailable);
        // The record is saved before a tab opens, so a host that could not be stored gets no tab
        // and its connection is closed.
        vault_->saveHost(host);
    } catch (...) {
        setPairing(Pairing::failed("Paired, but the trust record could not be saved: " +
                                   describe(std::current_exception())));
        // Not waited for: a QCoro task starts when called, and its copy of the pointer keeps the
        // connection alive until it is closed.
        closeQuietly(connection);
        return;
    }
    refreshHosts();
    // openTab has already asked the session to connect if nothing was under way; the paired
    // connection is handed over after that. Without a tab nobody would own it, so it is closed.
    if (const auto* tab = openTab(host))
        tab->session->adoptPairedConnection(connection);
    else
        closeQuietly(connection);
    setPairing(Pairing::paired(paired.result.hostName));
}

std::vector<std::string> RemoteLibrariesModel::pairedHostEndpoints(const PairingInvite& invite,
                                                                   const std::optional<HostHello>& hello) {
    // An invite without a relay pass keeps the endpoints it came with. With one, the list comes
    // from the host's hello, cut to pairedEndpointLimit, and is empty if the hello names none.
    if (!invite.relayPass) return invite.endpoints;
    std::vector<std::string> endpoints;
    if (hello && hello->endpoints) endpoints = *hello->endpoints;
    if (endpoints.size() > pairedEndpointLimit) endpoints.resize(pairedEndpointLimit);
    return endpoints;
}

// --- Texts

std::optional<std::string> RemoteLibrariesModel::relayPairingFailureMessage(const std::exception_ptr& error,
                                                                            const std::string& host) {
    try {
        std::rethrow_exception(error);
    } catch (const RelayError& relay) {
        // The status counts only for a refusal. A refusal with 404 says the host isn't reachable,
        // while one with 500, like a relay error of another kind, gets the general sentence below.
        if (relay.which() == RelayError::Case::refused) {
            switch (relay.status()) {
                case 401:
                case 403:
                    return "This internet invite has already been used or has expired. Ask for a fresh one "
                           "from " +
                           host + ".";
                case 404:
                    return host +
                           " isn't reachable over the internet right now. Check that it is awake and "
                           "sharing, then "
                           "ask for a fresh invite.";
                case 429:
                    return host +
                           " can't take another connection through the relay right now. Try again in a "
                           "little "
                           "while.";
                default:
                    break;
            }
        }
        return "Couldn't reach " + host +
               " through Paxellon's relay. Check this computer's internet connection and try again.";
    } catch (...) {
        // An error that is not the relay's own gives no text, which tells the caller to go on
        // sorting it.
        return std::nullopt;
    }
}

std::string RemoteLibrariesModel::pairingAttemptFailureMessage(const std::exception_ptr& error,
                                                               const std::string& host, bool awaiting,
                                                               bool internet) {
    // Relay errors are sorted first because they are not RemoteErrors and would otherwise end in
    // the general "failed" text at the bottom.
    if (auto relay = relayPairingFailureMessage(error, host)) return *relay;
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        using Case = RemoteError::Case;
        switch (remote.which()) {
            case Case::denied:
                // Both statuses are checked before the host's text, so a 401 or 429 gets the fixed
                // sentence even when the host sent words of its own.
                if (remote.status() == 401) return "Remote access is turned off on " + host + ".";
                if (remote.status() == 429)
                    return host +
                           " has too many connections from this computer right now. Try again in a moment.";
                if (!remote.text().empty()) return host + " refused the pairing: " + remote.text();
                return host + " refused the pairing.";
            case Case::unauthorized:
            case Case::protocolViolation:
                return host +
                       " did not accept this link. It may have been used already; make a fresh one there.";
            case Case::pairingDenied:
                return host + " declined this computer.";
            case Case::timeout:
                if (awaiting)
                    return "Nobody approved this computer on " + host +
                           " in time. Make a fresh link there and click "
                           "Allow.";
                // A timeout before the request was sent means the host was not reached, so it
                // shares the texts below, where internet chooses between relay and local network
                // advice.
                [[fallthrough]];
            case Case::unavailable:
            case Case::disconnected:
                if (internet)
                    return "Couldn't reach " + host +
                           " through Paxellon's relay. Check this computer's internet connection, and ask "
                           "for a fresh "
                           "invite if this one is more than ten minutes old.";
                return "Couldn't reach " + host +
                       ". Check that both computers are on the same Wi-Fi and the link is fresh \u2014 or "
                       "ask for an "
                       "internet invite.";
            // There is no default label, so compilers that warn about unhandled enumerators can
            // point out a new case; the return after the switch covers a value that matches none.
            case Case::invalidInvite:
            case Case::expiredInvite:
            case Case::busy:
            case Case::hostStopping:
            case Case::closedInHandshake:
                return remote.userMessage();
        }
        return remote.userMessage();
    } catch (...) {
        return "Pairing with " + host + " failed: " + describe(error);
    }
}

std::string RemoteLibrariesModel::pairingFailureMessage(const std::exception_ptr& error,
                                                        const std::string& kind) {
    try {
        std::rethrow_exception(error);
    } catch (const PairingInviteError& invite) {
        // kind goes into the sentence as it is, so it must read well after "This", for example
        // "link". Other invite errors, and exceptions of any other type, get the general sentence
        // at the end.
        if (invite.code() == PairingInviteError::Code::expired)
            return "This " + kind +
                   " has expired. Codes last ten minutes; make a fresh one on your computer.";
        if (invite.code() == PairingInviteError::Code::needsUpdate)
            return "This " + kind + " needs a newer version of Paxellon. Update the app, then try again.";
    } catch (...) {
    }
    return "That is not a Paxellon pairing link. Copy the whole link from your computer and try again.";
}

}  // namespace pax
