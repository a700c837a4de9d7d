// Opening a RemoteConnection: the session hello, pairing, and reaching a host
// over the local network or the relay.

#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RelayDialer.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RemoteConnection.h"
#include "PaxellonKit/SecureChannel.h"

#include <charconv>

namespace pax {

namespace {

Frame requestFrame(std::string_view op, Bytes body) {
    Frame frame;
    frame.header.kind = FrameKind::request;
    frame.header.id = 0;
    frame.header.op = std::string(op);
    frame.body = std::move(body);
    return frame;
}

QCoro::Task<> closeQuietly(std::shared_ptr<ByteStream> stream) {
    try {
        co_await stream->cancel();
    } catch (...) {
    }
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isCancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The session handshake under `timeout`; a won timer is RemoteError::timeout.
QCoro::Task<> sessionHandshake(std::shared_ptr<SecureChannel> channel, const RemoteIdentity& identity,
                               const RemotePublicIdentity& host, std::chrono::nanoseconds timeout) {
    auto handshake = [&](CancellationToken token) -> QCoro::Task<> {
        co_await Handshakes::initiateSession(*channel, identity, host, token);
    };
    bool timedOut = false;
    try {
        co_await withTimeout<ContinuousClock>(timeout, handshake);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw RemoteError(RemoteError::Case::timeout);
}

}  // namespace

RemoteConnection::Endpoint RemoteConnection::splitEndpoint(std::string_view text, std::uint16_t defaultPort) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close != std::string_view::npos) {
            Endpoint endpoint{std::string(text.substr(1, close - 1)), defaultPort};
            const std::string_view rest = text.substr(close + 1);
            if (!rest.empty() && rest.front() == ':')
                if (const auto port = parsePort(rest.substr(1))) endpoint.port = *port;
            return endpoint;
        }
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        if (const auto port = parsePort(text.substr(colon + 1)))
            return {std::string(text.substr(0, colon)), *port};
    }
    return {std::string(text), defaultPort};
}

bool RemoteConnection::shouldTryRelay(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RawConnection::ConnectionError&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (const RemoteError& error) {
        return error.which() == RemoteError::Case::unavailable || error.which() == RemoteError::Case::timeout;
    } catch (...) {
        return false;
    }
}

