#pragma once

// One WebSocket to the relay service turned into byte channels. A host's
// socket carries a channel for every client the relay brings; a client's
// carries exactly one, with the all-zero id. Text messages carry the relay's
// ready message, the host's keepalive and its control requests.
//
// State sits under one lock, never held across a wait. Background work (the
// receive loop, the ready, keepalive and reply timers) holds the multiplexer
// weakly; every waiter (start(), nextChannel(), control replies) ends exactly
// once. Timers run on the continuous clock.

#include "PaxellonKit/Core/RelayFrame.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RelayWebSocket.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

template <class T>
class Completion;
struct Done;

// The ping and pong texts a relay names for a host's keepalive.
struct RelayKeepalive {
    std::string ping;
    std::string pong;
    bool operator==(const RelayKeepalive&) const = default;

    // From the ready message's "keepalive" JSON text: none unless it is an
    // object whose "ping" and "pong" are different texts of 1 to 64 bytes,
    // neither beginning with "{" or "[".
    static std::optional<RelayKeepalive> fromJSON(std::string_view json);
};

// The relay's answer to a control request.
struct RelayControlReply {
    enum class Event { ack, nack };
    Event event = Event::ack;
    std::string op;
    std::optional<std::string> reason;
    std::optional<std::int64_t> exp;
    std::optional<std::int64_t> seq;
    std::optional<std::int64_t> closed;

    bool isAck() const { return event == Event::ack; }
    bool operator==(const RelayControlReply&) const = default;

    // None when "event" is not "ack" or "nack" or "op" is not a non-empty text.
    static std::optional<RelayControlReply> fromJSON(std::string_view json);
};

class RelayMux final : public RelayChannelSink, public std::enable_shared_from_this<RelayMux> {
public:
    enum class Role { host, client };
    static std::string_view roleText(Role role);
    static std::optional<Role> roleFromText(std::string_view text);

    using Sleep = std::function<QCoro::Task<>(std::chrono::nanoseconds, CancellationToken)>;
    using ControlFields = std::vector<std::pair<std::string, std::optional<std::string>>>;

    static constexpr const char* controlHeader = "X-Relay-Control";
    static constexpr int supportedControlVersion = 2;
    static constexpr std::size_t maximumControlBytes = 8'192;
    static constexpr std::size_t maximumReadyBytes = 512;
    static constexpr std::chrono::seconds defaultReadyTimeout{15};
    static constexpr std::int64_t defaultCreditWindow = RelayCreditLedger::defaultWindow;
    static constexpr std::chrono::seconds defaultKeepaliveInterval{50};
    static constexpr std::chrono::seconds defaultKeepaliveTimeout{20};
    static constexpr std::chrono::seconds channelStallTimeout{30};

    struct Options {
        std::chrono::nanoseconds readyTimeout = defaultReadyTimeout;
        std::int64_t creditWindow = defaultCreditWindow;
        std::chrono::nanoseconds keepaliveInterval = defaultKeepaliveInterval;
        std::chrono::nanoseconds keepaliveTimeout = defaultKeepaliveTimeout;
        std::chrono::nanoseconds stallTimeout = channelStallTimeout;
        Sleep sleep;  // the continuous clock when empty
        // Host: channels open at once, and opens not yet claimed; an open
        // past either is answered with a close.
        std::size_t maximumChannels = 128;
        std::size_t maximumUnclaimedOpens = 16;
        // Host: what a channel nobody claimed yet may hold (a handshake's
        // first message fits many times).
        std::size_t unclaimedBytes = 16'384;
    };

    // Nothing is sent or started. A credit window below
    // RelayCreditLedger::smallestWindow is refused (RelayError.protocolViolation).
    static std::shared_ptr<RelayMux> make(std::shared_ptr<RelayWebSocket> socket, Role role,
                                          std::string origin, Options options);
    static std::shared_ptr<RelayMux> make(std::shared_ptr<RelayWebSocket> socket, Role role,
                                          std::string origin);
    RelayMux(std::shared_ptr<RelayWebSocket> socket, Role role, std::string origin, Options options);
    ~RelayMux() override;

    // Returns once the relay's ready message is accepted. RelayError:
    // protocolViolation when called twice or after a shutdown; else the
    // shutdown's failure (timeout when no ready message came in time).
    // Cancelling `token` shuts the multiplexer down with CancelledError.
    QCoro::Task<> start(CancellationToken token = {});

