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
#include <optional>
#include <string>
#include <string_view>

namespace pax::RelayAdmission {

// Labels of the token kinds and of the relay protocol; the same for every
// maker and checker, the relay service included.
inline constexpr std::string_view pairingPassPrefix = "ppass";
inline constexpr std::string_view leasePrefix = "lease";
inline constexpr std::string_view admissionPrefix = "admit";
inline constexpr std::string_view credentialPrefix = "cred";
inline constexpr std::string_view deviceListPrefix = "devls";
inline constexpr std::string_view relayProtocol = "pxrelay/1";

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

}  // namespace pax::RelayAdmission
