#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RawConnectionProbe.h"

#include "Platform/Completion.h"

#include "Platform/Clocks.h"
#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace pax {

using ConnectionError = RawConnection::ConnectionError;

namespace {

const char* describe(ConnectionError::Code code) {
    switch (code) {
        case ConnectionError::Code::failed:
            return "connection failed";
        case ConnectionError::Code::closed:
            return "connection closed";
        case ConnectionError::Code::timeout:
            return "connection timed out";
        case ConnectionError::Code::shortRead:
            return "short read";
    }
    return "connection";
}

std::exception_ptr closedError() {
    return std::make_exception_ptr(ConnectionError(ConnectionError::Code::closed));
}

void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkContext(), std::move(work), Qt::QueuedConnection);
}

}  // namespace

ConnectionError::ConnectionError(Code code, std::string text)
    : Error("The connection to the other computer failed.",
            describe(code) + (text.empty() ? "" : ": " + text)),
      code_(code),
      text_(std::move(text)) {}

ConnectionError::ConnectionError(Code code) : ConnectionError(code, {}) {}

ConnectionError ConnectionError::failed(std::string text) {
    return ConnectionError(Code::failed, std::move(text));
}

// The state both sides reach. Once connected, the socket's descriptor is
// ours alone (an outgoing connection is made by Qt and then taken from it), so
// that bytes move between the system and a caller's buffer in the caller's
// own thread: a send writes what the system takes at once, a receive reads
// straight into the bytes it returns. The network thread only waits: it
// writes a backlog the system could not take yet, fills a read that had to
// wait, and watches for the end of the stream.
//
// A send returns once its bytes reached the system or while fewer than
// `writeWindow` bytes wait in the backlog; past that it waits for the backlog
// to drain, so a peer that reads nothing holds a sender (and its send
// timeout) back without growing memory. A receive reads no more than its
// buffer has room for: bytes beyond it stay in the system, where TCP flow
// control holds a flooding peer back.
//
// Locks, taken in this order: `readMutex`, `writeMutex`, `mutex`.
struct RawConnection::Shared : std::enable_shared_from_this<Shared> {
    // The registry of waiting operations and the recorded network failure.
    std::mutex mutex;
    std::exception_ptr failure;
    std::map<std::uint64_t, std::function<void(std::exception_ptr)>> waiters;
    std::atomic<std::uint64_t> nextID{1};

    std::string host;
    std::uint16_t port = 0;
    qintptr accepted = -1;
    bool incoming = false;  // set once, before any use on another thread
    std::string description;

    // The connected socket, non-blocking; set and closed under both
    // `readMutex` and `writeMutex`, so a caller's read or write never meets
    // a descriptor closed (or reused) under it.
    int fd = -1;

    // Under `readMutex`: bytes a read took and then gave up (cancelled or
    // failed), for the next read first; the read waiting for the network
    // thread, with what it has so far (its buffer up to `filled`, done once
    // that reaches `need`); whether the stream has ended; whether the network
    // thread stopped watching because bytes wait for a read.
    std::mutex readMutex;
    Bytes inbox;
    struct PendingRead {
        std::uint64_t id;
        Bytes buffer;
        std::size_t filled;
        std::size_t need;
        std::shared_ptr<Completion<ReceivedInto>> continuation;
    };
    std::optional<PendingRead> read;
    bool endOfStream = false;
    bool readWatchOff = false;

    // Under `writeMutex`: why a send can no longer reach the peer, the bytes
    // the system has not taken yet (in order, the first from
    // `backlogOffset`), and the senders waiting for the backlog to drain.
    std::mutex writeMutex;
    std::exception_ptr sendFailure;
    std::deque<Bytes> backlog;
    std::size_t backlogOffset = 0;
    struct PendingSend {
        std::uint64_t id;
        qint64 until;  // resumed once `written` reaches it
        std::shared_ptr<Completion<Done>> continuation;
    };
    std::deque<PendingSend> sends;
    // Bytes handed to send() and bytes written to the system, since the
    // start (changed under `writeMutex`).
    std::atomic<qint64> handedOver{0};
    std::atomic<qint64> written{0};

    // Network thread only.
    QTcpSocket* connecting = nullptr;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
    std::shared_ptr<Completion<Done>> readiness;

    ~Shared() {
        if (fd >= 0) ::close(fd);
    }

