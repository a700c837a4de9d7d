#pragma once

// The host model's paired devices: who a connecting key belongs to (a stored
// device, or one removed lately that completes its handshake to be told so),
// whether it may in, its session's greeting, its requests (each through a
// dispatcher of its own), and the owner's actions on it (collection editing,
// removal). One per host model, which composes it; its work belongs to the
// model's scope.
//
// Main thread only.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/TaskScope.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax {

class RemoteHostModel;

class RemotePairedDevices {
public:
    explicit RemotePairedDevices(RemoteHostModel& host);

    TaskScope& taskScope() const;

    // ---- the core's delegate calls about devices
    std::optional<TrustedPeer> trustedPeer(const Bytes& agreementKey);
    HostAuthorizationDecision refusalReason() const;
    HostAuthorizationDecision authorize(const TrustedPeer& peer) const;
    ScopedTask<HostHello> sessionOpened(TrustedPeer peer);
    ScopedTask<RemoteReply> handle(RemoteRequest request, TrustedPeer peer);
    void recordActivity(const std::string& op, const TrustedPeer& peer);

    // ---- owner actions
    ScopedTask<> setCollectionEditing(bool allowed, std::string peerID);
    ScopedTask<> removePeer(std::string peerID);

    // ---- devices removed lately
    void rememberRemovedPeer(const TrustedPeer& peer);
    std::optional<TrustedPeer> recentlyRemovedPeer(const Bytes& agreementKey);

private:
    std::optional<TrustedPeer> storedPeer(const std::string& id) const;
    void pruneRemovedPeers();

    RemoteHostModel& host_;
    // Newest first, each with when it was removed.
    std::vector<std::pair<TrustedPeer, RemoteDate>> removedPeers_;
};

}  // namespace pax
