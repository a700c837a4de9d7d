/*
 * Runs the loopback listener through which agent tools reach the library, and keeps the
 * permissions and export folder that go with it. start() makes a token, listens, and
 * listenerReady() writes port and token to a private file; accept() then gives each socket an
 * entry in connections_, receive() collects its lines, and respond() passes the request to
 * handleRequest() and sends back the reply. Two timers per connection, expire() and
 * expireSilent(), remove entries that take too long. generation_ ties this together: stop()
 * replaces it, so work begun under an earlier start is refused when it next checks.
 */
#include "Agents/AgentAccess.h"

#include "Agents/AgentExportJobs.h"
#include "Agents/AgentLibrary.h"
#include "Database/DataFolder.h"
#include "Platform/Clocks.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"
#include "Platform/UserDefaults.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/LibraryStore.h"

#include "AgentProtocol.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pax {

using nlohmann::json;

namespace {

const QString offText = QStringLiteral("Off");
// stop() ends by setting the "Off" text, so failure paths must call stop() first and set this text
// afterwards, or it would be overwritten.
const QString unableText = QStringLiteral("Unable to start agent access");

bool makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    // Also a folder that existed before: nobody else may list or enter it.
    return ::chmod(folder.c_str(), 0700) == 0;
}

// Writes the whole file under a temporary name created 0600 from the start, so
// no reader ever sees the content with another mode, then renames it into place.
bool writePrivateFile(const std::filesystem::path& path, const std::string& content) {
    // The temporary file lives in the target's own folder because rename() replaces a file
    // atomically only within one filesystem. mkostemp() writes the chosen name back into the
    // string, which is why it is mutable.
    const auto folder = path.parent_path();
    std::string temporary = (folder / ".connection-XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    // write() may take only part of the data, so the loop goes on from the count reached. An
    // interrupted call is retried, while a result of zero counts as failure so that the loop
    // cannot spin forever.
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename; otherwise a crash could leave the final name pointing at a file
    // whose content never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close() stands on the left of && so that the descriptor is closed even when an earlier step
    // failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. This is best effort: the new file is
    // already in place, so a failure here does not change the result.
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD >= 0) {
        ::fsync(folderFD);
        ::close(folderFD);
    }
    return true;
}

// Returns 32 random bytes as 64 lowercase hex digits, high half first, so the byte 0x3F becomes
// "3f". sodium_init() returns 1 when the library was already initialised, so only a negative value
// is an error.
std::optional<std::string> makeToken() {
    if (sodium_init() < 0) return std::nullopt;
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char byte : bytes) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0x0F]);
    }
    // sodium_memzero() is used because an ordinary memset() of a buffer that is not read again may
    // be optimised away.
    sodium_memzero(bytes, sizeof bytes);
    return token;
}

}  // namespace

// State of one accepted socket, held in connections_ under a random id. The socket is a raw
// pointer that this struct does not delete, so whoever removes an entry must also dispose of its
// socket.
struct AgentAccess::Connection {
    QTcpSocket* socket = nullptr;
    std::string buffer;
    // The value of generation_ at accept time; receive() drops the connection when the two no
    // longer agree.
    QUuid generation;
    // Cancelled when the connection is forgotten: stops its request and its timer.
    CancellationSource cancellation;
    // Set once the request line has gone to respond(). From then on receive() ignores further
    // input, and the disconnect and error handlers leave the entry alone.
    bool lineTaken = false;
    bool lineSeen = false;    // a whole line arrived (the challenge counts)
    bool challenged = false;  // the one challenge a connection may send was answered
};

AgentAccess::AgentAccess(QObject* parent) : AgentAccess(Options{}, parent) {}

AgentAccess::AgentAccess(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      exportFolderName_(QStringLiteral("No folder selected")),
      status_(offText),
      lastActivity_(QStringLiteral("No agent activity this session")),
      generation_(QUuid::createUuid()) {}

// Sockets are deleted directly, since the event loop may no longer run to carry out a
// deleteLater(). Their signals are disconnected first so that abort() cannot call back into an
// object being destroyed.
AgentAccess::~AgentAccess() {
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& [id, connection] : connections) {
        connection->cancellation.cancel();
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection->socket;
    }
    // The token is set only between start() and stop(), so an instance that is not running leaves
    // the connection file alone.
    if (!token_.empty()) {
        if (auto file = connectionFileURL()) ::unlink(file->c_str());
    }
}

