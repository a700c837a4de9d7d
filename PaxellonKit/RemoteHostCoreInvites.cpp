// Pairing invites: at most one current; a pairing compares the invite it was
// given with the current one.

#include "PaxellonKit/RemoteHostCore.h"

namespace pax {

// Builds the invite on the core and makes it the current one. Returns nullopt, leaving the current
// invite alone, when the listener is not ready.
QCoro::Task<std::optional<PairingInvite>> RemoteHostCore::makeInvite(std::string hostName,
                                                                     std::vector<std::string> endpoints,
                                                                     std::optional<RelayRoute> relay,
                                                                     RemoteDate now) {
    auto make = [this, &hostName, &endpoints, &relay, now]() -> std::optional<PairingInvite> {
        if (state_.which != ListenerState::Case::ready) return std::nullopt;
        PairingInvite invite =
            PairingInvite::localInvite(hostName, endpoints, state_.port, relay, identity_, now);
        // These three change together in one turn of the core: the new invite starts with no owner
        // and unused. A pairing still in its handshake with the old invite then fails its
        // comparison in pairDevice, and one awaiting approval finds it is no longer the owner.
        invite_ = invite;
        inviteOwner_.reset();
        inviteConsumed_ = false;
        return invite;
    };
    co_return co_await executor_.run(make);
}

// Like makeInvite, but for an invite through the relay alone, without local endpoints.
QCoro::Task<std::optional<PairingInvite>> RemoteHostCore::makeInternetInvite(std::string hostName,
                                                                             RelayRoute relay,
                                                                             RemoteDate now) {
    auto make = [this, &hostName, &relay, now]() -> std::optional<PairingInvite> {
        if (state_.which != ListenerState::Case::ready) return std::nullopt;
        // Built in a local first, so invite_, its owner and its used mark are untouched if
        // relayInvite throws.
        std::optional<PairingInvite> invite;
        try {
            invite = PairingInvite::relayInvite(hostName, state_.port, relay, identity_, now);
        } catch (const std::exception&) {
            return std::nullopt;  // signing failed: the previous invite stays
        }
        invite_ = invite;
        inviteOwner_.reset();
        inviteConsumed_ = false;
        return invite;
    };
    co_return co_await executor_.run(make);
}

// Clears the current invite and marks it used, so pairDevice turns away newcomers until a new
// invite is made.
QCoro::Task<> RemoteHostCore::withdrawInvite() {
    auto withdraw = [this] {
        invite_.reset();
        inviteConsumed_ = true;
    };
    co_await executor_.run(withdraw);
}

}  // namespace pax
