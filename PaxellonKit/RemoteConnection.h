#pragma once

// The client's side of one established session with a host. Requests run
// strictly one at a time: a request sends its frame, then reads the channel
// until its own reply is complete. A gate decides who goes next: reads are
// ordered by priority among themselves but never pass a write, and a newer
// read with the same key makes an older queued one obsolete. While no request
// runs, a watcher reads the channel for host events and keeps the first frame
// that is not one for the next request. A reply that cannot be read to its
// end leaves the channel out of step, so any failure other than an error
// reply closes the connection.
//
// State sits under one lock, never held across a wait; every queued caller is
// resumed exactly once.

#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/RelayStream.h"

#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Timeout.h"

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
#include <set>
#include <string>
#include <string_view>

namespace pax {

class ByteStream;
class SecureChannel;
struct TrustedHost;
class RemoteBodySink;
template <class T>
class Completion;
struct Done;

struct RemoteRequestScheduling {
    enum class Priority { background = 0, normal = 1, viewer = 2 };

    Priority priority = Priority::normal;
    // A newer queued read with the same key replaces an older queued one.
    std::optional<std::string> latestKey;

    bool operator==(const RemoteRequestScheduling&) const = default;

    static RemoteRequestScheduling normal() { return {Priority::normal, std::nullopt}; }
    static RemoteRequestScheduling background() { return {Priority::background, std::nullopt}; }
    static RemoteRequestScheduling viewer() { return {Priority::viewer, std::nullopt}; }
};

struct RemoteResponse {
    std::int64_t status = 200;
    std::map<std::string, std::string> meta;
    Bytes body;
};

// Host events offered to one consumer; at most the newest undelivered event
// is kept.
class HostEventStream {
public:
    // The next event, or none once the stream has ended and nothing is left.
    QCoro::Task<std::optional<HostEventDTO>> next();
    void offer(HostEventDTO event);
    void finish();
    bool isFinished() const;

private:
    mutable std::mutex mutex_;
    std::optional<HostEventDTO> pending_;
    bool finished_ = false;
    std::shared_ptr<Completion<std::optional<HostEventDTO>>> waiter_;
};

class RemoteConnection : public std::enable_shared_from_this<RemoteConnection> {
public:
    using Meta = std::map<std::string, std::string>;
    // The timeout race's own error.
    using TimeoutError = pax::TimeoutError;

    // `channel` has finished its handshake and the session hello. The client
    // hello only serves the feature negotiation.
    static std::shared_ptr<RemoteConnection> create(std::shared_ptr<SecureChannel> channel,
                                                    RemotePublicIdentity host, HostHello hostHello,
                                                    std::optional<ClientHello> clientHello);
    ~RemoteConnection();
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    const RemotePublicIdentity& host() const { return host_; }
    const HostHello& hostHello() const { return hostHello_; }
    const std::set<std::string>& negotiatedFeatures() const { return negotiatedFeatures_; }
    bool receivesEvents() const { return receivesEvents_; }
    // The host's events; one consumer.
    HostEventStream& events() const { return *events_; }

    bool isClosed() const;
    std::string transportDescription() const;

    // --- Opening

    struct Paired {
        std::shared_ptr<RemoteConnection> connection;
        PairingResult result;
    };
    // A relay channel to the host, open, and how to tear its relay connection
    // down when pairing over it fails.
    using RelayPairingChannel = OwnedRelayChannel;
    // Opens a pairing channel through the relay; should end soon after
    // `token` fires.
    using RelayOpener = std::function<QCoro::Task<RelayPairingChannel>(
        RelayRoute route, Bytes hostKey, std::string pass, Bytes passSecret, CancellationToken token)>;
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
        bool operator==(const Endpoint&) const = default;
    };

    static constexpr std::chrono::seconds handshakeTimeout{20};
    static constexpr std::chrono::seconds helloTimeout{20};
    static constexpr std::chrono::seconds pairingReplyTimeout{70};

    // The session hello on a channel whose handshake is done. Closes nothing.
    static QCoro::Task<HostHello> exchangeHello(std::shared_ptr<SecureChannel> channel, ClientHello hello,
                                                std::chrono::nanoseconds timeout);
    // The pairing handshake, the owner's approval, then the hello; the byte
    // stream is closed on any failure. onAwaitingApproval runs once, when the
    // request has gone out.
    static QCoro::Task<Paired> exchangePairing(std::shared_ptr<SecureChannel> channel, PairingInvite invite,
                                               RemoteIdentity identity, ClientHello hello,
                                               std::function<void()> onAwaitingApproval = {});
    // Handshake, hello and connection over a stream to a trusted host; the
    // stream is closed on failure.
    static QCoro::Task<std::shared_ptr<RemoteConnection>> openSession(std::shared_ptr<ByteStream> stream,
                                                                      TrustedHost host,
                                                                      RemoteIdentity identity,
                                                                      ClientHello hello,
                                                                      std::chrono::nanoseconds timeout);
    // Pairs from an invite: its endpoints one after another, then, where the
    // failure allows it and the invite carries a route and a pass, the relay.
    static QCoro::Task<Paired> pair(PairingInvite invite, RemoteIdentity identity, ClientHello hello,
                                    std::chrono::nanoseconds connectTimeout,
                                    std::chrono::nanoseconds relayTimeout, RelayOpener openRelay = {},
                                    std::function<void()> onAwaitingApproval = {});
    // Pairs over a stream the caller already has.
    static QCoro::Task<Paired> pair(std::shared_ptr<ByteStream> stream, PairingInvite invite,
                                    RemoteIdentity identity, ClientHello hello,
                                    std::function<void()> onAwaitingApproval = {});
    // A session with a trusted host over the local network.
    static QCoro::Task<std::shared_ptr<RemoteConnection>> connect(TrustedHost host, RemoteIdentity identity,
                                                                  ClientHello hello,
                                                                  std::chrono::nanoseconds connectTimeout);
    // The relay dialer's "/pair" and one channel on it.
    static QCoro::Task<RelayPairingChannel> openRelayPairingChannel(RelayRoute route, Bytes hostKey,
                                                                    std::string pass, Bytes passSecret,
                                                                    CancellationToken token);

