/*
 * Wraps libsodium in functions that take sized buffers and throw CryptoError for refused input.
 * Lengths of keys, nonces and signatures are checked before the library sees them, because it
 * takes bare pointers and reads a fixed number of bytes from each. Secret keys travel in
 * SecretBytes, which zeroes its memory on destruction and before assignment. hkdfSHA256 rests on
 * hkdf and that on hmacSHA256, while Ed25519 signing goes through the expanded key. A signature
 * that does not verify gives false; a sealed message that does not verify throws.
 */
#include "PaxellonKit/Core/Crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace pax {

namespace {

const char* describe(CryptoError::Code code) {
    switch (code) {
        case CryptoError::Code::authentication:
            return "authentication failed";
        case CryptoError::Code::invalidKey:
            return "invalid key";
        case CryptoError::Code::invalidNonce:
            return "invalid nonce";
        case CryptoError::Code::failed:
            return "cryptographic operation failed";
    }
    // Reached only by a value outside the enumerators; without it control would run off the end of
    // a function that must return something.
    return "cryptographic operation failed";
}

}  // namespace

// The first text is the same for all codes; callers tell the cases apart with code() or by the
// detail from describe.
CryptoError::CryptoError(Code code)
    : Error("A secure connection could not be established.", describe(code)), code_(code) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // Wiping comes first below, so without this test assigning an object to itself would zero its
    // own secret.
    if (this != &other) {
        // The vector assignment may free the old buffer when it needs a larger one, and freed
        // memory would still hold the old secret.
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Taking over the other buffer releases this one, so it is zeroed while it can still be
        // reached.
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe();
}

void SecretBytes::wipe() noexcept {
    // sodium_memzero rather than memset, which a compiler may drop when the memory is about to be
    // freed.
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    // sodium_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a secret matched. It takes one length for both sides, hence the size test first; two
    // empty secrets are equal.
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

namespace crypto {

void initialize() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished, so none goes on with a
    // half-prepared library.
    std::call_once(once, [] {
        // sodium_init returns 1 when the library was already set up, so only a negative result
        // counts as failure.
        if (sodium_init() < 0) std::abort();  // no secure random source: nothing can be safe
    });
}

Bytes randomBytes(std::size_t count) {
    initialize();
    Bytes bytes(count);
    if (count) randombytes_buf(bytes.data(), count);
    return bytes;
}

SecretBytes randomSecret(std::size_t count) {
    initialize();
    // Filled in place, so no plain copy of the secret is left in another buffer.
    SecretBytes bytes(count);
    if (count) randombytes_buf(bytes.data(), count);
    return bytes;
}

Bytes sha256(const std::uint8_t* data, std::size_t size) {
    initialize();
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), data, size);
    return digest;
}

// Uses the multi-part calls because they take a key of any length, which hkdf needs for its salt;
// the one-shot libsodium call expects a key of fixed size.
Bytes hmacSHA256(const Bytes& key, const Bytes& data) {
    initialize();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, data.data(), data.size());
    Bytes mac(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_final(&state, mac.data());
    // The state is derived from the key and would otherwise stay on the stack.
    sodium_memzero(&state, sizeof state);
    return mac;
}

