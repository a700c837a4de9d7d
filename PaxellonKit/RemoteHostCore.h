#pragma once

// The host's side of remote access: the TCP listener (advertised over DNS-SD),
// admission of connections and relay streams within limits, the handshakes,
// pairing with the owner's approval, the open sessions with their request
// loops, and paced host events. Every decision that depends on the library or
// the owner's settings goes to the RemoteHostDelegate.
//
// A serial object: all state lives on the core's SerialExecutor and is
// touched only by its steps. A step gives the executor up at each wait, so
// other operations interleave there; work that began under an older
// `generation` (a stop or restart came in between) never changes the tables.
// Background tasks hold the core weakly until they run.

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/RemoteHostAdvertiser.h"
#include "PaxellonKit/RemoteHostDelegate.h"

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pax {

class ByteStream;
class SecureChannel;
template <class T>
class Completion;

struct RemoteHostConfiguration {
    int maximumSessionsPerPeer = 6;
    std::chrono::nanoseconds displaceIdleSessionsAfter = std::chrono::seconds(2);
    int maximumSessions = 24;
    int maximumPairingSockets = 4;
    // Connections that have not yet sent a valid hello have a pool of their
    // own, apart from the sessions: at most this many in all (a new one
    // displaces the oldest when it is full), per host (an IPv6 host counts
    // by its /64, a relayed stream by its channel), and per paired device
    // once its handshake has ended (a new one displaces that device's oldest
    // such connection, never a session).
    int maximumUnauthenticatedConnections = 64;
    int maximumUnauthenticatedPerHost = 8;
    int maximumUnauthenticatedPerPeer = 2;
    int failedHandshakesPerMinutePerHost = 10;
    // Past this many failures in the window, connections are still admitted
    // but have only throttledHandshakeTimeout for their handshake.
    int failedHandshakesPerMinute = 100;
    std::chrono::nanoseconds throttledHandshakeTimeout = std::chrono::seconds(3);
    // First messages of session handshakes remembered, so that a copy of one
    // is refused.
    int rememberedHandshakeKeys = 16384;
    std::chrono::nanoseconds failureWindow = std::chrono::seconds(60);  // whole seconds count
    std::chrono::nanoseconds pairingApprovalTimeout = std::chrono::seconds(60);
    std::chrono::nanoseconds handshakeTimeout = std::chrono::seconds(20);
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(300);
    std::chrono::nanoseconds sendTimeout = std::chrono::seconds(60);
    std::chrono::nanoseconds eventInterval = std::chrono::seconds(3);
    std::chrono::nanoseconds relayEventInterval = std::chrono::seconds(45);
};

struct ListenerState {
    enum class Case { ready, failed, stopped, starting };
    Case which = Case::stopped;
    std::uint16_t port = 0;  // of `ready`
    std::string text;        // of `failed`

    static ListenerState ready(std::uint16_t port) { return {Case::ready, port, {}}; }
    static ListenerState failed(std::string text) { return {Case::failed, 0, std::move(text)}; }
    static ListenerState stopped() { return {}; }
    static ListenerState starting() { return {Case::starting, 0, {}}; }
    bool operator==(const ListenerState& other) const {
        return which == other.which && (which != Case::ready || port == other.port) &&
               (which != Case::failed || text == other.text);
    }
};

class RemoteHostCore : public std::enable_shared_from_this<RemoteHostCore> {
public:
    using Clock = ContinuousClock;
    // Where the core reads the time; tests move it by hand.
    struct Clocks {
        std::function<RemoteDate()> date;        // the wall clock; read on the network thread too
        std::function<Clock::time_point()> now;  // the continuous clock
    };
    // The time the listener has to become ready.
    static constexpr std::chrono::seconds listenerReadyTimeout{10};
    // The time a connection's byte stream has to start.
    static constexpr std::chrono::seconds streamStartTimeout{10};

    // `advertiser` null: Avahi's.
    static std::shared_ptr<RemoteHostCore> create(std::shared_ptr<RemoteHostDelegate> delegate,
                                                  RemoteIdentity identity,
                                                  RemoteHostConfiguration configuration = {},
                                                  std::shared_ptr<RemoteHostAdvertiser> advertiser = {},
                                                  Clocks clocks = {});
    ~RemoteHostCore();
    RemoteHostCore(const RemoteHostCore&) = delete;
    RemoteHostCore& operator=(const RemoteHostCore&) = delete;

    RemotePublicIdentity publicIdentity() const { return identity_.publicIdentity(); }
    const RemoteHostConfiguration& configuration() const { return configuration_; }

    // --- Read-only views
    QCoro::Task<ListenerState> state();
    // Oldest first.
    QCoro::Task<std::vector<RemoteSessionInfo>> sessionInfos();
    QCoro::Task<std::optional<PairingInvite>> activeInvite();
    QCoro::Task<std::map<std::string, std::int64_t>> pingsAnswered();

    // --- Lifecycle
    // The port the listener accepts on; on a ready core, its current port.
    QCoro::Task<std::uint16_t> start(std::uint16_t port, std::optional<std::string> serviceName,
                                     bool advertise, bool loopbackOnly);
    QCoro::Task<> stop();
    // A denial as `farewell` reaches each session as an error frame (id 0,
    // its status and reason) before its stream closes, waited for at most
    // farewellTimeout; without one the streams just close.
    QCoro::Task<> closeAll(HostAuthorizationDecision farewell = HostAuthorizationDecision::allowed());
    QCoro::Task<> endSessions(std::string peerID,
                              HostAuthorizationDecision farewell = HostAuthorizationDecision::allowed());
    static constexpr std::chrono::seconds farewellTimeout{2};

    // --- Invites
    QCoro::Task<std::optional<PairingInvite>> makeInvite(std::string hostName,
                                                         std::vector<std::string> endpoints,
                                                         std::optional<RelayRoute> relay, RemoteDate now);
    QCoro::Task<std::optional<PairingInvite>> makeInternetInvite(std::string hostName, RelayRoute relay,
                                                                 RemoteDate now);
    QCoro::Task<> withdrawInvite();

    // --- Connections
    // A stream the relay link received; false leaves it with the caller.
    QCoro::Task<bool> acceptRelayStream(std::shared_ptr<ByteStream> stream, std::string host);

    // --- Events
    QCoro::Task<> announce(HostEventDTO event);
    QCoro::Task<> setEditAccess(bool allowed, std::string peerID);
    QCoro::Task<> setSearchSortAllowed(bool allowed);

    struct Listener;

private:
    struct Session {
        RemoteSessionInfo info;
        std::shared_ptr<SecureChannel> channel;
        bool wantsEvents = false;
        std::set<std::string> features;
    };
    struct EventState {
        std::optional<HostEventDTO> pending;
        std::optional<Clock::time_point> lastSent;
        bool replying = false;
        bool flushScheduled = false;
        bool urgent = false;
        std::chrono::nanoseconds interval{};
    };

    RemoteHostCore(std::shared_ptr<RemoteHostDelegate> delegate, RemoteIdentity identity,
                   RemoteHostConfiguration configuration, std::shared_ptr<RemoteHostAdvertiser> advertiser,
                   Clocks clocks);

    // Back on the core's executor after a wait that may end elsewhere.
    ResumeOn onCore() const { return executor_.schedule(); }
    RemoteDate date() const { return clocks_.date(); }
    Clock::time_point now() const { return clocks_.now(); }
    std::vector<RemoteSessionInfo> sessionInfosNow() const;
    QCoro::Task<> reportSessions();
    void cancelListener(const std::shared_ptr<Listener>& listener);

    // Lifecycle (RemoteHostCore.cpp).
    QCoro::Task<std::uint16_t> startOnCore(std::uint16_t port, std::optional<std::string> serviceName,
                                           bool advertise, bool loopbackOnly);
    QCoro::Task<> stopOnCore();
    QCoro::Task<> closeAllOnCore(HostAuthorizationDecision farewell = HostAuthorizationDecision::allowed());
    QCoro::Task<> endSessionsOnCore(std::string peerID, HostAuthorizationDecision farewell);
    void listenerFailed(std::string generation, std::string text);

    // Admission (RemoteHostCoreAdmission.cpp).
    // On the network thread, as the listener hands the connection out: a
    // host over its failure limit is turned away there, costing the core
    // nothing; any other goes on to admit() on the core.
    void acceptConnection(qintptr descriptor, std::string generation);
    // Any thread: whether `bucket` is over its failure limit now.
    bool overFailureLimit(const std::string& bucket) const;
    RemoteDate failureCutoff() const;
    // Mirrors `bucket`'s failures (null: none left) into overLimit_.
    void publishFailures(const std::string& bucket, const std::deque<RemoteDate>* dates);
    // `bucket`'s failures in the window and its connections waiting for their hello.
    std::pair<std::size_t, std::size_t> hostCounts(const std::string& bucket);
    bool admit(std::shared_ptr<ByteStream> stream, const std::string& host, const std::string& bucket,
               bool viaRelay, const std::string& generation);
    void recordFailure(const std::string& bucket);
    // Drops failures older than the window; `bucket`'s exactly, the others as they leave it.
    void pruneFailures(const std::string& bucket);
    // Ends a connection that has not become a session: its task is cancelled
    // and its stream closed; its own clean-up follows.
    void dropConnection(const std::string& id);
    // Whether `key` (the ephemeral key of a session handshake's first
    // message) is new; a new one is remembered.
    bool rememberHandshakeKey(const Bytes& key);
    // Any thread: whether the key of the session handshake that `first`
    // (the first message, its mode byte on) opens was seen before.
    bool repeatsAHandshake(const std::uint8_t* first, std::size_t size) const;
    // Network thread: whether the connection's whole first message is
    // already there and replays an earlier handshake; if so what came is
    // read off, as a connection that read it before its close would have.
    bool replayedAtOnce(qintptr descriptor) const;
    // A connection whose whole first message the network thread found to be
    // a replay and closed: counted on the core as a failed handshake of an
    // admitted connection would be.
    void refusedReplay(const std::string& host, const std::string& bucket, const std::string& generation);

    // Handshake and registration (RemoteHostCoreSessions.cpp).
    QCoro::Task<> connectionTask(std::string id, std::shared_ptr<ByteStream> stream, std::string host,
                                 std::string bucket, bool viaRelay, std::chrono::nanoseconds handshakeTimeout,
                                 std::string generation, CancellationToken token);
    QCoro::Task<> serveConnection(std::string id, std::shared_ptr<ByteStream> stream, std::string host,
                                  std::string bucket, bool viaRelay,
                                  std::chrono::nanoseconds handshakeTimeout, std::string generation,
                                  CancellationToken token);
    // Reads and checks the hello, then holds the device to its caps; the
    // connection is authenticated once this returns.
    QCoro::Task<ClientHello> receiveHello(std::string id, const TrustedPeer& peer,
                                          std::shared_ptr<SecureChannel> channel,
                                          std::chrono::nanoseconds handshakeTimeout, CancellationToken token);
    QCoro::Task<> runSession(std::string id, TrustedPeer peer, ClientHello hello,
                             std::shared_ptr<SecureChannel> channel, std::string endpoint, bool viaRelay,
                             std::string generation, CancellationToken token);
    // The device as trust holds it now; RemoteError(denied, 403) once it is gone.
    QCoro::Task<TrustedPeer> currentPeer(const TrustedPeer& peer);
    QCoro::Task<bool> displaceIdleSession(std::string peerID);
    QCoro::Task<> finishConnection(std::string id);

    // Pairing (RemoteHostCorePairing.cpp).
    QCoro::Task<TrustedPeer> pairDevice(std::string id, std::shared_ptr<ByteStream> stream,
                                        std::shared_ptr<SecureChannel> channel, Bytes firstMessage,
                                        bool viaRelay, std::string generation, CancellationToken token);

    // Request loop (RemoteHostCoreRequests.cpp).
    struct Inbound;
    QCoro::Task<> requestLoop(std::string id, TrustedPeer peer, std::shared_ptr<SecureChannel> channel,
                              std::string generation, CancellationToken token);
    // Reads the session while the delegate answers `requestID`, until `stop`:
    // a cancel frame for it, or the session closing, cancels `request`; any
    // other frame is left for the next pass.
    QCoro::Task<> watchWhileHandling(std::string id, std::uint32_t requestID,
                                     std::shared_ptr<Inbound> inbound,
                                     std::shared_ptr<CancellationSource> request, CancellationToken stop);
    QCoro::Task<> requireAuthorized(TrustedPeer peer);

    // Events (RemoteHostCoreEvents.cpp).
    void flushEvents(const std::string& id);
    void finishReply(const std::string& id);
    void flushDue(const std::string& id);

    SerialExecutor executor_;
    const std::shared_ptr<RemoteHostDelegate> delegate_;
    const RemoteIdentity identity_;
    const RemoteHostConfiguration configuration_;
    const std::shared_ptr<RemoteHostAdvertiser> advertiser_;
    const Clocks clocks_;

    std::shared_ptr<Listener> listener_;
    std::string generation_;
    ListenerState state_;
    std::optional<PairingInvite> invite_;
    std::optional<std::string> inviteOwner_;
    bool inviteConsumed_ = false;
    std::map<std::string, std::deque<RemoteDate>> failuresByHost_;
    // The hosts over their failure limit, each with the date of its limit-th
    // newest failure (over it while that date is in the window): written on
    // the core, read on the network thread.
    mutable std::mutex overLimitMutex_;
    std::map<std::string, RemoteDate> overLimit_;
    // Every failure in the window with its host, oldest first: pruning visits
    // only the hosts whose failures leave the window, never all of them.
    std::deque<std::pair<RemoteDate, std::string>> failures_;
    std::set<std::string> pairingSockets_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, CancellationSource> connectionTasks_;
    // A connection that has not sent a valid hello yet.
    struct Unauthenticated {
        std::string bucket;
        std::uint64_t order = 0;            // admission order
        std::optional<std::string> peerID;  // once its handshake has ended
    };
    std::map<std::string, Unauthenticated> unauthenticated_;
    std::uint64_t admissions_ = 0;
    // The device of each connection whose handshake has ended, session or not.
    std::map<std::string, std::string> connectionPeers_;
    // Written on the core, read on the network thread too.
    mutable std::mutex handshakeKeysMutex_;
    std::set<Bytes> handshakeKeys_;
    std::deque<Bytes> handshakeKeyOrder_;
    std::map<std::string, std::shared_ptr<SecureChannel>> channels_;
    std::shared_ptr<Completion<std::uint16_t>> pendingReady_;
    std::map<std::string, EventState> eventStates_;
    std::map<std::string, bool> editAccess_;
    std::optional<bool> searchSortAllowed_;
    std::optional<HostEventDTO> latestCounters_;
    std::map<std::string, Clock::time_point> lastActivity_;
    std::map<std::string, std::int64_t> pingsAnswered_;
};

}  // namespace pax
