#include "Playback/LoopbackMediaServer.h"

#include "Platform/Completion.h"
#include "Playback/CacheFiles.h"
#include "Playback/HostFileExtension.h"
#include "Playback/SocketSend.h"

#include "PaxellonKit/Core/Crypto.h"
#include "Platform/Coroutines.h"
#include "Platform/TaskScope.h"
#include "Platform/ThreadPools.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

namespace pax {

namespace {

// Queued even when the caller is already on the network thread, so the work never runs inside the
// call, and pieces posted from one thread run in the order they were posted.
void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkContext(), std::move(work), Qt::QueuedConnection);
}

std::string_view trimmed(std::string_view text) {
    const auto isBlank = [](char character) { return character == ' ' || character == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through untouched.
std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& character : result)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    return result;
}

// A signed decimal 64-bit number with an optional leading "+"; none for
// anything else or on overflow.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9') return std::nullopt;
        const int digit = character - '0';
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        // Digits are added with the number's sign rather than negating at the end, so the smallest
        // 64-bit value parses too. "-12" goes 0, -1, -12.
        if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
    }
    return value;
}

bool isValidUTF8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoder's result is converted lazily: building the QString is what runs the decoding, so
    // hasError() would have nothing to report without it. Being stateless, the decoder also counts
    // a sequence cut off at the end as an error.
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// Equal texts, compared in a time that depends only on the secret's length.
bool matchesSecret(std::string_view secret, std::string_view piece) {
    // A wrong length sets a bit that no later step clears. The loop still walks the whole secret,
    // taking 0 for positions the piece lacks, so a short piece is neither read past its end nor
    // accepted.
    unsigned difference = piece.size() == secret.size() ? 0 : 1;
    for (std::size_t index = 0; index < secret.size(); ++index) {
        const auto theirs = index < piece.size() ? static_cast<unsigned char>(piece[index]) : 0;
        difference |= static_cast<unsigned>(static_cast<unsigned char>(secret[index]) ^ theirs);
    }
    return difference == 0;
}

std::string makeToken() {
    const Bytes bytes = crypto::randomBytes(16);
    std::string token;
    token.reserve(32);
    // Two hex digits and the terminating null. The fixed width keeps leading zeros, so byte 10
    // gives "0a" and 16 bytes always give 32 characters.
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
        token += digits;
    }
    return token;
}

}  // namespace

// One accepted connection. The socket lives on the network thread and is only
// touched there; the serving coroutine waits for its completions.
class MediaConnection : public std::enable_shared_from_this<MediaConnection> {
public:
    explicit MediaConnection(QTcpSocket* socket) : socket_(socket) {}