    // Host: the oldest inbound channel nobody took yet; null once stopped.
    QCoro::Task<std::shared_ptr<RelayStream>> nextChannel();
    // Client: opens the single channel (RelayError.protocolViolation unless
    // ready, not stopped and no channel yet).
    QCoro::Task<std::shared_ptr<RelayStream>> openChannel();

    // Host: a control request and the relay's reply (ack or nack alike).
    QCoro::Task<RelayControlReply> control(std::string op, ControlFields fields,
                                           std::chrono::nanoseconds timeout);

    // Stops everything once; a null error means RelayError.closed. Later calls do nothing.
    void shutdown(std::exception_ptr error = nullptr);

    // RelayChannelSink: one frame as one binary message.
    QCoro::Task<> send(RelayFrame frame) override;
    void channelCancelled(const Bytes& id) override;
    void channelFailed(const Bytes& id) override;

    Role role() const noexcept { return role_; }
    const std::string& origin() const noexcept { return origin_; }
    std::optional<int> admissionVersion() const;
    bool supportsPairingApproval() const;
    std::optional<int> controlVersion() const;
    std::optional<RelayKeepalive> keepalive() const;
    std::int64_t pongCount() const;
    bool isStopped() const;
    bool isReady() const;
    std::exception_ptr failure() const;
    const std::shared_ptr<RelayWebSocket>& socket() const noexcept { return socket_; }

private:
    using ControlWaiter = std::shared_ptr<Completion<RelayControlReply>>;

    static QCoro::Task<> receiveLoop(std::weak_ptr<RelayMux> weak, std::shared_ptr<RelayWebSocket> socket);
    static QCoro::Task<> readyTimer(std::weak_ptr<RelayMux> weak, std::chrono::nanoseconds timeout,
                                    CancellationToken token);
    static QCoro::Task<> keepaliveLoop(std::weak_ptr<RelayMux> weak, Sleep sleep,
                                       std::chrono::nanoseconds interval, std::chrono::nanoseconds timeout,
                                       CancellationToken token);
    static QCoro::Task<> sendPing(std::weak_ptr<RelayMux> weak, std::shared_ptr<RelayWebSocket> socket,
                                  std::string ping);
    static QCoro::Task<> refuseChannel(std::weak_ptr<RelayMux> weak, Bytes id);
    static QCoro::Task<> replyTimer(std::weak_ptr<RelayMux> weak, std::uint32_t id,
                                    std::chrono::nanoseconds timeout, CancellationToken token);

    void handle(RelayWebSocketMessage message);
    void handleReady(std::string_view text);
    void handleFrame(const RelayWebSocketMessage& message);
    void handleText(const std::string& text);
    void handleControlReply(const std::string& text);
    void notePong();
    void pingFailed(std::exception_ptr error);
    void receiveFailed(std::exception_ptr error);
    void deliverIncoming(std::shared_ptr<RelayStream> stream);
    std::shared_ptr<RelayStream> makeStream(const Bytes& id);
    ControlWaiter takeControlWaiter(std::uint32_t id);

    const std::shared_ptr<RelayWebSocket> socket_;
    const Role role_;
    const std::string origin_;
    const Options options_;

    mutable std::mutex mutex_;
    std::map<Bytes, std::shared_ptr<RelayStream>> channels_;
    bool ready_ = false;
    bool started_ = false;
    std::optional<int> admissionVersion_;
    bool supportsPairingApproval_ = false;
    std::optional<int> controlVersion_;
    std::optional<RelayKeepalive> keepalive_;
    CancellationSource heartbeat_;
    std::int64_t received_ = 0;
    std::int64_t pongs_ = 0;
    std::map<std::uint32_t, ControlWaiter> pendingControl_;
    std::uint32_t nextControlID_ = 1;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::shared_ptr<Completion<Done>> readyWaiter_;
    std::deque<std::shared_ptr<RelayStream>> pendingOpens_;
    std::deque<std::shared_ptr<Completion<std::shared_ptr<RelayStream>>>> openWaiters_;

    friend class RelayMuxTestAccess;
};

// The diagnostic form of a channel id: its first three bytes in hexadecimal.
std::string relayChannelTag(const Bytes& id);
// An elapsed time as diagnostics write it: "1.250 seconds".
std::string relayDurationText(std::chrono::nanoseconds duration);

}  // namespace pax
