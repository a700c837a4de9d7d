// The host model's trust storage, pairing invites and the owner's approval.

#include "RemoteHost/RemoteHostModel.h"

#include "Database/DataFolder.h"
#include "PaxellonKit/Core/LocalAddresses.h"
#include "PaxellonKit/Core/TrustVault.h"
#include "PaxellonKit/OnceContinuation.h"
#include "RemoteHost/RemoteRelayLink.h"
#include "RemoteHost/RemoteStorageDiagnostics.h"
#include "Store/AppSettings.h"

#include "Platform/Coroutines.h"

#include <QTimer>

#include <algorithm>
#include <system_error>

namespace pax {

// The override wins when set. A data folder that cannot be determined gives no value, which
// openTrustStorage turns into its "unavailable" error.
std::optional<std::filesystem::path> RemoteHostModel::trustStorageRoot() const {
    if (trustRootOverride_) return trustRootOverride_;
    try {
        return applicationDataDirectory() / "Remote" / "trust";
    } catch (...) {
        return std::nullopt;
    }
}

void RemoteHostModel::recordStorageFailure(const std::string& text, std::exception_ptr error) {
    // A failed storage lists no device.
    publishTrust();
    setVaultError(text);
    setVaultDiagnostics(remoteStorageDiagnostics(std::move(error)));
}

// Opens the vault on first use and returns the same one afterwards. A failure is remembered in
// vaultError_, and further calls return null at once until that error is cleared.
TrustVault* RemoteHostModel::openTrustStorage() {
    if (vault_) return vault_.get();
    if (vaultError_) return nullptr;
    try {
        // A retry goes back to the location of the first attempt, even if trustStorageRoot would
        // now answer differently.
        const auto location = attemptedVaultRoot_ ? attemptedVaultRoot_ : trustStorageRoot();
        if (!location) throw TrustVaultError(TrustVaultError::Code::unavailable);
        std::error_code error;
        // With the error code argument a failed lookup does not throw; it reads as "does not
        // exist".
        const bool exists = std::filesystem::exists(*location, error);
        if (!attemptedVaultRoot_) {
            // Recorded on the first attempt alone. If the folder was there then and a retry finds
            // it missing, the check below throws; if it was absent from the start, a retry may
            // still create it.
            attemptedVaultRoot_ = location;
            attemptedExistingVault_ = exists;
        }
        // Storage that existed once is never replaced by a new, empty one.
        if (attemptedExistingVault_ && !exists)
            throw TrustVaultError(TrustVaultError::Code::missingEstablishedState);
        // Creates just the folders above the location; the location itself is left to the vault.
        std::filesystem::create_directories(location->parent_path());
        vault_ = vaultOpenOverride_ ? vaultOpenOverride_(*location) : std::make_unique<TrustVault>(*location);
        if (!vault_) throw TrustVaultError(TrustVaultError::Code::unavailable);
    } catch (...) {
        // Clears a half-made result, so a later call cannot return it as an open vault.
        vault_.reset();
        recordStorageFailure(storageOpenFailureText, std::current_exception());
        return nullptr;
    }
    setVaultError(std::nullopt);
    setVaultDiagnostics(std::nullopt);
    setPairedPeers(vault_->peers());
    return vault_.get();
}

std::vector<std::string> RemoteHostModel::localAddresses() const {
    return localAddressesOverride_ ? *localAddressesOverride_ : LocalAddresses::current();
}

// Joins each local address with the port in use, so with port 4100 every entry ends in ":4100".
// While the host is not serving there is no valid port, and the list is empty.
std::vector<std::string> RemoteHostModel::hostEndpoints() const {
    if (status_.which != RemoteHostStatus::Case::serving) return {};
    const auto addresses = localAddresses();
    std::vector<std::string> endpoints;
    for (const auto& address : addresses) endpoints.push_back(address + ":" + std::to_string(status_.port));
    return endpoints;
}

// Makes an invite for the local network. It does nothing unless the host is serving and has a
// core.
QCoro::Task<> RemoteHostModel::createInvite() {
    QPointer<RemoteHostModel> self(this);
    if (status_.which != RemoteHostStatus::Case::serving || !core_) co_return;
    setInternetInviteProblem(std::nullopt);
    auto endpoints = hostEndpoints();
    // Without any network address the loopback address stands in, so the invite still names an
    // endpoint; that one works on this computer alone.
    if (endpoints.empty()) endpoints.push_back("127.0.0.1:" + std::to_string(status_.port));
    const std::shared_ptr<RemoteHostCore> core = core_;
    auto made = co_await core->makeInvite(hostName(), std::move(endpoints), relay_->route(), now());
    if (!self) co_return;
    setInvite(std::move(made));
    // A same-network invite ends any internet invite's pass.
    co_await relay_->revokePairingPass(std::nullopt);
}

// Returns the first obstacle to an internet invite, or nothing if it can go ahead. The order
// matters for the text: a relay that is down because it is switched off is reported as switched
// off.
std::optional<std::string> RemoteHostModel::internetInviteBlocker() const {
    if (status_.which != RemoteHostStatus::Case::serving) return "Turn on sharing to pair a device.";
    if (!settings().remoteRelayEnabled())
        return "Turn on “Reach this computer from anywhere” in Settings › Remote Access to invite over the "
               "internet.";
    if (!relayUp()) return relayProblem().value_or("Waiting for Paxellon's relay. Try again in a moment.");
    // An unknown control version counts as too old. Version 1 is refused, version 2 passes.
    if (!relay_->controlVersion() || *relay_->controlVersion() <= 1)
        return "Paxellon's relay can't carry internet invites yet. Pair on the same Wi-Fi for now.";
    return std::nullopt;
}

QCoro::Task<> RemoteHostModel::createInternetInvite() {
    QPointer<RemoteHostModel> self(this);
    // A count, not a flag, so that of two overlapping calls the first to finish does not end the
    // busy state of the second. The early returns below skip the decrement only when the model is
    // gone.
    setMintingInternetInvites(mintingInternetInvites_ + 1);
    setInternetInviteProblem(std::nullopt);
    if (const auto blocker = internetInviteBlocker()) {
        setInternetInviteProblem(blocker);
    } else {
        // The previous invite leaves the screen before the first wait, so nobody scans it while
        // the new one is being made.
        setInvite(std::nullopt);
        const auto route = relay_->route();
        const std::shared_ptr<RemoteHostCore> core = core_;
        std::optional<PairingInvite> made;
        if (route && core) {
            made = co_await core->makeInternetInvite(hostName(), *route, now());
            if (!self) co_return;
        }
        if (!made || !made->relayPass) {
            // No route (the lease or admission ran out) or no pass: say so.
            setInternetInviteProblem(std::string("The internet invite could not be created."));
        } else {
            const std::string pass = *made->relayPass;
            // The relay has to accept the pass before the invite is shown; otherwise a device
            // could scan a code that the relay turns away.
            const bool accepted = co_await relay_->registerPairingPass(pass, made->expires);
            if (!self) co_return;
            // Another invite may have replaced this one in the core during the registration. The
            // outcome below depends on both answers.
            const auto current = co_await core->activeInvite();
            if (!self) co_return;
            const bool stillCurrent = current && *current == *made;
            if (accepted && stillCurrent) {
                setInvite(std::move(made));
            } else if (accepted) {
                // Accepted but overtaken: the pass is taken back, and no problem is shown.
                co_await relay_->revokePairingPass(pass);
                if (!self) co_return;
            } else {
                // Refused by the relay: the core withdraws its invite just if it is still this
                // one, so a newer invite survives.
                if (stillCurrent) {
                    co_await core->withdrawInvite();
                    if (!self) co_return;
                }
                setInternetInviteProblem(
                    std::string("Paxellon's relay did not accept the invite. Try again in a moment."));
                co_await relay_->revokePairingPass(pass);
                if (!self) co_return;
            }
        }
    }
    setMintingInternetInvites(mintingInternetInvites_ - 1);
}

// Lets didPair, which is no coroutine, start the revocation without waiting for it. The model
// travels as a parameter because parameters are copied into the coroutine's frame, while a capture
// would end with the temporary lambda.
void RemoteHostModel::revokePassLater() {
    [](QPointer<RemoteHostModel> model) -> QCoro::Task<> {
        co_await resumeOnMainThread();
        if (model) co_await model->relay_->revokePairingPass(std::nullopt);
    }(QPointer<RemoteHostModel>(this));
}

// Puts the candidate before the owner and waits until someone settles the shared decision:
// allowPendingPairing, resolvePendingPairing or the timer below.
QCoro::Task<bool> RemoteHostModel::approvePairing(PairingCandidate candidate) {
    resolvePendingPairing(false);  // an earlier request still waiting is declined
    setPendingPairing(std::move(candidate));
    auto decision = std::make_shared<OnceContinuation<bool>>();
    pairingDecision_ = decision;
    // The core stops waiting after the smaller of its approval time-out and
    // what is left of the invite, at least a second; the request is declined then.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(configuration_.pairingApprovalTimeout);
    if (invite_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(invite_->expires - now());
        wait = std::min(wait, left);
    }
    // With a 60 second time-out and 20 seconds left on the invite the wait is 20 seconds. With an
    // invite that ran out 5 seconds ago the minimum would be negative, and this raises it to 1
    // second.
    wait = std::max<std::chrono::milliseconds>(wait, std::chrono::seconds(1));
    std::weak_ptr<OnceContinuation<bool>> waiting = decision;
    QTimer::singleShot(wait, this, [this, waiting] {
        const auto current = waiting.lock();
        // The timer is not cancelled when the owner answers. Comparing the decisions keeps a late
        // one from declining a newer request.
        if (current && current == pairingDecision_) resolvePendingPairing(false);
    });
    const bool allowed = co_await decision->value();
    co_return allowed;
}

void RemoteHostModel::resolvePendingPairing(bool allowed) {
    if (!pairingDecision_) return;
    // Emptied before the waiter is resumed, so code that runs from the resume finds no pending
    // decision and cannot settle this one twice.
    const auto decision = std::exchange(pairingDecision_, nullptr);
    setPendingPairing(std::nullopt);
    // A refusal also ends the invite and forgets what was noted for the device. With no request
    // pending the method has already returned, and the invite stays.
    if (!allowed) {
        grantOnPairing_.reset();
        allowedOverInternet_.reset();
        if (invite_) setInvite(std::nullopt);
    }
    decision->resume(allowed);
}

// The edit right is tied to the fingerprint of the candidate's signing key, so didPair can give it
// to that device and to no other.
void RemoteHostModel::allowPendingPairing(bool grantEditing) {
    if (grantEditing && pendingPairing_)
        grantOnPairing_ = RemoteIdentity::fingerprint(pendingPairing_->identity.signingKey);
    else
        grantOnPairing_.reset();
    // Noted at the moment of approval, because the invite may have been replaced or cleared by the
    // time didPair runs.
    allowedOverInternet_ = invite_ && invite_->relayPass.has_value();
    if (!pairingDecision_) return;
    const auto decision = std::exchange(pairingDecision_, nullptr);
    setPendingPairing(std::nullopt);
    decision->resume(true);
}

// Stores the new device and closes the invite. Both notes from the approval are consumed here, on
// failure too, so they cannot carry over to a later pairing.
void RemoteHostModel::didPair(const TrustedPeer& peer) {
    const auto noted = std::exchange(allowedOverInternet_, std::nullopt);
    if (!vault_) {
        grantOnPairing_.reset();
        throw TrustVaultError(TrustVaultError::Code::unavailable);
    }
    const auto grant = std::exchange(grantOnPairing_, std::nullopt);
    const bool granted = grant && *grant == RemoteIdentity::fingerprint(peer.identity.signingKey);
    try {
        vault_->savePeer(granted ? peer.withCollectionEditing(true) : peer);
    } catch (...) {
        // A failed storage lists no device.
        publishTrust();
        // Passed on so that the caller does not take the device for paired.
        throw;
    }
    setPairedPeers(vault_->peers());
    // The note from the approval decides; the current invite is asked just when there is none.
    // This has to come before the invite is cleared on the next line.
    const bool overInternet = noted.value_or(invite_ && invite_->relayPass.has_value());
    setInvite(std::nullopt);
    logActivity(peer.name, overInternet ? "paired over the internet" : "paired", 0, false);
    relay_->devicesChanged();
    revokePassLater();
}

}  // namespace pax
