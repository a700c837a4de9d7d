// The host model's answers to the core's delegate calls, the owner's actions
// on paired devices, recent activity, and the proxy the core holds.

#include "RemoteHost/RemoteHostModel.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "Platform/Coroutines.h"
#include "Platform/Uuid.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <map>

namespace pax {

// ---- activity

void RemoteHostModel::logActivity(std::string peerName, std::string op, std::int64_t bytes, bool denied) {
    // New entries go in at the front, so the list runs newest first and the trim below drops the
    // oldest ones.
    activity_.insert(activity_.begin(), RemoteActivity{makeUuidString(), now(), std::move(peerName),
                                                       std::move(op), bytes, denied});
    Q_EMIT activityChanged();
    if (activity_.size() > activityLimit) {
        activity_.resize(activityLimit);
        Q_EMIT activityChanged();
    }
}

// Turns an operation name into the owner's wording: "collections.create" with the reason "view
// only" gives "create collection refused (view only)". An operation without a label appears under
// its own name.
std::string RemoteHostModel::refusedActivityText(const std::string& op, const std::string& reason) {
    static const std::map<std::string, std::string> labels{
        {"collections.create", "create collection"},
        {"collections.rename", "rename collection"},
        {"collections.delete", "delete collection"},
        {"collections.addPhotos", "add to collection"},
        {"collections.removePhotos", "remove from collection"},
        {"collections.reorder", "reorder collections"}};
    const auto found = labels.find(op);
    return (found == labels.end() ? op : found->second) + " refused (" + reason + ")";
}

void RemoteHostModel::pruneRemovedPeers() {
    // An entry exactly at the cutoff stays; one just older goes.
    const RemoteDate cutoff = now() - removedPeerLifetime;
    std::erase_if(removedPeers_, [&](const auto& entry) { return entry.second < cutoff; });
}

// The same id is erased first, so a device removed twice holds one place, at the front and with
// the newer date. The front insert also means the size limit cuts off the longest-removed devices.
void RemoteHostModel::rememberRemovedPeer(const TrustedPeer& peer) {
    std::erase_if(removedPeers_, [&](const auto& entry) { return entry.first.id == peer.id; });
    removedPeers_.insert(removedPeers_.begin(), {peer, now()});
    if (removedPeers_.size() > removedPeersLimit) removedPeers_.resize(removedPeersLimit);
}

// Pruning comes first, so an entry past its lifetime cannot match even if nothing else has cleared
// the list since.
std::optional<TrustedPeer> RemoteHostModel::recentlyRemovedPeer(const Bytes& agreementKey) {
    pruneRemovedPeers();
    for (const auto& [peer, removed] : removedPeers_)
        if (peer.identity.agreementKey == agreementKey) return peer;
    return std::nullopt;
}

// Looks in the vault on each call and hands back a copy, so callers see the rights stored now and
// may keep the result across a later removal. Without an open vault no id is found.
std::optional<TrustedPeer> RemoteHostModel::storedPeer(const std::string& id) const {
    if (!vault_) return std::nullopt;
    for (const auto& peer : vault_->peers())
        if (peer.id == id) return peer;
    return std::nullopt;
}

// ---- the delegate's requirements

std::optional<TrustedPeer> RemoteHostModel::trustedPeer(const Bytes& agreementKey) {
    if (vault_)
        if (auto peer = vault_->peer(agreementKey)) return peer;
    // A device just removed is still reported as known here. That lets it get as far as authorize,
    // which looks only in the vault and gives it a proper reason instead of silence.
    return recentlyRemovedPeer(agreementKey);
}

HostAuthorizationDecision RemoteHostModel::refusalReason() const {
    if (const auto denial = policyDenial())
        return HostAuthorizationDecision::denied(401, denialText(*denial));
    return HostAuthorizationDecision::allowed();
}

// The policy is asked before the pairing, so while the policy denies access a removed device gets
// the 401 text, not the 403 one.
HostAuthorizationDecision RemoteHostModel::authorize(const TrustedPeer& peer) const {
    if (const auto denial = policyDenial())
        return HostAuthorizationDecision::denied(401, denialText(*denial));
    // A recently removed device completes its handshake and ends here.
    if (!storedPeer(peer.id)) return HostAuthorizationDecision::denied(403, noLongerPairedReason);
    return HostAuthorizationDecision::allowed();
}

// Notes the visit, waits for the relay to settle, then builds the greeting. The values are read
// after the wait, so they describe the host as it is when the greeting leaves.
QCoro::Task<HostHello> RemoteHostModel::sessionOpened(TrustedPeer peer) {
    // The model may be destroyed while this coroutine is suspended. The guarded pointer turns null
    // then, and it has to be checked after a wait before any member is used.
    QPointer<RemoteHostModel> self(this);
    if (vault_) {
        const RemoteDate seen = now();
        try {
            vault_->update(false, [&](TrustState& state) {
                for (auto& stored : state.peers)
                    if (stored.id == peer.id) stored.lastSeenAt = seen;
            });
        } catch (...) {
            // losing a last-seen date is harmless
        }
        // The shown list is refreshed from the vault whether or not the date could be saved.
        setPairedPeers(vault_->peers());
    }
    logActivity(peer.name, "connected", 0, false);
    // The relay should know the device before its credential is handed out;
    // the greeting goes either way.
    co_await relay_->devicesSettled(relaySettleWait);
    // The fallback is a static function fed from the coroutine's own copy of the peer, so it
    // touches nothing of the vanished model.
    if (!self) co_return RemoteHostDelegateProxy::fallbackGreeting(peer.id);

    HostHello greeting;
    greeting.name = hostName();
    greeting.protocolMinor = 0;
    greeting.features = RemoteProtocol::features();
    greeting.peerID = peer.id;
    greeting.libraryRevision = library_.libraryRevision();
    greeting.collectionsRevision = library_.collectionsRevision();
    greeting.searchIndexGeneration = library_.searchIndexGeneration();
    greeting.canSearch = library_.embedder() != nullptr;
    greeting.settings = RemoteDispatcher(library_, *this).hostSettings();
    greeting.endpoints = hostEndpoints();
    greeting.relay = relay_->route();
    // With an unreadable identity the greeting still goes out, just without a relay credential.
    if (const auto identity = readIdentity())
        greeting.relayCredential = relay_->clientCredential(peer, *identity, now());
    greeting.relayEnabled = settings().remoteRelayEnabled();
    // The peer argument is a copy from before the wait. Reading the vault again picks up an edit
    // right changed meanwhile, and a device removed meanwhile gets no edit right.
    const auto stored = storedPeer(peer.id);
    greeting.canEditCollections = stored && stored->canEditCollections();
    greeting.sortsSearch = searchSortOverride_.value_or(true);
    co_return greeting;
}

// Runs one request for a paired device and logs the outcome. Edits to collections are checked
// against the vault first; other operations go straight to the dispatcher.
QCoro::Task<RemoteReply> RemoteHostModel::handle(RemoteRequest request, TrustedPeer peer) {
    QPointer<RemoteHostModel> self(this);
    // Copied now because the request is moved into the dispatcher before the log line needs the
    // name.
    const std::string op = request.op;
    if (RemoteOp::collectionEdits().count(op)) {
        // The stored right counts, not the one the session opened with.
        const auto stored = storedPeer(peer.id);
        // A device that is no longer stored is refused like one without the right.
        if (!stored || !stored->canEditCollections()) {
            logActivity(peer.name, refusedActivityText(op, "view only"), 0, true);
            co_return RemoteReply::failure(405, mayNotEditReason);
        }
    }
    RemoteDispatcher dispatcher(library_, *this);
    RemoteReply reply = co_await dispatcher.handle(std::move(request), peer.id);
    // The reply is returned even if the model went away during the work; only the log entry is
    // skipped. Any status other than 200 is marked as denied.
    if (self) logActivity(peer.name, op, static_cast<std::int64_t>(reply.bodySize()), reply.status != 200);
    co_return reply;
}

// Writes the same refusal line that handle writes, for refusals reported from outside through the
// proxy.
void RemoteHostModel::recordActivity(const std::string& op, const TrustedPeer& peer) {
    logActivity(peer.name, refusedActivityText(op, "view only"), 0, true);
}

// ---- owner actions

QCoro::Task<> RemoteHostModel::setCollectionEditing(bool allowed, std::string peerID) {
    QPointer<RemoteHostModel> self(this);
    const auto stored = storedPeer(peerID);
    // Asking for the right the device already has ends here, without a save or a log entry. The
    // check also covers a closed vault, since storedPeer finds nothing then.
    if (!stored || stored->canEditCollections() == allowed) co_return;
    try {
        vault_->setCollectionEditing(allowed, peerID);
    } catch (...) {
        recordStorageFailure(storageSaveFailureText, std::current_exception());
        // Recording the failure publishes a trust state without devices, so the list still held by
        // the vault is set again afterwards.
        setPairedPeers(vault_->peers());
        co_return;
    }
    setPairedPeers(vault_->peers());
    if (core_) {
        // The local pointer keeps the core alive through the wait even if the model lets go of its
        // own meanwhile.
        const std::shared_ptr<RemoteHostCore> core = core_;
        co_await core->setEditAccess(allowed, peerID);
        if (!self) co_return;
    }
    logActivity(stored->name, allowed ? "may now edit collections" : "view-only from now on", 0, !allowed);
}

// Takes the device out of the vault before anything else. If that fails, its snapshots, sessions
// and relay entry are left as they were.
QCoro::Task<> RemoteHostModel::removePeer(std::string peerID) {
    QPointer<RemoteHostModel> self(this);
    if (!vault_) co_return;
    // Taken before the removal, because the vault can no longer supply the name and keys
    // afterwards. It stays empty for an unknown id, and the log then shows a dash.
    const auto noted = storedPeer(peerID);
    try {
        vault_->removePeer(peerID);
    } catch (...) {
        recordStorageFailure(storageSaveFailureText, std::current_exception());
        co_return;
    }
    setPairedPeers(vault_->peers());
    searchSnapshots_->removeAll(peerID);
    // Lets trustedPeer recognise the device for a while, so its next attempt ends with the "no
    // longer paired" answer.
    if (noted) rememberRemovedPeer(*noted);
    if (core_) {
        // The device's open sessions end.
        const std::shared_ptr<RemoteHostCore> core = core_;
        co_await core->endSessions(peerID);
        if (!self) co_return;
    }
    // The relay is told of the change before the wait for it to settle; the log entry comes after
    // both.
    relay_->devicesChanged();
    co_await relay_->devicesSettled(relay_->listTimeout);
    if (!self) co_return;
    logActivity(noted ? noted->name : "—", "access removed", 0, true);
}

// ---- the proxy

HostHello RemoteHostDelegateProxy::fallbackGreeting(const std::string& peerID) {
    // A greeting that needs no model: search is off, and revisions, endpoints and relay details
    // keep their defaults.
    HostHello greeting;
    greeting.name = "computer";
    greeting.protocolMinor = 0;
    greeting.features = RemoteProtocol::features();
    greeting.peerID = peerID;
    greeting.canSearch = false;
    greeting.settings = HostSettingsDTO{false, true, false, 0.6};
    return greeting;
}

// The new snapshot is built before the lock is taken, so the lock covers just the pointer swap.
// Readers holding the previous snapshot keep it unchanged, since it is const and shared.
void RemoteHostDelegateProxy::publish(Trust trust) {
    auto published = std::make_shared<const Trust>(std::move(trust));
    std::lock_guard lock(trustMutex_);
    trust_ = std::move(published);
}

std::shared_ptr<const RemoteHostDelegateProxy::Trust> RemoteHostDelegateProxy::trust() const {
    std::lock_guard lock(trustMutex_);
    return trust_;
}

// Answers from the published snapshot without a switch of threads when it can. A key not found
// there goes to the model, which also knows recently removed devices.
QCoro::Task<std::optional<TrustedPeer>> RemoteHostDelegateProxy::trustedPeer(Bytes agreementKey) {
    {
        const auto known = trust();
        for (const auto& peer : known->peers)
            if (peer.identity.agreementKey == agreementKey) co_return peer;
    }
    co_await resumeOnMainThread();
    // Looked at after the switch to the main thread, because the host may have gone while this
    // call waited its turn. The other methods follow the same order.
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
        // The snapshot is used just to say yes. Anything else goes to the model, which reads the
        // current state and can give the reason for a refusal.
        if (known->allowsAccess &&
            std::any_of(known->peers.begin(), known->peers.end(),
                        [&](const TrustedPeer& stored) { return stored.id == peer.id; }))
            co_return HostAuthorizationDecision::allowed();
    }
    co_await resumeOnMainThread();
    if (!host_) co_return HostAuthorizationDecision::denied(503, hostStoppingReason);
    co_return host_->authorize(peer);
}

