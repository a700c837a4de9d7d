/*
 * Opens connections to a paired host, through its local endpoints or through a relay, and decides
 * which way is used. openConnection starts with the relay if it has already won in this cycle,
 * races both ways if both are possible, and otherwise tries local and then relay. Either way
 * yields a PendingConnection, which owns the connection until someone takes it, and adopts the
 * relay details in the host's hello. The relay's win, its last refusal and the arrival time of the
 * credential are kept between calls and steer later ones. In a race, a denial from either leg ends
 * it at once.
 */
#include "RemoteClient/HostRoutes.h"

#include "Platform/Completion.h"
#include "Platform/NetworkPathSource.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <deque>

namespace pax {

using namespace std::chrono_literals;
using namespace sessiondetail;

// An empty dialer is replaced by the default one, so both members can be called without a check.
HostRoutes::HostRoutes(HostSession& session, HostSession::LocalDialer localDialer,
                       HostSession::RelayDialerFunction relayDialer)
    : session_(session),
      localDialer_(localDialer ? std::move(localDialer) : defaultLocalDialer()),
      relayDialer_(relayDialer ? std::move(relayDialer) : defaultRelayDialer()) {}

// Forgets how the last cycle went. The relay's refusal stays, because it belongs to a credential
// and not to a cycle.
void HostRoutes::startCycle() {
    relayWorkedThisCycle_ = false;
    localPendingWhenRelayWon_ = false;
}

void HostRoutes::notePathChanged() {
    // The refusal is marked, not dropped: relayCredentialUsable still asks it whether a retry is
    // allowed. With the relay's win forgotten, the next connection may race both ways again.
    if (relayRefusal_) relayRefusal_->pathChanged = true;
    relayWorkedThisCycle_ = false;
}

// --- Addresses

namespace {

// The host of an endpoint or transport description: no brackets, port or
// interface zone, lower-cased.
std::string hostOf(const std::string& text) {
    std::string host = text;
    const auto close = text.find(']');
    // Brackets mark an IPv6 address that may carry a port: "[::1]:80" gives "::1".
    if (!text.empty() && text.front() == '[' && close != std::string::npos) {
        host = text.substr(1, close - 1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // Exactly one colon separates a name or IPv4 address from its port, so "Mac.local:80" ends
        // as "mac.local". A bare IPv6 address has at least two colons and stays whole.
        host = text.substr(0, text.find(':'));
    }
    // inet_pton does not accept an interface zone, so the zone has to go before the address tests.
    if (const auto zone = host.find('%'); zone != std::string::npos) host.erase(zone);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return host;
}

}  // namespace

bool HostRoutes::isLoopbackAddress(const std::string& text) {
    const std::string host = hostOf(text);
    if (host == "localhost" || host == "localhost.") return true;
    unsigned char v4[4];
    // The whole 127 block is loopback, not just its first address.
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
    static constexpr unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv4 address mapped into IPv6 has the 12 bytes of `mapped` in front, so v6[12] is its
    // first IPv4 octet.
    return std::equal(v6, v6 + 16, loopback6) || (std::equal(v6, v6 + 12, mapped) && v6[12] == 127);
}

bool HostRoutes::hasLoopbackEndpoint() const {
    const auto& endpoints = session_.host_.endpoints;
    return std::any_of(endpoints.begin(), endpoints.end(), isLoopbackAddress);
}

// Judges by the text alone, without a name lookup: a host name that does not end in ".local"
// counts as not local.
bool HostRoutes::isLocalNetworkAddress(const std::string& text) {
    const std::string host = hostOf(text);
    if (host.ends_with(".local") || host.ends_with(".local.")) return true;
    unsigned char v4[4];
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
        if (v4[0] == 10) return true;
        // 100.64 to 100.127 is the address space shared behind carrier NAT; 100.63 and 100.128 lie
        // outside it.
        if (v4[0] == 100 && v4[1] >= 64 && v4[1] <= 127) return true;
        if (v4[0] == 169 && v4[1] == 254) return true;
        // The private block runs from 172.16 to 172.31, so 172.15 and 172.32 are not local.
        if (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) return true;
        if (v4[0] == 192 && v4[1] == 168) return true;
        return false;
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
        // Link-local addresses share their first ten bits, which lets the second byte run from
        // 0x80 to 0xBF. The next line takes the unique local ones, whose first byte is 0xFC or
        // 0xFD.
        if (v6[0] == 0xFE && v6[1] >= 0x80 && v6[1] <= 0xBF) return true;
        return v6[0] == 0xFC || v6[0] == 0xFD;
    }
    return false;
}

std::vector<std::string> HostRoutes::reachableEndpoints(const std::vector<std::string>& endpoints,
                                                        bool pathReachesLocalNetwork) {
    if (pathReachesLocalNetwork) return endpoints;
    // Keeps the order of the endpoints. Loopback ones stay, as they are no local network addresses
    // by this test. The result may be empty, which connectLocally reports as unavailable.
    std::vector<std::string> reachable;
    for (const auto& endpoint : endpoints)
        if (!isLocalNetworkAddress(endpoint)) reachable.push_back(endpoint);
    return reachable;
}

// --- The local leg

HostSession::LocalDialer HostRoutes::defaultLocalDialer() {
    return [](std::string address, std::uint16_t port, std::chrono::milliseconds timeout,
              CancellationToken token) -> QCoro::Task<std::shared_ptr<ByteStream>> {
        auto raw = std::make_shared<RawConnection>(address, port);
        // Cancelling the token cancels the raw connection, so a start() under way need not run to
        // its timeout.
        const auto registration = token.onCancel([raw] { cancelStreamDetached(raw); });
        // C++ does not allow co_await inside a catch handler, so the error is kept and the cleanup
        // waits after it. The same pattern returns in the coroutines below.
        std::exception_ptr failure;
        try {
            co_await raw->start(timeout);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await raw->cancel();
            std::rethrow_exception(failure);
        }
        std::shared_ptr<ByteStream> stream = raw;
        co_return stream;
    };
}

// Shared by the two legs, the grace timer and raceConnections. A leg first settles its result and
// then yields an event; the loop takes events in order and fetches the result that goes with each.
// Shared ownership keeps this alive for a leg that ends after the race.
struct HostRoutes::ConnectRace {
    enum class Leg { local, relay, graceOver };
    // Set only when the local leg fails, which lets the relay leg cut its head start short.
    bool localSettled = false;
    // True only while a dialled local stream is in its handshake; a relay that wins then has to
    // wait for the grace time.
    bool localHandshaking = false;
    // A queue, because several events can arrive before the loop runs again.
    std::deque<Leg> events;
    std::shared_ptr<Completion<Done>> wake;
    // A connection a leg brings and nobody takes is closed with its result.
    using Result = Completion<PendingConnection>;
    std::shared_ptr<Result> local = Result::make();
    std::shared_ptr<Result> relay = Result::make();