bool AgentAccess::testHostRules() const {
    return options_.honourTestHost && isRunningTests();
}

UserDefaults& AgentAccess::defaults() const {
    // Created on first use. The const_cast lets const readers trigger this, and no lock is needed
    // because the class is confined to the main thread.
    if (!defaults_) {
        auto* self = const_cast<AgentAccess*>(this);
        self->defaults_ = std::make_unique<UserDefaults>(
            options_.defaultsSuite.empty() ? UserDefaults::standard() : UserDefaults(options_.defaultsSuite));
    }
    return *defaults_;
}

// ---- observed fields ----

void AgentAccess::setEnabled(bool value) {
    // Like the setters below, this signals only on a real change, and after the field is written,
    // so a slot that reads the property sees the new value.
    if (enabled_ == value) return;
    enabled_ = value;
    Q_EMIT enabledChanged();
}

void AgentAccess::setStatus(const QString& value) {
    if (status_ == value) return;
    status_ = value;
    Q_EMIT statusChanged();
}

void AgentAccess::setLastActivity(const QString& value) {
    if (lastActivity_ == value) return;
    lastActivity_ = value;
    Q_EMIT lastActivityChanged();
}

void AgentAccess::setExportFolderName(const QString& value) {
    if (exportFolderName_ == value) return;
    exportFolderName_ = value;
    Q_EMIT exportFolderNameChanged();
}

void AgentAccess::setExportFolderError(const std::optional<QString>& value) {
    if (exportFolderError_ == value) return;
    exportFolderError_ = value;
    Q_EMIT exportFolderErrorChanged();
}

void AgentAccess::setExportHistoryError(const std::optional<QString>& value) {
    if (exportHistoryError_ == value) return;
    exportHistoryError_ = value;
    Q_EMIT exportHistoryErrorChanged();
}

void AgentAccess::setAllowCollections(bool value) {
    // Saved before the equality check, so the setting is written even when the value in memory
    // already matches.
    defaults().setBool("agents.allowCollections", value);
    if (allowCollections_ == value) return;
    allowCollections_ = value;
    Q_EMIT allowCollectionsChanged();
}

void AgentAccess::setAllowExports(bool value) {
    defaults().setBool("agents.allowExports", value);
    // Revoked before the equality check, so turning exports off reaches the job runner even if the
    // flag was already false.
    if (!value && exportJobs_) exportJobs_->revokePermission();
    if (allowExports_ == value) return;
    allowExports_ = value;
    Q_EMIT allowExportsChanged();
}

std::optional<QString> AgentAccess::exportStatusMessage() const {
    // The first problem found wins: the folder, then the receipt storage, then opening or reading
    // the history, and last the job runner's own message.
    if (exportFolderError_) return exportFolderError_;
    if (exportJobs_ && exportJobs_->storageError()) return exportJobs_->storageError();
    if (exportHistoryError_) return exportHistoryError_;
    if (exportJobs_ && exportJobs_->message()) return exportJobs_->message();
    return std::nullopt;
}

// ---- connection file and client setup ----

std::optional<std::filesystem::path> AgentAccess::connectionFileURL() const {
    // An explicit base folder wins, then the test data folder under a test host, then the user's
    // data location. The call has a side effect: it creates the folder and sets its mode each
    // time, also when only the path is wanted.
    std::filesystem::path base = options_.baseFolder;
    if (base.empty()) {
        if (isRunningTests()) {
            base = testDataDirectory();
        } else {
            const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            if (data.isEmpty()) return std::nullopt;
            base = std::filesystem::path(data.toStdString()) / "Paxellon-group" / groupIdentifier;
        }
    }
    const std::string& bundle = options_.bundleIdentifier;
    // Other bundle identifiers get a folder of their own, so two installed variants do not
    // overwrite each other's file: "a.b" gives "Agents-a.b", while the default or an empty
    // identifier gives "Agents".
    const auto folder = base / (bundle.empty() || bundle == defaultBundleIdentifier ? std::string("Agents")
                                                                                    : "Agents-" + bundle);
    if (!makePrivateFolder(folder)) return std::nullopt;
    return folder / "connection.json";
}

