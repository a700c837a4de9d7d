#pragma once

// The ways a session reaches its host: the host's own addresses, the relay,
// and the race between them, with what the relay's refusals taught. A part of
// its HostSession (which it reads and whose relay facts it sets); its
// coroutines run in the session's task scope. Main thread only.

#include "RemoteClient/HostSession.h"
#include "RemoteClient/HostSessionSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax {

class HostRoutes {
public:
    HostRoutes(HostSession& session, HostSession::LocalDialer localDialer,
               HostSession::RelayDialerFunction relayDialer);
    HostRoutes(const HostRoutes&) = delete;
    HostRoutes& operator=(const HostRoutes&) = delete;

    TaskScope& taskScope() const { return session_.taskScope(); }

    // One connection to the host (library or not), by the route this cycle found or the race.
    ScopedTask<sessiondetail::PendingConnection> openConnection(bool isLibrary, std::string label,
                                                                CancellationToken token);
    // The endpoints in turn; `countsSilentRefusal` lets a silent close count
    // for the recognition watch.
    struct ConnectRace;
    ScopedTask<sessiondetail::PendingConnection> connectLocally(std::vector<std::string> endpoints,
                                                                ClientHello hello,
                                                                std::shared_ptr<ConnectRace> race,
                                                                bool countsSilentRefusal,
                                                                CancellationToken token);

    // A new cycle starts without a route found.
    void startCycle();
    // Before each attempt.
    void startAttempt() { attemptSawSilentRefusal_ = false; }
    bool attemptSawSilentRefusal() const { return attemptSawSilentRefusal_; }
    // A path change: the relay may be tried again sooner, and nothing of the last route holds.
    void notePathChanged();
    // The session moved off the relay (a paired connection, the local network).
    void forgetRelayWin() { relayWorkedThisCycle_ = false; }

    const std::optional<RelayRefusal>& relayRefusal() const { return relayRefusal_; }
    bool relayWorkedThisCycle() const { return relayWorkedThisCycle_; }
    bool localPendingWhenRelayWon() const { return localPendingWhenRelayWon_; }
    // Whether a local connection was still on its way when the relay won; clears the mark.
    bool takeLocalPendingWhenRelayWon() { return std::exchange(localPendingWhenRelayWon_, false); }
    bool relayUsable() const;
    void adoptRelayDetails(const HostHello& hello);

    static bool relayCredentialUsable(const std::string& credential,
                                      const std::optional<RelayRefusal>& refusal, RemoteDate now);
    static std::pair<std::optional<RelayRoute>, std::optional<std::string>> relayRouteForHello(
        const std::optional<RelayRoute>& route, const std::optional<std::string>& credential,
        const HostHello& hello);
    static bool isLocalNetworkAddress(const std::string& text);
    // This machine itself: reachable whatever the network path.
    static bool isLoopbackAddress(const std::string& text);
    bool hasLoopbackEndpoint() const;
    static std::vector<std::string> reachableEndpoints(const std::vector<std::string>& endpoints,
                                                       bool pathReachesLocalNetwork);
    static HostSession::LocalDialer defaultLocalDialer();
    static HostSession::RelayDialerFunction defaultRelayDialer();

private:
    ScopedTask<sessiondetail::PendingConnection> raceConnections(std::vector<std::string> endpoints,
                                                                 ClientHello hello, std::string label,
                                                                 CancellationToken token);
    ScopedTask<sessiondetail::PendingConnection> connectViaRelay(ClientHello hello, std::string label,
                                                                 CancellationToken token);
    void recordRelayRefusal(const std::string& credential);
    ScopedTask<> runLocalLeg(std::shared_ptr<ConnectRace> race, std::vector<std::string> endpoints,
                             ClientHello hello, CancellationToken token);
    ScopedTask<> runRelayLeg(std::shared_ptr<ConnectRace> race, ClientHello hello, std::string label,
                             CancellationToken token);

    HostSession& session_;
    HostSession::LocalDialer localDialer_;
    HostSession::RelayDialerFunction relayDialer_;
    std::optional<RelayRefusal> relayRefusal_;
    std::optional<RemoteDate> credentialReceivedAt_;
    bool attemptSawSilentRefusal_ = false;
    bool relayWorkedThisCycle_ = false;
    bool localPendingWhenRelayWon_ = false;
};

}  // namespace pax
