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

// The state both sides reach: the registry of waiting operations (any thread,
// under `mutex`) and the socket with its pending work (network thread only).
struct RawConnection::Shared : std::enable_shared_from_this<Shared> {
    std::mutex mutex;
    std::exception_ptr failure;
    std::map<std::uint64_t, std::function<void(std::exception_ptr)>> waiters;
    std::atomic<std::uint64_t> nextID{1};

    std::string host;
    std::uint16_t port = 0;
    qintptr accepted = -1;
    std::string description;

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
        qint64 until;
        std::shared_ptr<OnceContinuation<Done>> continuation;
    };
    std::deque<PendingSend> sends;
    qint64 queued = 0;
    qint64 written = 0;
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
        if (readiness) readiness->resume(Done{});
    }

    // Bytes of the pending read taken off the socket so far; never more than
    // it asked for. Taking them lets the socket refill its bounded buffer.
    Bytes staged;

    void completeRead() {
        if (!read || !socket) return;
        if (staged.size() < read->count) {
            const qint64 wanted = static_cast<qint64>(read->count - staged.size());
            const qint64 available = std::min(socket->bytesAvailable(), wanted);
            if (available > 0) {
                const QByteArray data = socket->read(available);
                staged.insert(staged.end(), data.begin(), data.end());
            }
        }
        if (staged.size() >= read->count) {
            auto continuation = std::move(read->continuation);
            const auto end = staged.begin() + static_cast<std::ptrdiff_t>(read->count);
            Bytes result(staged.begin(), end);
            staged.erase(staged.begin(), end);
            read.reset();
            continuation->resume(std::move(result));
            return;
        }
        if (networkError || endOfStream) {
            auto continuation = std::move(read->continuation);
            read.reset();
            staged.clear();
            continuation->fail(networkError ? std::make_exception_ptr(ConnectionError::failed(*networkError))
                                            : closedError());
        }
    }

    void onWritten(qint64 count) {
        written += count;
        while (!sends.empty() && sends.front().until <= written) {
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
            failSends(closedError());
            if (readiness) readiness->fail(closedError());
            return;
        }
        const std::string text = socket ? socket->errorString().toStdString() : "network error";
        networkError = text;
        const auto failed = std::make_exception_ptr(ConnectionError::failed(text));
        if (readiness) readiness->fail(failed);
        completeRead();
        failSends(failed);
        failAll(failed);
    }

    void shutDown() {
        if (readiness) readiness->fail(closedError());
        if (read) {
            auto continuation = std::move(read->continuation);
            read.reset();
            continuation->fail(closedError());
        }
        failSends(closedError());
        // An accepted connection that never started still owns its descriptor.
        if (accepted >= 0) ::close(static_cast<int>(std::exchange(accepted, -1)));
        if (socket) {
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
    auto continuation = std::make_shared<OnceContinuation<Done>>();
    const std::uint64_t id = shared_->nextID++;
    std::exception_ptr recorded;
    if (!shared_->enroll(
            id, [continuation](std::exception_ptr e) { continuation->fail(e); }, &recorded)) {
        continuation->fail(recorded);
    } else {
        onNetworkThread([shared = shared_, continuation, id, data = std::move(bytes)] {
            if (!shared->socket || shared->endOfStream) {
                continuation->fail(closedError());
                return;
            }
            if (shared->networkError) {
                continuation->fail(std::make_exception_ptr(ConnectionError::failed(*shared->networkError)));
                return;
            }
            const qint64 wrote = shared->socket->write(reinterpret_cast<const char*>(data.data()),
                                                       static_cast<qint64>(data.size()));
            if (wrote != static_cast<qint64>(data.size())) {
                continuation->fail(std::make_exception_ptr(
                    ConnectionError::failed(shared->socket->errorString().toStdString())));
                return;
            }
            shared->queued += wrote;
            shared->sends.push_back({id, shared->queued, continuation});
            if (data.empty()) shared->onWritten(0);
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
    // that already took the bytes off the socket.
    auto registration = token.onCancel([shared = shared_, continuation, id] {
        onNetworkThread([shared, continuation, id] {
            // Bytes already staged stay for the next read: the stream loses nothing.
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