    // Separate from the constructor because weak_from_this() works only once a shared_ptr owns the
    // object. The handlers hold weak references, so the socket's signals do not keep the
    // connection alive.
    void attach() {
        std::weak_ptr<MediaConnection> weak = weak_from_this();
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [weak] {
            if (auto self = weak.lock()) self->readable();
        });
        QObject::connect(socket_, &QTcpSocket::bytesWritten, socket_, [weak](qint64) {
            if (auto self = weak.lock()) self->drained();
        });
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [weak] {
            if (auto self = weak.lock()) self->gone();
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_, [weak](QAbstractSocket::SocketError) {
            if (auto self = weak.lock()) self->gone();
        });
    }

    // Cancelled once the peer is gone or the connection was closed.
    CancellationToken closedToken() const { return closed_.token(); }

    // At least one and at most `limit` bytes; none once the stream ended or failed.
    QCoro::Task<std::optional<Bytes>> receive(std::size_t limit) {
        // There is one slot for a waiting read, so a second receive() must not start before the
        // first has finished; it would replace the waiter and leave the first one hanging. The
        // same holds for send() and writable() with their slots.
        auto waiter = std::make_shared<Completion<std::optional<Bytes>>>();
        auto self = shared_from_this();
        onNetworkThread([self, waiter, limit] {
            // Buffered bytes are looked at before the state of the connection, so data that
            // arrived just ahead of the peer's close is still delivered.
            if (self->socket_ && self->socket_->bytesAvailable() > 0) {
                waiter->setValue(self->take(limit));
            } else if (self->finished_ || !self->socket_ ||
                       self->socket_->state() != QAbstractSocket::ConnectedState) {
                waiter->setValue(std::nullopt);
            } else {
                // Nothing to read yet: readable() completes this waiter when bytes arrive, gone()
                // or finish() when the connection ends.
                self->pendingRead_ = waiter;
                self->readLimit_ = limit;
            }
        });
        co_return co_await waiter->take();
    }

    // True once the bytes have been handed to the system.
    QCoro::Task<bool> send(Bytes bytes) {
        auto waiter = std::make_shared<Completion<bool>>();
        auto self = shared_from_this();
        auto shared = std::make_shared<Bytes>(std::move(bytes));
        onNetworkThread([self, waiter, shared] {
            if (self->finished_ || !self->socket_) {
                waiter->setValue(false);
                return;
            }
            const auto size = static_cast<qint64>(shared->size());
            if (self->socket_->write(reinterpret_cast<const char*>(shared->data()), size) != size) {
                waiter->setValue(false);
                return;
            }
            // write() normally only fills Qt's own buffer. The waiter is then kept until drained()
            // sees that buffer empty, which is what makes it possible to go on with the raw
            // descriptor without bytes overtaking each other.
            if (self->socket_->bytesToWrite() == 0) {
                waiter->setValue(true);
            } else {
                self->pendingWrite_ = waiter;
            }
        });
        co_return co_await waiter->take();
    }

    // A second descriptor of the socket for sending a response's bytes from
    // the serving thread without a hop per piece: non-blocking like the
    // socket; none once the connection ended. Used only after everything
    // sent through send() has drained.
    QCoro::Task<std::shared_ptr<UniqueFd>> writer() {
        auto waiter = std::make_shared<Completion<std::shared_ptr<UniqueFd>>>();
        auto self = shared_from_this();
        onNetworkThread([self, waiter] {
            if (self->finished_ || !self->socket_) {
                waiter->setValue(nullptr);
                return;
            }
            // Made on the first call and handed out again on later ones, together with the
            // notifier that watches it.
            if (!self->writer_) {
                const int copy =
                    ::fcntl(static_cast<int>(self->socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
                if (copy < 0) {
                    waiter->setValue(nullptr);
                    return;
                }
                self->writer_ = std::make_shared<UniqueFd>(copy);
                self->writable_ = new QSocketNotifier(copy, QSocketNotifier::Write);
                // A write notifier fires for as long as the socket has room, which is nearly
                // always. It stays off until writable() asks for it.
                self->writable_->setEnabled(false);
                std::weak_ptr<MediaConnection> weak = self;
                QObject::connect(self->writable_, &QSocketNotifier::activated, self->writable_, [weak] {
                    if (auto me = weak.lock()) me->canWrite();
                });
            }
            waiter->setValue(self->writer_);
        });
        co_return co_await waiter->take();
    }

    // True once the writer's socket takes bytes again, false once the
    // connection ended. A player that stops reading holds no thread.
    QCoro::Task<bool> writable() {
        auto waiter = std::make_shared<Completion<bool>>();
        auto self = shared_from_this();
        onNetworkThread([self, waiter] {
            // The notifier exists only after writer() has succeeded, so a call before that reports
            // false just like an ended connection.
            if (self->finished_ || !self->writable_) {
                waiter->setValue(false);
                return;
            }
            // The slot is filled before the notifier is switched on, so its signal finds a waiter
            // to complete.
            self->pendingWritable_ = waiter;
            self->writable_->setEnabled(true);
        });
        co_return co_await waiter->take();
    }

    // Ends the connection: after what was sent when `graceful`, else at once.
    void close(bool graceful) {
        // The posted work holds a strong reference, so the connection outlives its last user until
        // finish() has run. Calling this more than once is harmless, as finish() acts only the
        // first time.
        auto self = shared_from_this();
        onNetworkThread([self, graceful] { self->finish(graceful); });
    }

private:
    std::optional<Bytes> take(std::size_t limit) {
        const QByteArray data = socket_->read(static_cast<qint64>(limit));
        if (data.isEmpty()) return std::nullopt;
        return Bytes(data.begin(), data.end());
    }

    void readable() {
        // Without a waiter the bytes stay in the socket, where the next receive() finds them.
        if (!pendingRead_ || socket_->bytesAvailable() == 0) return;
        // The slot is emptied before the waiter is completed, so each completion is set once and
        // the slot is free for the next call. The other handlers do the same.
        std::exchange(pendingRead_, nullptr)->setValue(take(readLimit_));
    }

    void drained() {
        // bytesWritten also comes after partial writes; only an empty buffer completes the send.
        if (pendingWrite_ && socket_->bytesToWrite() == 0)
            std::exchange(pendingWrite_, nullptr)->setValue(true);
    }

    void canWrite() {
        // One shot: left on, the notifier would fire again and again while the serving thread is
        // busy sending. The next writable() switches it back on.
        if (writable_) writable_->setEnabled(false);
        if (pendingWritable_) std::exchange(pendingWritable_, nullptr)->setValue(true);
    }

    // Runs for an error as well as for a disconnect, possibly for both; the second run finds the
    // slots empty. The socket is kept, so bytes still buffered can be received, until finish()
    // releases it.
    void gone() {
        if (pendingRead_)
            std::exchange(pendingRead_, nullptr)
                ->setValue(socket_->bytesAvailable() > 0 ? take(readLimit_) : std::nullopt);
        if (pendingWrite_) std::exchange(pendingWrite_, nullptr)->setValue(false);
        if (pendingWritable_) std::exchange(pendingWritable_, nullptr)->setValue(false);
        closed_.cancel();
    }

    // Lets go of the second descriptor; the socket closes once the serving
    // thread has let go of it too. An abrupt end shuts the socket down first,
    // which also stops a send in progress on it.
    void dropWriter(bool graceful) {
        // The notifier goes before the descriptor it watches, since a notifier must not outlive an
        // open descriptor that may be closed and its number given to another file.
        delete std::exchange(writable_, nullptr);
        if (pendingWritable_) std::exchange(pendingWritable_, nullptr)->setValue(false);
        if (!writer_) return;
        // Letting go of the pointer alone would not end the connection while the serving thread
        // still holds the descriptor. Shutting down works on the socket itself, so a send there
        // fails instead of carrying on.
        if (!graceful) ::shutdown(writer_->get(), SHUT_RDWR);
        writer_.reset();
    }

    void finish(bool graceful) {
        if (finished_) return;
        // Set before anything else, so work posted after this one sees an ended connection and
        // returns without touching the socket.
        finished_ = true;
        // Every waiter is settled here, otherwise the coroutine waiting on it would never resume.
        // Unlike gone(), this drops bytes that were received but not yet read.
        if (pendingRead_) std::exchange(pendingRead_, nullptr)->setValue(std::nullopt);
        if (pendingWrite_) std::exchange(pendingWrite_, nullptr)->setValue(false);
        dropWriter(graceful);
        closed_.cancel();
        QTcpSocket* socket = std::exchange(socket_, nullptr);
        if (!socket) return;
        // With the handlers cut off, the signals raised by the disconnect or abort below no longer
        // reach gone().
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        if (graceful) {
            socket->disconnectFromHost();
        } else {
            socket->abort();
        }
        socket->deleteLater();
    }

    QTcpSocket* socket_;
    bool finished_ = false;
    std::shared_ptr<Completion<std::optional<Bytes>>> pendingRead_;
    std::size_t readLimit_ = 0;
    std::shared_ptr<Completion<bool>> pendingWrite_;
    // Shared with the serving thread, which keeps the descriptor open while it sends; its number
    // cannot be reused for another file in the middle of a send.
    std::shared_ptr<UniqueFd> writer_;
    QSocketNotifier* writable_ = nullptr;
    std::shared_ptr<Completion<bool>> pendingWritable_;
    CancellationSource closed_;
};

// Sends all of `bytes` on the connection's writer; false when the connection
// ended first.
static QCoro::Task<bool> sendAll(MediaConnection& connection, int writer, const std::uint8_t* bytes,
                                 std::size_t count) {
    while (count > 0) {
        // Without MSG_NOSIGNAL, a send after the player closed its end would raise SIGPIPE, which
        // ends the process by default. Here it comes back as an error and the function returns
        // false.
        const ssize_t sent = ::send(writer, bytes, count, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full. The coroutine is suspended until the notifier reports
            // room, then the same remaining bytes are tried again.
            if (!co_await connection.writable()) co_return false;
        } else {
            co_return false;
        }
    }
    co_return true;
}

// Sends `count` bytes of `file` at `offset` by sendfile; false when the
// connection ended or the file came up short.
static QCoro::Task<bool> sendFileSpan(MediaConnection& connection, int writer, int file, std::int64_t offset,
                                      std::int64_t count) {
    // The call moves this position on by what it sent, so the loop only has to lower `count`.
    off_t position = static_cast<off_t>(offset);
    while (count > 0) {
        const ssize_t sent = sendFileWithoutSignal(writer, file, &position, static_cast<std::size_t>(count));
        if (sent > 0) {
            count -= sent;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!co_await connection.writable()) co_return false;
        } else {
            // Also reached when nothing was sent without an error, which means the file ended
            // before `count` bytes; trying again would loop forever.
            co_return false;
        }
    }
    co_return true;
}

