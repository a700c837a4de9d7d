#pragma once

// The records of the trust state: paired client devices (host side), known
// hosts (client side) and this device's own private keys, with the rules every
// stored state must satisfy.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/RelayRoute.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include "Platform/Error.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

class TrustVaultError : public Error {
public:
    // unreadable: the stored state exists but does not open (a damaged file,
    // or a key that no longer fits it).
    enum class Code { isolation, unavailable, invalid, missingEstablishedState, unreadable };
    explicit TrustVaultError(Code code, std::string detail = {});
    Code code() const noexcept { return code_; }
    bool operator==(const TrustVaultError& other) const noexcept { return code_ == other.code_; }

protected:
    // A failure of the code with a sentence of its own.
    TrustVaultError(Code code, std::string userMessage, std::string detail);

private:
    Code code_;
};

// A date of the trust state. In JSON it is written in one of two epochs (see
// TrustDateEpoch); either way it reads back to exactly the same value.
using TrustDate = RemoteDate;

struct TrustedPeer {
    std::string id;
    std::string name;
    std::string deviceClass;
    RemotePublicIdentity identity;
    TrustDate pairedAt;
    std::optional<TrustDate> lastSeenAt;
    std::set<std::string> rights;

    bool operator==(const TrustedPeer&) const = default;

    static const std::set<std::string>& defaultRights();  // browse, search, previews, render
    static constexpr std::string_view collectionEditingRight = "collections.edit";

    bool canEditCollections() const { return rights.count(std::string(collectionEditingRight)) > 0; }
    TrustedPeer withCollectionEditing(bool allowed) const;
};

struct TrustedHost {
    std::string id;
    std::string name;
    RemotePublicIdentity identity;
    std::vector<std::string> endpoints;
    std::uint16_t port = 0;
    TrustDate pairedAt;
    std::optional<TrustDate> lastConnectedAt;
    std::string peerID;
    std::optional<RelayRoute> relay;
    std::optional<std::string> relayCredential;

    bool operator==(const TrustedHost&) const = default;
};

struct TrustState {
    Bytes signing;    // raw Ed25519 private key (seed) of this device
    Bytes agreement;  // raw X25519 private key of this device
    std::vector<TrustedPeer> peers;
    std::vector<TrustedHost> hosts;
    std::optional<bool> resumeClient;

    bool operator==(const TrustState&) const = default;

    static constexpr std::size_t maxPeers = 10;
    static constexpr std::size_t maxHosts = 10;

    // TrustVaultError(invalid) for a broken rule, or the identity's own error
    // when the keys cannot be used.
    void validate() const;
};

// How dates are written: the sealed trust state counts from 2001-01-01 UTC.
enum class TrustDateEpoch { since1970, since2001 };

void toJSON(nlohmann::json& json, const TrustedPeer& peer, TrustDateEpoch epoch);
void fromJSON(const nlohmann::json& json, TrustedPeer& peer, TrustDateEpoch epoch);
void toJSON(nlohmann::json& json, const TrustedHost& host, TrustDateEpoch epoch);
void fromJSON(const nlohmann::json& json, TrustedHost& host, TrustDateEpoch epoch);
void toJSON(nlohmann::json& json, const TrustState& state, TrustDateEpoch epoch);
void fromJSON(const nlohmann::json& json, TrustState& state, TrustDateEpoch epoch);

// The plaintext the vault seals: the state's JSON with dates since 2001.
std::string encodeTrustState(const TrustState& state);
TrustState decodeTrustState(std::string_view json);

// Seconds since 2001 that add back to exactly `date`'s seconds since 1970
// whenever such a double exists.
double secondsSince2001(TrustDate date);
TrustDate dateFromSecondsSince2001(double seconds);

}  // namespace pax
