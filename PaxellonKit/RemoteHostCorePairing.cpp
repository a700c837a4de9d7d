// Pairing a new device from the current invite, with the owner's approval.

#include "PaxellonKit/ByteStream.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Handshakes.h"
#include "PaxellonKit/RelayStream.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "PaxellonKit/RemoteHostCoreSupport.h"
#include "PaxellonKit/SecureChannel.h"

#include "Platform/Timeout.h"

#include <algorithm>

namespace pax {

namespace {

[[noreturn]] void unauthorized() {
    throw RemoteError(RemoteError::Case::unauthorized);
}

}  // namespace

// Takes one device from its first handshake message to a stored peer: handshake, pairing request,
// claim on the invite, the owner's answer, didPair, reply. Each wait may resume off the core, so
// onCore comes before members are read again, and what was checked before a wait is checked again
// after it.
QCoro::Task<TrustedPeer> RemoteHostCore::pairDevice(std::string id, std::shared_ptr<ByteStream> stream,
                                                    std::shared_ptr<SecureChannel> channel,
                                                    Bytes firstMessage, bool viaRelay, std::string generation,
                                                    CancellationToken token) {
    // Each of these gives the same error, so the device does not learn which one applied. An
    // invite is already expired at the exact moment of its expiry.
    if (!invite_ || inviteConsumed_ || !(invite_->expires > date()) || inviteOwner_ ||
        std::int64_t(pairingSockets_.size()) >= configuration_.maximumPairingSockets)
        unauthorized();
    const HostAuthorizationDecision sharing = co_await delegate_->refusalReason();
    co_await onCore();
    // The invite may have been withdrawn while the delegate was answering.
    if (!sharing.isAllowed || !invite_) unauthorized();

    // The handshake runs against this copy, which is later compared with the current invite to
    // notice a replacement.
    const PairingInvite copy = *invite_;
    pairingSockets_.insert(id);
    const auto handshakeTimeout = configuration_.handshakeTimeout;
    // From here on errors are carried in failure, so that every exit passes the erase of
    // pairingSockets_ at the end, on the core; a catch block could not await the way back.
    std::exception_ptr failure;
    TrustedPeer peer;
    try {
        auto handshake = [this, channel, &firstMessage, &copy](CancellationToken limit) {
            return Handshakes::respondPairing(*channel, firstMessage, identity_, copy, limit);
        };
        const Handshakes::PairingResult result =
            co_await withTimeout<ContinuousClock>(handshakeTimeout, handshake, token);
        co_await onCore();
        auto receive = [channel](CancellationToken limit) { return channel->receive(limit); };
        // The request gets a full handshakeTimeout of its own, apart from the one spent on the
        // handshake.
        const Frame frame = co_await withTimeout<ContinuousClock>(handshakeTimeout, receive, token);
        co_await onCore();
        if (frame.header.kind != FrameKind::request || frame.header.id != 0 ||
            frame.header.op != std::string(RemoteOp::pairingRequest))
            throw RemoteError(RemoteError::Case::protocolViolation);
        PairingRequest request;
        try {
            request = RemoteProtocol::decodeBody<PairingRequest>(frame.body);
        } catch (const std::exception&) {
            throw RemoteError(RemoteError::Case::protocolViolation);
        }
        // The hash ties the request to this very handshake; one made for another channel does not
        // match.
        if (request.handshakeHash != result.handshakeHash || !request.isValid())
            throw RemoteError(RemoteError::Case::protocolViolation);

        // Several devices may get through the handshake with one invite. No wait lies between this
        // check and the claim below, so the first to arrive becomes the owner and the others are
        // refused.
        if (!invite_ || !(*invite_ == copy) || inviteOwner_ || inviteConsumed_ || !(copy.expires > date()))
            unauthorized();
        inviteOwner_ = id;
        const PairingCandidate candidate{result.peer, request.name, request.deviceClass,
                                         copy.relayPass.has_value() || viaRelay};
        const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(copy.expires - date());
        // The owner has until the invite expires or the approval limit, whichever is sooner, but
        // at least one second. With a 60 s limit, 40 s left on the invite gives 40 s, and 0.3 s
        // left gives 1 s.
        const auto wait = std::max<std::chrono::nanoseconds>(
            std::chrono::seconds(1), std::min(remaining, configuration_.pairingApprovalTimeout));
        bool approved = false;
        try {
            auto ask = [this, &candidate](CancellationToken limit) {
                // The delegate and the candidate are copied in, so the question does not depend on
                // this coroutine's locals.
                auto start = [delegate = delegate_, candidate] {
                    return delegate->approvePairing(candidate);
                };
                return hostcore::untilCancelled<bool>(start, limit);
            };
            approved = co_await withTimeout<ContinuousClock>(wait, ask, token);
        } catch (...) {
            approved = false;  // a time-out or a failure is a no
        }
        co_await onCore();
        // A changed generation means the host this pairing began under is no longer the current
        // one, so even a yes is void.
        if (generation_ != generation) unauthorized();
        // The owner's no is this device's answer even when a new invite has
        // taken the place of its own (the sheet shows a fresh code at once);
        // that new invite stays open.
        if (!approved) {
            // Making a new invite resets the owner, so this marks only the device's own invite as
            // used.
            if (inviteOwner_ == id) inviteConsumed_ = true;
            try {
                // Telling the device is best effort: the pairing ends as denied even if this send
                // fails.
                co_await channel->sendError(0, 403, "declined", configuration_.sendTimeout);
            } catch (...) {
            }
            co_await onCore();
            throw RemoteError(RemoteError::Case::pairingDenied);
        }
        // A yes counts only while this device still holds the claim; a new invite made during the
        // wait has taken it away.
        if (inviteOwner_ != id) unauthorized();
        // Asked a second time because the owner may have taken long to answer and sharing may have
        // been refused since.
        const HostAuthorizationDecision again = co_await delegate_->refusalReason();
        co_await onCore();
        if (!again.isAllowed) {
            inviteConsumed_ = true;
            try {
                co_await channel->sendError(0, again.status, again.reason, configuration_.sendTimeout);
            } catch (...) {
            }
            co_await onCore();
            throw RemoteError::denied(again.status, again.reason);
        }
        const RemoteDate pairedAt = date();
        // The peer's id is the fingerprint of its signing key, the same id the reply carries.
        peer = TrustedPeer{RemoteIdentity::fingerprint(result.peer.signingKey),
                           request.name,
                           request.deviceClass,
                           result.peer,
                           pairedAt,
                           pairedAt,
                           TrustedPeer::defaultRights()};
        std::exception_ptr didPairFailure;
        try {
            // The delegate learns of the peer before the device is told, so a didPair that throws
            // means no success reply is sent.
            co_await delegate_->didPair(peer);
        } catch (...) {
            didPairFailure = std::current_exception();
        }
        co_await onCore();
        inviteConsumed_ = true;
        // The invite stays used after this failure, so another attempt needs a new one.
        if (didPairFailure) {
            inviteOwner_.reset();
            std::rethrow_exception(didPairFailure);
        }
        // Only some streams take part in approval; these get the device's signing key before the
        // reply is sent.
        if (auto approval = std::dynamic_pointer_cast<PairingApprovalStream>(stream)) {
            co_await approval->approvePairing(peer.identity.signingKey);
            co_await onCore();
        }
        // The host name comes from the copy, as the current invite may have changed by now.
        const PairingResult answer{copy.hostName, peer.id};
        const Frame reply = hostcore::replyFrame(FrameKind::response, 0, 200, std::nullopt,
                                                 RemoteProtocol::encodeBody(answer));
        co_await channel->send(reply, configuration_.sendTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success and failure meet here, and the slot counted against maximumPairingSockets is given
    // back before any error is rethrown.
    co_await onCore();
    pairingSockets_.erase(id);
    if (failure) std::rethrow_exception(failure);
    co_return peer;
}

}  // namespace pax
