/*
 * Runs both sides of the session and pairing handshakes over a SecureChannel, with NoiseHandshake
 * building and reading the messages. An initiator puts a mode byte before its first message only;
 * the responders pass firstMessage straight to Noise, so that byte must already be gone. Each side
 * checks the other's identity proof against the static key the handshake uses. The transport is
 * installed last, after the checks and the final handshake message, so a procedure that throws
 * earlier leaves the channel without one.
 */
#include "PaxellonKit/Handshakes.h"

#include "PaxellonKit/Core/Noise.h"
#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RawConnection.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Cancellation.h"
#include "Platform/Timeout.h"

namespace pax {

// Any byte but 1 or 2, zero included, gives nullopt, which the caller must handle.
std::optional<HandshakeMode> handshakeModeFromByte(std::uint8_t byte) {
    if (byte == 1) return HandshakeMode::session;
    if (byte == 2) return HandshakeMode::pairing;
    return std::nullopt;
}

namespace Handshakes {

namespace {

[[noreturn]] void unauthorized() {
    throw RemoteError(RemoteError::Case::unauthorized);
}

// A 96-byte session message becomes a 97-byte frame that starts with 1.
Bytes withMode(HandshakeMode mode, const Bytes& message) {
    Bytes frame;
    frame.reserve(message.size() + 1);
    frame.push_back(static_cast<std::uint8_t>(mode));
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

}  // namespace

// Rethrows the error to find its type, so `error` must not be null. Kept errors come back as the
// same pointer; a case that matches no return leaves the try block and ends as closedInHandshake.
std::exception_ptr normalizeReceiveError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return error;
    } catch (const TimeoutError&) {
        return error;
    } catch (const RemoteError& remote) {
        if (remote.which() == RemoteError::Case::timeout ||
            remote.which() == RemoteError::Case::protocolViolation)
            return error;
    } catch (const RawConnection::ConnectionError& connection) {
        // A closed, failed or short read becomes closedInHandshake; just the time-out is kept.
        if (connection.code() == RawConnection::ConnectionError::Code::timeout) return error;
    } catch (const RelayError& relay) {
        switch (relay.which()) {
            case RelayError::Case::protocolViolation:
            case RelayError::Case::frameTooLarge:
            case RelayError::Case::timeout:
            case RelayError::Case::stalled:
                return error;
            default:
                break;
        }
    } catch (...) {
    }
    return std::make_exception_ptr(RemoteError(RemoteError::Case::closedInHandshake));
}

QCoro::Task<> initiateSession(SecureChannel& channel, const RemoteIdentity& identity,
                              RemotePublicIdentity host, CancellationToken token) {
    NoiseHandshake handshake(NoisePattern::ik, true, identity.agreementPrivateKey(), std::nullopt,
                             host.agreementKey, std::nullopt, RemoteProtocol::sessionPrologue());
    const Bytes first = withMode(HandshakeMode::session, handshake.writeMessage(identity.identityProof()));
    co_await channel.sendHandshakeMessage(first, token);
    Bytes reply;
    std::exception_ptr failure;
    // Covers the receive alone: errors from the send, from reading the reply or from the proof
    // check reach the caller unchanged.
    try {
        reply = co_await channel.receiveHandshakeMessage(token);
    } catch (...) {
        failure = normalizeReceiveError(std::current_exception());
    }
    if (failure) std::rethrow_exception(failure);
    const Bytes payload = handshake.readMessage(reply);
    if (handshake.remoteStaticKey() != host.agreementKey) unauthorized();
    // Ties the reply to both keys already held for this host, not to keys the reply brings.
    RemoteIdentity::verifyIdentityProof(payload, host.agreementKey, host.signingKey);
    channel.setTransport(handshake.split());
}

QCoro::Task<PairingResult> initiatePairing(SecureChannel& channel, const RemoteIdentity& identity,
                                           PairingInvite invite, CancellationToken token) {
    NoiseHandshake handshake(NoisePattern::xxpsk2, true, identity.agreementPrivateKey(), std::nullopt,
                             std::nullopt, SecretBytes(invite.pairingKey()), invite.pairingPrologue());
    // The payload is empty because respondPairing rejects a first message that carries one.
    const Bytes first = withMode(HandshakeMode::pairing, handshake.writeMessage({}));
    co_await channel.sendHandshakeMessage(first, token);
    const Bytes reply = co_await channel.receiveHandshakeMessage(token);
    const Bytes payload = handshake.readMessage(reply);
    // Checked before the last message is built, so a host that does not match the invite never
    // gets this client's proof.
    RemotePublicIdentity host =
        RemoteIdentity::verifyIdentityProof(payload, invite.agreementKey, invite.signingKey);
    const Bytes last = handshake.writeMessage(identity.identityProof());
    if (handshake.remoteStaticKey() != invite.agreementKey) unauthorized();
    // Taken once the third message is written, so it covers the whole exchange and equals the hash
    // respondPairing takes after reading that message.
    Bytes hash = handshake.handshakeHash();
    co_await channel.sendHandshakeMessage(last, token);
    channel.setTransport(handshake.split());
    co_return PairingResult{std::move(hash), std::move(host)};
}

QCoro::Task<RemotePublicIdentity> respond(SecureChannel& channel, Bytes firstMessage,
                                          const RemoteIdentity& identity, RemoteHostDelegate& delegate,
                                          CancellationToken token) {
    NoiseHandshake handshake(NoisePattern::ik, false, identity.agreementPrivateKey(), std::nullopt,
                             std::nullopt, std::nullopt, RemoteProtocol::sessionPrologue());
    const Bytes payload = handshake.readMessage(firstMessage);
    // In the IK pattern the first message carries the client's static key, so the host can look
    // the client up before it replies.
    const std::optional<Bytes> clientKey = handshake.learnedRemoteStaticKey();
    if (!clientKey) unauthorized();
    const std::optional<TrustedPeer> peer = co_await delegate.trustedPeer(*clientKey);
    if (!peer) unauthorized();
    // Uses the keys of the stored record, so a client whose signing key differs from the paired
    // one fails here, before any reply is sent.
    RemoteIdentity::verifyIdentityProof(payload, peer->identity.agreementKey, peer->identity.signingKey);
    const Bytes reply = handshake.writeMessage(identity.identityProof());
    co_await channel.sendHandshakeMessage(reply, token);
    // The record came from the delegate, so its key is compared with the handshake's own. A
    // mismatch throws after the reply has gone out, but before a transport exists.
    if (handshake.remoteStaticKey() != peer->identity.agreementKey) unauthorized();
    channel.setTransport(handshake.split());
    co_return peer->identity;
}

QCoro::Task<PairingResult> respondPairing(SecureChannel& channel, Bytes firstMessage,
                                          const RemoteIdentity& identity, PairingInvite invite,
                                          CancellationToken token) {
    NoiseHandshake handshake(NoisePattern::xxpsk2, false, identity.agreementPrivateKey(), std::nullopt,
                             std::nullopt, SecretBytes(invite.pairingKey()), invite.pairingPrologue());
    if (!handshake.readMessage(firstMessage).empty()) throw RemoteError(RemoteError::Case::protocolViolation);
    const Bytes reply = handshake.writeMessage(identity.identityProof());
    co_await channel.sendHandshakeMessage(reply, token);
    const Bytes last = co_await channel.receiveHandshakeMessage(token);
    // XXpsk2 mixes the pairing key in with the second message, so this read is the first step that
    // fails for a client without the invite's key.
    const Bytes payload = handshake.readMessage(last);
    const std::optional<Bytes> clientKey = handshake.remoteStaticKey();
    if (!clientKey) unauthorized();
    // No signing key is known yet for a new client, hence nullopt; the agreement key must still be
    // the one used in this handshake.
    RemotePublicIdentity client = RemoteIdentity::verifyIdentityProof(payload, *clientKey, std::nullopt);
    Bytes hash = handshake.handshakeHash();
    channel.setTransport(handshake.split());
    co_return PairingResult{std::move(hash), std::move(client)};
}

}  // namespace Handshakes

}  // namespace pax