// Works whether or not the listener runs, so the paths can be shown before access is turned on;
// the file they name exists only while it is on.
std::optional<AgentClientSetup> AgentAccess::clientSetup() const {
    const auto file = connectionFileURL();
    if (!file) return std::nullopt;
    std::filesystem::path executable = options_.executable;
    if (executable.empty())
        executable =
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "paxellon-mcp";
    return AgentClientSetup{executable.string(), file->string()};
}

// ---- lifecycle ----

void AgentAccess::openReceipts() {
    // A failure here is reported but not passed on: the other tools work without receipts, and the
    // export tools refuse while exportJobs_ is null.
    try {
        std::filesystem::path file = options_.receiptsFile;
        if (file.empty()) file = applicationDataDirectory() / "AgentExportReceipts.sqlite";
        exportJobs_ = std::make_unique<AgentExportJobs>(file);
        setExportHistoryError(std::nullopt);
    } catch (const Error& error) {
        setExportHistoryError(QStringLiteral("Export history could not be opened: ") +
                              QString::fromStdString(error.userMessage()));
    } catch (const std::exception& error) {
        setExportHistoryError(QStringLiteral("Export history could not be opened: ") +
                              QString::fromStdString(error.what()));
    }
}

void AgentAccess::attach(LibraryStore& library) {
    // Restores the saved state in order: receipts, permissions, export folder, and last the
    // listener, so that no request can arrive before the permissions are loaded.
    if (testHostRules()) return;
    setLibrary(&library);
    openReceipts();
    setAllowCollections(defaults().boolValue("agents.allowCollections", false));
    setAllowExports(defaults().boolValue("agents.allowExports", false));
    if (auto data = defaults().dataValue("agents.exportBookmark"))
        exportBookmark_ = Blob(data->begin(), data->end());
    if (exportBookmark_) {
        try {
            // A bookmark that cannot be resolved stays in exportBookmark_ with the error beside
            // it. getStatus() then reports the destination as configured but unavailable, and
            // exports are refused with that error.
            const auto resolved = SecurityScopedBookmarkStore::resolve(*exportBookmark_, false);
            setExportFolderName(QString::fromStdString(resolved.url));
            if (resolved.refreshedBookmark) {
                exportBookmark_ = resolved.refreshedBookmark;
                defaults().setData("agents.exportBookmark",
                                   std::string(exportBookmark_->begin(), exportBookmark_->end()));
            }
        } catch (const Error& error) {
            setExportFolderError(QStringLiteral("Choose the export folder again: ") +
                                 QString::fromStdString(error.userMessage()));
        }
    }
    if (defaults().boolValue("agents.enabled", false)) start(true, &library);
}

void AgentAccess::chooseExportFolder(const std::string& path) {
    if (path.empty()) return;
    Blob bookmark;
    try {
        // The bookmark is made before anything is changed, so on failure the previous folder and
        // its saved access stay as they were and only the error is set.
        bookmark = SecurityScopedBookmarkStore::makeBookmark(path);
    } catch (const Error& error) {
        setExportFolderError(QString::fromStdString(error.userMessage()));
        return;
    }
    exportBookmark_ = bookmark;
    defaults().setData("agents.exportBookmark", std::string(bookmark.begin(), bookmark.end()));
    setExportFolderName(QString::fromStdString(path));
    setExportFolderError(std::nullopt);
}

void AgentAccess::start(bool enabled, LibraryStore* library) {
    // Stopping first makes every start a clean one, with a new generation, token and port, and
    // closes connections left from the previous run.
    stop();
    setLibrary(library);
    defaults().setBool("agents.enabled", enabled);
    if (!enabled || testHostRules()) return;

    auto token = makeToken();
    if (!token) {
        stop();
        setStatus(unableText);
        return;
    }
    token_ = std::move(*token);

    auto* listener = new QTcpServer(this);
    listener->setMaxPendingConnections(static_cast<int>(maximumConnections));
    connect(listener, &QTcpServer::newConnection, this, &AgentAccess::accept);
    listener_ = listener;
    // accept() turns sockets away unless enabled_ is set and the sender is listener_, so both are
    // in place before listening begins.
    setEnabled(true);
    setStatus(QStringLiteral("Starting…"));
    // Port 0 lets the system pick a free port, which is why clients have to read it from the
    // connection file.
    if (!listener->listen(QHostAddress::LocalHost, 0)) {
        qCWarning(lcAgents) << "agent listener failed:" << listener->errorString();
        stop();
        setStatus(unableText);
        return;
    }
    listenerReady();
}

