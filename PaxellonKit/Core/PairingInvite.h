#pragma once

// The one-time offer with which a host lets a new device pair with it, shown as
// the link "paxellon://pair#" + Base64URL(invite JSON), valid ten minutes.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include "Platform/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

class RemoteIdentity;

class PairingInviteError : public Error {
public:
    enum class Code { invalid, expired, needsUpdate };
    explicit PairingInviteError(Code code);
    Code code() const noexcept { return code_; }
    bool operator==(const PairingInviteError& other) const noexcept { return code_ == other.code_; }

private:
    Code code_;
};

struct PairingInvite {
    static constexpr std::int64_t localVersion = 4;
    static constexpr std::int64_t relayVersion = 5;
    static constexpr std::int64_t newestVersion = 5;
    static constexpr std::int64_t lifetimeSeconds = 600;
    static constexpr std::string_view scheme = "paxellon";
    static constexpr std::string_view linkPrefix = "paxellon://pair#";
    static constexpr std::size_t maxLinkBytes = 4096;

    std::int64_t version = localVersion;
    std::string hostName;
    std::vector<std::string> endpoints;
    std::uint32_t port = 0;  // 1 to 65,535
    Bytes signingKey;
    Bytes agreementKey;
    Bytes secret;
    RemoteDate expires;
    std::optional<RelayRoute> relay;
    std::optional<std::string> relayPass;

    bool operator==(const PairingInvite&) const = default;

    // Version 4, reachable at `endpoints`; a fresh secret; expires 600 s after now.
    static PairingInvite localInvite(std::string hostName, std::vector<std::string> endpoints,
                                     std::uint16_t port, std::optional<RelayRoute> relay,
                                     const RemoteIdentity& identity, RemoteDate now);
    // Version 5, through `relay`, with a relay pass signed by the identity;
    // throws the signer's error.
    static PairingInvite relayInvite(std::string hostName, std::uint16_t port, RelayRoute relay,
                                     const RemoteIdentity& identity, RemoteDate now);

    // Reads a link (or its bare payload) and checks it against `now`; throws
    // PairingInviteError and keeps nothing of a refused invite.
    static PairingInvite fromLink(std::string_view link, RemoteDate now);

    std::string linkText() const;

    // Derived from the secret, the same on host and client.
    Bytes pairingKey() const;
    Bytes pairID() const;
    Bytes relayPassKey() const;
    Bytes pairingPrologue() const;  // 41 bytes: the label with the version digit, then pairID
};

void toJSON(nlohmann::json& json, const PairingInvite& invite);
void fromJSON(const nlohmann::json& json, PairingInvite& invite);

}  // namespace pax
