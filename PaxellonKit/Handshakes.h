#pragma once

// The two Noise handshakes every remote connection starts with, one procedure
// per side: the session handshake (IK) of a paired client, and the pairing
// handshake (XXpsk2) keyed by an invite's secret. On success each installs the
// transport in the channel; on failure it throws, has sent nothing after the
// error, and its caller closes the stream. None applies a time limit of its
// own: callers race them against handshakeTimeout (or their own limit), and
// the token they pass ends a waiting send or receive.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RemoteIdentity.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace pax {

class SecureChannel;
class RemoteHostDelegate;

enum class HandshakeMode : std::uint8_t { session = 1, pairing = 2 };
std::optional<HandshakeMode> handshakeModeFromByte(std::uint8_t byte);

namespace Handshakes {

inline constexpr std::chrono::seconds handshakeTimeout{20};

struct PairingResult {
    Bytes handshakeHash;
    RemotePublicIdentity peer;
};

// Client: a session with a host already trusted.
QCoro::Task<> initiateSession(SecureChannel& channel, const RemoteIdentity& identity,
                              RemotePublicIdentity host, CancellationToken token = {});
// Client: pairing by invite; the host's identity and the handshake hash.
QCoro::Task<PairingResult> initiatePairing(SecureChannel& channel, const RemoteIdentity& identity,
                                           PairingInvite invite, CancellationToken token = {});
// Host: the session handshake after the first frame's mode byte; the client's identity.
QCoro::Task<RemotePublicIdentity> respond(SecureChannel& channel, Bytes firstMessage,
                                          const RemoteIdentity& identity, RemoteHostDelegate& delegate,
                                          CancellationToken token = {});
// Host: the pairing handshake for its current invite.
QCoro::Task<PairingResult> respondPairing(SecureChannel& channel, Bytes firstMessage,
                                          const RemoteIdentity& identity, PairingInvite invite,
                                          CancellationToken token = {});

// The receive error the session initiator reports: cancellations, time-outs
// and protocol violations as they are, any other as RemoteError(closedInHandshake).
std::exception_ptr normalizeReceiveError(std::exception_ptr error);

}  // namespace Handshakes

}  // namespace pax