    // "[v6]:port", "host:port" or a text used whole, with `defaultPort`.
    static Endpoint splitEndpoint(std::string_view text, std::uint16_t defaultPort);
    // Whether a local failure lets pairing try the relay.
    static bool shouldTryRelay(std::exception_ptr failure);

    // --- Requests

    // One request and its whole reply. When `cancellation` fires after a
    // read's frame went out, the host is sent a cancel frame for it and the
    // call ends with CancelledError at once; the reply is still read to its
    // end, and the gate is held until it is. A write's reply is always waited
    // for and returned, since the host acted on it.
    // Fails with RemoteError (timeout when the time ran out) or CancelledError.
    QCoro::Task<RemoteResponse> request(
        std::string op, std::optional<Meta> meta, Bytes body, std::chrono::nanoseconds timeout,
        RemoteRequestScheduling scheduling = RemoteRequestScheduling::normal(),
        CancellationToken cancellation = {});
    // A request whose reply body goes piece by piece into `sink`; the returned
    // response has an empty body. Each frame has `timeout`. Cancelling it
    // closes the connection.
    QCoro::Task<RemoteResponse> streamRequest(std::string op, std::optional<Meta> meta, Bytes body,
                                              std::shared_ptr<RemoteBodySink> sink,
                                              std::chrono::nanoseconds timeout,
                                              CancellationToken cancellation = {});

    QCoro::Task<> close();
    // Closes after the request holding the gate and those queued before this
    // call are done. Never fails.
    QCoro::Task<> closeWhenIdle();
    // The first reason stays: every later call fails with it.
    QCoro::Task<> close(RemoteError reason);

    // The gate. A caller that acquired it releases it exactly once.
    QCoro::Task<> acquire(bool read, RemoteRequestScheduling scheduling, CancellationToken cancellation = {});
    void release();

    // Reads until a frame that is not an event, delivering "host.events"
    // frames to `sink` on the way.
    static QCoro::Task<Frame> readFrameDeliveringEvents(std::shared_ptr<SecureChannel> channel,
                                                        std::shared_ptr<HostEventStream> sink);

private:
    struct Pending {
        std::uint64_t id = 0;
        RemoteRequestScheduling scheduling;
        bool read = false;
        std::shared_ptr<Completion<Done>> continuation;
    };
    using WatcherResult = std::shared_ptr<Completion<Frame>>;

    RemoteConnection(std::shared_ptr<SecureChannel> channel, RemotePublicIdentity host, HostHello hostHello,
                     std::optional<ClientHello> clientHello);

    void cancelWaiter(std::uint64_t id);
    // Starts a watcher if one should run; under mutex_.
    WatcherResult watcherToStartLocked();
    void startWatcher(const WatcherResult& result);
    // Closes the byte stream from any thread (a cancellation handler).
    void abortStream();
    // The first frame of the reply to the request just sent: the one the
    // watcher taken over holds, or the next one read that is not an event.
    QCoro::Task<Frame> firstReplyFrame(WatcherResult watcher);
    struct CancelNotice;
    QCoro::Task<RemoteResponse> exchange(Frame request, WatcherResult watcher,
                                         std::shared_ptr<CancelNotice> notice, CancellationToken token);
    // One request's exchange under its time limit, then the gate given back;
    // its outcome goes to `outcome`.
    static QCoro::Task<> runExchange(std::shared_ptr<RemoteConnection> self, Frame request,
                                     WatcherResult watcher, std::chrono::nanoseconds timeout,
                                     std::shared_ptr<CancelNotice> notice,
                                     std::shared_ptr<Completion<RemoteResponse>> outcome);
    // A plain reply's frames after its head, appended to `body` as they come,
    // in the context it runs them in.
    QCoro::Task<> receivePieces(std::uint32_t id, std::int64_t limit, Bytes& body);
    // A streamed reply's frames after its head, into `sink`, in the context it runs them in.
    QCoro::Task<> receiveChunks(std::uint32_t id, std::int64_t length, std::int64_t received,
                                std::shared_ptr<RemoteBodySink> sink, std::chrono::nanoseconds timeout,
                                CancellationToken token);
    QCoro::Task<RemoteResponse> streamExchange(Frame request, WatcherResult watcher,
                                               std::shared_ptr<RemoteBodySink> sink,
                                               std::chrono::nanoseconds timeout, CancellationToken token);
    // Maps a failed exchange to what the caller gets, closing as needed.
    QCoro::Task<> failRequest(std::exception_ptr error, bool timedOut);
    // Prepares a request past the gate: its id and the watcher it takes over.
    std::pair<std::uint32_t, WatcherResult> beginExchange();

    SerialExecutor executor_;
    const std::shared_ptr<SecureChannel> channel_;
    const RemotePublicIdentity host_;
    const HostHello hostHello_;
    std::set<std::string> negotiatedFeatures_;
    bool receivesEvents_ = false;
    std::shared_ptr<HostEventStream> events_;

    mutable std::mutex mutex_;
    std::uint32_t nextID_ = 1;
    bool closed_ = false;
    RemoteError closeReason_{RemoteError::Case::disconnected};
    bool inFlight_ = false;
    std::deque<Pending> waiters_;
    std::uint64_t nextWaiterID_ = 1;
    WatcherResult watcher_;
};

}  // namespace pax
