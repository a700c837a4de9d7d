#pragma once

// The host model's pairing desk: the invite shown to the owner (a same-network
// code or an internet invite carried through the relay), the device waiting
// for the owner's decision, and the owner's answer. The host core holds the
// authoritative invite; the desk shows it. One per host model, which composes
// it; its work belongs to the model's scope.
//
// Main thread only.

#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/TrustRecords.h"
#include "PaxellonKit/RemoteHostDelegate.h"
#include "Platform/Completion.h"
#include "Platform/TaskScope.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace pax {

class RemoteHostModel;

class RemotePairingDesk final : public QObject {
    Q_OBJECT

public:
    explicit RemotePairingDesk(RemoteHostModel& host);
    ~RemotePairingDesk() override;

    TaskScope& taskScope() const;

    const std::optional<PairingInvite>& invite() const { return invite_; }
    const std::optional<PairingCandidate>& pendingPairing() const { return pendingPairing_; }
    const std::optional<std::string>& internetInviteProblem() const { return internetInviteProblem_; }
    int mintingInternetInvites() const { return mintingInternetInvites_; }

    // The owner closed the pairing sheet: what it showed is dropped.
    void setInvite(std::optional<PairingInvite> invite);
    void setInternetInviteProblem(std::optional<std::string> text);

    ScopedTask<> createInvite();
    std::optional<std::string> internetInviteBlocker() const;
    ScopedTask<> createInternetInvite();
    void allowPendingPairing(bool grantEditing);
    void resolvePendingPairing(bool allowed);
    // What closing the pairing sheet withdraws, in order: the shown invite,
    // the internet problem, a request still waiting, the core's invite, and
    // an internet invite's pass at the relay.
    ScopedTask<> withdrawOffers();

    // The core's pairing callbacks.
    ScopedTask<bool> approvePairing(PairingCandidate candidate);
    void didPair(const TrustedPeer& peer);

Q_SIGNALS:
    void inviteChanged();
    void pendingPairingChanged();
    void internetInviteProblemChanged();
    void mintingInternetInvitesChanged();

private:
    void setPendingPairing(std::optional<PairingCandidate> candidate);
    void setMintingInternetInvites(int count);

    RemoteHostModel& host_;
    std::optional<PairingInvite> invite_;
    std::optional<PairingCandidate> pendingPairing_;
    // The owner's decision on the pending pairing, resumed once.
    std::shared_ptr<Completion<bool>> pairingDecision_;
    std::optional<std::string> grantOnPairing_;
    // Whether the invite shown when the owner allowed carried a relay pass:
    // the sheet that showed it may have dropped it before the device is stored.
    std::optional<bool> allowedOverInternet_;
    std::optional<std::string> internetInviteProblem_;
    int mintingInternetInvites_ = 0;
};

}  // namespace pax