Bytes hkdf(const Bytes& inputKeyMaterial, const Bytes& salt, const Bytes& info, std::size_t length) {
    // The block counter is one byte and starts at 1, so 255 blocks of 32 bytes, 8,160 in all, is
    // the most that can be made without repeating a counter value.
    if (length > 255 * digestSize) throw CryptoError(CryptoError::Code::failed);
    // The extract step: the salt is the HMAC key and the input key material is the message, not
    // the other way round.
    const Bytes pseudoRandomKey = hmacSHA256(salt.empty() ? Bytes(digestSize, 0) : salt, inputKeyMaterial);
    Bytes output;
    output.reserve(length);
    Bytes block;
    // The expand step: a block is the HMAC of the block before it (empty at first), `info` and the
    // counter. For a length of 40 the first turn takes 32 bytes and the second min(32, 8) = 8. At
    // 8,160 the counter wraps to 0 after the last block, but the size test has then ended the
    // loop. A length of 0 gives an empty result.
    for (std::uint8_t counter = 1; output.size() < length; ++counter) {
        Bytes input = block;
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(counter);
        block = hmacSHA256(pseudoRandomKey, input);
        const std::size_t take = std::min(block.size(), length - output.size());
        output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return output;
}

Bytes x25519PublicKey(const SecretBytes& privateKey) {
    initialize();
    if (privateKey.size() != crypto_scalarmult_SCALARBYTES) throw CryptoError(CryptoError::Code::invalidKey);
    Bytes publicKey(crypto_scalarmult_BYTES);
    if (crypto_scalarmult_base(publicKey.data(), privateKey.data()) != 0)
        throw CryptoError(CryptoError::Code::invalidKey);
    return publicKey;
}

SecretBytes x25519(const SecretBytes& privateKey, const Bytes& publicKey) {
    initialize();
    // Both sizes are tested because crypto_scalarmult is given no lengths.
    if (privateKey.size() != crypto_scalarmult_SCALARBYTES || publicKey.size() != crypto_scalarmult_BYTES)
        throw CryptoError(CryptoError::Code::invalidKey);
    SecretBytes shared(crypto_scalarmult_BYTES);
    // libsodium reports an all-zero result as a failure and leaves the output
    // zeroed; that is the value, and the caller decides about it.
    if (crypto_scalarmult(shared.data(), privateKey.data(), publicKey.data()) != 0)
        sodium_memzero(shared.data(), shared.size());
    return shared;
}

namespace {

// The one place where a seed becomes a key pair; ed25519PublicKey, ed25519Sign and
// ed25519ExpandedKey all use it. `publicKey` may be null when just the secret half is wanted.
SecretBytes expandedSigningKey(const SecretBytes& seed, Bytes* publicKey) {
    initialize();
    if (seed.size() != crypto_sign_SEEDBYTES) throw CryptoError(CryptoError::Code::invalidKey);
    Bytes pk(crypto_sign_PUBLICKEYBYTES);
    SecretBytes sk(crypto_sign_SECRETKEYBYTES);
    if (crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0)
        throw CryptoError(CryptoError::Code::invalidKey);
    if (publicKey) *publicKey = std::move(pk);
    return sk;
}

}  // namespace

Bytes ed25519PublicKey(const SecretBytes& seed) {
    Bytes publicKey;
    // The returned secret key is a temporary, so it is wiped at the end of this statement.
    expandedSigningKey(seed, &publicKey);
    return publicKey;
}

Bytes ed25519Sign(const SecretBytes& seed, const Bytes& message) {
    // The expanded key lives until signing returns and is then wiped.
    return ed25519SignExpanded(expandedSigningKey(seed, nullptr), message);
}

SecretBytes ed25519ExpandedKey(const SecretBytes& seed) {
    return expandedSigningKey(seed, nullptr);
}

Bytes ed25519SignExpanded(const SecretBytes& secretKey, const Bytes& message) {
    // Also refuses a 32-byte seed passed by mistake in place of the 64-byte expanded key.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) throw CryptoError(CryptoError::Code::invalidKey);
    Bytes signature(crypto_sign_BYTES);
    if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data()) !=
        0)
        throw CryptoError(CryptoError::Code::failed);
    return signature;
}

bool ed25519Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    initialize();
    // A wrong length counts as a signature that does not verify, so callers need no separate error
    // path for malformed input.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) ==
           0;
}

bool isUsableEd25519PublicKey(const Bytes& publicKey) {
    initialize();
    // The size test has to come first: the point check reads 32 bytes from the pointer.
    return publicKey.size() == crypto_core_ed25519_BYTES &&
           crypto_core_ed25519_is_valid_point(publicKey.data()) == 1;
}

