/*
 * Decides which devices may open a session, greets them, passes their requests to the dispatcher
 * and carries out the owner's changes to them. The records themselves live in the host's vault;
 * the state kept here is a short list of devices removed lately, which lets a removed device be
 * recognised and then told why it is refused. An owner's change is written to the vault first,
 * then published to the host model, then passed to the running core, so a failed write never
 * reaches open sessions.
 */
#include "RemoteHost/RemotePairedDevices.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SessionMessages.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/MainThread.h"
#include "RemoteHost/RemoteDispatchContext.h"
#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteSearchSnapshotStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <algorithm>

namespace pax {

// Only a reference is kept, so the host model must outlive this object.
RemotePairedDevices::RemotePairedDevices(RemoteHostModel& host) : host_(host) {}

TaskScope& RemotePairedDevices::taskScope() const {
    return host_.taskScope();
}

// ---- devices removed lately

void RemotePairedDevices::pruneRemovedPeers() {
    const RemoteDate cutoff = host_.now() - RemoteHostModel::removedPeerLifetime;
    // An entry whose age equals the lifetime exactly is still kept.
    std::erase_if(removedPeers_, [&](const auto& entry) { return entry.second < cutoff; });
}

void RemotePairedDevices::rememberRemovedPeer(const TrustedPeer& peer) {
    // Dropping the earlier entry first keeps one per id, so a device removed twice takes a single
    // place with its latest record and time. New entries go to the front, so the cut below drops
    // the oldest.
    std::erase_if(removedPeers_, [&](const auto& entry) { return entry.first.id == peer.id; });
    removedPeers_.insert(removedPeers_.begin(), {peer, host_.now()});
    if (removedPeers_.size() > RemoteHostModel::removedPeersLimit)
        removedPeers_.resize(RemoteHostModel::removedPeersLimit);
}

std::optional<TrustedPeer> RemotePairedDevices::recentlyRemovedPeer(const Bytes& agreementKey) {
    // Pruning comes before the search, so an expired entry is never returned.
    pruneRemovedPeers();
    for (const auto& [peer, removed] : removedPeers_)
        if (peer.identity.agreementKey == agreementKey) return peer;
    return std::nullopt;
}

std::optional<TrustedPeer> RemotePairedDevices::storedPeer(const std::string& id) const {
    // A missing vault and an unknown id give the same empty answer, which callers treat as not
    // paired. The result is a copy and stays usable after the vault changes.
    const TrustVault* vault = host_.vault();
    if (!vault) return std::nullopt;
    for (const auto& peer : vault->peers())
        if (peer.id == id) return peer;
    return std::nullopt;
}

// ---- the delegate's requirements

std::optional<TrustedPeer> RemotePairedDevices::trustedPeer(const Bytes& agreementKey) {
    assertMainThread("RemotePairedDevices");
    // The vault is asked first, so a device paired again under the same key gets its current
    // record and not the removed one.
    if (TrustVault* vault = host_.vault())
        if (auto peer = vault->peer(agreementKey)) return peer;
    return recentlyRemovedPeer(agreementKey);
}

HostAuthorizationDecision RemotePairedDevices::refusalReason() const {
    if (const auto denial = host_.policyDenial())
        return HostAuthorizationDecision::denied(401, denialText(*denial));
    return HostAuthorizationDecision::allowed();
}

// The host's policy is tested before the pairing, so while it denies, a removed device also gets
// 401 rather than 403.
HostAuthorizationDecision RemotePairedDevices::authorize(const TrustedPeer& peer) const {
    if (const auto denial = host_.policyDenial())
        return HostAuthorizationDecision::denied(401, denialText(*denial));
    // A recently removed device completes its handshake and ends here.
    if (!storedPeer(peer.id)) return HostAuthorizationDecision::denied(403, noLongerPairedReason);
    return HostAuthorizationDecision::allowed();
}

ScopedTask<HostHello> RemotePairedDevices::sessionOpened(TrustedPeer peer) {
    assertMainThread("RemotePairedDevices");
    if (TrustVault* vault = host_.vault()) {
        const RemoteDate seen = host_.now();
        try {
            vault->update(false, [&](TrustState& state) {
                for (auto& stored : state.peers)
                    if (stored.id == peer.id) stored.lastSeenAt = seen;
            });
        } catch (...) {
            // losing a last-seen date is harmless
        }
        // Runs after a failed update too, so the model gets whatever list the vault now holds.
        host_.setPairedPeers(vault->peers());
    }
    host_.logActivity(peer.name, "connected", 0, false);
    // The relay should know the device before its credential is handed out;
    // the greeting goes either way.
    co_await host_.relay().devicesSettled(RemoteHostModel::relaySettleWait);

    // Everything below is read after the wait, so the greeting carries the revisions and settings
    // of the moment it is sent, not those of the moment the session opened.
    LibraryStore& library = host_.library();
    HostHello greeting;
    greeting.name = host_.hostName();
    greeting.protocolMinor = 0;
    greeting.features = RemoteProtocol::features();
    greeting.peerID = peer.id;
    greeting.libraryRevision = library.libraryRevision();
    greeting.collectionsRevision = library.collectionsRevision();
    greeting.searchIndexGeneration = library.searchIndexGeneration();
    greeting.canSearch = library.embedder() != nullptr;
    greeting.settings = DeviceVisibility(library, host_).hostSettings();
    greeting.endpoints = host_.hostEndpoints();
    greeting.relay = host_.relay().route();
    // Without an identity the credential keeps its default, and the rest of the greeting still
    // goes out.
    if (const auto identity = host_.readIdentity())
        greeting.relayCredential = host_.relay().clientCredential(peer, *identity, host_.now());
    greeting.relayEnabled = library.settings().remoteRelayEnabled();
    // Looked up again because the right may have changed, or the device been removed, during the
    // wait; a missing record means no editing.
    const auto stored = storedPeer(peer.id);
    greeting.canEditCollections = stored && stored->canEditCollections();
    greeting.sortsSearch = host_.searchSortOverride().value_or(true);
    co_return greeting;
}

ScopedTask<RemoteReply> RemotePairedDevices::handle(RemoteRequest request, TrustedPeer peer) {
    assertMainThread("RemotePairedDevices");
    // Copied because the request is moved into the dispatcher before the operation is logged.
    const std::string op = request.op;
    // Operations outside this set skip the check, so a view-only device can still use them.
    if (RemoteOp::collectionEdits().count(op)) {
        // The stored right counts, not the one the session opened with.
        const auto stored = storedPeer(peer.id);
        if (!stored || !stored->canEditCollections()) {
            host_.logActivity(peer.name, RemoteHostModel::refusedActivityText(op, "view only"), 0, true);
            co_return RemoteReply::failure(405, mayNotEditReason);
        }
    }
    // The dispatcher's work belongs to the model: it ends with it.
    RemoteDispatcher dispatcher(host_.library(), host_);
    RemoteReply reply = co_await dispatcher.handle(std::move(request), peer.id);
    // Any status but 200 sets the last flag; the refusal above passes it as true as well.
    host_.logActivity(peer.name, op, static_cast<std::int64_t>(reply.bodySize()), reply.status != 200);
    co_return reply;
}

// Writes the same entry as the view-only refusal in handle(), but produces no reply.
void RemotePairedDevices::recordActivity(const std::string& op, const TrustedPeer& peer) {
    assertMainThread("RemotePairedDevices");
    host_.logActivity(peer.name, RemoteHostModel::refusedActivityText(op, "view only"), 0, true);
}

// ---- owner actions

ScopedTask<> RemotePairedDevices::setCollectionEditing(bool allowed, std::string peerID) {
    assertMainThread("RemotePairedDevices");
    const auto stored = storedPeer(peerID);
    // An unknown device or an unchanged right ends here, with no write, no log entry and no call
    // to the core.
    if (!stored || stored->canEditCollections() == allowed) co_return;
    // A stored record was found just above, so the vault exists.
    TrustVault& vault = *host_.vault();
    try {
        vault.setCollectionEditing(allowed, peerID);
    } catch (...) {
        host_.recordStorageFailure(storageSaveFailureText, std::current_exception());
        // Publishes the vault's list after the failure too, so the model follows the vault and not
        // the requested value; the core is not told.
        host_.setPairedPeers(vault.peers());
        co_return;
    }
    host_.setPairedPeers(vault.peers());
    // The local shared pointer keeps the core alive across the wait, even if the host lets go of
    // it meanwhile.
    if (const std::shared_ptr<RemoteHostCore> core = host_.core())
        co_await core->setEditAccess(allowed, peerID);
    host_.logActivity(stored->name, allowed ? "may now edit collections" : "view-only from now on", 0,
                      !allowed);
}

ScopedTask<> RemotePairedDevices::removePeer(std::string peerID) {
    assertMainThread("RemotePairedDevices");
    TrustVault* vault = host_.vault();
    if (!vault) co_return;
    // Taken before the removal, since afterwards the lookup would find nothing; both the removed
    // list and the log entry need it. An id without a record still runs the steps below and is
    // logged as a dash.
    const auto noted = storedPeer(peerID);
    try {
        vault->removePeer(peerID);
    } catch (...) {
        host_.recordStorageFailure(storageSaveFailureText, std::current_exception());
        co_return;
    }
    host_.setPairedPeers(vault->peers());
    host_.searchSnapshots()->removeAll(peerID);
    // Must come before the first wait: a device that connects while its sessions are being ended
    // is then still recognised, and authorize() can answer it with the 403.
    if (noted) rememberRemovedPeer(*noted);
    if (const std::shared_ptr<RemoteHostCore> core = host_.core()) {
        // The device's open sessions end with the refusal a new one would
        // get, so that it reads its removal over the relay too, where its
        // next dial never reaches this computer.
        co_await core->endSessions(peerID, HostAuthorizationDecision::denied(403, noLongerPairedReason));
    }
    auto& link = host_.relay();
    // The change is announced before the wait for the relay to settle, and the removal is logged
    // only after that wait.
    link.devicesChanged();
    co_await link.devicesSettled(link.listTimeout);
    host_.logActivity(noted ? noted->name : "—", "access removed", 0, true);
}

}  // namespace pax