    // Registers a waiter; false (and nothing registered) once a failure is recorded.
    bool enroll(std::uint64_t id, std::function<void(std::exception_ptr)> handler,
                std::exception_ptr* recorded) {
        std::lock_guard lock(mutex);
        if (failure) {
            *recorded = failure;
            return false;
        }
        waiters.emplace(id, std::move(handler));
        return true;
    }
    void withdraw(std::uint64_t id) {
        std::lock_guard lock(mutex);
        waiters.erase(id);
    }
    void failAll(std::exception_ptr error) {
        std::map<std::uint64_t, std::function<void(std::exception_ptr)>> taken;
        {
            std::lock_guard lock(mutex);
            if (!failure) failure = error;
            taken.swap(waiters);
        }
        for (auto& [id, handler] : taken) handler(error);
    }
    std::exception_ptr recordedFailure() {
        {
            std::lock_guard lock(mutex);
            if (failure) return failure;
        }
        std::lock_guard lock(writeMutex);
        return sendFailure;
    }
    void failSending(std::exception_ptr error) {
        std::deque<PendingSend> taken;
        {
            std::lock_guard lock(writeMutex);
            if (!sendFailure) sendFailure = error;
            taken.swap(sends);
        }
        for (auto& send : taken) send.continuation->setError(error);
    }
    // Under `readMutex`: a read that gives up keeps its buffer's bytes for
    // the next, ahead of any still in the inbox.
    void giveBack(PendingRead& given) {
        given.buffer.resize(given.filled);
        given.buffer.insert(given.buffer.end(), inbox.begin(), inbox.end());
        inbox = std::move(given.buffer);
    }
    // Under `readMutex`: the waiting read taken out, its bytes kept for the next.
    std::shared_ptr<Completion<ReceivedInto>> takeWaitingRead() {
        if (!read) return nullptr;
        auto continuation = std::move(read->continuation);
        giveBack(*read);
        read.reset();
        return continuation;
    }

    // The peer ended the stream (or reset it): what was read stays readable,
    // a waiting read ends closed, and nothing more can be sent.
    void peerEnded() {
        std::shared_ptr<Completion<ReceivedInto>> waiting;
        {
            std::lock_guard lock(readMutex);
            endOfStream = true;
            waiting = takeWaitingRead();
        }
        if (waiting) waiting->setError(closedError());
        failSending(closedError());
    }
    // A network error: every operation fails with it from now on.
    void networkFailed(const std::string& text) {
        const auto failed = std::make_exception_ptr(ConnectionError::failed(text));
        // Recorded before anyone waiting hears of it: a caller woken by the
        // failed start may send at once, and must find the failure there.
        failSending(failed);
        std::shared_ptr<Completion<ReceivedInto>> waiting;
        {
            std::lock_guard lock(readMutex);
            waiting = takeWaitingRead();
        }
        failAll(failed);
        if (waiting) waiting->setError(failed);
    }

    // How a system call's error ends the stream, if it does.
    enum class Outcome { progress, wait, peerGone, failed };
    static Outcome outcomeOf(ssize_t result, int error) {
        if (result > 0) return Outcome::progress;
        if (result == 0) return Outcome::peerGone;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return Outcome::wait;
        if (error == ECONNRESET || error == EPIPE) return Outcome::peerGone;
        return Outcome::failed;
    }
    static std::string errorText(int error) { return std::system_category().message(error); }

    // Under `readMutex`: reads into the waiting read until it has what it
    // needs or the system has nothing more, each call taking what the buffer
    // has room for; the outcome of the last call, and its errno.
    Outcome fill(PendingRead& into, int* error) {
        while (into.filled < into.need) {
            const ssize_t got =
                ::recv(fd, into.buffer.data() + into.filled, into.buffer.size() - into.filled, MSG_DONTWAIT);
            *error = errno;
            const Outcome outcome = outcomeOf(got, *error);
            if (outcome != Outcome::progress) {
                if (outcome == Outcome::wait && *error == EINTR) continue;
                return outcome;
            }
            into.filled += std::size_t(got);
        }
        return Outcome::progress;
    }