// What outlives a single call on the server. It is shared, so a coroutine or a posted piece of
// work that holds it can finish after the LoopbackMediaServer object is gone.
struct LoopbackMediaServer::State : std::enable_shared_from_this<LoopbackMediaServer::State> {
    // One response in progress. Its cancellation is tied to the connection's, so it ends when the
    // player leaves, and unregister() can also cancel it alone.
    struct Stream {
        // Must stay declared before `cancel`: members are set up in this order, and `cancel` takes
        // its token from the connection stored here, the argument having been moved from.
        std::shared_ptr<MediaConnection> connection;
        CancellationSource cancel;
        explicit Stream(std::shared_ptr<MediaConnection> peer)
            : connection(std::move(peer)), cancel(connection->closedToken()) {}
    };

    // However a connection's service ends (also when the server goes first):
    // its stream leaves the table and the connection closes, abruptly unless
    // the service said otherwise.
    struct ServiceEnd {
        State& state;
        std::shared_ptr<MediaConnection> connection;
        std::string key;
        std::shared_ptr<Stream> stream;
        bool graceful = false;

        ServiceEnd(State& owner, std::shared_ptr<MediaConnection> peer)
            : state(owner), connection(std::move(peer)) {}
        ServiceEnd(const ServiceEnd&) = delete;
        ServiceEnd& operator=(const ServiceEnd&) = delete;
        ~ServiceEnd() {
            if (stream) {
                std::lock_guard lock(state.mutex);
                // unregister() may already have taken the whole entry, in which case there is
                // nothing left to erase. An entry whose last stream leaves is removed, so the
                // table holds no empty sets.
                if (const auto found = state.streams.find(key); found != state.streams.end()) {
                    found->second.erase(stream);
                    if (found->second.empty()) state.streams.erase(found);
                }
            }
            connection->close(graceful);
        }
    };

