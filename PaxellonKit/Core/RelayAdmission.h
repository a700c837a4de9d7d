#pragma once

// Signed relay tokens: Base64URL(payload JSON) "." Base64URL(Ed25519 signature).
// The kind's label is not in the text; it is bound into the signature, which
// covers label, one 0x00 byte and the payload bytes as they stand in the token,
// so a token of one kind never verifies as another. Readers give nothing on
// any failure and never say why.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax::RelayAdmission {

// Labels of the token kinds and of the relay protocol; the same for every
// maker and checker, the relay service included.
inline constexpr std::string_view pairingPassPrefix = "ppass";
inline constexpr std::string_view leasePrefix = "lease";
inline constexpr std::string_view admissionPrefix = "admit";
inline constexpr std::string_view credentialPrefix = "cred";
inline constexpr std::string_view deviceListPrefix = "devls";
inline constexpr std::string_view relayProtocol = "pxrelay/1";
inline constexpr std::size_t maximumDevices = 64;

// The kind of relay endpoint a dial or proof serves.
enum class Route { host, client };
std::string_view routeText(Route route);
std::optional<Route> routeFromText(std::string_view text);

// The payload of the pass that lets a client pair with a host through the relay.
struct PairingPass {
    std::int64_t v = 1;
    std::string hostID;
    std::string pass;      // sha256Base64URL of the invite's relay pass key
    std::int64_t exp = 0;  // whole seconds since 1970

    bool operator==(const PairingPass&) const = default;
};
void toJSON(nlohmann::json& json, const PairingPass& pass);
void fromJSON(const nlohmann::json& json, PairingPass& pass);

// Issued by the relay service: lets a host dial in as itself.
struct HostLease {
    std::int64_t v = 1;
    std::string kid;
    std::string hostID;
    std::string hostKey;  // Base64URL of the host's public signing key
    std::string origin;
    std::int64_t exp = 0;

    bool operator==(const HostLease&) const = default;
};
void toJSON(nlohmann::json& json, const HostLease& lease);
void fromJSON(const nlohmann::json& json, HostLease& lease);

// Issued by the relay service: lets clients dial to a host.
struct HostAdmission {
    std::int64_t v = 1;
    std::string kid;
    std::string hostID;
    std::string hostKey;
    std::string origin;
    std::int64_t iat = 0;
    std::int64_t exp = 0;

    bool operator==(const HostAdmission&) const = default;
};
void toJSON(nlohmann::json& json, const HostAdmission& admission);
void fromJSON(const nlohmann::json& json, HostAdmission& admission);

// Issued by a host to each paired client.
struct ClientCredential {
    std::int64_t v = 1;
    std::string hostID;
    std::string clientKey;  // Base64URL of the key the client signs its proofs with
    std::int64_t exp = 0;

    bool operator==(const ClientCredential&) const = default;
};
void toJSON(nlohmann::json& json, const ClientCredential& credential);
void fromJSON(const nlohmann::json& json, ClientCredential& credential);

// The devices a host lets through the relay.
struct DeviceList {
    std::int64_t v = 1;
    std::string hostID;
    std::int64_t seq = 0;
    std::vector<std::string> devices;

    bool operator==(const DeviceList&) const = default;
};
void toJSON(nlohmann::json& json, const DeviceList& list);
void fromJSON(const nlohmann::json& json, DeviceList& list);

// A relay-issued token as read: `signatureChecked` is true only when a relay
// key verified it. Callers treat an unchecked token as not admitted.
template <class T>
struct CheckedToken {
    T payload;
    bool signatureChecked = false;
};

// Relay key id to 32-byte public verification key.
using KeyTable = std::map<std::string, Bytes>;
// Pairs whose text does not decode to a usable public key are skipped; a
// later pair replaces an earlier one of the same id.
KeyTable makeKeyTable(const std::vector<std::pair<std::string, std::string>>& pairs);

