// The proxy the host core holds: it answers from what the model last
// published where it can, and otherwise asks the model on the main thread.

#include "RemoteHost/RemoteHostModel.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "Platform/Coroutines.h"

#include <algorithm>

namespace pax {

// Stands in for the model's own greeting when there is no model to ask. It reads no settings and
// no library, so it can be built after the model is gone; from the caller it takes just the peer's
// id.
HostHello RemoteHostDelegateProxy::fallbackGreeting(const std::string& peerID) {
    HostHello greeting;
    greeting.name = "computer";
    greeting.protocolMinor = 0;
    greeting.features = RemoteProtocol::features();
    greeting.peerID = peerID;
    greeting.canSearch = false;
    greeting.settings = HostSettingsDTO{false, true, false, 0.6};
    return greeting;
}

// The snapshot is built before the lock is taken, so the lock covers a pointer swap. A reader that
// still holds the previous snapshot keeps it unchanged, because published values are const and are
// replaced whole.
void RemoteHostDelegateProxy::publish(Trust trust) {
    auto published = std::make_shared<const Trust>(std::move(trust));
    std::lock_guard lock(trustMutex_);
    trust_ = std::move(published);
}

// Hands out shared ownership, so the caller can walk the list without the lock. Callers
// dereference the result unchecked, so trust_ must not be null.
std::shared_ptr<const RemoteHostDelegateProxy::Trust> RemoteHostDelegateProxy::trust() const {
    std::lock_guard lock(trustMutex_);
    return trust_;
}

QCoro::Task<std::optional<TrustedPeer>> RemoteHostDelegateProxy::trustedPeer(Bytes agreementKey) {
    {
        // A known key is answered here without a hop to the main thread. The inner scope drops the
        // snapshot before the coroutine suspends.
        const auto known = trust();
        for (const auto& peer : known->peers)
            if (peer.identity.agreementKey == agreementKey) co_return peer;
    }
    // A miss is not yet a refusal: the model is asked too. host_ is read after the hop, since the
    // model can go while this waits.
    co_await resumeOnMainThread();
    if (!host_) co_return std::nullopt;
    co_return host_->trustedPeer(agreementKey);
}

QCoro::Task<HostAuthorizationDecision> RemoteHostDelegateProxy::refusalReason() {
    co_await resumeOnMainThread();
    if (!host_) co_return HostAuthorizationDecision::denied(503, hostStoppingReason);
    co_return host_->refusalReason();
}

QCoro::Task<HostAuthorizationDecision> RemoteHostDelegateProxy::authorize(TrustedPeer peer) {
    {
        const auto known = trust();
        // The snapshot can grant access but not refuse it. With access off or the id unlisted, the
        // model decides and supplies the reason.
        if (known->allowsAccess &&
            std::any_of(known->peers.begin(), known->peers.end(),
                        [&](const TrustedPeer& stored) { return stored.id == peer.id; }))
            co_return HostAuthorizationDecision::allowed();
    }
    co_await resumeOnMainThread();
    if (!host_) co_return HostAuthorizationDecision::denied(503, hostStoppingReason);
    co_return host_->authorize(peer);
}

// A model that goes while it answers ends its answer at the next wait; the
// proxy then answers for itself, as it does once the model is gone.

QCoro::Task<HostHello> RemoteHostDelegateProxy::sessionOpened(TrustedPeer peer) {
    co_await resumeOnMainThread();
    if (host_) {
        try {
            // The peer is passed as a copy because the fallback below still needs its id.
            co_return co_await host_->sessionOpened(peer);
        } catch (const CancelledError&) {
        }
    }
    co_return fallbackGreeting(peer.id);
}

QCoro::Task<RemoteReply> RemoteHostDelegateProxy::handle(RemoteRequest request, TrustedPeer peer) {
    co_await resumeOnMainThread();
    if (host_) {
        try {
            co_return co_await host_->handle(std::move(request), std::move(peer));
        } catch (const CancelledError&) {
        }
    }
    co_return RemoteReply::failure(503, hostStoppingReason);
}

QCoro::Task<bool> RemoteHostDelegateProxy::approvePairing(PairingCandidate candidate) {
    co_await resumeOnMainThread();
    if (host_) {
        try {
            co_return co_await host_->approvePairing(std::move(candidate));
        } catch (const CancelledError&) {
        }
    }
    // With no model to ask the user, the pairing counts as refused.
    co_return false;
}

QCoro::Task<> RemoteHostDelegateProxy::didPair(TrustedPeer peer) {
    co_await resumeOnMainThread();
    // Throws where the neighbouring notifications are dropped quietly, so the caller does not take
    // an unrecorded pairing for a finished one.
    if (!host_) throw TrustVaultError(TrustVaultError::Code::unavailable);
    host_->didPair(peer);
}

QCoro::Task<> RemoteHostDelegateProxy::sessionsChanged(std::vector<RemoteSessionInfo> sessions) {
    co_await resumeOnMainThread();
    if (host_) host_->setSessions(std::move(sessions));
}

QCoro::Task<> RemoteHostDelegateProxy::recordActivity(std::string op, TrustedPeer peer) {
    co_await resumeOnMainThread();
    if (host_) host_->recordActivity(op, peer);
}

}  // namespace pax
