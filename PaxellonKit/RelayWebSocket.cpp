/*
 * Runs the client end of a WebSocket to a relay on one network thread, over TLS or plain TCP, and
 * offers it as coroutines. Public calls that act on the connection post work to that thread, where
 * Shared owns the socket, the queues and the timers; callers that send or receive wait on a
 * completion that Shared fulfils or fails. resume() starts the connection, the HTTP upgrade
 * follows, and frames queued before it go out once the relay's answer is accepted. The first
 * failure ends what waits, while messages already whole can still be received.
 */
#include "PaxellonKit/RelayWebSocket.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayError.h"
#include "Platform/Completion.h"

#include "Platform/ThreadPools.h"

#include <QMetaObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <mutex>

namespace pax {

namespace {

// The call is queued even when the caller is already on the network thread, so work never runs
// inside the caller, and posts from one thread run in the order they were made.
void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkContext(), std::move(work), Qt::QueuedConnection);
}

std::string lowercased(std::string text) {
    // Bytes pass as unsigned char because tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::exception_ptr relayFailure(RelayError::Case which) {
    return std::make_exception_ptr(RelayError(which));
}

// Gives a fresh mask for a client frame, first random byte highest: bytes 1, 2, 3, 4 give
// 0x01020304.
std::uint32_t randomMask() {
    const Bytes bytes = crypto::randomBytes(4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

// Status 403 with no close and no reason gives "upgrade=403 close=0"; before an answer is read the
// text starts with "upgrade=none".
std::string relaySocketSummary(std::optional<int> upgradeStatus, int closeCode, const Bytes& closeReason) {
    std::string text = "upgrade=" + (upgradeStatus ? std::to_string(*upgradeStatus) : std::string("none")) +
                       " close=" + std::to_string(closeCode);
    const auto size = static_cast<qsizetype>(std::min<std::size_t>(closeReason.size(), 64));
    QString reason = QString::fromUtf8(reinterpret_cast<const char*>(closeReason.data()), size);
    // The relay's words go into diagnostics lines: no control character of
    // theirs may start a line of its own or move the cursor.
    reason.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (!reason.isEmpty()) text += " " + reason.toStdString();
    return text;
}

// The state both sides reach: summary fields (any thread, under `mutex`) and
// the socket with its queues (network thread only).
struct SocketRelayWebSocket::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(RelayUpgradeRequest r) : request(std::move(r)) {}

    RelayUpgradeRequest request;

    mutable std::mutex mutex;
    // Empty until the head of the relay's answer has been read, then kept whether that answer
    // accepts or refuses the upgrade.
    std::optional<int> status;
    int closeCode = 0;
    Bytes closeReason;

    // Network thread only.
    QSslSocket* socket = nullptr;
    QTimer* upgradeTimer = nullptr;
    QTimer* drainTimer = nullptr;  // runs while sends wait for the socket to drain
    std::string key;
    bool started = false;
    bool upgraded = false;
    Bytes answer;
    websocket::MessageReader reader{maximumMessage};
    std::deque<RelayWebSocketMessage> messages;
    // Sum of the payload sizes in messages. It must change together with that queue, since pump()
    // stops reading by it; a message handed straight to a waiting receiver is not counted.
    qint64 messageBytes = 0;
    // The one waiting receive. It is set only while messages is empty, so an arriving message can
    // go straight to it without overtaking another.
    std::shared_ptr<Completion<RelayWebSocketMessage>> receiver;
    struct Outgoing {
        Bytes wire;
        std::shared_ptr<Completion<Done>> done;
    };
    std::deque<Outgoing> beforeUpgrade;
    // Sends whose bytes the socket has taken but whose callers still wait for the backlog to
    // shrink, oldest first.
    std::deque<std::shared_ptr<Completion<Done>>> draining;
    // Set once and never cleared; while it is null the connection has not failed or been closed.
    std::exception_ptr failure;

    // Under TLS the backlog has two parts, plain bytes not yet encrypted and encrypted bytes not
    // yet written out: 1000 of the first and 500 of the second give 1500.
    qint64 pendingOutput() const {
        if (!socket) return 0;
        return socket->bytesToWrite() + (request.secure ? socket->encryptedBytesToWrite() : 0);
    }

    void begin() {
        if (started || failure) return;
        started = true;
        socket = new QSslSocket;
        socket->setReadBufferSize(readBufferSize);
        // The handlers hold weak pointers, so the socket's connections do not keep this object
        // alive; each call locks it for as long as the handler runs.
        std::weak_ptr<Shared> weak = weak_from_this();
        auto guarded = [weak](auto member) {
            return [weak, member](auto&&... args) {
                if (auto self = weak.lock()) (self.get()->*member)(args...);
            };
        };
        QObject::connect(socket, &QSslSocket::readyRead, socket, guarded(&Shared::onReadable));
        // The byte count is ignored because onWritten() measures the whole backlog itself.
        QObject::connect(socket, &QSslSocket::bytesWritten, socket, [weak](qint64) {
            if (auto self = weak.lock()) self->onWritten();
        });
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [weak](qint64) {
            if (auto self = weak.lock()) self->onWritten();
        });
        QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                         [weak](QAbstractSocket::SocketError error) {
                             if (auto self = weak.lock()) self->onError(error);
                         });
        // One timer covers connecting, the TLS handshake and the upgrade, because only an accepted
        // answer or a failure stops it.
        upgradeTimer = new QTimer;
        upgradeTimer->setSingleShot(true);
        QObject::connect(upgradeTimer, &QTimer::timeout, upgradeTimer, [weak] {
            if (auto self = weak.lock()) self->fail(relayFailure(RelayError::Case::timeout), true);
        });
        upgradeTimer->start(
            std::max<std::chrono::milliseconds>(request.timeout, std::chrono::milliseconds(1)));

        const QString hostName = QString::fromStdString(request.hostName);
        const auto port = static_cast<quint16>(request.port);
        if (request.secure) {
            // The upgrade waits for encrypted rather than connected, so the request and its
            // headers do not leave before the handshake has finished.
            QObject::connect(socket, &QSslSocket::encrypted, socket, guarded(&Shared::sendUpgrade));
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            if (!request.extraCertificates.isEmpty()) {
                // The extra certificates join the default authorities instead of replacing them,
                // so a relay that the defaults accept still verifies.
                auto authorities = configuration.caCertificates();
                authorities.append(request.extraCertificates);
                configuration.setCaCertificates(authorities);
            }
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            socket->setSslConfiguration(configuration);
            socket->setPeerVerifyName(hostName);
            socket->connectToHostEncrypted(hostName, port);
        } else {
            QObject::connect(socket, &QSslSocket::connected, socket, guarded(&Shared::sendUpgrade));
            socket->connectToHost(hostName, port);
        }
    }

    void sendUpgrade() {
        if (failure || !socket) return;
        // The nonce is new for each connection, so the accept value checked in readAnswer() ties
        // the answer to this very request.
        const Bytes nonce = crypto::randomBytes(16);
        key = base64Encode(asStringView(nonce));
        std::string text;
        try {
            text = websocket::upgradeRequest(request.host, request.path, key, request.headers);
        } catch (...) {
            // An exception must not leave a handler that Qt's signal delivery calls, so it becomes
            // the connection's failure.
            fail(std::current_exception(), true);
            return;
        }
        socket->write(text.data(), static_cast<qint64>(text.size()));
    }

    // One call may do both steps: once readAnswer() sets upgraded, pump() must run at once,
    // because bytes already in the socket may bring no further readyRead.
    void onReadable() {
        if (failure || !socket) return;
        try {
            if (!upgraded) readAnswer();
            if (upgraded) pump();
        } catch (...) {
            fail(std::current_exception(), true);
        }
    }

    void readAnswer() {
        // Keeps answer to at most 16388 bytes: with 1000 collected, this reads up to 15388 more.
        // What lies beyond stays in the socket for pump().
        const QByteArray chunk = socket->read(16 * 1024 + 4 - static_cast<qint64>(answer.size()));
        answer.insert(answer.end(), chunk.begin(), chunk.end());
        const auto head = websocket::readUpgradeAnswer(answer);
        if (!head) return;
        {
            // Stored before a refusal is thrown, so a caller woken by the failure already finds it
            // through upgradeRefusalStatus().
            std::lock_guard lock(mutex);
            status = head->status;
        }
        if (head->status != 101) throw RelayError::refused(head->status, {});
        const auto upgrade = head->header("upgrade");
        const auto connection = head->header("connection");
        const auto accept = head->header("sec-websocket-accept");
        // The connection header may be a list such as "keep-alive, Upgrade", hence the search
        // instead of a whole match. The accept value is base64, where case matters, so it is
        // compared as it stands.
        if (!upgrade || lowercased(*upgrade) != "websocket" || !connection ||
            lowercased(*connection).find("upgrade") == std::string::npos || !accept ||
            *accept != websocket::acceptFor(key))
            throw RelayError(RelayError::Case::protocolViolation);
        upgraded = true;
        upgradeTimer->stop();
        // Frames may follow right behind the answer. If 200 bytes arrived and the head takes 180,
        // the last 20 belong to the frame reader and are copied out before answer is cleared.
        const Bytes rest(answer.begin() + static_cast<std::ptrdiff_t>(head->length), answer.end());
        answer.clear();
        answer.shrink_to_fit();
        // Queued sends are written before the rest is read: a close frame in the rest calls
        // fail(), which would end them unsent.
        for (auto& outgoing : beforeUpgrade) write(std::move(outgoing.wire), std::move(outgoing.done));
        beforeUpgrade.clear();
        if (!rest.empty()) take(reader.feed(rest.data(), rest.size()));
    }

    // Reads while whole messages waiting to be taken stay under the bound;
    // past it the socket's bounded buffer holds the relay back.
    void pump() {
        // The conditions are checked again after each chunk, since take() may fail the connection
        // or fill the queue. The bound is tested before reading, so one chunk can carry the queue
        // past it.
        while (socket && !failure && messageBytes < readBufferSize && socket->bytesAvailable() > 0) {
            const QByteArray chunk = socket->read(std::min<qint64>(socket->bytesAvailable(), 64 * 1024));
            take(reader.feed(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                             static_cast<std::size_t>(chunk.size())));
        }
    }

    void take(std::vector<websocket::Message> incoming) {
        for (auto& message : incoming) {
            if (failure) return;
            switch (message.opcode) {
                case websocket::Opcode::ping: {
                    // A relay that pings without reading would grow our
                    // output without end: past the bound, pings go unanswered
                    // (a pong answers the latest ping anyway).
                    if (pendingOutput() > pendingOutputBound) break;
                    Bytes pong =
                        websocket::encodeFrame(websocket::Opcode::pong, message.payload, randomMask());
                    socket->write(reinterpret_cast<const char*>(pong.data()),
                                  static_cast<qint64>(pong.size()));
                    break;
                }
                case websocket::Opcode::close: {
                    // 1005 means a close frame without a code and may not be sent on the wire, so
                    // the answer below carries 1000 instead. Payload bytes 3 and 232 give 3 * 256
                    // + 232 = 1000.
                    int code = 1005;
                    Bytes reason;
                    if (message.payload.size() >= 2) {
                        code = (message.payload[0] << 8) | message.payload[1];
                        reason.assign(message.payload.begin() + 2, message.payload.end());
                    }
                    {
                        std::lock_guard lock(mutex);
                        closeCode = code;
                        closeReason = std::move(reason);
                    }
                    const Bytes answerFrame = websocket::encodeFrame(
                        websocket::Opcode::close,
                        websocket::closePayload(static_cast<std::uint16_t>(code == 1005 ? 1000 : code)),
                        randomMask());
                    socket->write(reinterpret_cast<const char*>(answerFrame.data()),
                                  static_cast<qint64>(answerFrame.size()));
                    // Fails without aborting, so the close answer just written stays in the
                    // socket; disconnectFromHost() then closes after pending output is written.
                    fail(relayFailure(RelayError::Case::closed), false);
                    if (socket) socket->disconnectFromHost();
                    return;
                }
                case websocket::Opcode::text:
                case websocket::Opcode::binary: {
                    RelayWebSocketMessage whole{message.opcode == websocket::Opcode::text
                                                    ? RelayWebSocketMessage::Kind::text
                                                    : RelayWebSocketMessage::Kind::data,
                                                std::move(message.payload)};
                    if (receiver) {
                        // The slot is emptied before the completion is fulfilled, so a new receive
                        // from the woken caller finds it free.
                        std::exchange(receiver, nullptr)->setValue(std::move(whole));
                    } else {
                        messageBytes += static_cast<qint64>(whole.payload.size());
                        messages.push_back(std::move(whole));
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }

    void receive(std::shared_ptr<Completion<RelayWebSocketMessage>> continuation) {
        if (!messages.empty()) {
            RelayWebSocketMessage next = std::move(messages.front());
            messages.pop_front();
            messageBytes -= static_cast<qint64>(next.payload.size());
            continuation->setValue(std::move(next));
            // Taking a message made room. Bytes left in the socket may raise no new readyRead, so
            // reading is taken up again here.
            if (upgraded && !failure) {
                try {
                    pump();
                } catch (...) {
                    fail(std::current_exception(), true);
                }
            }
            return;
        }
        if (failure) {
            continuation->setError(failure);
            return;
        }
        // A second receive at the same time is refused, and the first keeps waiting.
        if (receiver) {
            continuation->setError(relayFailure(RelayError::Case::protocolViolation));
            return;
        }
        receiver = std::move(continuation);
    }

    void send(Bytes wire, std::shared_ptr<Completion<Done>> done) {
        if (failure) {
            done->setError(failure);
            return;
        }
        if (!upgraded) {
            beforeUpgrade.push_back({std::move(wire), std::move(done)});
            return;
        }
        write(std::move(wire), std::move(done));
    }

    void write(Bytes wire, std::shared_ptr<Completion<Done>> done) {
        // One write per message on the one network thread: messages never interleave.
        const qint64 wrote =
            socket->write(reinterpret_cast<const char*>(wire.data()), static_cast<qint64>(wire.size()));
        if (wrote != static_cast<qint64>(wire.size())) {
            done->setError(
                std::make_exception_ptr(RelayError::unavailable(socket->errorString().toStdString())));
            return;
        }
        // A send completes at once only if the backlog is within the bound and no earlier send
        // waits; otherwise it queues, which keeps completions in order.
        if (pendingOutput() <= pendingOutputBound && draining.empty()) {
            done->setValue(Done{});
            return;
        }
        draining.push_back(std::move(done));
        // Only the first waiter starts the timer, so further sends do not lengthen the wait of a
        // stalled one.
        if (draining.size() == 1) startDrainTimer();
    }

    void startDrainTimer() {
        if (!drainTimer) {
            drainTimer = new QTimer;
            drainTimer->setSingleShot(true);
            std::weak_ptr<Shared> weak = weak_from_this();
            QObject::connect(drainTimer, &QTimer::timeout, drainTimer, [weak] {
                if (auto self = weak.lock(); self && !self->draining.empty())
                    self->fail(relayFailure(RelayError::Case::timeout), true);
            });
        }
        drainTimer->start(
            std::max<std::chrono::milliseconds>(request.sendTimeout, std::chrono::milliseconds(1)));
    }

    void onWritten() {
        // Bytes left: the wait starts afresh.
        if (!draining.empty()) startDrainTimer();
        while (!draining.empty() && pendingOutput() <= pendingOutputBound) {
            auto done = std::move(draining.front());
            draining.pop_front();
            done->setValue(Done{});
        }
        if (draining.empty() && drainTimer) drainTimer->stop();
    }

    void onError(QAbstractSocket::SocketError error) {
        // Aborting or disconnecting after a failure can raise more socket errors; they must not
        // replace the first cause.
        if (failure) return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            fail(relayFailure(RelayError::Case::closed), true);
            return;
        }
        fail(std::make_exception_ptr(RelayError::unavailable(socket->errorString().toStdString())), true);
    }

    // Records the first failure and ends every waiting operation with it;
    // messages already whole can still be taken.
    void fail(std::exception_ptr error, bool abortSocket) {
        if (failure) return;
        failure = std::move(error);
        if (upgradeTimer) upgradeTimer->stop();
        if (receiver) std::exchange(receiver, nullptr)->setError(failure);
        for (auto& outgoing : beforeUpgrade) outgoing.done->setError(failure);
        beforeUpgrade.clear();
        for (auto& done : draining) done->setError(failure);
        draining.clear();
        if (drainTimer) drainTimer->stop();
        // abort() discards unwritten output, so callers with a close frame to deliver pass false
        // and disconnect themselves.
        if (abortSocket && socket) socket->abort();
    }

    void close() {
        if (!failure) {
            {
                std::lock_guard lock(mutex);
                // Recorded only when nothing failed earlier, so a code the relay sent is not
                // overwritten.
                closeCode = websocket::goingAway;
            }
            if (socket && upgraded) {
                const Bytes frame = websocket::encodeFrame(
                    websocket::Opcode::close, websocket::closePayload(websocket::goingAway), randomMask());
                socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
            }
            fail(relayFailure(RelayError::Case::closed), false);
            if (socket) {
                if (upgraded)
                    socket->disconnectFromHost();
                else
                    socket->abort();
            }
        }
        started = true;  // a socket closed before it started never starts
    }

    // Runs on the network thread because the socket and timers live there. They have no parent, so
    // they are freed here, after fail() has ended the waiting callers.
    void release() {
        fail(relayFailure(RelayError::Case::closed), true);
        if (socket) {
            socket->disconnect();
            socket->deleteLater();
            socket = nullptr;
        }
        if (upgradeTimer) {
            upgradeTimer->deleteLater();
            upgradeTimer = nullptr;
        }
        if (drainTimer) {
            drainTimer->deleteLater();
            drainTimer = nullptr;
        }
    }
};

// Nothing connects until resume() is called; sends made before that wait in the queue.
std::shared_ptr<SocketRelayWebSocket> SocketRelayWebSocket::open(RelayUpgradeRequest request) {
    return std::make_shared<SocketRelayWebSocket>(std::move(request));
}

SocketRelayWebSocket::SocketRelayWebSocket(RelayUpgradeRequest request)
    : shared_(std::make_shared<Shared>(std::move(request))) {}

SocketRelayWebSocket::~SocketRelayWebSocket() {
    // The posted work holds its own reference, so Shared outlives this object until release() has
    // run.
    onNetworkThread([shared = shared_] { shared->release(); });
}

void SocketRelayWebSocket::resume() {
    onNetworkThread([shared = shared_] { shared->begin(); });
}

void SocketRelayWebSocket::close() {
    onNetworkThread([shared = shared_] { shared->close(); });
}

QCoro::Task<> SocketRelayWebSocket::send(RelayWebSocketMessage message) {
    const auto opcode = message.kind == RelayWebSocketMessage::Kind::text ? websocket::Opcode::text
                                                                          : websocket::Opcode::binary;
    auto done = std::make_shared<Completion<Done>>();
    // The frame is encoded on the calling thread. After the post, this coroutine uses only done,
    // so the socket object may be destroyed while a send waits; release() then ends that wait with
    // an error.
    onNetworkThread([shared = shared_, done,
                     wire = websocket::encodeFrame(opcode, message.payload, randomMask())]() mutable {
        shared->send(std::move(wire), done);
    });
    co_await done->take();
}

QCoro::Task<RelayWebSocketMessage> SocketRelayWebSocket::receive() {
    auto continuation = std::make_shared<Completion<RelayWebSocketMessage>>();
    onNetworkThread([shared = shared_, continuation] { shared->receive(continuation); });
    co_return co_await continuation->take();
}

std::string SocketRelayWebSocket::summary() const {
    std::lock_guard lock(shared_->mutex);
    return relaySocketSummary(shared_->status, shared_->closeCode, shared_->closeReason);
}

std::optional<int> SocketRelayWebSocket::upgradeRefusalStatus() const {
    std::lock_guard lock(shared_->mutex);
    // A status of 403 is returned, while 101 or 302 gives nothing.
    if (shared_->status && *shared_->status >= 400) return shared_->status;
    return std::nullopt;
}

}  // namespace pax