    Options options;
    std::string token;

    mutable std::mutex mutex;
    QTcpServer* listener = nullptr;  // owned, on the network thread
    // Set once listening has succeeded; from then on registrations skip the start.
    std::optional<std::uint16_t> port;
    // The start in progress, shared by all registrations that arrive during it; empty before a
    // start and after it has ended.
    std::shared_ptr<Completion<std::uint16_t>> starting;
    std::map<std::string, std::shared_ptr<LoopbackMediaSource>> sources;
    // Keyed like `sources`. One source can have several responses at a time, as a player may open
    // a connection for each range it wants.
    std::map<std::string, std::set<std::shared_ptr<Stream>>> streams;
    // Weak, because each connection is kept alive by its service. Entries that have expired are
    // cleared out when the next connection arrives.
    std::vector<std::weak_ptr<MediaConnection>> connections;
    bool closed = false;

    TaskScope& taskScope() const { return tasks; }

    QCoro::Task<std::uint16_t> ensureListening(CancellationToken cancel);
    QCoro::Task<std::uint16_t> listen();
    ScopedTask<> startListening(std::shared_ptr<Completion<std::uint16_t>> result);
    void accept(QTcpServer* server);
    ScopedTask<> serve(std::shared_ptr<MediaConnection> connection);
    static QCoro::Task<std::optional<std::string>> readHead(MediaConnection& connection);
    static QCoro::Task<> respond(const Request& request, std::shared_ptr<LoopbackMediaSource> source,
                                 MediaConnection& connection, CancellationToken token);

    // Last: children (each connection's service, the timers) end at their
    // next wait once the server is destroyed.
    mutable TaskScope tasks;
};

LoopbackMediaServer::ListenError::ListenError(std::string detail)
    : Error("The video couldn't be handed to the player.", std::move(detail)) {}

LoopbackMediaServer& LoopbackMediaServer::shared() {
    // Never destroyed: responses may still be ending while the process exits.
    static auto* server = new LoopbackMediaServer();
    return *server;
}

LoopbackMediaServer::LoopbackMediaServer() : LoopbackMediaServer(Options{}) {}

LoopbackMediaServer::LoopbackMediaServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->token = makeToken();
}

LoopbackMediaServer::~LoopbackMediaServer() {
    QTcpServer* listener = nullptr;
    std::vector<std::shared_ptr<MediaConnection>> open;
    {
        std::lock_guard lock(state_->mutex);
        // Set under the same lock as the listener is taken. A start still under way on the network
        // thread then sees it in listen() and deletes its own QTcpServer, which nobody would
        // delete otherwise.
        state_->closed = true;
        listener = std::exchange(state_->listener, nullptr);
        state_->port.reset();
        state_->sources.clear();
        // Strong references are gathered under the lock and the connections closed after it, so no
        // foreign code runs while the mutex is held.
        for (const auto& weak : state_->connections)
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        state_->connections.clear();
    }
    state_->tasks.cancel();
    for (const auto& connection : open) connection->close(false);
    if (listener)
        onNetworkThread([listener] {
            listener->close();
            delete listener;
        });
}

