// The ways a session reaches its host: the host's own addresses, the relay,
// the race between them, and the watch of the network path with the move
// from the relay to the local network.

#include "RemoteClient/HostSession.h"
#include "RemoteClient/HostSessionSupport.h"

#include "Playback/SharedResult.h"
#include "Shell/NetworkMonitor.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/OnceContinuation.h"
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

// --- Addresses

bool HostSession::isLocalNetworkAddress(const std::string& text) {
    std::string host = text;
    const auto close = text.find(']');
    if (!text.empty() && text.front() == '[' && close != std::string::npos) {
        host = text.substr(1, close - 1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        host = text.substr(0, text.find(':'));
    }
    // inet_pton does not accept a zone, so "fe80::1%en0" has to become "fe80::1" before the
    // numeric checks.
    if (const auto zone = host.find('%'); zone != std::string::npos) host.erase(zone);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Names are judged by suffix alone and are never resolved here. Any other host name fails both
    // parses below and counts as not local.
    if (host.ends_with(".local") || host.ends_with(".local.")) return true;
    unsigned char v4[4];
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
        if (v4[0] == 10) return true;
        if (v4[0] == 100 && v4[1] >= 64 && v4[1] <= 127) return true;
        if (v4[0] == 169 && v4[1] == 254) return true;
        if (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) return true;
        if (v4[0] == 192 && v4[1] == 168) return true;
        return false;
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
        // Link-local is fe80::/10, so the second byte runs from 0x80 to 0xBF. The next line takes
        // the unique local range fc00::/7, whose first byte is 0xFC or 0xFD.
        if (v6[0] == 0xFE && v6[1] >= 0x80 && v6[1] <= 0xBF) return true;
        return v6[0] == 0xFC || v6[0] == 0xFD;
    }
    return false;
}

// Filters only when the path cannot reach the local network, and keeps the order, which is the
// order connectLocally dials in. The result may be empty, and connectLocally turns that into an
// unavailable error.
std::vector<std::string> HostSession::reachableEndpoints(const std::vector<std::string>& endpoints,
                                                         bool pathReachesLocalNetwork) {
    if (pathReachesLocalNetwork) return endpoints;
    std::vector<std::string> reachable;
    for (const auto& endpoint : endpoints)
        if (!isLocalNetworkAddress(endpoint)) reachable.push_back(endpoint);
    return reachable;
}

// Doubles as a comparison key: watchNetworkPath matches it against attemptPath_ to tell a new path
// from a repeated report. A change to its wording therefore changes what counts as the same path.
// A typical value is "en0 local=true".
std::string HostSession::pathDescription() const {
    const std::optional<QString> name = network_->interfaceName();
    return (name ? name->toStdString() : std::string("unknown")) +
           " local=" + (network_->reachesLocalNetwork() ? "true" : "false");
}

// --- The local leg

