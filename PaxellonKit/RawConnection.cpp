#include "PaxellonKit/RawConnection.h"

#include "PaxellonKit/OnceContinuation.h"

#include "Platform/Clocks.h"
#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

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

// The state both sides reach: the registry of waiting operations, the bytes
// taken off the socket and the write counts (any thread, under `mutex` or
// atomic), and the socket with its pending work (network thread only).
//
// A send hands its bytes to the network thread and returns at once while
// fewer than `writeWindow` bytes wait to reach the system; past that it waits
// for the backlog to drain, so a peer that reads nothing holds a sender (and
// its send timeout) back without growing memory. A receive takes bytes that
// already arrived in the caller's own thread, and only waits on the network
// thread for bytes still to come: a frame's length and its body cost no hop.
struct RawConnection::Shared : std::enable_shared_from_this<Shared> {
    std::mutex mutex;
    std::exception_ptr failure;
    std::map<std::uint64_t, std::function<void(std::exception_ptr)>> waiters;
    std::atomic<std::uint64_t> nextID{1};

    std::string host;
    std::uint16_t port = 0;
    qintptr accepted = -1;
    bool incoming = false;  // set once, before any use on another thread
    std::string description;

    // Under `mutex`: bytes read off the socket and not yet received, from
    // `inboxStart` on, never more than readBufferSize beyond what a waiting
    // read asked for; whether the socket still holds bytes the bound kept there.
    Bytes inbox;
    std::size_t inboxStart = 0;
    bool socketHoldsMore = false;
    // Under `mutex`: why a send can no longer reach the peer (the end of the
    // stream, a network error, the socket gone).
    std::exception_ptr sendFailure;

    // Bytes handed to send() and bytes the socket wrote to the system, since the start.
    std::atomic<qint64> handedOver{0};
    std::atomic<qint64> written{0};