    void yield(Leg leg) {
        events.push_back(leg);
        // The waiter is taken out before it is woken, so a loop that resumes at once can put a new
        // one in its place.
        if (auto waiting = std::move(wake)) {
            wake.reset();
            waiting->setValue(Done{});
        }
    }
};

namespace {

// A leg that ends without a result (its session went while it waited) still
// settles it, so that nothing waits for it for ever.
struct SettleOnEnd {
    std::shared_ptr<Completion<PendingConnection>> result;
    // Runs on every exit, also after a result was set, and so relies on a completion keeping its
    // first result.
    ~SettleOnEnd() { result->setError(std::make_exception_ptr(CancelledError())); }
};

}  // namespace

// Tries the endpoints one after another and returns the first connection whose handshake
// completes. `race` is null outside a race. `countsSilentRefusal` says whether a host that closes
// during the handshake marks the attempt.
ScopedTask<PendingConnection> HostRoutes::connectLocally(std::vector<std::string> endpoints,
                                                         ClientHello hello, std::shared_ptr<ConnectRace> race,
                                                         bool countsSilentRefusal, CancellationToken token) {
    if (endpoints.empty()) throw RemoteError::unavailable(SessionText::noReachableAddress());
    for (std::size_t index = 0; index < endpoints.size(); ++index) {
        if (token.isCancelled()) throw CancelledError();
        const TrustedHost& host = session_.host_;
        TrustedHost single = host;
        // The handshake is given a copy of the host that knows only the endpoint being tried.
        single.endpoints = {endpoints[index]};
        const RemoteConnection::Endpoint endpoint =
            RemoteConnection::splitEndpoint(endpoints[index], host.port);
        const std::string address = endpoint.host;
        PendingConnection connection;
        std::exception_ptr failure;
        try {
            std::shared_ptr<ByteStream> stream =
                co_await localDialer_(address, endpoint.port, session_.configuration_.connectTimeout, token);
            if (race) race->localHandshaking = true;
            // A cancelled leg ends its handshake by closing the stream under it.
            const auto registration = token.onCancel([stream] { cancelStreamDetached(stream); });
            try {
                connection = co_await pendingOf(RemoteConnection::openSession(
                    stream, single, session_.identity_, hello, RemoteConnection::handshakeTimeout));
            } catch (...) {
                // Cleared on failure too, or a winning relay would wait for a handshake that is
                // already over.
                if (race) race->localHandshaking = false;
                throw;
            }
            if (race) race->localHandshaking = false;
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection) {
            adoptRelayDetails(connection->hostHello());
            co_return std::move(connection);
        }
        // Asked before the failure is looked at: closing the stream on cancellation makes the
        // handshake fail with an error that need not look like a cancellation.
        if (token.isCancelled()) throw CancelledError();
        // A denial is the host's own answer, so its other endpoints are not tried.
        if (isDenial(failure)) std::rethrow_exception(failure);
        if (countsSilentRefusal) {
            const auto remote = remoteErrorOf(failure);
            if (remote && remote->which() == RemoteError::Case::closedInHandshake)
                attemptSawSilentRefusal_ = true;
        }
        // Earlier failures are dropped. If three endpoints fail, the caller sees the error of the
        // third.
        if (index + 1 == endpoints.size()) std::rethrow_exception(failure);
    }
    throw RemoteError::unavailable(SessionText::noReachableAddress());
}

// --- The race

ScopedTask<> HostRoutes::runLocalLeg(std::shared_ptr<ConnectRace> race, std::vector<std::string> endpoints,
                                     ClientHello hello, CancellationToken token) {
    const SettleOnEnd settle{race->local};
    try {
        PendingConnection connection = co_await connectLocally(endpoints, hello, race, true, token);
        race->local->setValue(std::move(connection));
    } catch (...) {
        // Releases the relay leg from its head start. Success does not set it, because the race
        // then ends and cancels that leg.
        race->localSettled = true;
        race->local->setError(std::current_exception());
    }
    // Comes after the result is settled, so the race finds it ready when it handles the event.
    race->yield(ConnectRace::Leg::local);
}

ScopedTask<> HostRoutes::runRelayLeg(std::shared_ptr<ConnectRace> race, ClientHello hello, std::string label,
                                     CancellationToken token) {
    const SettleOnEnd settle{race->relay};
    const ContinuousTime time = session_.time_;
    try {
        // Gives the local leg a lead, looked at every 20 ms. With a head start of 300 ms and a
        // local failure after 50 ms, the relay is dialled at about 60 ms.
        const auto deadline = time.now() + session_.configuration_.relayHeadStart;
        while (time.now() < deadline && !race->localSettled) co_await time.sleep(20ms, token);
        // The loop can end without having slept, so cancellation is checked once more before
        // dialling.
        token.throwIfCancelled();
        PendingConnection connection = co_await connectViaRelay(hello, label, token);
        // May be an empty connection when there is no usable relay; the race treats that as a leg
        // that ended without an error.
        race->relay->setValue(std::move(connection));
    } catch (...) {
        race->relay->setError(std::current_exception());
    }
    race->yield(ConnectRace::Leg::relay);
}

namespace {

QCoro::Task<> graceTimer(ContinuousTime time, std::chrono::milliseconds grace,
                         std::shared_ptr<HostRoutes::ConnectRace> race, CancellationToken token);

// On every way out of a race, the legs still under way are told to stop.
struct StopLegs {
    std::shared_ptr<CancellationSource> local;
    std::shared_ptr<CancellationSource> relay;
    // A reference, because the race creates this source only when it grants the grace time. The
    // variable must be declared before the StopLegs that refers to it.
    std::shared_ptr<CancellationSource>& grace;
    ~StopLegs() {
        local->cancel();
        relay->cancel();
        if (grace) grace->cancel();
    }
};

}  // namespace

// Runs both legs and returns the connection that wins. A local connection is preferred whenever
// both are at hand. The relay wins if the local leg has failed, is not in its handshake, or has
// used up its grace time.
ScopedTask<PendingConnection> HostRoutes::raceConnections(std::vector<std::string> endpoints,
                                                          ClientHello hello, std::string label,
                                                          CancellationToken token) {
    using Leg = ConnectRace::Leg;
    auto race = std::make_shared<ConnectRace>();
    std::shared_ptr<CancellationSource> graceSource;
    // Both sources derive from `token`, so cancelling the caller stops both legs as well.
    const StopLegs stop{std::make_shared<CancellationSource>(token),
                        std::make_shared<CancellationSource>(token), graceSource};
    // The legs run in the session's scope; what one brings that the race
    // does not take is closed with its result.
    const ScopedTask<> localLeg = runLocalLeg(race, endpoints, hello, stop.local->token());
    const ScopedTask<> relayLeg = runRelayLeg(race, hello, label, stop.relay->token());

    bool localDone = false, relayDone = false;
    PendingConnection localConnection, relayConnection;
    std::exception_ptr localError, relayError;
    while (true) {
        if (race->events.empty()) {
            race->wake = Completion<Done>::make();
            // A copy of its own, because yield() moves the completion out of the race while this
            // coroutine waits on it.
            const std::shared_ptr<Completion<Done>> wake = race->wake;
            co_await wake->take(token);
            if (race->events.empty()) continue;
        }
        const Leg event = race->events.front();
        race->events.pop_front();
        if (event == Leg::local) {
            localDone = true;
            try {
                localConnection = co_await race->local->take();
            } catch (...) {
                localError = std::current_exception();
            }
        } else if (event == Leg::relay) {
            relayDone = true;
            try {
                relayConnection = co_await race->relay->take();
            } catch (...) {
                relayError = std::current_exception();
            }
        }
        if (localDone && isDenial(localError)) std::rethrow_exception(localError);
        // Tested before the relay's connection, so a local one that arrives during the grace time
        // wins, and the held relay connection is closed with its holder.
        if (localConnection) co_return std::move(localConnection);
        if (!relayDone) continue;
        if (isDenial(relayError)) std::rethrow_exception(relayError);
        if (relayConnection) {
            // The relay is ready while a local handshake is under way, so its connection is held
            // back. A local success then wins, a local failure hands the race to the relay, and
            // graceOver does the same if the handshake has still not ended.
            if (!localDone && event != Leg::graceOver && race->localHandshaking) {
                if (!graceSource) {
                    graceSource = std::make_shared<CancellationSource>(token);
                    graceTimer(session_.time_, session_.configuration_.localHandshakeGrace, race,
                               graceSource->token());
                }
                continue;
            }
            // Noted for the library connection only: the relay won before the local leg had given
            // an answer.
            if (!localDone && label == "library") localPendingWhenRelayWon_ = true;
            relayWorkedThisCycle_ = true;
            co_return std::move(relayConnection);
        }
        // The relay leg ended without a connection, so the local leg is now the only hope.
        if (!localDone) continue;
        // Both legs are over. The relay's error is reported first, and the local one only if the
        // relay was not usable and so raised none.
        if (relayError) std::rethrow_exception(relayError);
        if (localError) std::rethrow_exception(localError);
        throw RemoteError::unavailable(SessionText::noReachableAddress());
    }
}

namespace {
QCoro::Task<> graceTimer(ContinuousTime time, std::chrono::milliseconds grace,
                         std::shared_ptr<HostRoutes::ConnectRace> race, CancellationToken token) {
    try {
        co_await time.sleep(grace, token);
    } catch (...) {
        // A cancelled timer means the race is over, so no event is needed.
        co_return;
    }
    race->yield(HostRoutes::ConnectRace::Leg::graceOver);
}
}  // namespace

ScopedTask<PendingConnection> HostRoutes::openConnection(bool isLibrary, std::string label,
                                                         CancellationToken token) {
    ClientHello hello = session_.clientHello_;
    // Only the library connection asks for events.
    if (!isLibrary) hello.features.erase(std::string(RemoteProtocol::featureEvents));
    std::vector<std::string> candidates =
        reachableEndpoints(session_.host_.endpoints, session_.network_->reachesLocalNetwork());

    // The relay has already won in this cycle, so later connections go to it directly, without a
    // head start or a race. The local endpoints remain as the fallback.
    if (relayWorkedThisCycle_) {
        PendingConnection connection;
        std::exception_ptr relayFailure;
        try {
            connection = co_await connectViaRelay(hello, label, token);
        } catch (...) {
            relayFailure = std::current_exception();
        }
        if (connection) co_return std::move(connection);
        std::exception_ptr localFailure;
        try {
            connection = co_await connectLocally(candidates, hello, nullptr, true, token);
        } catch (...) {
            localFailure = std::current_exception();
        }
        if (connection) co_return std::move(connection);
        // Without relayFailure the relay was not usable and never tried, so only the local error
        // tells anything. Otherwise the relay's error is reported, unless the host itself denied
        // the connection.
        if (isDenial(localFailure) || !relayFailure) std::rethrow_exception(localFailure);
        std::rethrow_exception(relayFailure);
    }

    if (!candidates.empty() && relayUsable())
        co_return co_await raceConnections(candidates, hello, label, token);

    // At least one way is missing here. With no candidates connectLocally throws at once and the
    // relay gets its turn; with no usable relay connectViaRelay comes back empty and the local
    // failure is thrown at the end.
    PendingConnection connection;
    std::exception_ptr localFailure;
    try {
        connection = co_await connectLocally(candidates, hello, nullptr, true, token);
    } catch (...) {
        localFailure = std::current_exception();
    }
    if (connection) co_return std::move(connection);
    // After a denial or a cancellation no relay is dialled.
    if (isDenial(localFailure) || token.isCancelled()) std::rethrow_exception(localFailure);
    std::exception_ptr relayFailure;
    try {
        connection = co_await connectViaRelay(hello, label, token);
    } catch (...) {
        relayFailure = std::current_exception();
    }
    if (connection) {
        // Lets the other connections of this cycle start with the relay.
        relayWorkedThisCycle_ = true;
        co_return std::move(connection);
    }
    if (relayFailure) std::rethrow_exception(relayFailure);
    std::rethrow_exception(localFailure);
}

// --- The relay leg

bool HostRoutes::relayUsable() const {
    const TrustedHost& host = session_.host_;
    return host.relay && host.relayCredential &&
           relayCredentialUsable(*host.relayCredential, relayRefusal_, session_.now());
}

bool HostRoutes::relayCredentialUsable(const std::string& credential,
                                       const std::optional<RelayRefusal>& refusal, RemoteDate now) {
    // A refusal counts only against the credential it was given for, so a new credential is judged
    // afresh.
    if (refusal && refusal->credential == credential && !refusal->allowsRetry(now)) return false;
    const std::optional<std::int64_t> expiry = credentialExpirySeconds(credential);
    // A credential whose expiry cannot be read counts as usable; the relay then decides.
    if (!expiry) return true;
    // The second of expiry already counts as expired: with an expiry of 1000, a time of 999.5
    // passes and 1000 does not.
    return double(*expiry) > now.time_since_epoch().count();
}

HostSession::RelayDialerFunction HostRoutes::defaultRelayDialer() {
    return [](RelayRoute route, RelayDialer::Credentials credentials,
              CancellationToken) -> QCoro::Task<HostSession::RelayChannel> {
        const RelayDialer dialer({}, std::chrono::seconds(15));
        std::shared_ptr<RelayMux> mux = co_await dialer.dial(route, RelayMux::Role::client, credentials);
        co_return co_await openOwnedChannel(std::move(mux));
    };
}

namespace {

// Settles `result` before `first`, because connectViaRelay takes the channel as soon as `first`
// wakes it with 1.
QCoro::Task<> dialRelay(HostSession::RelayDialerFunction dialer, RelayRoute route,
                        RelayDialer::Credentials credentials, CancellationToken token,
                        std::shared_ptr<Completion<HostSession::RelayChannel>> result,
                        std::shared_ptr<Completion<int>> first) {
    try {
        HostSession::RelayChannel channel = co_await dialer(route, credentials, token);
        result->setValue(std::move(channel));
    } catch (...) {
        result->setError(std::current_exception());
    }
    first->setValue(1);
}

QCoro::Task<> relayDialTimer(ContinuousTime time, std::chrono::milliseconds limit, CancellationToken token,
                             std::shared_ptr<Completion<int>> first) {
    try {
        co_await time.sleep(limit, token);
    } catch (...) {
    }
    // Reached after a cancelled sleep as well, so cancelling the caller wakes connectViaRelay at
    // once. If the dial has already reported 1, that stands.
    first->setValue(2);
}

// Limits the handshake from outside by abandoning the channel under it. A cancelled sleep means
// the handshake has ended, and the channel is left alone.
QCoro::Task<> relayWatchdog(ContinuousTime time, std::chrono::milliseconds limit, CancellationToken token,
                            std::function<void(std::exception_ptr)> abandon) {
    try {
        co_await time.sleep(limit, token);
    } catch (...) {
        co_return;
    }
    if (abandon) abandon(std::make_exception_ptr(RemoteError(RemoteError::Case::timeout)));
}

// Started when a leg ends before its dial does. A channel that still arrives has no other owner to
// close it.
QCoro::Task<> abandonWhenDialed(std::shared_ptr<Completion<HostSession::RelayChannel>> dialed) {
    try {
        HostSession::RelayChannel channel = co_await dialed->take();
        if (channel.abandon) channel.abandon(std::make_exception_ptr(CancelledError()));
    } catch (...) {
    }
}

// Rethrows the error to look at its type. A null `reason` matches whatever reason the relay gave.
bool isRelayRefusal(const std::exception_ptr& error, std::int64_t status, const char* reason = nullptr) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const RelayError& relay) {
        return relay.which() == RelayError::Case::refused && relay.status() == status &&
               (!reason || relay.reason() == reason);
    } catch (...) {
        return false;
    }
}