// The nonce is neither made nor remembered here. The caller must use a different one for each
// message under the same key, since a repeat would use the same key stream twice.
Bytes chachaSeal(const SecretBytes& key, const Bytes& nonce, const Bytes& associatedData,
                 const Bytes& plaintext) {
    initialize();
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
        throw CryptoError(CryptoError::Code::invalidKey);
    if (nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
        throw CryptoError(CryptoError::Code::invalidNonce);
    // The ciphertext is as long as the plaintext and the tag follows it: 100 bytes become 116.
    Bytes sealed(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &written, plaintext.data(), plaintext.size(),
                                                  associatedData.data(), associatedData.size(), nullptr,
                                                  nonce.data(), key.data()) != 0)
        throw CryptoError(CryptoError::Code::failed);
    sealed.resize(static_cast<std::size_t>(written));
    return sealed;
}

Bytes chachaOpen(const SecretBytes& key, const Bytes& nonce, const Bytes& associatedData,
                 const Bytes& sealed) {
    initialize();
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
        throw CryptoError(CryptoError::Code::invalidKey);
    if (nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
        throw CryptoError(CryptoError::Code::invalidNonce);
    // Shorter input cannot hold a tag, and the unsigned subtraction below would wrap around.
    // Exactly 16 bytes is a sealed empty plaintext and is accepted.
    if (sealed.size() < crypto_aead_chacha20poly1305_ietf_ABYTES)
        throw CryptoError(CryptoError::Code::authentication);
    Bytes plaintext(sealed.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    // A wrong key, nonce or associated data and a changed byte all end in the same error, with no
    // sign of which it was.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, sealed.data(),
                                                  sealed.size(), associatedData.data(), associatedData.size(),
                                                  nonce.data(), key.data()) != 0)
        throw CryptoError(CryptoError::Code::authentication);
    plaintext.resize(static_cast<std::size_t>(written));
    return plaintext;
}

void chachaSealInPlace(const SecretBytes& key, const Bytes& nonce, std::uint8_t* data, std::size_t size) {
    initialize();
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
        throw CryptoError(CryptoError::Code::invalidKey);
    if (nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
        throw CryptoError(CryptoError::Code::invalidNonce);
    unsigned long long tagLength = 0;
    // Source and destination are the same memory, which the detached call allows. For a size of 10
    // the tag goes to offsets 10 to 25, so the buffer must have at least 26 bytes.
    if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(data, data + size, &tagLength, data, size, nullptr,
                                                           0, nullptr, nonce.data(), key.data()) != 0)
        throw CryptoError(CryptoError::Code::failed);
}

std::size_t chachaOpenInPlace(const SecretBytes& key, const Bytes& nonce, std::uint8_t* data,
                              std::size_t size) {
    initialize();
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
        throw CryptoError(CryptoError::Code::invalidKey);
    if (nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
        throw CryptoError(CryptoError::Code::invalidNonce);
    if (size < crypto_aead_chacha20poly1305_ietf_ABYTES) throw CryptoError(CryptoError::Code::authentication);
    // Here `size` includes the tag, unlike in chachaSealInPlace: 26 sealed bytes give a length of
    // 10, with the tag at offset 10.
    const std::size_t length = size - crypto_aead_chacha20poly1305_ietf_ABYTES;
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(data, nullptr, data, length, data + length,
                                                           nullptr, 0, nonce.data(), key.data()) != 0)
        throw CryptoError(CryptoError::Code::authentication);
    // The buffer is not shortened and the tag still follows the plaintext, so the caller must go
    // by this length.
    return length;
}

}  // namespace crypto

Bytes hkdfSHA256(const Bytes& inputKeyMaterial, std::string_view info) {
    // One block of output, so hkdf runs its expand loop once.
    return crypto::hkdf(inputKeyMaterial, {}, toBytes(info), crypto::digestSize);
}

std::string hexDigestString(const Bytes& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High half first: 0xa7 gives digits[10] and digits[7], "a7".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

}  // namespace pax