HostSession::LocalDialer HostSession::defaultLocalDialer() {
    return [](std::string address, std::uint16_t port, std::chrono::milliseconds timeout,
              CancellationToken token) -> QCoro::Task<std::shared_ptr<ByteStream>> {
        auto raw = std::make_shared<RawConnection>(address, port);
        // Cancelling the token closes the raw connection, which is what ends a start that is still
        // pending. The lambda shares ownership, so the connection outlives a late cancel.
        const auto registration = token.onCancel([raw] { cancelStreamDetached(raw); });
        // A co_await is not allowed inside a catch handler, so the exception is kept here and the
        // connection is cancelled after the handler has ended. Other coroutines below store their
        // failures for the same reason.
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

// State shared by the two legs, the grace timer and the loop in raceConnections. All of them hold
// it by shared_ptr, so a leg that finishes after the race was decided still has somewhere to put
// its result.
struct HostSession::ConnectRace {
    enum class Leg { local, relay, graceOver };
    // Set only when the local leg fails, not when it succeeds. It lets runRelayLeg cut its head
    // start short.
    bool localSettled = false;
    // True only while an opened local stream is in its handshake. It is false while an address is
    // still being dialed, and raceConnections waits for the local leg only in the former case.
    bool localHandshaking = false;
    // Events queue up here, so one that arrives while the loop is busy with another is not lost.
    std::deque<Leg> events;
    std::shared_ptr<OnceContinuation<Done>> wake;
    using Result = SharedResult<std::shared_ptr<RemoteConnection>>;
    std::shared_ptr<Result> local = std::make_shared<Result>();
    std::shared_ptr<Result> relay = std::make_shared<Result>();

    // The event is queued before the waiter is resumed, so the loop finds it on waking. The waiter
    // is taken out of wake first, because the resumed loop may install a new one.
    void yield(Leg leg) {
        events.push_back(leg);
        if (auto waiting = std::move(wake)) {
            wake.reset();
            waiting->resume(Done{});
        }
    }
};

// Tries the addresses one after another and returns the first that completes a handshake. A
// failure moves on to the next address, except that cancellation and denial end the loop at once.
// The race is null when runLocalUpgrade calls, as there is no relay leg to inform then.
QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::connectLocally(std::vector<std::string> endpoints,
                                                                           ClientHello hello,
                                                                           std::shared_ptr<ConnectRace> race,
                                                                           bool countsSilentRefusal,
                                                                           CancellationToken token) {
    QPointer<HostSession> self(this);
    if (endpoints.empty()) throw RemoteError::unavailable(SessionText::noReachableAddress());
    for (std::size_t index = 0; index < endpoints.size(); ++index) {
        if (token.isCancelled() || !self) throw CancelledError();
        // Copied afresh for each address, so openSession sees just the one being tried together
        // with the current details of the host.
        TrustedHost single = host_;
        single.endpoints = {endpoints[index]};
        const RemoteConnection::Endpoint endpoint =
            RemoteConnection::splitEndpoint(endpoints[index], host_.port);
        const std::string address = endpoint.host;
        std::shared_ptr<RemoteConnection> connection;
        std::exception_ptr failure;
        try {
            std::shared_ptr<ByteStream> stream =
                co_await localDialer_(address, endpoint.port, configuration_.connectTimeout, token);
            // The session may have been destroyed during the dial. That must be tested before any
            // member is touched, and the new stream has to be closed here because no connection
            // owns it yet.
            if (!self) {
                cancelStreamDetached(stream);
                throw CancelledError();
            }
            if (race) race->localHandshaking = true;
            // A cancelled leg ends its handshake by closing the stream under it.
            const auto registration = token.onCancel([stream] { cancelStreamDetached(stream); });
            try {
                connection = co_await RemoteConnection::openSession(stream, single, identity_, hello,
                                                                    RemoteConnection::handshakeTimeout);
            } catch (...) {
                if (race) race->localHandshaking = false;
                throw;
            }
            if (race) race->localHandshaking = false;
        } catch (...) {
            failure = std::current_exception();
        }
        if (connection) {
            if (!self) {
                closeDetached(connection);
                throw CancelledError();
            }
            // The hello may carry a new relay route or credential, so a local connection also
            // keeps the relay details current for later attempts.
            adoptRelayDetails(connection->hostHello());
            co_return connection;
        }
        if (token.isCancelled() || !self) throw CancelledError();
        // A denial is an answer from the host itself, so the remaining addresses are not tried.
        if (isDenial(failure)) std::rethrow_exception(failure);
        // A host that closes during the handshake gives no reason, so it is only noted and the
        // loop goes on. Upgrades pass false, which keeps a background attempt from affecting this
        // flag.
        if (countsSilentRefusal) {
            const auto remote = remoteErrorOf(failure);
            if (remote && remote->which() == RemoteError::Case::closedInHandshake)
                attemptSawSilentRefusal_ = true;
        }
        // Only the last failure is reported. With three addresses, those at index 0 and 1 are
        // dropped and the one at index 2 is thrown.
        if (index + 1 == endpoints.size()) std::rethrow_exception(failure);
    }
    throw RemoteError::unavailable(SessionText::noReachableAddress());
}

// --- The race

namespace {

// Waits for a leg that was given up and closes its connection if one still came up, as when the
// cancel arrives after the handshake is done. An error needs no action, and a null result means
// the relay leg had nothing to try.
QCoro::Task<> cleanUpLoser(std::shared_ptr<SharedResult<std::shared_ptr<RemoteConnection>>> result) {
    try {
        std::shared_ptr<RemoteConnection> late = co_await result->wait();
        if (late) co_await late->close(RemoteError(RemoteError::Case::disconnected));
    } catch (...) {
    }
}

}  // namespace

// Every outcome ends in the race state instead of an exception, because raceConnections does not
// await this coroutine. The result must be stored before the yield, since the loop reads it as
// soon as it sees the event.
QCoro::Task<> HostSession::runLocalLeg(std::shared_ptr<ConnectRace> race, std::vector<std::string> endpoints,
                                       ClientHello hello, CancellationToken token) {
    try {
        std::shared_ptr<RemoteConnection> connection =
            co_await connectLocally(endpoints, hello, race, true, token);
        race->local->setValue(connection);
    } catch (...) {
        race->localSettled = true;
        race->local->setError(std::current_exception());
    }
    race->yield(ConnectRace::Leg::local);
}

QCoro::Task<> HostSession::runRelayLeg(std::shared_ptr<ConnectRace> race, ClientHello hello,
                                       std::string label, CancellationToken token) {
    QPointer<HostSession> self(this);
    const ContinuousTime time = time_;
    try {
        // The local leg gets relayHeadStart to itself. The wait is cut into 20 ms steps so that a
        // local failure is noticed early: if all addresses fail after 50 ms, the relay starts at
        // about 60 ms instead of at the full deadline.
        const auto deadline = time.now() + configuration_.relayHeadStart;
        while (time.now() < deadline && !race->localSettled) {
            co_await time.sleep(20ms, token);
            if (!self) throw CancelledError();
        }
        token.throwIfCancelled();
        std::shared_ptr<RemoteConnection> connection = co_await connectViaRelay(hello, label, token);
        // The value may be null, when there is no relay route or no usable credential. The race
        // then sees a finished relay leg with neither a connection nor an error.
        race->relay->setValue(connection);
    } catch (...) {
        race->relay->setError(std::current_exception());
    }
    race->yield(ConnectRace::Leg::relay);
}

namespace {
QCoro::Task<> graceTimer(ContinuousTime time, std::chrono::milliseconds grace,
                         std::shared_ptr<HostSession::ConnectRace> race, CancellationToken token);
}

// Runs both legs and decides after each event. A local connection is preferred even if the relay
// was ready first, a denial from either leg ends the race, and the relay wins once the local leg
// has failed, is not in a handshake, or has used up its grace. When neither connects, the relay's
// error takes precedence over the local one.
QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::raceConnections(
    std::vector<std::string> endpoints, ClientHello hello, std::string label, CancellationToken token) {
    using Leg = ConnectRace::Leg;
    QPointer<HostSession> self(this);
    auto race = std::make_shared<ConnectRace>();
    // Each leg has its own source built on the caller's token, so the loser can be stopped without
    // touching the winner.
    auto localSource = std::make_shared<CancellationSource>(token);
    auto relaySource = std::make_shared<CancellationSource>(token);
    std::shared_ptr<CancellationSource> graceSource;
    runLocalLeg(race, endpoints, hello, localSource->token());
    runRelayLeg(race, hello, label, relaySource->token());

    bool localDone = false, relayDone = false;
    std::shared_ptr<RemoteConnection> localConnection, relayConnection;
    std::exception_ptr localError, relayError;
    // For a leg whose event has not been handled yet: it is cancelled, and cleanUpLoser deals with
    // whatever it still produces. Once the event was handled, the connection is held in a local
    // variable here and must go through closeDetached instead.
    auto giveUpLocal = [&] {
        localSource->cancel();
        cleanUpLoser(race->local);
    };
    auto giveUpRelay = [&] {
        relaySource->cancel();
        cleanUpLoser(race->relay);
    };
    auto endGrace = [&] {
        if (graceSource) graceSource->cancel();
    };

    while (true) {
        if (race->events.empty()) {
            race->wake = std::make_shared<OnceContinuation<Done>>();
            // Cancelling the caller's token fails the wait directly, so the loop ends without
            // waiting for either leg to react.
            const auto registration = token.onCancel([race] {
                if (auto waiting = std::move(race->wake)) {
                    race->wake.reset();
                    waiting->fail(std::make_exception_ptr(CancelledError()));
                }
            });
            bool cancelled = false;
            try {
                co_await race->wake->value();
            } catch (...) {
                cancelled = true;
            }
            if (cancelled || !self) {
                if (!localDone) giveUpLocal();
                if (!relayDone) giveUpRelay();
                endGrace();
                throw CancelledError();
            }
            if (race->events.empty()) continue;
        }
        const Leg event = race->events.front();
        race->events.pop_front();
        if (event == Leg::local) {
            localDone = true;
            try {
                localConnection = co_await race->local->wait();
            } catch (...) {
                localError = std::current_exception();
            }
        } else if (event == Leg::relay) {
            relayDone = true;
            try {
                relayConnection = co_await race->relay->wait();
            } catch (...) {
                relayError = std::current_exception();
            }
        }
        // Without the session nobody can use a result. Connections already collected are closed,
        // and legs still running are given up.
        if (!self) {
            if (localConnection) closeDetached(localConnection);
            if (relayConnection) closeDetached(relayConnection);
            if (!localDone) giveUpLocal();
            if (!relayDone) giveUpRelay();
            endGrace();
            throw CancelledError();
        }
        // Checked before any connection is returned, so a local denial overrides a relay
        // connection that is waiting out the grace period.
        if (localDone && isDenial(localError)) {
            if (relayConnection) closeDetached(relayConnection);
            if (!relayDone) giveUpRelay();
            endGrace();
            std::rethrow_exception(localError);
        }
        if (localConnection) {
            if (relayConnection) closeDetached(relayConnection);
            if (!relayDone) giveUpRelay();
            endGrace();
            co_return localConnection;
        }
        if (!relayDone) continue;
        if (isDenial(relayError)) {
            if (!localDone) giveUpLocal();
            endGrace();
            std::rethrow_exception(relayError);
        }
        if (relayConnection) {
            // The relay is ready, but a local handshake is under way, so it gets
            // localHandshakeGrace to finish. The timer is started once, and the loop keeps the
            // relay connection meanwhile. If the local leg fails during the grace, its event makes
            // localDone true and the relay is returned without waiting for the timer.
            if (!localDone && event != Leg::graceOver && race->localHandshaking) {
                if (!graceSource) {
                    graceSource = std::make_shared<CancellationSource>(token);
                    graceTimer(time_, configuration_.localHandshakeGrace, race, graceSource->token());
                }
                continue;
            }
            if (!localDone) {
                giveUpLocal();
                // Notes that the local leg was still undecided and had not failed. Only the race
                // labelled "library" records this.
                if (label == "library") localPendingWhenRelayWon_ = true;
            }
            relayWorkedThisCycle_ = true;
            endGrace();
            co_return relayConnection;
        }
        // The relay leg ended without a connection, so the outcome now rests on the local leg.
        if (!localDone) continue;
        endGrace();
        if (relayError) std::rethrow_exception(relayError);
        if (localError) std::rethrow_exception(localError);
        throw RemoteError::unavailable(SessionText::noReachableAddress());
    }
}

namespace {
// A cancelled timer leaves without an event, because endGrace cancels it when the race is already
// decided.
QCoro::Task<> graceTimer(ContinuousTime time, std::chrono::milliseconds grace,
                         std::shared_ptr<HostSession::ConnectRace> race, CancellationToken token) {
    try {
        co_await time.sleep(grace, token);
    } catch (...) {
        co_return;
    }
    race->yield(HostSession::ConnectRace::Leg::graceOver);
}
}  // namespace

// --- The relay leg

bool HostSession::relayUsable() const {
    return host_.relay && host_.relayCredential &&
           relayCredentialUsable(*host_.relayCredential, relayRefusal_, now());
}

// A refusal blocks only the credential it was given for, and only until allowsRetry permits
// another attempt. A credential whose expiry cannot be read counts as usable. The expiry itself is
// excluded: with 1000, a clock at 999.5 passes and one at 1000 does not.
bool HostSession::relayCredentialUsable(const std::string& credential,
                                        const std::optional<RelayRefusal>& refusal, RemoteDate now) {
    if (refusal && refusal->credential == credential && !refusal->allowsRetry(now)) return false;
    const std::optional<std::int64_t> expiry = credentialExpirySeconds(credential);
    if (!expiry) return true;
    return double(*expiry) > now.time_since_epoch().count();
}

HostSession::RelayDialerFunction HostSession::defaultRelayDialer() {
    return [](RelayRoute route, RelayDialer::Credentials credentials,
              CancellationToken) -> QCoro::Task<RelayChannel> {
        const RelayDialer dialer({}, std::chrono::seconds(15));
        std::shared_ptr<RelayMux> mux = co_await dialer.dial(route, RelayMux::Role::client, credentials);
        co_return co_await openOwnedChannel(std::move(mux));
    };
}

namespace {

// Stores the outcome first and then signals 1, since connectViaRelay reads the result right after
// waking. The number 1 means the dial ended, whether well or badly.
QCoro::Task<> dialRelay(HostSession::RelayDialerFunction dialer, RelayRoute route,
                        RelayDialer::Credentials credentials, CancellationToken token,
                        std::shared_ptr<SharedResult<HostSession::RelayChannel>> result,
                        std::shared_ptr<OnceContinuation<int>> first) {
    try {
        HostSession::RelayChannel channel = co_await dialer(route, credentials, token);
        result->setValue(std::move(channel));
    } catch (...) {
        result->setError(std::current_exception());
    }
    first->resume(1);
}

// Signals 2 even when its sleep was cancelled, unlike the other timers here. This is how
// cancelling the caller's token wakes connectViaRelay, which then checks the token to tell a
// cancel from a timeout.
QCoro::Task<> relayDialTimer(ContinuousTime time, std::chrono::milliseconds limit, CancellationToken token,
                             std::shared_ptr<OnceContinuation<int>> first) {
    try {
        co_await time.sleep(limit, token);
    } catch (...) {
    }
    first->resume(2);
}

QCoro::Task<> relayWatchdog(ContinuousTime time, std::chrono::milliseconds limit, CancellationToken token,
                            std::function<void(std::exception_ptr)> abandon) {
    try {
        co_await time.sleep(limit, token);
    } catch (...) {
        co_return;
    }
    if (abandon) abandon(std::make_exception_ptr(RemoteError(RemoteError::Case::timeout)));
}

// Rethrows the error to look at its type. With no reason given, any refusal with that status
// matches.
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

}  // namespace

// Returns null when there is no relay to try and throws when an attempt fails, so callers must
// handle both. An attempt has two stages, the dial against a timer and then the handshake under a
// watchdog.
QCoro::Task<std::shared_ptr<RemoteConnection>> HostSession::connectViaRelay(ClientHello hello,
                                                                            std::string label,
                                                                            CancellationToken token) {
    (void)label;
    QPointer<HostSession> self(this);
    if (!host_.relay || !host_.relayCredential) co_return std::shared_ptr<RemoteConnection>();
    // Route and credential are copied because host_ can change while this coroutine is suspended.
    // A refusal must be recorded against the credential that was actually sent.
    const RelayRoute route = *host_.relay;
    const std::string credential = *host_.relayCredential;
    if (!relayCredentialUsable(credential, relayRefusal_, now()))
        co_return std::shared_ptr<RemoteConnection>();
    RelayDialer::Credentials credentials{credential, identity_.signingPrivateKey()};
    const ContinuousTime time = time_;

    auto dialSource = std::make_shared<CancellationSource>(token);
    auto timerSource = std::make_shared<CancellationSource>(token);
    auto dialed = std::make_shared<SharedResult<RelayChannel>>();
    auto first = std::make_shared<OnceContinuation<int>>();
    dialRelay(relayDialer_, route, credentials, dialSource->token(), dialed, first);
    relayDialTimer(time, configuration_.relayDialTimeout, timerSource->token(), first);
    const int winner = co_await first->value();

    std::optional<RelayChannel> channel;
    std::exception_ptr failure;
    if (winner == 1) {
        timerSource->cancel();
        try {
            channel = co_await dialed->wait();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        dialSource->cancel();
        failure = token.isCancelled() ? std::make_exception_ptr(CancelledError())
                                      : std::make_exception_ptr(RemoteError(RemoteError::Case::timeout));
        // The dial may have completed just as the timer fired. A channel obtained here is used,
        // and the failure set above matters only when there is none.
        try {
            channel = co_await dialed->wait();
        } catch (...) {
        }
    }
    if (!self) {
        if (channel && channel->abandon) channel->abandon(std::make_exception_ptr(CancelledError()));
        throw CancelledError();
    }
    if (!channel) {
        // Status 426 means this client must be updated, and 403 with "removed" counts against the
        // credential. Every other failure is passed on without leaving a mark on the session.
        if (isRelayRefusal(failure, 426)) {
            setRelayAdmissionNeedsUpdate(true);
            setLastFailure(SessionText::updateRequired());
        } else if (isRelayRefusal(failure, 403, "removed")) {
            recordRelayRefusal(credential);
        }
        std::rethrow_exception(failure);
    }
    // The relay has just accepted this credential, so an earlier refusal of it no longer holds.
    if (relayRefusal_ && relayRefusal_->credential == credential) relayRefusal_.reset();

    // Backs up the timeout given to openSession by abandoning the channel itself. It is set to
    // fire later than that timeout: 10 s for the handshake gives 21 s here. It must be cancelled
    // once openSession returns, or it would cut a working connection.
    auto watchdogSource = std::make_shared<CancellationSource>();
    relayWatchdog(time, 2 * configuration_.relayHandshakeTimeout + std::chrono::milliseconds(1000),
                  watchdogSource->token(), channel->abandon);
    std::shared_ptr<RemoteConnection> connection;
    std::exception_ptr handshakeFailure;
    try {
        connection = co_await RemoteConnection::openSession(channel->stream, host_, identity_, hello,
                                                            configuration_.relayHandshakeTimeout);
    } catch (...) {
        handshakeFailure = std::current_exception();
    }
    watchdogSource->cancel();
    if (connection) {
        // The caller's token is not connected to the handshake, so a cancel that came during it is
        // picked up here and the finished connection is closed.
        if (token.isCancelled() || !self) {
            closeDetached(connection);
            if (channel->abandon) channel->abandon(std::make_exception_ptr(CancelledError()));
            throw CancelledError();
        }
        adoptRelayDetails(connection->hostHello());
        co_return connection;
    }
    if (isCancellation(handshakeFailure)) throw CancelledError();
    if (self) {
        const auto remote = remoteErrorOf(handshakeFailure);
        if (remote && remote->which() == RemoteError::Case::closedInHandshake)
            attemptSawSilentRefusal_ = true;
    }
    if (channel->abandon) channel->abandon(handshakeFailure);
    std::rethrow_exception(handshakeFailure);
}

void HostSession::recordRelayRefusal(const std::string& credential) {
    const RemoteDate at = now();
    // The count carries over only for the same credential. A different one starts again from 0.
    const int previous = relayRefusal_ && relayRefusal_->credential == credential ? relayRefusal_->count : 0;
    // A refusal within 300 seconds of receiving a credential does not raise the count. For one
    // received at 1000, a refusal at 1200 keeps the previous count, while one at 1400 adds 1 and
    // also marks the attempt as silently refused.
    if (credentialReceivedAt_ && (at - *credentialReceivedAt_).count() < 300) {
        relayRefusal_ = RelayRefusal{credential, at, previous, false, true};
    } else {
        relayRefusal_ = RelayRefusal{credential, at, previous + 1, false, false};
        attemptSawSilentRefusal_ = true;
    }
}

void HostSession::adoptRelayDetails(const HostHello& hello) {
    if (hello.relay && hello.relay->admission) setRelayAdmissionNeedsUpdate(false);
    if (hello.relayCredential) credentialReceivedAt_ = now();
    auto [route, credential] = relayRouteForHello(host_.relay, host_.relayCredential, hello);
    // Route and credential are changed on a copy and set in one call, so no one sees a new route
    // paired with an old credential in between.
    TrustedHost changed = host_;
    changed.relay = std::move(route);
    changed.relayCredential = std::move(credential);
    setHost(std::move(changed));
}

// A route in the hello replaces the stored one, and the stored credential stays if none came with
// it. Without a route, both are kept unless the hello states that the relay is disabled, which
// clears both. A missing relayEnabled counts as enabled.
std::pair<std::optional<RelayRoute>, std::optional<std::string>> HostSession::relayRouteForHello(
    const std::optional<RelayRoute>& route, const std::optional<std::string>& credential,
    const HostHello& hello) {
    if (hello.relay) return {hello.relay, hello.relayCredential ? hello.relayCredential : credential};
    if (hello.relayEnabled.value_or(true)) return {route, credential};
    return {std::nullopt, std::nullopt};
}

// --- Path changes and the move to the local network

struct HostSession::UpgradeContext {
    // Together with generation and library, this records the session as it was when the upgrade
    // was scheduled. upgradeStillValid compares all three with the present values.
    int token = 0;
    std::vector<std::string> endpoints;
    ClientHello libraryHello;
    ClientHello mediaHello;
    int generation = 0;
    std::shared_ptr<RemoteConnection> library;
};

// Runs until the updates end, the token is cancelled or the session is gone. A usable path
// restarts an attempt that is waiting or offline, while a connected session is checked and, if it
// runs over the relay, moved to the local network.
QCoro::Task<> HostSession::watchNetworkPath(CancellationToken token) {
    using Case = ConnectionState::Case;
    QPointer<HostSession> self(this);
    NetworkPathUpdates updates = network_->updates();
    while (true) {
        const std::optional<bool> satisfied = co_await updates.next();
        if (!self || token.isCancelled() || !satisfied) co_return;
        if (!*satisfied || cachedAccessRemoved_) continue;
        const bool waiting = state_.is(Case::reconnecting) || state_.is(Case::unrecognised) ||
                             state_.is(Case::relayCredentialExpired);
        // The same path can be reported repeatedly, and an attempt already made on it is not
        // restarted. Offline is not among the waiting states, so there any usable path starts a
        // connect.
        if (waiting && attemptPath_ && *attemptPath_ == pathDescription()) continue;
        if (relayRefusal_) relayRefusal_->pathChanged = true;
        relayWorkedThisCycle_ = false;
        if (waiting || state_.is(Case::offline)) {
            connect(ConnectionState::reconnecting(1));
        } else if (state_.is(Case::connected)) {
            // The check comes first because it may drop the connection. scheduleLocalUpgrade tests
            // the state again and does nothing if the session is no longer connected.
            checkPathAfterChange();
            scheduleLocalUpgrade();
        }
    }
}

void HostSession::checkPathAfterChange() {
    if (!state_.is(ConnectionState::Case::connected) || !libraryConnection_) return;
    const std::string transport = transportDescription_.value_or(std::string());
    // A connection to a local address cannot survive on a path that does not reach the local
    // network, so it is dropped without a probe. Any other connection may still work and is tested
    // with a ping below.
    if (!network_->reachesLocalNetwork() && !transport.starts_with("relay ") &&
        isLocalNetworkAddress(transport)) {
        setLastFailure(SessionText::networkGone(hostName()));
        if (state_.is(ConnectionState::Case::connected)) {
            dropConnections();
            connect(ConnectionState::reconnecting(1));
        }
        return;
    }
    std::shared_ptr<RemoteConnection> probed = libraryConnection_;
    const auto timeout = configuration_.pathProbeTimeout;
    startTask([this, probed, timeout](CancellationToken) -> QCoro::Task<> {
        QPointer<HostSession> self(this);
        const std::string op = "session.ping";
        std::exception_ptr failure;
        try {
            co_await probed->request(op, std::nullopt, {}, timeout);
        } catch (...) {
            failure = std::current_exception();
        }
        // A successful ping needs no action. A failure counts only if the probed connection is
        // still the current one, otherwise it would be held against its replacement.
        if (!failure || !self || libraryConnection_ != probed) co_return;
        co_await noteRequestFailure(failure, probed->isClosed());
    });
}

void HostSession::scheduleLocalUpgrade() {
    if (!state_.is(ConnectionState::Case::connected) || !transportDescription_ ||
        !transportDescription_->starts_with("relay ") || !network_->reachesLocalNetwork() ||
        !libraryConnection_ || host_.endpoints.empty())
        return;
    if (upgradeTask_) upgradeTask_->cancel();
    auto context = std::make_shared<UpgradeContext>();
    // Raising the number makes an older upgrade invalid even if it has not yet noticed its cancel,
    // and stops it from clearing the new upgradeTask_.
    context->token = ++upgradeToken_;
    context->endpoints = host_.endpoints;
    context->libraryHello = clientHello_;
    context->mediaHello = clientHello_;
    // Only the library connection asks for events, so the media hello leaves that feature out.
    context->mediaHello.features.erase(std::string(RemoteProtocol::featureEvents));
    context->generation = generation_;
    context->library = libraryConnection_;
    upgradeTask_ =
        startTask([this, context](CancellationToken token) { return runLocalUpgrade(context, token); });
}

// Has to be asked again after each suspension in runLocalUpgrade, because the session may have
// reconnected, changed its transport or started a newer upgrade meanwhile.
bool HostSession::upgradeStillValid(const UpgradeContext& context, const CancellationToken& token) const {
    return !token.isCancelled() && context.token == upgradeToken_ && context.generation == generation_ &&
           state_.is(ConnectionState::Case::connected) && libraryConnection_ &&
           libraryConnection_ == context.library && transportDescription_ &&
           transportDescription_->starts_with("relay ");
}

// Opens both local connections while the relay ones stay in use, and swaps only when both are
// ready. A failure before that closes the new connections and leaves the session on the relay.
QCoro::Task<> HostSession::runLocalUpgrade(std::shared_ptr<UpgradeContext> context, CancellationToken token) {
    QPointer<HostSession> self(this);
    auto finish = [&] {
        // A newer upgrade may own upgradeTask_ by now, so it is cleared only while the number
        // still matches.
        if (self && context->token == upgradeToken_) upgradeTask_.reset();
    };
    std::shared_ptr<RemoteConnection> library;
    try {
        library = co_await connectLocally(context->endpoints, context->libraryHello, nullptr, false, token);
    } catch (...) {
    }
    if (!library || !self) {
        closeDetached(library);
        finish();
        co_return;
    }
    if (!upgradeStillValid(*context, token)) {
        closeDetached(library);
        finish();
        co_return;
    }
    std::shared_ptr<RemoteConnection> media;
    try {
        media = co_await connectLocally(context->endpoints, context->mediaHello, nullptr, false, token);
    } catch (...) {
    }
    if (!media || !self) {
        closeDetached(library);
        closeDetached(media);
        finish();
        co_return;
    }
    std::string description = library->transportDescription();
    if (!upgradeStillValid(*context, token)) {
        closeDetached(library);
        closeDetached(media);
        finish();
        co_return;
    }
    // There is no suspension between the last validity check and the end of the swap, so the state
    // just checked still holds. Keep any co_await out of this stretch.
    std::shared_ptr<RemoteConnection> oldLibrary = libraryConnection_;
    std::shared_ptr<RemoteConnection> oldMedia = mediaConnection_;
    // A media connection still being opened belongs to the old route, so it is cancelled first.
    // Those waiting for it then receive the new one through resolveMediaWaiters.
    cancelMediaOpen();
    libraryConnection_ = library;
    mediaConnection_ = media;
    resolveMediaWaiters(media);
    relayWorkedThisCycle_ = false;
    setTransportDescription(std::move(description));
    startSessionTasks(library);
    adoptHello(library->hostHello());
    if (onConnected_) onConnected_(*this);
    // The old connections are closed only after the new ones are in place, and once idle, so that
    // requests still running on the relay can finish.
    closeWhenIdleDetached(oldLibrary);
    closeWhenIdleDetached(oldMedia);
    co_await refreshSnapshot();
    finish();
}

}  // namespace pax