    // Network thread only.
    QTcpSocket* socket = nullptr;
    std::shared_ptr<OnceContinuation<Done>> readiness;
    struct PendingRead {
        std::uint64_t id;
        std::size_t count;
        std::shared_ptr<OnceContinuation<Bytes>> continuation;
    };
    std::optional<PendingRead> read;
    struct PendingSend {
        std::uint64_t id;
        qint64 until;  // resumed once `written` reaches it
        std::shared_ptr<OnceContinuation<Done>> continuation;
    };
    std::deque<PendingSend> sends;
    bool endOfStream = false;
    std::optional<std::string> networkError;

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
            failure = error;
            taken.swap(waiters);
        }
        for (auto& [id, handler] : taken) handler(error);
    }
    std::exception_ptr recordedFailure() {
        std::lock_guard lock(mutex);
        return failure ? failure : sendFailure;
    }
    void failSending(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            if (!sendFailure) sendFailure = error;
        }
        failSends(error);
    }

    // Under `mutex`: `count` bytes off the front of the inbox.
    std::size_t inboxSize() const { return inbox.size() - inboxStart; }
    Bytes takeFromInbox(std::size_t count) {
        const auto from = inbox.begin() + static_cast<std::ptrdiff_t>(inboxStart);
        Bytes result(from, from + static_cast<std::ptrdiff_t>(count));
        inboxStart += count;
        if (inboxStart == inbox.size()) {
            inbox.clear();
            inboxStart = 0;
        }
        return result;
    }

    // MARK: network thread

    void attach() {
        socket = new QTcpSocket;
        socket->setReadBufferSize(readBufferSize);
        std::weak_ptr<Shared> weak = weak_from_this();
        QObject::connect(socket, &QTcpSocket::connected, socket, [weak] {
            if (auto self = weak.lock()) self->onConnected();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [weak] {
            if (auto self = weak.lock()) self->completeRead();
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [weak](qint64 count) {
            if (auto self = weak.lock()) self->onWritten(count);
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                         [weak](QAbstractSocket::SocketError error) {
                             if (auto self = weak.lock()) self->onError(error);
                         });
    }

    void begin() {
        attach();
        if (accepted >= 0) {
            const qintptr descriptor = std::exchange(accepted, -1);
            if (!socket->setSocketDescriptor(descriptor)) {
                ::close(static_cast<int>(descriptor));
                onError(socket->error());
                return;
            }
            onConnected();
            return;
        }
        socket->connectToHost(QString::fromStdString(host), port);
    }

    void onConnected() {
        // Requests and their answers are small frames each awaited in turn:
        // none may wait for the acknowledgement of the one before.
        if (socket) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (readiness) readiness->resume(Done{});
    }

    // Moves bytes from the socket into the inbox, up to the bound beyond what
    // the waiting read still lacks, and completes that read when it can.
    // Leaving bytes in the socket lets TCP flow control hold a flooding peer back.
    void completeRead() {
        std::shared_ptr<OnceContinuation<Bytes>> done;
        Bytes result;
        std::exception_ptr error;
        {
            std::lock_guard lock(mutex);
            if (socket) {
                const std::size_t lacking =
                    read && read->count > inboxSize() ? read->count - inboxSize() : std::size_t(0);
                const qint64 room =
                    qint64(lacking) + std::max<qint64>(readBufferSize - qint64(inboxSize()), 0);
                const qint64 available = std::min(socket->bytesAvailable(), room);
                if (available > 0) {
                    if (inboxStart > 0) {
                        inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(inboxStart));
                        inboxStart = 0;
                    }
                    const std::size_t before = inbox.size();
                    inbox.resize(before + std::size_t(available));
                    const qint64 got =
                        socket->read(reinterpret_cast<char*>(inbox.data() + before), available);
                    inbox.resize(before + std::size_t(std::max<qint64>(got, 0)));
                }
                socketHoldsMore = socket->bytesAvailable() > 0;
            }
            if (read && inboxSize() >= read->count) {
                done = std::move(read->continuation);
                result = takeFromInbox(read->count);
                read.reset();
            } else if (read && (networkError || endOfStream)) {
                done = std::move(read->continuation);
                read.reset();
                error = networkError ? std::make_exception_ptr(ConnectionError::failed(*networkError))
                                     : closedError();
            }
        }
        if (!done) return;
        if (error)
            done->fail(error);
        else
            done->resume(std::move(result));
    }

    // Writes bytes a sender handed over, in the order they were handed over.
    void write(const Bytes& data) {
        std::exception_ptr error;
        if (!socket || endOfStream) {
            error = closedError();
        } else if (networkError) {
            error = std::make_exception_ptr(ConnectionError::failed(*networkError));
        } else {
            const bool idle = socket->bytesToWrite() == 0;
            const qint64 wrote =
                socket->write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
            if (wrote != static_cast<qint64>(data.size()))
                error = std::make_exception_ptr(ConnectionError::failed(socket->errorString().toStdString()));
            // Nothing queued before: hand the bytes to the system now rather
            // than a turn of the loop later. A backlog drains as the system takes it.
            else if (idle)
                socket->flush();
        }
        // Bytes that can never be written: no sender may wait for them.
        if (error) failSending(error);
    }

    void waitUntilWritten(PendingSend send) {
        if (const auto error = recordedFailure()) {
            send.continuation->fail(error);
            return;
        }
        if (written.load() >= send.until) {
            send.continuation->resume(Done{});
            return;
        }
        sends.push_back(std::move(send));
    }

    void onWritten(qint64 count) {
        const qint64 total = written.fetch_add(count) + count;
        while (!sends.empty() && sends.front().until <= total) {
            auto continuation = std::move(sends.front().continuation);
            sends.pop_front();
            continuation->resume(Done{});
        }
    }

    void failSends(const std::exception_ptr& error) {
        while (!sends.empty()) {
            auto continuation = std::move(sends.front().continuation);
            sends.pop_front();
            continuation->fail(error);
        }
    }

    void onError(QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // The end of the stream: what is buffered can still be read.
            endOfStream = true;
            completeRead();
            failSending(closedError());
            if (readiness) readiness->fail(closedError());
            return;
        }
        const std::string text = socket ? socket->errorString().toStdString() : "network error";
        networkError = text;
        const auto failed = std::make_exception_ptr(ConnectionError::failed(text));
        // Recorded before anyone waiting hears of it: a caller woken by the
        // failed start may send at once, and must find the failure there.
        failSending(failed);
        failAll(failed);
        if (readiness) readiness->fail(failed);
        completeRead();
    }

    void shutDown() {
        if (readiness) readiness->fail(closedError());
        if (read) {
            auto continuation = std::move(read->continuation);
            read.reset();
            continuation->fail(closedError());
        }
        failSending(closedError());
        // An accepted connection that never started still owns its descriptor.
        if (accepted >= 0) ::close(static_cast<int>(std::exchange(accepted, -1)));
        if (socket) {
            // Sends return before their bytes reach the system: what the
            // system takes now still leaves (a last refusal before a close).
            if (socket->state() == QAbstractSocket::ConnectedState) socket->flush();
            socket->abort();
            socket->deleteLater();
            socket = nullptr;
        }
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
        // Already connected: the socket is set up on the network thread
        // before any operation posted after this, and a failure to take the
        // descriptor fails them. Nothing to wait for, so no hop and no timer.
        onNetworkThread([shared = shared_] { shared->begin(); });
        co_return;
    }
    auto readiness = std::make_shared<OnceContinuation<Done>>();
    onNetworkThread([shared = shared_, readiness] {
        shared->readiness = readiness;
        shared->begin();
    });
    auto waitForReady = [readiness](CancellationToken token) -> QCoro::Task<> {
        auto registration =
            token.onCancel([readiness] { readiness->fail(std::make_exception_ptr(CancelledError())); });
        co_await readiness->value();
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
    // Where this send's bytes end on the stream; the backlog it may leave behind.
    const qint64 end = shared_->handedOver.fetch_add(size) + size;
    onNetworkThread([shared = shared_, data = std::move(bytes)] { shared->write(data); });
    if (end - shared_->written.load() <= writeWindow) co_return;

    auto continuation = std::make_shared<OnceContinuation<Done>>();
    const std::uint64_t id = shared_->nextID++;
    std::exception_ptr recorded;
    if (!shared_->enroll(
            id, [continuation](std::exception_ptr e) { continuation->fail(e); }, &recorded)) {
        continuation->fail(recorded);
    } else {
        onNetworkThread([shared = shared_, continuation, id, until = end - writeWindow] {
            shared->waitUntilWritten(Shared::PendingSend{id, until, continuation});
        });
    }
    auto registration =
        token.onCancel([continuation] { continuation->fail(std::make_exception_ptr(CancelledError())); });
    std::exception_ptr error;
    try {
        co_await continuation->value();
    } catch (...) {
        error = std::current_exception();
    }
    registration.reset();
    shared_->withdraw(id);
    if (error) std::rethrow_exception(error);
}

QCoro::Task<Bytes> RawConnection::receive(std::size_t count, CancellationToken token) {
    if (closed_) throw ConnectionError(ConnectionError::Code::closed);
    if (count < 1) co_return Bytes{};
    token.throwIfCancelled();
    {
        // Bytes already here are taken without a trip to the network thread;
        // one that left bytes in the socket for want of room reads on.
        bool refill = false;
        std::optional<Bytes> ready;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->failure) std::rethrow_exception(shared_->failure);
            if (shared_->inboxSize() >= count) {
                ready = shared_->takeFromInbox(count);
                refill = std::exchange(shared_->socketHoldsMore, false);
            }
        }
        if (ready) {
            if (refill) onNetworkThread([shared = shared_] { shared->completeRead(); });
            co_return std::move(*ready);
        }
    }
    auto continuation = std::make_shared<OnceContinuation<Bytes>>();
    const std::uint64_t id = shared_->nextID++;
    std::exception_ptr recorded;
    if (!shared_->enroll(
            id, [continuation](std::exception_ptr e) { continuation->fail(e); }, &recorded)) {
        continuation->fail(recorded);
    } else {
        onNetworkThread([shared = shared_, continuation, id, count] {
            if (!shared->socket) {
                continuation->fail(closedError());
                return;
            }
            shared->read = Shared::PendingRead{id, count, continuation};
            shared->completeRead();
        });
    }
    // A cancel is decided on the network thread, so it never races a read
    // that already took the bytes: bytes that arrived stay for the next read.
    auto registration = token.onCancel([shared = shared_, continuation, id] {
        onNetworkThread([shared, continuation, id] {
            if (shared->read && shared->read->id == id) shared->read.reset();
            continuation->fail(std::make_exception_ptr(CancelledError()));
        });
    });
    std::exception_ptr error;
    Bytes result;
    try {
        result = co_await continuation->value();
    } catch (...) {
        error = std::current_exception();
    }
    registration.reset();
    shared_->withdraw(id);
    if (error) std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<> RawConnection::cancel() {
    if (closed_.exchange(true)) co_return;
    onNetworkThread([shared = shared_] { shared->shutDown(); });
    shared_->failAll(closedError());
}

}  // namespace pax