// Standard Base64 with "-" for "+", "_" for "/" and no padding.
std::string base64URL(const Bytes& bytes);
// Reverses the replacements, pads to a multiple of four and reads strict
// standard Base64; nothing for any other text.
std::optional<Bytes> base64URLDecode(std::string_view text);

// Base64URL of SHA-256: 43 characters.
std::string sha256Base64URL(const Bytes& bytes);
// Lower-case hexadecimal SHA-256 of a public signing key: 64 characters.
std::string hostID(const Bytes& publicKey);

namespace detail {
using Writer = void (*)(nlohmann::json&, const void*);
using Reader = void (*)(const nlohmann::json&, void*);
std::string signWith(const void* payload, Writer writer, std::string_view label,
                     const SecretBytes& signingKey);
bool verifyWith(std::string_view token, std::string_view label, const Bytes& publicKey, void* payload,
                Reader reader);
bool peekWith(std::string_view token, void* payload, Reader reader);
}  // namespace detail

// Writes the payload compact, keys sorted, "/" unescaped; signs with the raw
// 32-byte signing key. Throws the writer's or the signer's error.
template <class T>
std::string sign(const T& payload, std::string_view label, const SecretBytes& signingKey) {
    return detail::signWith(
        &payload, [](nlohmann::json& json, const void* p) { toJSON(json, *static_cast<const T*>(p)); }, label,
        signingKey);
}

// The payload, when the token has exactly two pieces, both decode, the
// signature verifies under `publicKey` for `label`, and the payload reads as T
// (unknown members ignored).
template <class T>
std::optional<T> verify(std::string_view token, std::string_view label, const Bytes& publicKey) {
    T payload{};
    if (!detail::verifyWith(token, label, publicKey, &payload,
                            [](const nlohmann::json& json, void* p) { fromJSON(json, *static_cast<T*>(p)); }))
        return std::nullopt;
    return payload;
}

// Decodes the first piece of the token without any signature check.
template <class T>
std::optional<T> peekPayload(std::string_view token) {
    T payload{};
    if (!detail::peekWith(token, &payload,
                          [](const nlohmann::json& json, void* p) { fromJSON(json, *static_cast<T*>(p)); }))
        return std::nullopt;
    return payload;
}

std::optional<CheckedToken<HostLease>> readHostLease(std::string_view token, const KeyTable& keys);
std::optional<CheckedToken<HostAdmission>> readHostAdmission(std::string_view token, const KeyTable& keys);

inline std::string signPairingPass(const PairingPass& pass, const SecretBytes& signingKey) {
    return sign(pass, pairingPassPrefix, signingKey);
}
inline std::optional<PairingPass> verifyPairingPass(std::string_view token, const Bytes& publicKey) {
    return verify<PairingPass>(token, pairingPassPrefix, publicKey);
}

// A pass for `passSecret` valid until `exp`.
std::string makePairingPass(const std::string& hostID, const Bytes& passSecret, std::int64_t exp,
                            const SecretBytes& signingKey);
// True only for a pass of this host, signed by its key, for this secret and expiry.
bool checkPairingPass(std::string_view token, const std::string& hostID, const Bytes& hostKey,
                      const Bytes& passSecret, std::int64_t exp);

// Base64URL of the first 16 bytes of SHA-256 of a device key: 22 characters.
std::string deviceToken(const Bytes& publicKey);
// Nothing when more than 64 distinct devices remain; duplicates keep their first place.
std::optional<std::string> makeDeviceList(const std::string& hostID, std::int64_t seq,
                                          const std::vector<Bytes>& deviceKeys,
                                          const SecretBytes& signingKey);

// The bytes a dialer signs: protocol label, route, host id and nonce, each
// separated by one 0x00 byte.
Bytes proofMessage(Route route, std::string_view hostID, std::string_view nonce);
// Base64URL of the signature over the proof message: 86 characters.
std::string proof(Route route, std::string_view hostID, std::string_view nonce,
                  const SecretBytes& signingKey);

}  // namespace pax::RelayAdmission