std::optional<std::uint16_t> LoopbackMediaServer::port() const {
    std::lock_guard lock(state_->mutex);
    return state_->port;
}

std::size_t LoopbackMediaServer::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    // Expired entries may still be in the list, so its size alone would count too many.
    return static_cast<std::size_t>(std::count_if(state_->connections.begin(), state_->connections.end(),
                                                  [](const auto& weak) { return !weak.expired(); }));
}

std::size_t LoopbackMediaServer::responseCount() const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& [key, set] : state_->streams) count += set.size();
    return count;
}

// Expects the extension without its dot, in either case; anything not listed here is called MP4.
std::string LoopbackMediaServer::contentType(std::string_view fileExtension) {
    const std::string extension = lowered(fileExtension);
    if (extension == "mov") return "video/quicktime";
    if (extension == "3gp") return "video/3gpp";
    if (extension == "3g2") return "video/3gpp2";
    if (extension == "m4v") return "video/x-m4v";
    return "video/mp4";
}

std::optional<LoopbackMediaServer::Request> LoopbackMediaServer::parseRequest(std::string_view head) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = head.find("\r\n", start);
        // The last piece, with no line break after it, is taken whole. There is therefore always
        // at least one line, and `lines.front()` is valid even for an empty head.
        lines.push_back(
            head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    std::vector<std::string_view> pieces;
    const std::string_view first = lines.front();
    for (std::size_t start = 0; start < first.size();) {
        const std::size_t end = std::min(first.find(' ', start), first.size());
        // Skips the empty pieces between repeated spaces. Method and path are required; the
        // protocol version is not looked at.
        if (end > start) pieces.push_back(first.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    if (pieces[0] != "GET" && pieces[0] != "HEAD") return std::nullopt;
    Request request{std::string(pieces[0]), std::string(pieces[1]), std::nullopt};
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Header names match in any case. When the header is repeated, the last one counts.
        if (lowered(trimmed(line.substr(0, colon))) == "range")
            request.range = std::string(trimmed(line.substr(colon + 1)));
    }
    return request;
}

// Turns a Range header into a half-open span [start, end). A header that is malformed or asks for
// several ranges is ignored and the whole file is sent; a range that is well formed but outside
// the file is unsatisfiable.
LoopbackMediaServer::RangeOutcome LoopbackMediaServer::parseRange(const std::optional<std::string>& range,
                                                                  std::int64_t length) {
    if (!range) return RangeOutcome::whole();
    const std::string value = *range;
    if (!lowered(value).starts_with("bytes=") || value.find(',') != std::string::npos)
        return RangeOutcome::whole();
    const std::string_view spec = trimmed(std::string_view(value).substr(6));
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::whole();
    const std::string_view startText = spec.substr(0, dash);
    const std::string_view endText = spec.substr(dash + 1);
    if (!startText.empty()) {
        const auto start = decimal(startText);
        if (!start) return RangeOutcome::whole();
        // Comes before the end is looked at, so a start at or past the file's length is
        // unsatisfiable even when the end makes no sense. For an empty file this holds for every
        // start.
        if (*start >= length) return RangeOutcome::unsatisfiable();
        if (endText.empty()) return RangeOutcome::partial(*start, length);
        const auto last = decimal(endText);
        if (!last || *last < *start) return RangeOutcome::whole();
        // The header's last byte is inclusive, the outcome's end is not: with a length of 1000,
        // "bytes=0-499" gives 0 to 500 and "bytes=900-5000" gives 900 to 1000. Limiting before
        // adding 1 keeps a huge last byte from overflowing.
        return RangeOutcome::partial(*start, std::min(length - 1, *last) + 1);
    }
    const auto count = endText.empty() ? std::nullopt : decimal(endText);
    if (!count || *count < 1 || length < 1) return RangeOutcome::unsatisfiable();
    // Without a start, the number counts bytes from the end: with a length of 1000, "bytes=-300"
    // gives 700 to 1000, and "bytes=-5000" is held at 0 and gives the whole file as a partial
    // answer.
    return RangeOutcome::partial(std::max<std::int64_t>(length - *count, 0), length);
}

std::string LoopbackMediaServer::responseHead(std::string_view status,
                                              const std::map<std::string, std::string>& headers) {
    std::string head = "HTTP/1.1 " + std::string(status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    // One request per connection: the end of the connection also ends the exchange, so no further
    // request is read.
    head += "Connection: close\r\n\r\n";
    return head;
}

bool LoopbackMediaServer::tokenMatches(std::string_view piece) const {
    return matchesSecret(state_->token, piece);
}

QCoro::Task<QUrl> LoopbackMediaServer::registerSource(std::shared_ptr<LoopbackMediaSource> source,
                                                      std::string fileExtension, CancellationToken cancel) {
    // A copy of its own, so the state stays valid if the server is destroyed while this waits for
    // the listener.
    auto state = state_;
    const std::uint16_t port = co_await state->ensureListening(cancel);
    // A caller that went meanwhile gets nothing registered that it would have to take back.
    cancel.throwIfCancelled();
    std::string key = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    // The key stays one plain path component whatever the host named.
    if (const std::string extension = hostFileExtension(fileExtension); !extension.empty())
        key += "." + extension;
    {
        std::lock_guard lock(state->mutex);
        state->sources[key] = std::move(source);
    }
    co_return QUrl(
        QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + "/" + state->token + "/" + key));
}

void LoopbackMediaServer::unregister(const QUrl& url) {
    // The key is the last path component, the same text registerSource() stored the source under.
    const std::string key = url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1).toStdString();
    std::set<std::shared_ptr<State::Stream>> ending;
    {
        std::lock_guard lock(state_->mutex);
        state_->sources.erase(key);
        if (const auto found = state_->streams.find(key); found != state_->streams.end()) {
            // Source and streams leave the tables under one lock, so no new request can find the
            // source afterwards. The streams are ended outside it, because cancelling may run
            // other code.
            ending = std::move(found->second);
            state_->streams.erase(found);
        }
    }
    for (const auto& stream : ending) {
        // Cancelled before closing, so the service knows it was cut off and does not ask for a
        // graceful end.
        stream->cancel.cancel();
        stream->connection->close(false);
    }
}

