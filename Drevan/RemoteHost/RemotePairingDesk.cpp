/*
 * Runs one pairing from offer to stored device and holds what the owner is shown meanwhile. An
 * invite is made by the host core and mirrored here. When a device asks to pair, approvePairing
 * publishes it and suspends on a completion that the owner's answer, a timer, a newer request or
 * destruction settles. On approval, notes taken at that moment wait for didPair, which saves the
 * device and ends the offer. State is replaced before a completion is resumed, so the core's
 * continuation finds the desk already settled.
 */
#include "RemoteHost/RemotePairingDesk.h"

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/AssignIfChanged.h"
#include "Platform/MainThread.h"
#include "RemoteHost/RemoteHostModel.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QTimer>

#include <algorithm>

namespace pax {

RemotePairingDesk::RemotePairingDesk(RemoteHostModel& host) : host_(host) {}

RemotePairingDesk::~RemotePairingDesk() {
    // A waiting pairing is declined; nobody is told of the cleared fields.
    if (auto decision = std::exchange(pairingDecision_, nullptr)) decision->setValue(false);
}

TaskScope& RemotePairingDesk::taskScope() const {
    return host_.taskScope();
}

void RemotePairingDesk::setInvite(std::optional<PairingInvite> invite) {
    if (!assignIfChanged(invite_, std::move(invite))) return;
    Q_EMIT inviteChanged();
}

void RemotePairingDesk::setPendingPairing(std::optional<PairingCandidate> candidate) {
    if (!assignIfChanged(pendingPairing_, std::move(candidate))) return;
    Q_EMIT pendingPairingChanged();
}

void RemotePairingDesk::setInternetInviteProblem(std::optional<std::string> text) {
    if (!assignIfChanged(internetInviteProblem_, std::move(text))) return;
    Q_EMIT internetInviteProblemChanged();
}

void RemotePairingDesk::setMintingInternetInvites(int count) {
    if (!assignIfChanged(mintingInternetInvites_, count)) return;
    Q_EMIT mintingInternetInvitesChanged();
}

ScopedTask<> RemotePairingDesk::createInvite() {
    assertMainThread("RemotePairingDesk");
    const auto core = host_.core();
    const auto& status = host_.status();
    if (status.which != RemoteHostStatus::Case::serving || !core) co_return;
    setInternetInviteProblem(std::nullopt);
    auto endpoints = host_.hostEndpoints();
    if (endpoints.empty()) endpoints.push_back("127.0.0.1:" + std::to_string(status.port));
    auto made =
        co_await core->makeInvite(host_.hostName(), std::move(endpoints), host_.relay().route(), host_.now());
    setInvite(std::move(made));
    // A same-network invite ends any internet invite's pass.
    co_await host_.relay().revokePairingPass(std::nullopt);
}

// Gives the first obstacle in order, from sharing itself out to the relay's abilities, or nullopt
// when an internet invite may be tried. A missing control version blocks just as version 1 does;
// version 2 passes.
std::optional<std::string> RemotePairingDesk::internetInviteBlocker() const {
    if (host_.status().which != RemoteHostStatus::Case::serving) return "Turn on sharing to pair a device.";
    if (!host_.library().settings().remoteRelayEnabled())
        return "Turn on “Reach this computer from anywhere” in Settings › Remote Access to invite over the "
               "internet.";
    if (!host_.relayUp())
        return host_.relayProblem().value_or("Waiting for Paxellon's relay. Try again in a moment.");
    const auto version = host_.relay().controlVersion();
    if (!version || *version <= 1)
        return "Paxellon's relay can't carry internet invites yet. Pair on the same Wi-Fi for now.";
    return std::nullopt;
}

ScopedTask<> RemotePairingDesk::createInternetInvite() {
    assertMainThread("RemotePairingDesk");
    // Raised before anything else changes, because the sheet reads a positive count as "an invite
    // is on its way" and then doesn't ask for one itself. A count rather than a flag lets calls
    // overlap: two at once go 1, 2, 1, 0.
    setMintingInternetInvites(mintingInternetInvites_ + 1);
    setInternetInviteProblem(std::nullopt);
    auto& relay = host_.relay();
    const auto route = relay.route();
    const auto core = host_.core();
    if (const auto blocker = internetInviteBlocker()) {
        setInternetInviteProblem(blocker);
    } else if (!route || !core) {
        // No route (the lease or admission ran out): the code shown stays,
        // and the sheet says why no new one came.
        setInternetInviteProblem(std::string("The internet invite could not be created."));
    } else {
        // The old code leaves the screen before the core is asked for a new one. From here on a
        // failure ends with a problem text and no shown invite.
        setInvite(std::nullopt);
        std::optional<PairingInvite> made =
            co_await core->makeInternetInvite(host_.hostName(), *route, host_.now());
        if (!made || !made->relayPass) {
            setInternetInviteProblem(std::string("The internet invite could not be created."));
        } else {
            const std::string pass = *made->relayPass;
            const bool accepted = co_await relay.registerPairingPass(pass, made->expires);
            // Both awaits above give other work a turn, so the core may hold a different invite by
            // now. Only the one it still holds may be shown.
            const auto current = co_await core->activeInvite();
            const bool stillCurrent = current && *current == *made;
            if (accepted && stillCurrent) {
                setInvite(std::move(made));
            } else if (accepted) {
                // The relay took the pass but the invite has been replaced. Just this pass is
                // revoked, by name, and no problem is reported, so whatever replaced it stays
                // untouched.
                co_await relay.revokePairingPass(pass);
            } else {
                // The core is asked to withdraw only while it still holds this invite; otherwise
                // the call would take down a newer one.
                if (stillCurrent) co_await core->withdrawInvite();
                setInternetInviteProblem(
                    std::string("Paxellon's relay did not accept the invite. Try again in a moment."));
                co_await relay.revokePairingPass(pass);
            }
        }
    }
    setMintingInternetInvites(mintingInternetInvites_ - 1);
}

ScopedTask<bool> RemotePairingDesk::approvePairing(PairingCandidate candidate) {
    assertMainThread("RemotePairingDesk");
    resolvePendingPairing(false);  // an earlier request still waiting is declined
    // Published after the earlier request is declined, since declining clears the pending
    // candidate and would wipe this one.
    setPendingPairing(std::move(candidate));
    auto decision = Completion<bool>::make();
    pairingDecision_ = decision;
    // The core stops waiting after the smaller of its approval time-out and
    // what is left of the invite, at least a second; the request is declined then.
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(host_.configuration().pairingApprovalTimeout);
    if (invite_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(invite_->expires - host_.now());
        // With a 120 s time-out and 45 s left on the invite the wait is 45 s; with an invite that
        // expired 3 s ago it is -3 s here and becomes 1 s below.
        wait = std::min(wait, left);
    }
    wait = std::max<std::chrono::milliseconds>(wait, std::chrono::seconds(1));
    // The timer holds the completion weakly and compares it with the current one, so a timer left
    // from an answered request can't decline a later one.
    std::weak_ptr<Completion<bool>> waiting = decision;
    QTimer::singleShot(wait, this, [this, waiting] {
        const auto current = waiting.lock();
        if (current && current == pairingDecision_) resolvePendingPairing(false);
    });
    // The local shared pointer keeps the completion alive here after an answer has moved the
    // member out.
    co_return co_await decision->take();
}

// Settles the waiting request once; with none waiting it does nothing. The decision is taken out
// first, so a slot that calls back in during the signals below finds nothing left to answer.
// Declining also forgets the editing grant and drops the shown invite.
void RemotePairingDesk::resolvePendingPairing(bool allowed) {
    assertMainThread("RemotePairingDesk");
    if (!pairingDecision_) return;
    const auto decision = std::exchange(pairingDecision_, nullptr);
    setPendingPairing(std::nullopt);
    if (!allowed) {
        grantOnPairing_.reset();
        allowedOverInternet_.reset();
        if (invite_) setInvite(std::nullopt);
    }
    decision->setValue(allowed);
}

// The grant is tied to the fingerprint of the device on screen, which must be read before the
// pending candidate is cleared. The invite stays shown here; didPair drops it once the device is
// saved.
void RemotePairingDesk::allowPendingPairing(bool grantEditing) {
    assertMainThread("RemotePairingDesk");
    if (grantEditing && pendingPairing_)
        grantOnPairing_ = RemoteIdentity::fingerprint(pendingPairing_->identity.signingKey);
    else
        grantOnPairing_.reset();
    allowedOverInternet_ = invite_ && invite_->relayPass.has_value();
    if (!pairingDecision_) return;
    const auto decision = std::exchange(pairingDecision_, nullptr);
    setPendingPairing(std::nullopt);
    decision->setValue(true);
}

ScopedTask<> RemotePairingDesk::withdrawOffers() {
    assertMainThread("RemotePairingDesk");
    // The desk's own fields are cleared before the first await, so the owner sees the offer gone
    // without waiting for the core or the relay.
    setInvite(std::nullopt);
    setInternetInviteProblem(std::nullopt);
    resolvePendingPairing(false);
    if (const auto core = host_.core()) co_await core->withdrawInvite();
    co_await host_.relay().revokePairingPass(std::nullopt);
}

void RemotePairingDesk::didPair(const TrustedPeer& peer) {
    assertMainThread("RemotePairingDesk");
    // Both notes are taken out as they are read, so they count for one pairing and can't carry
    // over to the next, even when the missing vault makes this throw.
    const auto noted = std::exchange(allowedOverInternet_, std::nullopt);
    auto* vault = host_.vault();
    if (!vault) {
        grantOnPairing_.reset();
        throw TrustVaultError(TrustVaultError::Code::unavailable);
    }
    const auto grant = std::exchange(grantOnPairing_, std::nullopt);
    // Editing is granted only if the device being stored has the fingerprint the owner approved;
    // any other is saved as it came.
    const bool granted = grant && *grant == RemoteIdentity::fingerprint(peer.identity.signingKey);
    host_.savePairedPeer(granted ? peer.withCollectionEditing(true) : peer);
    const bool overInternet = noted.value_or(invite_ && invite_->relayPass.has_value());
    setInvite(std::nullopt);
    host_.logActivity(peer.name, overInternet ? "paired over the internet" : "paired", 0, false);
    host_.relay().devicesChanged();
    // This method is no coroutine, so the relay call runs as a task in the model's scope.
    taskScope().post([this]() -> ScopedTask<> { co_await host_.relay().revokePairingPass(std::nullopt); });
}

}  // namespace pax