// However the relay leg ends, its dial, timer and watchdog stop, and a
// channel it holds (or that its dial still brings) is abandoned unless it was
// handed on or already abandoned.
struct RelayLegEnd {
    explicit RelayLegEnd(const CancellationToken& token)
        : dial(std::make_shared<CancellationSource>(token)),
          timer(std::make_shared<CancellationSource>(token)) {}
    RelayLegEnd(const RelayLegEnd&) = delete;
    RelayLegEnd& operator=(const RelayLegEnd&) = delete;

    std::shared_ptr<CancellationSource> dial;
    std::shared_ptr<CancellationSource> timer;
    std::shared_ptr<Completion<HostSession::RelayChannel>> dialed =
        Completion<HostSession::RelayChannel>::make();
    // Not tied to the caller's token, so a cancelled caller does not disarm the watchdog while the
    // handshake is still running.
    std::shared_ptr<CancellationSource> watchdog = std::make_shared<CancellationSource>();
    std::optional<HostSession::RelayChannel> channel;
    // Set once there is no channel left for the destructor to abandon.
    bool settled = false;

    ~RelayLegEnd() {
        dial->cancel();
        timer->cancel();
        watchdog->cancel();
        if (settled) return;
        if (!channel)
            abandonWhenDialed(dialed);
        else if (channel->abandon)
            channel->abandon(std::make_exception_ptr(CancelledError()));
    }
};

}  // namespace

