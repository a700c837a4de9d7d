#pragma once

// The WebSocket a relay multiplexer talks through, and its default
// implementation: a client of our own (RFC 6455) over QSslSocket on the
// network thread, "wss" with the system's certificate checks. Qt's own
// WebSocket reports a refused upgrade's status only inside its error text;
// the dialer needs the number.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/RelayWebSocketWire.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QSslCertificate>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace pax {

// One whole WebSocket message.
struct RelayWebSocketMessage {
    enum class Kind { text, data };
    Kind kind = Kind::data;
    Bytes payload;  // UTF-8 for text

    static RelayWebSocketMessage text(std::string_view value) { return {Kind::text, toBytes(value)}; }
    static RelayWebSocketMessage data(Bytes bytes) { return {Kind::data, std::move(bytes)}; }
    std::string_view textView() const { return asStringView(payload); }
};

class RelayWebSocket {
public:
    virtual ~RelayWebSocket() = default;
    // Starts the connection; the upgrade runs from here on.
    virtual void resume() = 0;
    // Closes (1001); waiting and later receives and sends fail.
    virtual void close() = 0;
    // Sends one message whole; callable from several tasks at once.
    virtual QCoro::Task<> send(RelayWebSocketMessage message) = 0;
    // The next whole message, in arrival order; one receiver at a time.
    virtual QCoro::Task<RelayWebSocketMessage> receive() = 0;
    // One line for diagnostics: "upgrade=101 close=0 reason".
    virtual std::string summary() const = 0;
    // The upgrade answer's status when it was 400 or above.
    virtual std::optional<int> upgradeRefusalStatus() const { return std::nullopt; }
};

// What the dialer prepared for an upgrade.
struct RelayUpgradeRequest {
    bool secure = true;
    std::string hostName;  // to connect to and check the certificate against
    int port = 443;
    std::string host;  // the Host header
    std::string path;
    websocket::Headers headers;                 // in the order they are sent
    std::chrono::milliseconds timeout{15'000};  // for the connection and its upgrade
    // Sends that wait this long for the socket to drain, with no byte
    // leaving meanwhile, end the connection (RelayError.timeout): a relay
    // that stops reading never holds a sender for ever.
    std::chrono::milliseconds sendTimeout{60'000};
    // Trusted besides the system's authorities (tests trust their own).
    QList<QSslCertificate> extraCertificates;
};

class SocketRelayWebSocket final : public RelayWebSocket {
public:
    // Largest message accepted, judged from frame headers: one relay frame.
    static constexpr std::size_t maximumMessage = 65'559;
    // A send completes once no more than this is waiting in the socket.
    static constexpr qint64 pendingOutputBound = 256 * 1024;
    // Received bytes held by the socket and by whole messages not yet taken.
    static constexpr qint64 readBufferSize = 256 * 1024;

    static std::shared_ptr<SocketRelayWebSocket> open(RelayUpgradeRequest request);

    explicit SocketRelayWebSocket(RelayUpgradeRequest request);
    ~SocketRelayWebSocket() override;

    void resume() override;
    void close() override;
    QCoro::Task<> send(RelayWebSocketMessage message) override;
    QCoro::Task<RelayWebSocketMessage> receive() override;
    std::string summary() const override;
    std::optional<int> upgradeRefusalStatus() const override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The summary line: "upgrade=" status or "none", " close=" code, and a space
// and the first 64 bytes of the close reason (invalid UTF-8 replaced) when
// that is not empty.
std::string relaySocketSummary(std::optional<int> upgradeStatus, int closeCode, const Bytes& closeReason);

}  // namespace pax