QCoro::Task<HostHello> RemoteConnection::exchangeHello(std::shared_ptr<SecureChannel> channel,
                                                       ClientHello hello, std::chrono::nanoseconds timeout) {
    co_await channel->send(requestFrame(RemoteOp::sessionHello, RemoteProtocol::encodeBody(hello)));
    auto receive = [&channel](CancellationToken token) -> QCoro::Task<Frame> {
        co_return co_await channel->receive(token);
    };
    Frame reply;
    bool timedOut = false;
    try {
        reply = co_await withTimeout<ContinuousClock>(timeout, receive);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw RemoteError(RemoteError::Case::timeout);
    if (reply.header.id != 0) throw RemoteError(RemoteError::Case::protocolViolation);
    if (reply.header.kind == FrameKind::error) throw RemoteError::fromErrorFrame(reply.header);
    if (reply.header.kind != FrameKind::response) throw RemoteError(RemoteError::Case::protocolViolation);
    co_return RemoteProtocol::decodeBody<HostHello>(reply.body);
}

namespace {

QCoro::Task<RemoteConnection::Paired> pairingSteps(std::shared_ptr<SecureChannel> channel,
                                                   const PairingInvite& invite,
                                                   const RemoteIdentity& identity, const ClientHello& hello,
                                                   const std::function<void()>& onAwaitingApproval) {
    auto handshake = [&](CancellationToken token) -> QCoro::Task<Handshakes::PairingResult> {
        co_return co_await Handshakes::initiatePairing(*channel, identity, invite, token);
    };
    // A stalled handshake stays a TimeoutError: the relay may still help.
    const Handshakes::PairingResult handshakeResult =
        co_await withTimeout<ContinuousClock>(RemoteConnection::handshakeTimeout, handshake);

    PairingRequest request{hello.name, hello.deviceClass, handshakeResult.handshakeHash};
    co_await channel->send(requestFrame(RemoteOp::pairingRequest, RemoteProtocol::encodeBody(request)));
    if (onAwaitingApproval) onAwaitingApproval();

    auto receive = [&channel](CancellationToken token) -> QCoro::Task<Frame> {
        co_return co_await channel->receive(token);
    };
    Frame reply;
    bool timedOut = false;
    try {
        reply = co_await withTimeout<ContinuousClock>(RemoteConnection::pairingReplyTimeout, receive);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw RemoteError(RemoteError::Case::timeout);
    if (reply.header.id != 0) throw RemoteError(RemoteError::Case::protocolViolation);
    if (reply.header.kind == FrameKind::error) {
        if (reply.header.status == 403) throw RemoteError(RemoteError::Case::pairingDenied);
        throw RemoteError::fromErrorFrame(reply.header);
    }
    if (reply.header.kind != FrameKind::response) throw RemoteError(RemoteError::Case::protocolViolation);
    RemoteConnection::Paired paired;
    paired.result = RemoteProtocol::decodeBody<PairingResult>(reply.body);
    const HostHello hostHello =
        co_await RemoteConnection::exchangeHello(channel, hello, RemoteConnection::helloTimeout);
    paired.connection = RemoteConnection::create(channel, handshakeResult.peer, hostHello, hello);
    co_return paired;
}

}  // namespace

QCoro::Task<RemoteConnection::Paired> RemoteConnection::exchangePairing(
    std::shared_ptr<SecureChannel> channel, PairingInvite invite, RemoteIdentity identity, ClientHello hello,
    std::function<void()> onAwaitingApproval) {
    std::exception_ptr failure;
    Paired paired;
    try {
        paired = co_await pairingSteps(channel, invite, identity, hello, onAwaitingApproval);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeQuietly(channel->rawStream());
        std::rethrow_exception(failure);
    }
    co_return paired;
}

QCoro::Task<std::shared_ptr<RemoteConnection>> RemoteConnection::openSession(
    std::shared_ptr<ByteStream> stream, TrustedHost host, RemoteIdentity identity, ClientHello hello,
    std::chrono::nanoseconds timeout) {
    auto channel = std::make_shared<SecureChannel>(stream);
    std::exception_ptr failure;
    std::shared_ptr<RemoteConnection> connection;
    try {
        co_await sessionHandshake(channel, identity, host.identity, timeout);
        const HostHello hostHello = co_await exchangeHello(channel, hello, timeout);
        connection = create(channel, host.identity, hostHello, hello);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeQuietly(stream);
        std::rethrow_exception(failure);
    }
    co_return connection;
}

QCoro::Task<RemoteConnection::Paired> RemoteConnection::pair(std::shared_ptr<ByteStream> stream,
                                                             PairingInvite invite, RemoteIdentity identity,
                                                             ClientHello hello,
                                                             std::function<void()> onAwaitingApproval) {
    co_return co_await exchangePairing(std::make_shared<SecureChannel>(std::move(stream)), std::move(invite),
                                       std::move(identity), std::move(hello), std::move(onAwaitingApproval));
}

QCoro::Task<RemoteConnection::Paired> RemoteConnection::pair(
    PairingInvite invite, RemoteIdentity identity, ClientHello hello, std::chrono::nanoseconds connectTimeout,
    std::chrono::nanoseconds relayTimeout, RelayOpener openRelay, std::function<void()> onAwaitingApproval) {
    std::exception_ptr localFailure;
    for (const std::string& text : invite.endpoints) {
        const Endpoint endpoint = splitEndpoint(text, static_cast<std::uint16_t>(invite.port));
        auto raw = std::make_shared<RawConnection>(endpoint.host, endpoint.port);
        std::exception_ptr startFailure;
        try {
            co_await raw->start(connectTimeout);
        } catch (...) {
            startFailure = std::current_exception();
        }
        if (startFailure) {
            co_await closeQuietly(raw);
            localFailure = startFailure;
            continue;
        }
        // A host was reached: no other endpoint is tried.
        try {
            co_return co_await pair(raw, invite, identity, hello, onAwaitingApproval);
        } catch (...) {
            localFailure = std::current_exception();
        }
        break;
    }

    if (localFailure && (!invite.relayPass || isCancellation(localFailure) || !shouldTryRelay(localFailure)))
        std::rethrow_exception(localFailure);
    if (!invite.relay || !invite.relayPass) {
        if (localFailure) std::rethrow_exception(localFailure);
        throw RemoteError::unavailable("This invite has no way to reach the computer.");
    }

    const RelayRoute route = *invite.relay;
    RemoteDiagnostics::emit([&] {
        std::string line = "pair: over the relay " + route.origin;
        if (localFailure) line += " (local network failed: " + describe(localFailure) + ")";
        return line;
    });
    if (!openRelay) openRelay = &RemoteConnection::openRelayPairingChannel;
    auto open = [&](CancellationToken token) -> QCoro::Task<RelayPairingChannel> {
        co_return co_await openRelay(route, invite.signingKey, *invite.relayPass, invite.relayPassKey(),
                                     token);
    };
    RelayPairingChannel relayChannel;
    bool timedOut = false;
    try {
        relayChannel = co_await withTimeout<ContinuousClock>(relayTimeout, open);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw RemoteError(RemoteError::Case::timeout);

    std::exception_ptr relayFailure;
    try {
        co_return co_await pair(relayChannel.stream, invite, identity, hello, onAwaitingApproval);
    } catch (...) {
        relayFailure = std::current_exception();
    }
    if (relayChannel.abandon) relayChannel.abandon(relayFailure);
    std::rethrow_exception(relayFailure);
}

QCoro::Task<std::shared_ptr<RemoteConnection>> RemoteConnection::connect(
    TrustedHost host, RemoteIdentity identity, ClientHello hello, std::chrono::nanoseconds connectTimeout) {
    if (host.endpoints.empty()) throw RemoteError::unavailable("No endpoint answered.");
    std::exception_ptr lastFailure;
    for (const std::string& text : host.endpoints) {
        const Endpoint endpoint = splitEndpoint(text, host.port);
        auto raw = std::make_shared<RawConnection>(endpoint.host, endpoint.port);
        std::exception_ptr startFailure;
        try {
            co_await raw->start(connectTimeout);
        } catch (...) {
            startFailure = std::current_exception();
        }
        if (startFailure) {
            co_await closeQuietly(raw);
            lastFailure = startFailure;
            continue;
        }
        co_return co_await openSession(raw, host, identity, hello, handshakeTimeout);
    }
    std::rethrow_exception(lastFailure);
}

QCoro::Task<RemoteConnection::RelayPairingChannel> RemoteConnection::openRelayPairingChannel(
    RelayRoute route, Bytes hostKey, std::string pass, Bytes passSecret, CancellationToken) {
    const RelayDialer dialer({}, std::chrono::seconds(15));
    std::shared_ptr<RelayMux> mux =
        co_await dialer.pair(std::move(route), std::move(pass), std::move(hostKey), std::move(passSecret));
    co_return co_await openOwnedChannel(std::move(mux));
}

}  // namespace pax