// Returns an empty connection, not an error, when the host has no relay or no credential that can
// be used now. A relay that was tried and failed throws. The dial races a timer, and the handshake
// then runs on the channel under a watchdog.
ScopedTask<PendingConnection> HostRoutes::connectViaRelay(ClientHello hello, std::string label,
                                                          CancellationToken token) {
    (void)label;
    const TrustedHost& host = session_.host_;
    if (!host.relay || !host.relayCredential) co_return PendingConnection();
    // Route and credential are copied, because the local leg can replace the session's host while
    // this one waits.
    const RelayRoute route = *host.relay;
    const std::string credential = *host.relayCredential;
    if (!relayCredentialUsable(credential, relayRefusal_, session_.now())) co_return PendingConnection();
    RelayDialer::Credentials credentials{credential, session_.identity_.signingPrivateKey()};
    const ContinuousTime time = session_.time_;

    RelayLegEnd leg(token);
    auto first = Completion<int>::make();
    dialRelay(relayDialer_, route, credentials, leg.dial->token(), leg.dialed, first);
    relayDialTimer(time, session_.configuration_.relayDialTimeout, leg.timer->token(), first);
    // Takes no token: the timer wakes this wait on cancellation. 1 is the dial, 2 the timer.
    const int winner = co_await first->take();

    std::exception_ptr failure;
    if (winner == 1) {
        leg.timer->cancel();
        try {
            leg.channel = co_await leg.dialed->take();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        // The dial may have succeeded at the same moment, so its result is still awaited. If it
        // brings a channel, the leg goes on with that and the failure set here is not used.
        leg.dial->cancel();
        failure = token.isCancelled() ? std::make_exception_ptr(CancelledError())
                                      : std::make_exception_ptr(RemoteError(RemoteError::Case::timeout));
        try {
            leg.channel = co_await leg.dialed->take();
        } catch (...) {
        }
    }
    if (!leg.channel) {
        leg.settled = true;
        // 426 is HTTP's "Upgrade Required". It is noted on the session and does not count against
        // the credential.
        if (isRelayRefusal(failure, 426)) {
            session_.setRelayAdmissionNeedsUpdate(true);
            session_.setLastFailure(SessionText::updateRequired());
        } else if (isRelayRefusal(failure, 403)) {
            // A relay that refuses the upgrade itself gives no reason:
            // whatever it says, its 403 turns this credential away.
            recordRelayRefusal(credential);
        }
        std::rethrow_exception(failure);
    }
    // The relay has just accepted this credential, so an earlier refusal of it no longer holds.
    if (relayRefusal_ && relayRefusal_->credential == credential) relayRefusal_.reset();

    // A second, longer limit behind the handshake's own: a relayHandshakeTimeout of 5 s gives 2 ×
    // 5 + 1 = 11 s.
    relayWatchdog(time, 2 * session_.configuration_.relayHandshakeTimeout + std::chrono::milliseconds(1000),
                  leg.watchdog->token(), leg.channel->abandon);
    PendingConnection connection;
    std::exception_ptr handshakeFailure;
    try {
        connection = co_await pendingOf(
            RemoteConnection::openSession(leg.channel->stream, session_.host_, session_.identity_, hello,
                                          session_.configuration_.relayHandshakeTimeout));
    } catch (...) {
        handshakeFailure = std::current_exception();
    }
    leg.watchdog->cancel();
    if (connection) {
        // Cancelled meanwhile: the connection closes with `connection`, the channel with `leg`.
        if (token.isCancelled()) throw CancelledError();
        // The connection now lives on its channel, so the destructor must leave the channel alone.
        leg.settled = true;
        adoptRelayDetails(connection->hostHello());
        co_return std::move(connection);
    }
    leg.settled = true;
    if (isCancellation(handshakeFailure)) throw CancelledError();
    const auto remote = remoteErrorOf(handshakeFailure);
    if (remote && remote->which() == RemoteError::Case::closedInHandshake) attemptSawSilentRefusal_ = true;
    if (leg.channel->abandon) leg.channel->abandon(handshakeFailure);
    std::rethrow_exception(handshakeFailure);
}

void HostRoutes::recordRelayRefusal(const std::string& credential) {
    const RemoteDate at = session_.now();
    // The count goes on only for the same credential; another one starts from 0.
    const int previous = relayRefusal_ && relayRefusal_->credential == credential ? relayRefusal_->count : 0;
    // A refusal within 300 seconds of the credential's arrival is recorded without raising the
    // count. With a count of 1, a refusal after 120 s leaves it at 1, while one after 300 s makes
    // it 2 and marks the attempt as silently refused.
    if (credentialReceivedAt_ && (at - *credentialReceivedAt_).count() < 300) {
        relayRefusal_ = RelayRefusal{credential, at, previous, false, true};
    } else {
        relayRefusal_ = RelayRefusal{credential, at, previous + 1, false, false};
        attemptSawSilentRefusal_ = true;
    }
}

void HostRoutes::adoptRelayDetails(const HostHello& hello) {
    if (hello.relay && hello.relay->admission) session_.setRelayAdmissionNeedsUpdate(false);
    // Set whenever a hello brings a credential, even the one already held, so the 300 seconds in
    // recordRelayRefusal start anew.
    if (hello.relayCredential) credentialReceivedAt_ = session_.now();
    auto [route, credential] =
        relayRouteForHello(session_.host_.relay, session_.host_.relayCredential, hello);
    // Route and credential are changed on a copy and set together, so the session never holds a
    // new route with an outdated credential.
    TrustedHost changed = session_.host_;
    changed.relay = std::move(route);
    changed.relayCredential = std::move(credential);
    session_.setHost(std::move(changed));
}

std::pair<std::optional<RelayRoute>, std::optional<std::string>> HostRoutes::relayRouteForHello(
    const std::optional<RelayRoute>& route, const std::optional<std::string>& credential,
    const HostHello& hello) {
    // A hello with a route but no credential keeps the credential already held.
    if (hello.relay) return {hello.relay, hello.relayCredential ? hello.relayCredential : credential};
    // A hello that says nothing about the relay changes nothing. Only an explicit false in
    // relayEnabled clears both route and credential.
    if (hello.relayEnabled.value_or(true)) return {route, credential};
    return {std::nullopt, std::nullopt};
}

}  // namespace pax