void AgentAccess::listenerReady() {
    const auto file = connectionFileURL();
    if (!listener_ || !file) {
        stop();
        setStatus(unableText);
        return;
    }
    // Written only now because the port is unknown until listen() has succeeded. The content is a
    // single object such as {"port":51234,"token":"..."}.
    json content = {{"port", listener_->serverPort()}, {"token", token_}};
    if (!writePrivateFile(*file, content.dump())) {
        qCWarning(lcAgents) << "agent connection file could not be written";
        stop();
        setStatus(unableText);
        return;
    }
    setStatus(QStringLiteral("Ready · this computer only"));
}

void AgentAccess::stop() {
    if (exportJobs_) exportJobs_->revokePermission();
    setEnabled(false);
    // Requests still waiting hold the old value, so their next requireAccess() throws, even if
    // access has been turned on again by then.
    generation_ = QUuid::createUuid();
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    // The map is emptied before the sockets are aborted: abort() can emit disconnected at once,
    // and that handler must find no entry. forgetConnection() and respond() also erase first.
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& [id, connection] : connections) {
        connection->cancellation.cancel();
        connection->socket->abort();
        connection->socket->deleteLater();
    }
    // Overwritten before clear(), which only resets the length and would leave the characters in
    // memory.
    if (!token_.empty()) sodium_memzero(token_.data(), token_.size());
    token_.clear();
    if (auto file = connectionFileURL()) ::unlink(file->c_str());
    setStatus(offText);
}

void AgentAccess::setLibrary(LibraryStore* library) {
    // The QPointer goes null when the store is destroyed, and library() then returns null instead
    // of the stale raw pointer.
    library_ = library;
    libraryObject_ = library;
}

std::uint16_t AgentAccess::port() const {
    return listener_ ? listener_->serverPort() : 0;
}

// ---- connections ----

void AgentAccess::accept() {
    auto* listener = qobject_cast<QTcpServer*>(sender());
    if (!listener) return;
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        // Also drops sockets queued on a listener that has since been replaced. With four
        // connections open, a fifth is closed at once rather than left pending.
        if (!enabled_ || listener != listener_ || connections_.size() >= maximumConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QUuid id = QUuid::createUuid();
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->generation = generation_;
        // Pending sockets are children of the server, so without this the listener's deletion
        // would delete them too, behind the entry's back.
        socket->setParent(nullptr);
        socket->setReadBufferSize(static_cast<qint64>(readChunk));
        const CancellationToken lifetime = connection->cancellation.token();
        connections_.emplace(id, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { receive(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            // The last bytes may still be unread when the peer closes, so they are taken first.
            // receive() can erase the entry, hence the second lookup; what remains without a whole
            // line is dropped.
            auto found = connections_.find(id);
            if (found == connections_.end() || found->second->lineTaken) return;
            receive(id);
            found = connections_.find(id);
            if (found != connections_.end() && !found->second->lineTaken) forgetConnection(id);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) return;  // handled as end of stream
            auto found = connections_.find(id);
            if (found != connections_.end() && !found->second->lineTaken) forgetConnection(id);
        });
        expire(id, lifetime);
        expireSilent(id, lifetime);
        // Data that arrived before readyRead was connected would raise no signal, so it is read
        // here.
        receive(id);
    }
}

QCoro::Task<> AgentAccess::expire(QUuid id, CancellationToken cancellation) {
    QPointer<AgentAccess> self(this);
    try {
        if (options_.sleep) {
            // The copy in the coroutine frame keeps the callable alive if this object is destroyed
            // during the wait; for the same reason members are reached only through self
            // afterwards.
            auto sleep = options_.sleep;
            co_await sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(connectionLifetime),
                           cancellation);
        } else {
            co_await sleepFor<MonotonicClock>(connectionLifetime, cancellation);
        }
    } catch (const CancelledError&) {
        co_return;
    }
    if (self) self->forgetConnection(id);
}

