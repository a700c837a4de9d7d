// A connection's road from raw bytes to a registered session: the secure
// channel, the first handshake message, the session handshake (or pairing),
// the per-device cap, the hello exchange and the registration; and the clean-up
// that leaves no trace of it.

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostCoreSupport.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Timeout.h"

#include <charconv>

namespace pax {

namespace hostcore {

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        return remote.errorDescription();
    } catch (const Error& other) {
        return other.what();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string secondsText(std::chrono::nanoseconds span) {
    char buffer[64];
    const double seconds = std::chrono::duration<double>(span).count();
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    if (error != std::errc()) return "?s";
    return std::string(buffer, end) + "s";
}

Frame replyFrame(FrameKind kind, std::uint32_t id, std::optional<std::int64_t> status,
                 std::optional<std::map<std::string, std::string>> meta, Bytes body) {
    Frame frame;
    frame.header.kind = kind;
    frame.header.id = id;
    frame.header.status = status;
    frame.header.meta = std::move(meta);
    frame.body = std::move(body);
    return frame;
}

}  // namespace hostcore

using hostcore::describe;
using hostcore::shortID;

namespace {

// The reason a device that trust no longer holds is told.
constexpr std::string_view removedReason = "this device was removed";

}  // namespace

QCoro::Task<> RemoteHostCore::connectionTask(std::string id, std::shared_ptr<ByteStream> stream,
                                             std::string host, std::string bucket, bool viaRelay,
                                             std::chrono::nanoseconds handshakeTimeout,
                                             std::string generation, CancellationToken token) {
    // Holds the core until the connection is cleaned up.
    auto self = shared_from_this();
    co_await serveConnection(id, std::move(stream), host, bucket, viaRelay, handshakeTimeout, generation,
                             token);
    co_await finishConnection(id);
}

QCoro::Task<> RemoteHostCore::serveConnection(std::string id, std::shared_ptr<ByteStream> stream,
                                              std::string host, std::string bucket, bool viaRelay,
                                              std::chrono::nanoseconds handshakeTimeout,
                                              std::string generation, CancellationToken token) {
    auto channel = std::make_shared<SecureChannel>(stream);
    channels_[id] = channel;
    std::exception_ptr failure;
    bool inHandshake = true;
    // Only a valid hello makes a connection more than a failed attempt.
    bool authenticated = false;
    try {
        co_await stream->start(streamStartTimeout);
        co_await onCore();
        auto readFirst = [channel](CancellationToken limit) {
            return channel->receiveHandshakeMessage(limit);
        };
        const Bytes first = co_await withTimeout<ContinuousClock>(handshakeTimeout, readFirst, token);
        co_await onCore();
        const std::optional<HandshakeMode> mode =
            first.empty() ? std::nullopt : handshakeModeFromByte(first.front());
        if (!mode) throw RemoteError(RemoteError::Case::protocolViolation);
        const Bytes rest(first.begin() + 1, first.end());

        std::optional<TrustedPeer> peer;
        std::string modeName;
        if (*mode == HandshakeMode::pairing) {
            peer = co_await pairDevice(id, stream, channel, rest, viaRelay, generation, token);
            co_await onCore();
            modeName = "pairing";
        } else {
            // The first message carries nothing fresh but the client's
            // ephemeral key: a copy of one seen before is a replay. Checked
            // before the handshake too, so a replayed copy costs no key
            // agreement; remembered only once a handshake succeeds.
            const Bytes ephemeral(rest.begin(), rest.begin() + std::min<std::size_t>(rest.size(), 32));
            if (repeatsAHandshake(first.data(), first.size())) {
                RemoteDiagnostics::emit(
                    [&] { return "host: conn " + shortID(id, 6) + " repeated an earlier first message"; });
                throw RemoteError(RemoteError::Case::unauthorized);
            }
            auto handshake = [this, channel, &rest](CancellationToken limit) {
                return Handshakes::respond(*channel, rest, identity_, *delegate_, limit);
            };
            const RemotePublicIdentity client =
                co_await withTimeout<ContinuousClock>(handshakeTimeout, handshake, token);
            co_await onCore();
            // Two copies may have raced through the handshake: the second is refused here.
            if (!rememberHandshakeKey(ephemeral)) {
                RemoteDiagnostics::emit(
                    [&] { return "host: conn " + shortID(id, 6) + " repeated an earlier first message"; });
                throw RemoteError(RemoteError::Case::unauthorized);
            }
            peer = co_await delegate_->trustedPeer(client.agreementKey);
            co_await onCore();
            if (!peer) throw RemoteError(RemoteError::Case::unauthorized);
            modeName = "session";
        }
        inHandshake = false;
        if (generation_ != generation) throw RemoteError(RemoteError::Case::hostStopping);
        connectionPeers_[id] = peer->id;
        RemoteDiagnostics::emit([&] {
            std::int64_t count = 0;
            for (const auto& [other, session] : sessions_)
                if (session.info.peerID == peer->id) ++count;
            return "host: conn " + shortID(id, 6) + " handshake ok (" + modeName + ") peer " +
                   shortID(peer->id, 8) + " peerSessions=" + std::to_string(count);
        });
        ClientHello hello = co_await receiveHello(id, *peer, channel, handshakeTimeout, token);
        authenticated = true;
        co_await runSession(id, *peer, std::move(hello), channel, stream->endpointDescription(), viaRelay,
                            generation, token);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await onCore();
    if (failure) {
        RemoteDiagnostics::emit([&] {
            return "host: conn " + shortID(id, 6) + " " + host + " ended " +
                   (inHandshake ? "in the handshake" : "after the handshake") + ": " + describe(failure);
        });
        if (!authenticated && generation_ == generation) recordFailure(bucket);
    }
    try {
        co_await stream->cancel();
    } catch (...) {
    }
    co_await onCore();
}

QCoro::Task<ClientHello> RemoteHostCore::receiveHello(std::string id, const TrustedPeer& peer,
                                                      std::shared_ptr<SecureChannel> channel,
                                                      std::chrono::nanoseconds handshakeTimeout,
                                                      CancellationToken token) {
    const auto self = unauthenticated_.find(id);
    if (self == unauthenticated_.end()) throw RemoteError(RemoteError::Case::disconnected);
    self->second.peerID = peer.id;
    // A device's connections that wait for their hello are few; the oldest
    // gives way, a live session never does.
    for (;;) {
        std::vector<std::pair<std::uint64_t, std::string>> waiting;
        for (const auto& [other, entry] : unauthenticated_)
            if (entry.peerID == peer.id) waiting.emplace_back(entry.order, other);
        if (std::int64_t(waiting.size()) <= std::max(1, configuration_.maximumUnauthenticatedPerPeer)) break;
        const std::string oldest = std::min_element(waiting.begin(), waiting.end())->second;
        RemoteDiagnostics::emit([&] {
            return "host: conn " + shortID(oldest, 6) + " of " + shortID(peer.id, 8) +
                   " displaced while waiting for its hello";
        });
        dropConnection(oldest);
        if (oldest == id) throw RemoteError(RemoteError::Case::busy);
    }

    auto receive = [channel](CancellationToken limit) { return channel->receive(limit); };
    const Frame first = co_await withTimeout<ContinuousClock>(handshakeTimeout, receive, token);
    co_await onCore();
    if (first.header.kind != FrameKind::request || first.header.id != 0 ||
        first.header.op != std::string(RemoteOp::sessionHello))
        throw RemoteError(RemoteError::Case::protocolViolation);
    ClientHello hello;
    try {
        hello = RemoteProtocol::decodeBody<ClientHello>(first.body);
    } catch (const std::exception&) {
        throw RemoteError(RemoteError::Case::protocolViolation);
    }
    if (!hello.isValid()) throw RemoteError(RemoteError::Case::protocolViolation);
    if (!unauthenticated_.erase(id) || token.isCancelled())
        throw RemoteError(RemoteError::Case::disconnected);

    std::int64_t count = 0;
    for (const auto& [other, session] : sessions_)
        if (session.info.peerID == peer.id) ++count;
    if (count >= configuration_.maximumSessionsPerPeer) {
        if (co_await displaceIdleSession(peer.id)) --count;
        co_await onCore();
    }
    if (count >= configuration_.maximumSessionsPerPeer) {
        RemoteDiagnostics::emit([&] {
            return "host: conn " + shortID(id, 6) + " busy: peer " + shortID(peer.id, 8) + " already has " +
                   std::to_string(count) + " sessions";
        });
        try {
            co_await channel->sendError(0, 429, "too many connections from this device",
                                        configuration_.sendTimeout);
        } catch (...) {
        }
        co_await onCore();
        throw RemoteError(RemoteError::Case::busy);
    }
    co_return hello;
}

QCoro::Task<TrustedPeer> RemoteHostCore::currentPeer(const TrustedPeer& peer) {
    const std::optional<TrustedPeer> stored = co_await delegate_->trustedPeer(peer.identity.agreementKey);
    co_await onCore();
    if (!stored || stored->id != peer.id) throw RemoteError::denied(403, std::string(removedReason));
    co_return *stored;
}

QCoro::Task<> RemoteHostCore::runSession(std::string id, TrustedPeer peer, ClientHello hello,
                                         std::shared_ptr<SecureChannel> channel, std::string endpoint,
                                         bool viaRelay, std::string generation, CancellationToken token) {
    const auto sendTimeout = configuration_.sendTimeout;
    // Trust may have changed while the connection was on its way.
    std::optional<RemoteError> removed;
    try {
        peer = co_await currentPeer(peer);
    } catch (const RemoteError& error) {
        removed = error;
    }
    co_await onCore();
    if (removed) {
        co_await channel->sendError(0, removed->status(), removed->text(), sendTimeout);
        throw *removed;
    }
    const HostAuthorizationDecision decision = co_await delegate_->authorize(peer);
    co_await onCore();
    if (!decision.isAllowed) {
        co_await channel->sendError(0, decision.status, decision.reason, sendTimeout);
        co_await onCore();
        throw RemoteError::denied(decision.status, decision.reason);
    }
    if (std::int64_t(sessions_.size()) >= configuration_.maximumSessions) {
        RemoteDiagnostics::emit([&] {
            return "host: conn " + shortID(id, 6) + " busy: " + std::to_string(sessions_.size()) +
                   " sessions";
        });
        co_await channel->sendError(0, 429, "too many sessions", sendTimeout);
        co_await onCore();
        throw RemoteError(RemoteError::Case::busy);
    }
    const HostHello greeting = co_await delegate_->sessionOpened(peer);
    co_await onCore();
    editAccess_[peer.id] = greeting.canEditCollections.value_or(false);
    if (greeting.sortsSearch) searchSortAllowed_ = *greeting.sortsSearch;
    if (!latestCounters_) {
        HostEventDTO counters;
        counters.libraryRevision = greeting.libraryRevision;
        counters.collectionsRevision = greeting.collectionsRevision;
        counters.searchIndexGeneration = greeting.searchIndexGeneration;
        counters.reason = HostEventDTO::Reason::access;
        latestCounters_ = counters;
    }
    const Frame reply =
        hostcore::replyFrame(FrameKind::response, 0, 200, std::nullopt, RemoteProtocol::encodeBody(greeting));
    co_await channel->send(reply, sendTimeout);
    co_await onCore();
    if (generation_ != generation) throw RemoteError(RemoteError::Case::hostStopping);
    // Ended (the device's sessions, or all of them) while the greeting went out.
    if (token.isCancelled() || !connectionTasks_.count(id))
        throw RemoteError(RemoteError::Case::disconnected);

    Session session;
    session.info = RemoteSessionInfo{id, peer.id, peer.name, date(), endpoint};
    const std::string events(RemoteProtocol::featureEvents);
    session.wantsEvents = hello.features.count(events) > 0 && greeting.features.count(events) > 0;
    for (const auto& feature : greeting.features)
        if (hello.features.count(feature)) session.features.insert(feature);
    session.channel = channel;
    const bool wantsEvents = session.wantsEvents;
    sessions_[id] = std::move(session);
    lastActivity_[id] = now();
    if (wantsEvents) {
        EventState state;
        state.interval = viaRelay ? configuration_.relayEventInterval : configuration_.eventInterval;
        eventStates_[id] = state;
    }
    co_await reportSessions();
    if (generation_ != generation || !sessions_.count(id)) co_return;
    co_await requestLoop(id, peer, channel, generation, token);
}

QCoro::Task<bool> RemoteHostCore::displaceIdleSession(std::string peerID) {
    const Clock::time_point instant = now();
    const Session* chosen = nullptr;
    std::string chosenID;
    for (const auto& [id, session] : sessions_) {
        if (session.info.peerID != peerID) continue;
        const auto activity = lastActivity_.find(id);
        if (activity == lastActivity_.end()) continue;
        if (instant - activity->second < configuration_.displaceIdleSessionsAfter) continue;
        if (!chosen || session.info.connectedAt < chosen->info.connectedAt) {
            chosen = &session;
            chosenID = id;
        }
    }
    if (!chosen) co_return false;
    const auto silent = instant - lastActivity_[chosenID];
    RemoteDiagnostics::emit([&] {
        return "host: displacing idle session " + shortID(chosenID, 6) + " of " + shortID(peerID, 8) +
               " (silent " + hostcore::secondsText(silent) + ", " + chosen->info.endpoint +
               ") to admit a new one";
    });
    std::shared_ptr<SecureChannel> channel = chosen->channel;
    sessions_.erase(chosenID);
    eventStates_.erase(chosenID);
    lastActivity_.erase(chosenID);
    try {
        co_await channel->close();
    } catch (...) {
    }
    co_await onCore();
    co_await reportSessions();
    co_return true;
}

QCoro::Task<> RemoteHostCore::finishConnection(std::string id) {
    connectionTasks_.erase(id);
    unauthenticated_.erase(id);
    connectionPeers_.erase(id);
    channels_.erase(id);
    pairingSockets_.erase(id);
    eventStates_.erase(id);
    lastActivity_.erase(id);
    if (sessions_.erase(id) > 0) co_await reportSessions();
}

}  // namespace pax
