/*
 * Turns one X25519 agreement into a one-message ChaCha20-Poly1305 key and nonce, and seals or
 * opens a message with them. seal and open walk the same chain: dh gives the raw agreement,
 * sharedSecret binds it to both public keys, and keySchedule mixes in info. Both ends must feed
 * the same bytes in the same order, so a label, suite ID or concatenation changed on one side
 * leaves the ciphertext unopenable. No state survives a call.
 */
#include "PaxellonKit/Core/Hpke.h"

#include <sodium.h>

#include <string_view>

namespace pax::hpke {

namespace {

constexpr std::uint16_t kKemID = 0x0020;   // DHKEM(X25519, HKDF-SHA256)
constexpr std::uint16_t kKdfID = 0x0001;   // HKDF-SHA256
constexpr std::uint16_t kAeadID = 0x0003;  // ChaCha20Poly1305

// GCC 12 at -O3 reports a false -Wstringop-overflow inside vector::insert when
// it inlines this into callers that start from an empty vector; silenced for
// this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void append16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

Bytes kemSuiteID() {
    Bytes id;
    append(id, "KEM");
    append16(id, kKemID);
    return id;
}

// Ten bytes, four of text and three IDs of two each. The key schedule uses this one and
// sharedSecret the five-byte KEM ID, which keeps the two stages apart.
Bytes hpkeSuiteID() {
    Bytes id;
    append(id, "HPKE");
    append16(id, kKemID);
    append16(id, kKdfID);
    append16(id, kAeadID);
    return id;
}

Bytes extract(const Bytes& salt, const Bytes& ikm) {
    return crypto::hmacSHA256(salt.empty() ? Bytes(crypto::digestSize, 0) : salt, ikm);
}

// Each block is the HMAC of the previous block, info and a counter starting at 1; the first has no
// previous block. A length of 12 takes one 32-byte block, cut to 12. The one-byte counter covers
// 255 blocks, so length must not exceed 8,160.
Bytes expand(const Bytes& prk, const Bytes& info, std::size_t length) {
    Bytes out, block;
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        Bytes input = block;
        append(input, info);
        input.push_back(counter);
        block = crypto::hmacSHA256(prk, input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

Bytes labeledExtract(const Bytes& suite, const Bytes& salt, std::string_view label, const Bytes& ikm) {
    Bytes input;
    append(input, "HPKE-v1");
    append(input, suite);
    append(input, label);
    append(input, ikm);
    return extract(salt, input);
}

Bytes labeledExpand(const Bytes& suite, const Bytes& prk, std::string_view label, const Bytes& info,
                    std::size_t length) {
    Bytes input;
    // The output length is part of the input, so asking for 12 bytes does not give the first 12 of
    // a 32-byte answer.
    append16(input, static_cast<std::uint16_t>(length));
    append(input, "HPKE-v1");
    append(input, suite);
    append(input, label);
    append(input, info);
    return expand(prk, input, length);
}

Bytes dh(const SecretBytes& privateKey, const Bytes& publicKey) {
    const SecretBytes shared = crypto::x25519(privateKey, publicKey);
    // A public key of small order gives an all-zero result whatever the private key, so it is
    // refused as invalidKey.
    if (sodium_is_zero(shared.data(), shared.size())) throw CryptoError(CryptoError::Code::invalidKey);
    return shared.copy();
}

Bytes sharedSecret(const Bytes& dhResult, const Bytes& encapsulatedKey, const Bytes& recipientPublicKey) {
    const Bytes suite = kemSuiteID();
    Bytes kemContext = encapsulatedKey;
    append(kemContext, recipientPublicKey);
    const Bytes prk = labeledExtract(suite, {}, "eae_prk", dhResult);
    return labeledExpand(suite, prk, "shared_secret", kemContext, 32);
}

struct Context {
    SecretBytes key;
    Bytes nonce;
};

// The nonce is derived, neither random nor counted, so the same shared and info give the same key
// and nonce again: a context may seal one message only.
Context keySchedule(const Bytes& shared, const Bytes& info) {
    const Bytes suite = hpkeSuiteID();
    Bytes context{0x00};  // mode_base
    append(context, labeledExtract(suite, {}, "psk_id_hash", {}));
    append(context, labeledExtract(suite, {}, "info_hash", info));
    const Bytes secret = labeledExtract(suite, shared, "secret", {});
    return {SecretBytes(labeledExpand(suite, secret, "key", context, 32)),
            labeledExpand(suite, secret, "base_nonce", context, 12)};
}

}  // namespace

Sealed seal(const Bytes& recipientPublicKey, const Bytes& info, const Bytes& associatedData,
            const Bytes& plaintext, const std::optional<SecretBytes>& ephemeralKey) {
    // A fixed ephemeral key makes the whole output repeatable, so it must not serve two different
    // messages to the same recipient with the same info.
    const SecretBytes ephemeral = ephemeralKey ? *ephemeralKey : crypto::randomSecret(32);
    const Bytes encapsulated = crypto::x25519PublicKey(ephemeral);
    const Bytes shared = sharedSecret(dh(ephemeral, recipientPublicKey), encapsulated, recipientPublicKey);
    const Context context = keySchedule(shared, info);
    return {encapsulated, crypto::chachaSeal(context.key, context.nonce, associatedData, plaintext)};
}

Bytes open(const SecretBytes& recipientPrivateKey, const Bytes& encapsulatedKey, const Bytes& info,
           const Bytes& associatedData, const Bytes& ciphertext) {
    if (encapsulatedKey.size() != 32) throw CryptoError(CryptoError::Code::invalidKey);
    // The sender mixed the recipient's public key into the shared secret, so it is recomputed here
    // from the private key.
    const Bytes recipientPublic = crypto::x25519PublicKey(recipientPrivateKey);
    const Bytes shared =
        sharedSecret(dh(recipientPrivateKey, encapsulatedKey), encapsulatedKey, recipientPublic);
    const Context context = keySchedule(shared, info);
    return crypto::chachaOpen(context.key, context.nonce, associatedData, ciphertext);
}

}  // namespace pax::hpke