    // Under `writeMutex`: writes the backlog until it is empty or the system
    // takes no more; resumes (into `ready`) the senders it releases.
    Outcome drain(int* error, std::vector<std::shared_ptr<Completion<Done>>>& ready) {
        Outcome outcome = Outcome::progress;
        while (!backlog.empty()) {
            const Bytes& front = backlog.front();
            const ssize_t wrote = ::send(fd, front.data() + backlogOffset, front.size() - backlogOffset,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
            *error = errno;
            outcome = outcomeOf(wrote, *error);
            if (outcome == Outcome::wait && *error == EINTR) continue;
            if (outcome != Outcome::progress) break;
            written += wrote;
            backlogOffset += std::size_t(wrote);
            if (backlogOffset == front.size()) {
                backlog.pop_front();
                backlogOffset = 0;
            }
        }
        while (!sends.empty() && sends.front().until <= written.load()) {
            ready.push_back(std::move(sends.front().continuation));
            sends.pop_front();
        }
        return backlog.empty() ? Outcome::progress : outcome;
    }

    // MARK: network thread

    void watch() {
        std::weak_ptr<Shared> weak = weak_from_this();
        readable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
        QObject::connect(readable, &QSocketNotifier::activated, readable, [weak] {
            if (auto self = weak.lock()) self->onReadable();
        });
        writable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write);
        writable->setEnabled(false);
        QObject::connect(writable, &QSocketNotifier::activated, writable, [weak] {
            if (auto self = weak.lock()) self->writeBacklog();
        });
        writeBacklog();
    }

