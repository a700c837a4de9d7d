#pragma once

// This device's identity for remote access: an Ed25519 signing key pair and an
// X25519 key-agreement key pair (the Noise static key), the signed 128-byte
// proof that ties the two together, and the fingerprint users compare by eye.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"

#include "Platform/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace pax {

class RemoteIdentityError : public Error {
public:
    enum class Code { invalidRecord, invalidKey };
    explicit RemoteIdentityError(Code code);
    Code code() const noexcept { return code_; }
    bool operator==(const RemoteIdentityError& other) const noexcept { return code_ == other.code_; }

private:
    Code code_;
};

// What devices record about each other: the two raw 32-byte public keys.
struct RemotePublicIdentity {
    Bytes signingKey;
    Bytes agreementKey;

    bool operator==(const RemotePublicIdentity&) const = default;
};

// Both keys required, each as padded standard Base64; lengths are not checked here.
void toJSON(nlohmann::json& json, const RemotePublicIdentity& identity);
void fromJSON(const nlohmann::json& json, RemotePublicIdentity& identity);

class RemoteIdentity {
public:
    static constexpr std::size_t proofSize = 128;

    // Fresh random keys.
    RemoteIdentity();
    // From raw 32-byte private keys (signing seed, then agreement key);
    // RemoteIdentityError(invalidKey) for any other length.
    RemoteIdentity(const Bytes& signingKey, const Bytes& agreementKey);

    const Bytes& signingPublicKey() const noexcept { return signingPublic_; }
    const Bytes& agreementPublicKey() const noexcept { return agreementPublic_; }
    const SecretBytes& signingPrivateKey() const noexcept { return signing_; }
    const SecretBytes& agreementPrivateKey() const noexcept { return agreement_; }
    RemotePublicIdentity publicIdentity() const { return {signingPublic_, agreementPublic_}; }

    std::string fingerprint() const { return fingerprint(signingPublic_); }
    // 16 lower-case hexadecimal digits of the first 8 bytes of SHA-256(key).
    static std::string fingerprint(const Bytes& key);

    // Signing public key, agreement public key, Ed25519 signature over the
    // proof label followed by the agreement public key.
    Bytes identityProof() const;
    // The peer identity a proof vouches for, after every check has passed;
    // RemoteIdentityError(invalidRecord) otherwise.
    static RemotePublicIdentity verifyIdentityProof(const Bytes& proof, const Bytes& agreementKey,
                                                    const std::optional<Bytes>& signingKey);

private:
    void derivePublicKeys();

    SecretBytes signing_;
    SecretBytes signingExpanded_;  // the seed expanded once, for every proof
    SecretBytes agreement_;
    Bytes signingPublic_;
    Bytes agreementPublic_;
};

}  // namespace pax
