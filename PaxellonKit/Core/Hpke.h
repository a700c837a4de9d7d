#pragma once

// HPKE (RFC 9180) in base mode for one suite: DHKEM(X25519, HKDF-SHA256),
// HKDF-SHA256, ChaCha20-Poly1305. One message per context (sequence 0).

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"

#include <optional>

namespace pax::hpke {

struct Sealed {
    Bytes encapsulatedKey;  // 32 bytes
    Bytes ciphertext;       // plaintext length + 16
};

// `ephemeralKey` fixes the sender's ephemeral private key (for test vectors);
// absent: a fresh random one. Throws CryptoError.
Sealed seal(const Bytes& recipientPublicKey, const Bytes& info, const Bytes& associatedData,
            const Bytes& plaintext, const std::optional<SecretBytes>& ephemeralKey = std::nullopt);
// Throws CryptoError: invalidKey for an unusable encapsulated key,
// authentication for a ciphertext that does not open.
Bytes open(const SecretBytes& recipientPrivateKey, const Bytes& encapsulatedKey, const Bytes& info,
           const Bytes& associatedData, const Bytes& ciphertext);

}  // namespace pax::hpke