    // Takes `descriptor` as the connection's socket; false if it cannot be used.
    bool adopt(int descriptor) {
        if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0) return false;
        // Requests and their answers are small frames each awaited in turn:
        // none may wait for the acknowledgement of the one before.
        const int on = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::scoped_lock lock(readMutex, writeMutex);
        fd = descriptor;
        return true;
    }

    void begin() {
        if (incoming) {
            bool ready = false;
            {
                std::scoped_lock lock(readMutex, writeMutex);
                ready = fd >= 0;
            }
            if (ready) watch();
            return;
        }
        connecting = new QTcpSocket;
        std::weak_ptr<Shared> weak = weak_from_this();
        QObject::connect(connecting, &QTcpSocket::connected, connecting, [weak] {
            if (auto self = weak.lock()) self->onConnected();
        });
        QObject::connect(connecting, &QTcpSocket::errorOccurred, connecting,
                         [weak](QAbstractSocket::SocketError error) {
                             if (auto self = weak.lock()) self->onConnectError(error);
                         });
        connecting->connectToHost(QString::fromStdString(host), port);
    }

    void dropConnectingSocket() {
        if (!connecting) return;
        QObject::disconnect(connecting, nullptr, nullptr, nullptr);
        connecting->abort();
        connecting->deleteLater();
        connecting = nullptr;
    }

    void onConnected() {
        // Qt made the connection; from here the descriptor is ours, and
        // closing Qt's copy leaves the connection open.
        const int descriptor = ::fcntl(int(connecting->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        const int error = errno;
        dropConnectingSocket();
        if (descriptor < 0 || !adopt(descriptor)) {
            if (descriptor >= 0) ::close(descriptor);
            const std::string text = errorText(descriptor < 0 ? error : errno);
            networkFailed(text);
            if (readiness) readiness->setError(std::make_exception_ptr(ConnectionError::failed(text)));
            return;
        }
        watch();
        if (readiness) readiness->setValue(Done{});
    }

    void onConnectError(QAbstractSocket::SocketError error) {
        const std::string text = connecting ? connecting->errorString().toStdString() : "network error";
        dropConnectingSocket();
        if (error == QAbstractSocket::RemoteHostClosedError) {
            peerEnded();
            if (readiness) readiness->setError(closedError());
            return;
        }
        networkFailed(text);
        if (readiness) readiness->setError(std::make_exception_ptr(ConnectionError::failed(text)));
    }

    // The socket is readable: fills a waiting read; with none waiting, looks
    // for the end of the stream and otherwise stops watching until a read waits.
    void onReadable() {
        std::shared_ptr<Completion<ReceivedInto>> done;
        ReceivedInto result;
        Outcome outcome = Outcome::wait;
        int error = 0;
        {
            std::lock_guard lock(readMutex);
            if (fd < 0) return;
            if (read) {
                outcome = fill(*read, &error);
                if (outcome == Outcome::progress) {
                    done = std::move(read->continuation);
                    result = ReceivedInto{std::move(read->buffer), read->filled};
                    read.reset();
                }
            } else {
                char byte = 0;
                const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                error = errno;
                outcome = outcomeOf(got, error);
                if (outcome == Outcome::progress) {
                    // Bytes wait for a read, which takes them in its own thread.
                    readable->setEnabled(false);
                    readWatchOff = true;
                    return;
                }
            }
            if (outcome == Outcome::peerGone || outcome == Outcome::failed) readable->setEnabled(false);
        }
        if (done) {
            done->setValue(std::move(result));
            return;
        }
        if (outcome == Outcome::peerGone) peerEnded();
        if (outcome == Outcome::failed) networkFailed(errorText(error));
    }

    // A read waits, or bytes it left may be gone: watch the socket again.
    void watchReads() {
        if (readable) readable->setEnabled(true);
    }

    void writeBacklog() {
        std::vector<std::shared_ptr<Completion<Done>>> ready;
        Outcome outcome = Outcome::progress;
        int error = 0;
        {
            std::lock_guard lock(writeMutex);
            if (fd < 0) return;
            outcome = drain(&error, ready);
            if (writable) writable->setEnabled(outcome == Outcome::wait);
        }
        for (auto& continuation : ready) continuation->setValue(Done{});
        if (outcome == Outcome::peerGone) failSending(closedError());
        if (outcome == Outcome::failed) networkFailed(errorText(error));
    }

    void shutDown() {
        if (readiness) readiness->setError(closedError());
        dropConnectingSocket();
        std::shared_ptr<Completion<ReceivedInto>> waiting;
        {
            std::lock_guard lock(readMutex);
            waiting = takeWaitingRead();
        }
        if (waiting) waiting->setError(closedError());
        std::vector<std::shared_ptr<Completion<Done>>> released;
        {
            // Sends return before their bytes reach the system: what the
            // system takes now still leaves (a last refusal before a close).
            std::lock_guard lock(writeMutex);
            if (fd >= 0) {
                int error = 0;
                drain(&error, released);
            }
        }
        for (auto& continuation : released) continuation->setValue(Done{});
        failSending(closedError());
        delete readable;
        readable = nullptr;
        delete writable;
        writable = nullptr;
        {
            std::scoped_lock lock(readMutex, writeMutex);
            if (fd >= 0) ::close(std::exchange(fd, -1));
        }
        // An accepted connection that never started still owns its descriptor.
        if (accepted >= 0) ::close(static_cast<int>(std::exchange(accepted, -1)));
    }
};

RawConnection::RawConnection(std::string host, std::uint16_t port) : shared_(std::make_shared<Shared>()) {
    shared_->description = host + ":" + std::to_string(port);
    shared_->host = std::move(host);
    shared_->port = port;
}

RawConnection::RawConnection(qintptr acceptedSocket) : shared_(std::make_shared<Shared>()) {
    shared_->accepted = acceptedSocket;
    shared_->incoming = true;
    // The peer's address, read from the descriptor itself.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(acceptedSocket), reinterpret_cast<sockaddr*>(&address), &length) ==
        0) {
        QHostAddress peer(reinterpret_cast<sockaddr*>(&address));
        quint16 port = 0;
        if (address.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        shared_->description = peer.toString().toStdString() + ":" + std::to_string(port);
    } else {
        shared_->description = "accepted connection";
    }
}

RawConnection::~RawConnection() {
    // A cancel or a timed-out start has already sent the shut-down; an
    // accepted descriptor that was never started is closed here, since
    // nothing on the network thread ever saw it.
    if (closed_.load()) return;
    if (!started_.load()) {
        if (shared_->accepted >= 0) ::close(static_cast<int>(std::exchange(shared_->accepted, -1)));
        return;
    }
    onNetworkThread([shared = shared_] { shared->shutDown(); });
}

std::string RawConnection::endpointDescription() const {
    return shared_->description;
}

QCoro::Task<bool> RawConnection::isClosed() {
    co_return closed_.load();
}

QCoro::Task<> RawConnection::start(std::chrono::nanoseconds timeout) {
    if (closed_) throw ConnectionError(ConnectionError::Code::closed);
    if (started_.exchange(true)) co_return;
    if (shared_->incoming) {
        // Already connected: the descriptor is taken here, so operations may
        // follow at once; the network thread starts watching it after. One
        // it cannot take fails the operations that follow.
        const int descriptor = static_cast<int>(std::exchange(shared_->accepted, -1));
        if (!shared_->adopt(descriptor)) {
            const std::string text = Shared::errorText(errno);
            ::close(descriptor);
            shared_->networkFailed(text);
        }
        onNetworkThread([shared = shared_] { shared->begin(); });
        co_return;
    }
    auto readiness = std::make_shared<Completion<Done>>();
    onNetworkThread([shared = shared_, readiness] {
        shared->readiness = readiness;
        shared->begin();
    });
    auto waitForReady = [readiness](CancellationToken token) -> QCoro::Task<> {
        auto registration =
            token.onCancel([readiness] { readiness->setError(std::make_exception_ptr(CancelledError())); });
        co_await readiness->take();
    };
    bool timedOut = false;
    try {
        co_await withTimeout<ContinuousClock>(timeout, waitForReady);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) {
        if (!closed_.exchange(true)) {
            onNetworkThread([shared = shared_] { shared->shutDown(); });
            shared_->failAll(closedError());
        }
        throw ConnectionError(ConnectionError::Code::timeout);
    }
}

QCoro::Task<> RawConnection::send(Bytes bytes, CancellationToken token) {
    if (closed_) throw ConnectionError(ConnectionError::Code::closed);
    token.throwIfCancelled();
    if (const auto error = shared_->recordedFailure()) std::rethrow_exception(error);
    const auto size = static_cast<qint64>(bytes.size());
    using Outcome = Shared::Outcome;
    Outcome outcome = Outcome::progress;
    int error = 0;
    bool startDraining = false;
    qint64 end = 0;
    {
        std::lock_guard lock(shared_->writeMutex);
        if (shared_->sendFailure) std::rethrow_exception(shared_->sendFailure);
        if (shared_->fd < 0) throw ConnectionError(ConnectionError::Code::closed);
        // With nothing waiting before them, the bytes go to the system from
        // here; what it cannot take yet waits for the network thread.
        std::size_t taken = 0;
        if (shared_->backlog.empty()) {
            while (taken < bytes.size()) {
                const ssize_t wrote = ::send(shared_->fd, bytes.data() + taken, bytes.size() - taken,
                                             MSG_DONTWAIT | MSG_NOSIGNAL);
                error = errno;
                outcome = Shared::outcomeOf(wrote, error);
                if (outcome == Outcome::wait && error == EINTR) continue;
                if (outcome != Outcome::progress) break;
                taken += std::size_t(wrote);
            }
        }
        if (outcome == Outcome::progress || outcome == Outcome::wait) {
            if (taken < bytes.size()) {
                if (taken > 0) bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
                startDraining = shared_->backlog.empty();
                shared_->backlog.push_back(std::move(bytes));
            }
            shared_->written += qint64(taken);
            end = shared_->handedOver += size;
        }
    }
    if (outcome == Outcome::peerGone) {
        // Nothing more reaches the peer; what it sent before can still be read.
        shared_->failSending(closedError());
        throw ConnectionError(ConnectionError::Code::closed);
    }
    if (outcome == Outcome::failed) {
        const std::string text = Shared::errorText(error);
        shared_->networkFailed(text);
        throw ConnectionError::failed(text);
    }
    if (startDraining) onNetworkThread([shared = shared_] { shared->writeBacklog(); });
    if (end - shared_->written.load() <= writeWindow) co_return;

    auto continuation = std::make_shared<Completion<Done>>();
    const std::uint64_t id = shared_->nextID++;
    std::exception_ptr recorded;
    if (!shared_->enroll(
            id, [continuation](std::exception_ptr e) { continuation->setError(e); }, &recorded)) {
        continuation->setError(recorded);
    } else {
        const qint64 until = end - writeWindow;
        std::lock_guard lock(shared_->writeMutex);
        if (shared_->sendFailure)
            continuation->setError(shared_->sendFailure);
        else if (shared_->written.load() >= until)
            continuation->setValue(Done{});
        else
            shared_->sends.push_back(Shared::PendingSend{id, until, continuation});
    }
    auto registration =
        token.onCancel([continuation] { continuation->setError(std::make_exception_ptr(CancelledError())); });
    std::exception_ptr failure;
    try {
        co_await continuation->take();
    } catch (...) {
        failure = std::current_exception();
    }
    registration.reset();
    shared_->withdraw(id);
    if (failure) std::rethrow_exception(failure);
}

std::size_t RawConnectionProbe::heldSenders(const RawConnection& connection) {
    RawConnection::Shared& shared = *connection.shared_;
    std::lock_guard lock(shared.writeMutex);
    return static_cast<std::size_t>(
        std::count_if(shared.sends.begin(), shared.sends.end(),
                      [](const auto& send) { return !send.continuation->isDone(); }));
}

QCoro::Task<Bytes> RawConnection::receive(std::size_t count, CancellationToken token) {
    if (closed_) throw ConnectionError(ConnectionError::Code::closed);
    if (count < 1) co_return Bytes{};
    ReceivedInto got = co_await receiveAvailable(Bytes(count), 0, count, std::move(token));
    co_return std::move(got.buffer);
}

QCoro::Task<ReceivedInto> RawConnection::receiveAvailable(Bytes buffer, std::size_t from, std::size_t least,
                                                          CancellationToken token) {
    if (closed_) throw ConnectionError(ConnectionError::Code::closed);
    if (least < 1) co_return ReceivedInto{std::move(buffer), from};
    token.throwIfCancelled();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->failure) std::rethrow_exception(shared_->failure);
    }
    using Outcome = Shared::Outcome;
    auto continuation = std::make_shared<Completion<ReceivedInto>>();
    const std::uint64_t id = shared_->nextID++;
    Outcome outcome = Outcome::wait;
    int error = 0;
    bool watchAgain = false;
    {
        std::lock_guard lock(shared_->readMutex);
        Shared::PendingRead pending{id, std::move(buffer), from, from + least, continuation};
        // Bytes a read gave up come first, as many as there is room for.
        Bytes& inbox = shared_->inbox;
        if (!inbox.empty()) {
            const std::size_t taken = std::min(inbox.size(), pending.buffer.size() - pending.filled);
            const auto end = inbox.begin() + static_cast<std::ptrdiff_t>(taken);
            std::copy(inbox.begin(), end,
                      pending.buffer.begin() + static_cast<std::ptrdiff_t>(pending.filled));
            inbox.erase(inbox.begin(), end);
            pending.filled += taken;
            if (pending.filled >= pending.need)
                co_return ReceivedInto{std::move(pending.buffer), pending.filled};
        }
        if (shared_->endOfStream || shared_->fd < 0) {
            shared_->giveBack(pending);
            throw ConnectionError(ConnectionError::Code::closed);
        }
        // Read here, straight into the caller's buffer.
        outcome = shared_->fill(pending, &error);
        if (outcome == Outcome::progress) {
            // The network thread stopped watching while bytes waited; once
            // none are left it must watch for the end of the stream again.
            if (shared_->readWatchOff) {
                char byte = 0;
                if (::recv(shared_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                    shared_->readWatchOff = false;
                    watchAgain = true;
                }
            }
            if (watchAgain) onNetworkThread([shared = shared_] { shared->watchReads(); });
            co_return ReceivedInto{std::move(pending.buffer), pending.filled};
        }
        if (outcome == Outcome::wait) {
            std::exception_ptr recorded;
            if (!shared_->enroll(
                    id, [continuation](std::exception_ptr e) { continuation->setError(e); }, &recorded)) {
                shared_->giveBack(pending);
                std::rethrow_exception(recorded);
            }
            shared_->read = std::move(pending);
            shared_->readWatchOff = false;
        } else {
            shared_->giveBack(pending);
        }
    }
    if (outcome == Outcome::peerGone) {
        shared_->peerEnded();
        throw ConnectionError(ConnectionError::Code::closed);
    }
    if (outcome == Outcome::failed) {
        const std::string text = Shared::errorText(error);
        shared_->networkFailed(text);
        throw ConnectionError::failed(text);
    }
    onNetworkThread([shared = shared_] { shared->watchReads(); });
    // A cancel takes the read out under the read lock, so it never races the
    // network thread filling it: bytes that arrived stay for the next read.
    auto registration = token.onCancel([shared = shared_, continuation, id] {
        {
            std::lock_guard lock(shared->readMutex);
            if (shared->read && shared->read->id == id) shared->takeWaitingRead();
        }
        continuation->setError(std::make_exception_ptr(CancelledError()));
    });
    std::exception_ptr failure;
    ReceivedInto result;
    try {
        result = co_await continuation->take();
    } catch (...) {
        failure = std::current_exception();
    }
    registration.reset();
    shared_->withdraw(id);
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<> RawConnection::cancel() {
    if (closed_.exchange(true)) co_return;
    onNetworkThread([shared = shared_] { shared->shutDown(); });
    shared_->failAll(closedError());
}

}  // namespace pax