QCoro::Task<> AgentAccess::expireSilent(QUuid id, CancellationToken cancellation) {
    QPointer<AgentAccess> self(this);
    try {
        if (options_.sleep) {
            auto sleep = options_.sleep;
            co_await sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(firstLineDeadline),
                           cancellation);
        } else {
            co_await sleepFor<MonotonicClock>(firstLineDeadline, cancellation);
        }
    } catch (const CancelledError&) {
        co_return;
    }
    if (!self) co_return;
    const auto found = self->connections_.find(id);
    if (found != self->connections_.end() && !found->second->lineSeen) self->forgetConnection(id);
}

bool AgentAccess::answerChallenge(Connection& connection, const std::string& line) {
    // False does not mean an error: the caller then treats the line as the request. A second
    // challenge therefore goes to handleRequest(), where it has no token and is answered
    // "Unauthorized".
    if (connection.challenged) return false;
    const json message = json::parse(line, nullptr, false);
    if (!message.is_object() || message.size() != 1) return false;
    const auto challenge = message.find("challenge");
    if (challenge == message.end() || !challenge->is_string() ||
        !AgentProtocol::isChallenge(challenge->get_ref<const std::string&>()))
        return false;
    connection.challenged = true;
    // The proof is computed from the token and the caller's challenge, so a client can check that
    // the listener knows the token before sending it.
    const std::string answer =
        json{{"proof", AgentProtocol::tokenProof(token_, challenge->get_ref<const std::string&>())}}.dump() +
        "\n";
    connection.socket->write(answer.data(), static_cast<qint64>(answer.size()));
    return true;
}

void AgentAccess::receive(const QUuid& id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    if (connection.lineTaken) return;
    if (connection.generation != generation_) {
        forgetConnection(id);
        return;
    }
    char chunk[readChunk];
    for (;;) {
        const qint64 got = connection.socket->read(chunk, sizeof chunk);
        if (got <= 0) break;
        connection.buffer.append(chunk, static_cast<std::size_t>(got));
        // Checked before the newline is looked for: a line is refused also when
        // the bytes that came with it pass the bound.
        if (connection.buffer.size() > maximumHeld) {
            forgetConnection(id);
            return;
        }
        // Both lines may come in one chunk: for "challenge\nrequest\n" the first is answered and
        // erased and the second is used in the same pass. If the request is incomplete, reading
        // goes on.
        auto newline = connection.buffer.find('\n');
        if (newline == std::string::npos) continue;
        connection.lineSeen = true;
        std::string line = connection.buffer.substr(0, newline);
        if (answerChallenge(connection, line)) {
            // The request follows on the same connection.
            connection.buffer.erase(0, newline + 1);
            newline = connection.buffer.find('\n');
            if (newline == std::string::npos) continue;
            line = connection.buffer.substr(0, newline);
        }
        connection.buffer.clear();
        connection.buffer.shrink_to_fit();
        connection.lineTaken = true;
        // respond() may finish before it returns and erase the entry, so connection must not be
        // used after this call.
        respond(id, std::move(line), connection.generation, connection.cancellation.token());
        return;
    }
}

QCoro::Task<> AgentAccess::respond(QUuid id, std::string line, QUuid generation,
                                   CancellationToken cancellation) {
    QPointer<AgentAccess> self(this);
    json reply = co_await handleRequest(std::move(line), generation, cancellation);
    if (!self) co_return;
    auto found = connections_.find(id);
    if (found == connections_.end()) co_return;
    if (generation != generation_ || cancellation.isCancelled()) {
        forgetConnection(id);
        co_return;
    }
    std::string bytes;
    // A reply that cannot be serialised or exceeds the limit closes the connection without an
    // answer.
    if (!AgentProtocol::tryWriteJson(reply, bytes) || bytes.size() > maximumReply) {
        forgetConnection(id);
        co_return;
    }
    bytes.push_back('\n');
    // Handed over whole, then closed gracefully so the line is flushed first.
    auto connection = std::move(found->second);
    connections_.erase(found);
    connection->cancellation.cancel();
    QTcpSocket* socket = connection->socket;
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket->disconnectFromHost();
    // If the socket is already unconnected, the disconnected signal will not come to delete it. A
    // second deleteLater() does no harm.
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
}

// Does nothing for an unknown id, so timers and socket handlers may all call it for the same
// connection.
void AgentAccess::forgetConnection(const QUuid& id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    auto connection = std::move(found->second);
    connections_.erase(found);
    connection->cancellation.cancel();
    connection->socket->disconnect(this);
    connection->socket->abort();
    connection->socket->deleteLater();
}

}  // namespace pax