QCoro::Task<std::uint16_t> LoopbackMediaServer::State::ensureListening(CancellationToken cancel) {
    std::shared_ptr<Completion<std::uint16_t>> start;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        if (port) co_return *port;
        if (!starting) {
            starting = std::make_shared<Completion<std::uint16_t>>();
            first = true;
        }
        start = starting;
    }
    // Runs as a child of the server's scope rather than within the first caller, so that caller
    // giving up does not stop the start for the others waiting on it. It is started outside the
    // lock.
    if (first) tasks.start([self = shared_from_this(), start] { return self->startListening(start); });
    co_return co_await start->wait(cancel);
}

ScopedTask<> LoopbackMediaServer::State::startListening(std::shared_ptr<Completion<std::uint16_t>> result) {
    // Whoever waits for this start hears of it also when the server goes first.
    struct Settle {
        std::shared_ptr<Completion<std::uint16_t>> result;
        // Runs after a normal result as well, so it relies on the completion keeping the first
        // outcome it was given.
        ~Settle() { result->setError(std::make_exception_ptr(CancelledError())); }
    } settle{result};
    try {
        const std::uint16_t ready = co_await listen();
        result->setValue(ready);
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            // A failed start returns the server to not listening: the next
            // registration tries again.
            if (starting == result) starting.reset();
        }
        result->setError(std::current_exception());
    }
}