QCoro::Task<HostHello> RemoteHostDelegateProxy::sessionOpened(TrustedPeer peer) {
    co_await resumeOnMainThread();
    if (!host_) co_return fallbackGreeting(peer.id);
    co_return co_await host_->sessionOpened(std::move(peer));
}

QCoro::Task<RemoteReply> RemoteHostDelegateProxy::handle(RemoteRequest request, TrustedPeer peer) {
    co_await resumeOnMainThread();
    if (!host_) co_return RemoteReply::failure(503, hostStoppingReason);
    co_return co_await host_->handle(std::move(request), std::move(peer));
}

QCoro::Task<bool> RemoteHostDelegateProxy::approvePairing(PairingCandidate candidate) {
    co_await resumeOnMainThread();
    if (!host_) co_return false;
    co_return co_await host_->approvePairing(std::move(candidate));
}

QCoro::Task<> RemoteHostDelegateProxy::didPair(TrustedPeer peer) {
    co_await resumeOnMainThread();
    // Thrown, not ignored: the caller must learn that the new device was not stored.
    if (!host_) throw TrustVaultError(TrustVaultError::Code::unavailable);
    host_->didPair(peer);
}

QCoro::Task<> RemoteHostDelegateProxy::sessionsChanged(std::vector<RemoteSessionInfo> sessions) {
    co_await resumeOnMainThread();
    // A session list that arrives after the host is gone has no reader and is dropped.
    if (host_) host_->setSessions(std::move(sessions));
}

QCoro::Task<> RemoteHostDelegateProxy::recordActivity(std::string op, TrustedPeer peer) {
    co_await resumeOnMainThread();
    if (host_) host_->recordActivity(op, peer);
}

}  // namespace pax
