#pragma once

// The kit's cryptographic primitives, on libsodium: X25519, Ed25519 from a
// 32-byte seed, ChaCha20-Poly1305 (IETF), SHA-256, HMAC-SHA-256 and HKDF on it,
// and the secure random source. Private keys live in SecretBytes, which wipes
// its memory when it goes.

#include "PaxellonKit/Core/Bytes.h"

#include "Platform/Error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pax {

// A primitive refused its input or failed its check. `authentication` is a tag
// or signature that does not verify.
class CryptoError : public Error {
public:
    enum class Code { authentication, invalidKey, invalidNonce, failed };
    explicit CryptoError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// Bytes that hold a secret; wiped on release and before reuse.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    // A plain copy, for values that leave the secret's care (a stored raw key).
    Bytes copy() const { return bytes_; }
    const Bytes& view() const noexcept { return bytes_; }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

private:
    void wipe() noexcept;
    Bytes bytes_;
};

namespace crypto {

inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t signatureSize = 64;
inline constexpr std::size_t digestSize = 32;

// libsodium is set up once; every function here calls it.
void initialize();

Bytes randomBytes(std::size_t count);
SecretBytes randomSecret(std::size_t count);

Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(const Bytes& data) {
    return sha256(data.data(), data.size());
}
inline Bytes sha256(std::string_view text) {
    return sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
Bytes hmacSHA256(const Bytes& key, const Bytes& data);
// HKDF (RFC 5869) with SHA-256: any salt (empty means 32 zero bytes, as the RFC
// says), any info, 0 to 8,160 bytes of output.
Bytes hkdf(const Bytes& inputKeyMaterial, const Bytes& salt, const Bytes& info, std::size_t length);

// X25519 (RFC 7748). The shared secret is returned as computed, all zeros
// included; callers that must refuse that check it.
Bytes x25519PublicKey(const SecretBytes& privateKey);
SecretBytes x25519(const SecretBytes& privateKey, const Bytes& publicKey);

// Ed25519 (RFC 8032) keys from a 32-byte seed, which is the raw private key.
Bytes ed25519PublicKey(const SecretBytes& seed);
Bytes ed25519Sign(const SecretBytes& seed, const Bytes& message);
// The 64-byte expanded secret key of a seed, for signing many times without
// expanding the seed again; and signing with it.
SecretBytes ed25519ExpandedKey(const SecretBytes& seed);
Bytes ed25519SignExpanded(const SecretBytes& expandedKey, const Bytes& message);
bool ed25519Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature);
// A 32-byte encoding of a point on the curve, in the main subgroup and not of
// small order: the one test of a usable signing public key everywhere in the kit.
bool isUsableEd25519PublicKey(const Bytes& publicKey);

// ChaCha20-Poly1305, IETF form: 32-byte key, 12-byte nonce. seal gives the
// ciphertext followed by the 16-byte tag; open throws CryptoError(authentication)
// when the tag does not verify.
Bytes chachaSeal(const SecretBytes& key, const Bytes& nonce, const Bytes& associatedData,
                 const Bytes& plaintext);
Bytes chachaOpen(const SecretBytes& key, const Bytes& nonce, const Bytes& associatedData,
                 const Bytes& sealed);
// The same without associated data, in place: seal encrypts the `size` bytes
// at `data` and writes the tag after them (`data` holds size + tagSize bytes);
// open checks the tag of the `size` sealed bytes at `data` (the tag last),
// decrypts them where they are and returns the plaintext's length. A tag that
// does not verify decrypts nothing (the bytes are then cleared).
void chachaSealInPlace(const SecretBytes& key, const Bytes& nonce, std::uint8_t* data, std::size_t size);
std::size_t chachaOpenInPlace(const SecretBytes& key, const Bytes& nonce, std::uint8_t* data,
                              std::size_t size);

}  // namespace crypto

// HKDF-SHA256 with an empty salt and `info` as the label: 32 bytes.
Bytes hkdfSHA256(const Bytes& inputKeyMaterial, std::string_view info);
// Lower-case hexadecimal, two digits per byte.
std::string hexDigestString(const Bytes& digest);

}  // namespace pax