QCoro::Task<std::uint16_t> LoopbackMediaServer::State::listen() {
    // Settles the race between the network thread and the time limit: whoever sets it first
    // decides the outcome, and the other leaves the waiter alone.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto waiter = std::make_shared<Completion<std::uint16_t>>();
    auto self = shared_from_this();
    onNetworkThread([self, once, waiter] {
        if (once->load()) return;
        auto* server = new QTcpServer();
        // Port 0 lets the system choose a free port, and LocalHost keeps the listener off other
        // network interfaces.
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            const std::string problem = server->errorString().toStdString();
            delete server;
            if (!once->exchange(true)) waiter->setError(std::make_exception_ptr(ListenError(problem)));
            return;
        }
        if (once->exchange(true)) {
            // The start limit passed first.
            delete server;
            return;
        }
        std::weak_ptr<State> weak = self;
        // Holds the state weakly, so an open listener does not keep it alive. Connections that
        // arrive after it has gone, but before the listener is deleted, are turned away.
        QObject::connect(server, &QTcpServer::newConnection, server, [weak, server] {
            if (auto state = weak.lock()) {
                state->accept(server);
            } else {
                while (QTcpSocket* socket = server->nextPendingConnection())
                    socket->abort(), socket->deleteLater();
            }
        });
        {
            std::lock_guard lock(self->mutex);
            if (self->closed) {
                delete server;
                waiter->setError(std::make_exception_ptr(ListenError("the server was closed")));
                return;
            }
            self->listener = server;
        }
        waiter->setValue(server->serverPort());
    });
    // Keeps registrations from waiting forever when the network thread does not get to the work.
    // After a failed start the timer may still be asleep; it then finds `once` set and does
    // nothing.
    TaskChild timer = tasks.start([once, waiter, time = options.time,
                                   limit = options.startTimeout](CancellationToken token) -> ScopedTask<> {
        co_await time.sleep(limit, token);
        if (!once->exchange(true)) waiter->setError(std::make_exception_ptr(CancelledError()));
    });
    const std::uint16_t ready = co_await waiter->take();
    timer.cancel();
    {
        std::lock_guard lock(mutex);
        // The port appears and the start disappears under one lock, so a registration sees either
        // the one or the other and never begins a second listener.
        port = ready;
        starting.reset();
    }
    co_return ready;
}

void LoopbackMediaServer::State::accept(QTcpServer* server) {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        std::shared_ptr<MediaConnection> connection;
        {
            std::lock_guard lock(mutex);
            // Ended connections are dropped before counting, otherwise they would use up the limit
            // for good.
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
            if (connections.size() < connectionLimit) {
                connection = std::make_shared<MediaConnection>(socket);
                connections.push_back(connection);
            }
        }
        if (!connection) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Limits how much Qt reads ahead from a peer that sends without end; what does not fit
        // waits in the system's buffer.
        socket->setReadBufferSize(static_cast<qint64>(headLimit));
        connection->attach();
        // The task's copy of the pointer is what keeps the connection alive from here on.
        tasks.start([self = shared_from_this(), connection] { return self->serve(connection); });
    }
}

QCoro::Task<std::optional<std::string>> LoopbackMediaServer::State::readHead(MediaConnection& connection) {
    std::string buffer;
    for (;;) {
        const auto bytes = co_await connection.receive(receiveBytes);
        if (!bytes || bytes->empty()) co_return std::nullopt;
        buffer.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // Searches everything received so far, since the blank line can be split between two
        // pieces.
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Cuts off the blank line and whatever follows it; a request body is not read.
            buffer.resize(end);
            if (!isValidUTF8(buffer)) co_return std::nullopt;
            co_return buffer;
        }
        // Checked after the search, so a head completed by the latest piece is still accepted even
        // if that piece went past the limit.
        if (buffer.size() >= headLimit) co_return std::nullopt;
    }
}

ScopedTask<> LoopbackMediaServer::State::serve(std::shared_ptr<MediaConnection> connection) {
    // Created before the first wait, so the connection is closed even if the service is ended
    // during the move to the thread pool.
    ServiceEnd end(*this, connection);
    co_await resumeOnThreadPool(&threadPool(Pool::mediaServer));
    // Decides between a complete head and the time-out. Without it, the timer could close a
    // connection whose answer had already begun.
    auto once = std::make_shared<std::atomic<bool>>(false);
    TaskChild headTimer = tasks.start([once, connection, time = options.time, limit = options.headerTimeout](
                                          CancellationToken token) -> ScopedTask<> {
        co_await time.sleep(limit, token);
        if (!once->exchange(true)) connection->close(false);
    });
    const std::optional<std::string> head = co_await readHead(*connection);
    headTimer.cancel();
    // The time-out won: the connection is closed, without an answer.
    if (once->exchange(true)) co_return;
    const std::optional<Request> request = head ? parseRequest(*head) : std::nullopt;
    // Covers a head that is too long, not UTF-8, or not a GET or HEAD, and also a peer that has
    // left; for that one the send simply fails.
    if (!request) {
        const std::map<std::string, std::string> headers{{"Content-Length", "0"}};
        Bytes answer = toBytes(responseHead("400 Bad Request", headers));
        (void)co_await connection->send(std::move(answer));
        end.graceful = true;
        co_return;
    }

    std::vector<std::string_view> pieces;
    const std::string_view path = request->path;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t stop = std::min(path.find('/', start), path.size());
        if (stop > start) pieces.push_back(path.substr(start, stop - start));
        start = stop + 1;
    }
    std::shared_ptr<LoopbackMediaSource> source;
    // Empty components were skipped, so "/token/key" gives exactly two pieces. Anything else gets
    // the same 404 as a wrong token or an unknown key.
    if (pieces.size() == 2) {
        const bool tokenMatches = matchesSecret(token, pieces[0]);
        const std::string key(pieces[1]);
        std::lock_guard lock(mutex);
        const auto found = sources.find(key);
        if (tokenMatches && found != sources.end()) {
            source = found->second;
            end.key = key;
            end.stream = std::make_shared<Stream>(connection);
            // Entered under the same lock as the lookup. unregister() therefore either removes the
            // source before it is found or finds this stream and ends it; no response can slip in
            // between.
            streams[key].insert(end.stream);
        }
    }
    if (!source) {
        const std::map<std::string, std::string> headers{{"Content-Length", "0"}};
        Bytes answer = toBytes(responseHead("404 Not Found", headers));
        (void)co_await connection->send(std::move(answer));
        end.graceful = true;
        co_return;
    }

    co_await respond(*request, source, *connection, end.stream->cancel.token());
    // A response cut off by unregister() or by the player's leaving closes abruptly; otherwise
    // what was sent may still go out.
    end.graceful = !end.stream->cancel.isCancelled();
}

QCoro::Task<> LoopbackMediaServer::State::respond(const Request& request,
                                                  std::shared_ptr<LoopbackMediaSource> source,
                                                  MediaConnection& connection, CancellationToken token) {
    const std::int64_t length = source->totalLength();
    const RangeOutcome outcome = parseRange(request.range, length);
    std::map<std::string, std::string> headers{{"Content-Type", source->contentType()},
                                               {"Accept-Ranges", "bytes"}};
    std::string status;
    std::int64_t start = 0;
    std::int64_t end = 0;
    switch (outcome.which) {
        // Start and end both stay 0, so the loop below sends no body.
        case RangeOutcome::Case::unsatisfiable:
            headers["Content-Range"] = "bytes */" + std::to_string(length);
            headers["Content-Length"] = "0";
            status = "416 Range Not Satisfiable";
            break;
        case RangeOutcome::Case::whole:
            headers["Content-Length"] = std::to_string(length);
            status = "200 OK";
            end = length;
            break;
        case RangeOutcome::Case::partial:
            // The header names the last byte, hence the minus 1: a span of 500 to 1000 in a file
            // of 1000 reads "bytes 500-999/1000", with a Content-Length of 500.
            headers["Content-Range"] = "bytes " + std::to_string(outcome.start) + "-" +
                                       std::to_string(outcome.end - 1) + "/" + std::to_string(length);
            headers["Content-Length"] = std::to_string(outcome.end - outcome.start);
            status = "206 Partial Content";
            start = outcome.start;
            end = outcome.end;
            break;
    }
    // The head and body go out on the serving thread: a piece read, then
    // handed to the system before the next; only a full socket waits on the
    // network thread.
    const std::shared_ptr<UniqueFd> writer = co_await connection.writer();
    if (!writer) co_return;
    const std::string head = responseHead(status, headers);
    if (!co_await sendAll(connection, writer->get(), reinterpret_cast<const std::uint8_t*>(head.data()),
                          head.size()))
        co_return;
    // HEAD gets the same headers as GET, including the length, but no body.
    if (request.method != "GET") co_return;
    for (std::int64_t offset = start; offset < end && !token.isCancelled();) {
        const std::int64_t wanted = std::min(end - offset, readBytes);
        std::optional<LoopbackMediaSource::FileSpan> span;
        Bytes bytes;
        try {
            // A source that has the range in a file hands out a span, which goes out by sendfile
            // without being copied through this process. Without one, the bytes are read into
            // memory.
            span = co_await source->fileSpan(offset, wanted, token);
            if (!span) bytes = co_await source->read(offset, wanted, token);
        } catch (...) {
            // The status and Content-Length are already out, so a failed read cannot be reported
            // any more; the response just stops.
            co_return;
        }
        if (span) {
            // An empty span or read would leave the offset where it is, and the loop would never
            // end.
            if (span->count <= 0) co_return;
            // Keeps a span that is longer than asked for inside the requested range. A shorter one
            // is fine: the next round asks for what remains.
            const std::int64_t count = std::min(span->count, wanted);
            if (!co_await sendFileSpan(connection, writer->get(), span->file->get(), offset, count))
                co_return;
            offset += count;
        } else {
            if (bytes.empty()) co_return;
            if (!co_await sendAll(connection, writer->get(), bytes.data(), bytes.size())) co_return;
            offset += static_cast<std::int64_t>(bytes.size());
        }
    }
}

}  // namespace pax
