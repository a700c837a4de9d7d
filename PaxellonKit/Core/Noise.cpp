/*
 * Runs a Noise handshake and the encrypted transport that comes out of it. NoiseHandshake walks a
 * token list for each message and feeds public keys, Diffie-Hellman results and payloads into
 * SymmetricState, whose running hash and chaining key must change in the same order on both sides,
 * or the next tag fails to verify. CipherState does the encryption with one key and a counting
 * nonce. The two roles take turns with writeMessage and readMessage, initiator first, and then
 * each calls split once for a NoiseTransport with one cipher per direction. Failed flags are never
 * cleared, so an object that has failed must be replaced.
 */
#include "PaxellonKit/Core/Noise.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace pax {

namespace {

const char* describe(NoiseError::Code code) {
    switch (code) {
        case NoiseError::Code::state:
            return "noise: not allowed in this state";
        case NoiseError::Code::length:
            return "noise: bad length";
        case NoiseError::Code::key:
            return "noise: bad key";
        case NoiseError::Code::nonce:
            return "noise: nonce exhausted";
        case NoiseError::Code::authentication:
            return "noise: authentication failed";
    }
    return "noise";
}

[[noreturn]] void fail(NoiseError::Code code) {
    throw NoiseError(code);
}

// Four zero bytes, then the counter in little-endian order: counter 258 (0x0102) gives 00 00 00 00
// 02 01 and six more zeros.
Bytes encodeNonce(std::uint64_t counter) {
    Bytes nonce(crypto::nonceSize, 0);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

// Refused before use, so the last counter that encrypts is one lower and `++nonce_` can't wrap to
// 0 and repeat a nonce under the same key.
constexpr std::uint64_t kReservedNonce = std::numeric_limits<std::uint64_t>::max();

// Sets `flag` when `body` throws, then passes the error on.
template <class F>
auto poisoning(bool& flag, F&& body) {
    // The bare rethrow keeps the error's type and code for the caller. Bodies that return nothing
    // work too, as the in-place calls need.
    try {
        return body();
    } catch (...) {
        flag = true;
        throw;
    }
}

}  // namespace

NoiseError::NoiseError(Code code) : Error("The secure connection failed.", describe(code)), code_(code) {}

// The name becomes part of the protocol name that seeds the handshake hash, so both ends must use
// exactly these letters.
std::string_view noisePatternName(NoisePattern pattern) {
    return pattern == NoisePattern::ik ? "IK" : "XXpsk2";
}

std::optional<NoisePattern> noisePatternFromName(std::string_view name) {
    if (name == "IK") return NoisePattern::ik;
    if (name == "XXpsk2") return NoisePattern::xxpsk2;
    return std::nullopt;
}

std::string noiseProtocolName(NoisePattern pattern) {
    return "Noise_" + std::string(noisePatternName(pattern)) + "_25519_ChaChaPoly_SHA256";
}

// MARK: CipherState

CipherState::CipherState(std::optional<SecretBytes> key, std::uint64_t nonce) : nonce_(nonce) {
    // No key is a valid state: until a handshake mixes its first key, data passes through
    // unchanged.
    if (key) {
        if (key->size() != crypto::keySize) fail(NoiseError::Code::key);
        key_ = std::move(key);
    }
}

Bytes CipherState::encryptWithAd(const Bytes& associatedData, const Bytes& plaintext) {
    if (failed_) fail(NoiseError::Code::state);
    // With a key the limit leaves room for the tag: 65519 + 16 = 65535. Without one nothing is
    // added, so the whole message size is allowed.
    if (plaintext.size() > (key_ ? kNoiseMaxPlaintext : kNoiseMaxMessage)) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    // Returns before the nonce is touched; it counts only messages that were really encrypted.
    if (!key_) return plaintext;
    if (nonce_ == kReservedNonce) {
        failed_ = true;
        fail(NoiseError::Code::nonce);
    }
    Bytes sealed = poisoning(
        failed_, [&] { return crypto::chachaSeal(*key_, encodeNonce(nonce_), associatedData, plaintext); });
    // Advances only on success. After a failure the counter stays put, but the failed flag keeps
    // that nonce from being used again.
    ++nonce_;
    return sealed;
}

Bytes CipherState::decryptWithAd(const Bytes& associatedData, const Bytes& ciphertext) {
    if (failed_) fail(NoiseError::Code::state);
    // Sealed data always holds at least its tag. Exactly 16 bytes is allowed and opens to an empty
    // plaintext.
    if (ciphertext.size() > kNoiseMaxMessage || (key_ && ciphertext.size() < crypto::tagSize)) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    if (!key_) return ciphertext;
    if (nonce_ == kReservedNonce) {
        failed_ = true;
        fail(NoiseError::Code::nonce);
    }
    Bytes plaintext;
    // Written out instead of using poisoning() because a failed tag must reach callers as a
    // NoiseError; other errors pass through as they are. Each path marks the cipher as failed
    // first.
    try {
        plaintext = crypto::chachaOpen(*key_, encodeNonce(nonce_), associatedData, ciphertext);
    } catch (const CryptoError& error) {
        failed_ = true;
        if (error.code() == CryptoError::Code::authentication) fail(NoiseError::Code::authentication);
        throw;
    } catch (...) {
        failed_ = true;
        throw;
    }
    // The nonce isn't sent, so both ends must count alike. A lost, repeated or reordered message
    // fails its tag and ends this cipher.
    ++nonce_;
    return plaintext;
}

void CipherState::encryptInPlace(std::uint8_t* data, std::size_t size) {
    // Unlike encryptWithAd, this refuses to run without a key, so it can't leave plaintext in a
    // buffer that is about to be sent. That refusal alone doesn't mark the cipher as failed.
    if (failed_ || !key_) fail(NoiseError::Code::state);
    if (size > kNoiseMaxPlaintext) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    if (nonce_ == kReservedNonce) {
        failed_ = true;
        fail(NoiseError::Code::nonce);
    }
    poisoning(failed_, [&] { crypto::chachaSealInPlace(*key_, encodeNonce(nonce_), data, size); });
    ++nonce_;
}

std::size_t CipherState::decryptInPlace(std::uint8_t* data, std::size_t size) {
    if (failed_ || !key_) fail(NoiseError::Code::state);
    if (size > kNoiseMaxMessage || size < crypto::tagSize) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    if (nonce_ == kReservedNonce) {
        failed_ = true;
        fail(NoiseError::Code::nonce);
    }
    std::size_t length = 0;
    try {
        length = crypto::chachaOpenInPlace(*key_, encodeNonce(nonce_), data, size);
    } catch (const CryptoError& error) {
        failed_ = true;
        if (error.code() == CryptoError::Code::authentication) fail(NoiseError::Code::authentication);
        throw;
    } catch (...) {
        failed_ = true;
        throw;
    }
    ++nonce_;
    return length;
}

// MARK: SymmetricState

std::array<SecretBytes, 3> noiseHKDF(const SecretBytes& chainingKey, const std::uint8_t* input,
                                     std::size_t size, int outputs) {
    crypto::initialize();
    std::array<SecretBytes, 3> out;
    // `temp` is the HMAC of the input under the chaining key. Output 1 is HMAC(temp, 0x01), output
    // 2 is HMAC(temp, output 1 then 0x02), and output 3 follows the same way. `outputs` must not
    // exceed 3, the size of the array; with 2, the last element stays default-made.
    SecretBytes temp(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, chainingKey.data(), chainingKey.size());
    crypto_auth_hmacsha256_update(&state, input, size);
    crypto_auth_hmacsha256_final(&state, temp.data());
    for (int i = 0; i < outputs; ++i) {
        out[static_cast<std::size_t>(i)] = SecretBytes(crypto_auth_hmacsha256_BYTES);
        crypto_auth_hmacsha256_init(&state, temp.data(), temp.size());
        if (i > 0) crypto_auth_hmacsha256_update(&state, out[static_cast<std::size_t>(i - 1)].data(), 32);
        const std::uint8_t counter = static_cast<std::uint8_t>(i + 1);
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, out[static_cast<std::size_t>(i)].data());
    }
    // The HMAC state is a plain struct derived from the keys, and nothing else would clear it from
    // the stack.
    sodium_memzero(&state, sizeof state);
    return out;
}

SymmetricState::SymmetricState(std::string_view protocolName) {
    // A name that fits in the digest is padded with zeros, a longer one is hashed. The IK name is
    // exactly 32 characters and is used as it stands; the XXpsk2 name has 36 and is hashed.
    if (protocolName.size() <= crypto::digestSize) {
        h_ = toBytes(protocolName);
        h_.resize(crypto::digestSize, 0);
    } else {
        h_ = crypto::sha256(protocolName);
    }
    ck_ = SecretBytes(h_);
}

// The new hash is SHA-256 of the old hash followed by the data, so it depends on every earlier
// call and on their order. Writing the result over h_ is fine because h_ has already been
// absorbed.
void SymmetricState::mixHash(const std::uint8_t* data, std::size_t size) {
    crypto::initialize();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, h_.data(), h_.size());
    crypto_hash_sha256_update(&state, data, size);
    crypto_hash_sha256_final(&state, h_.data());
}

void SymmetricState::mixKey(const std::uint8_t* input, std::size_t size) {
    auto outputs = noiseHKDF(ck_, input, size, 2);
    ck_ = std::move(outputs[0]);
    // A new cipher starts at nonce 0 again, which is allowed only because its key is new as well.
    cipher_ = CipherState(std::move(outputs[1]));
}

void SymmetricState::mixKeyAndHash(const SecretBytes& input) {
    auto outputs = noiseHKDF(ck_, input.data(), input.size(), 3);
    ck_ = std::move(outputs[0]);
    // The middle output goes into the hash, so later tags depend on the pre-shared key through the
    // associated data as well as through the cipher key.
    mixHash(outputs[1].data(), outputs[1].size());
    cipher_ = CipherState(std::move(outputs[2]));
}

// The associated data is the hash before this ciphertext is added. Mixing first would give the
// reader a different value, since it has to decrypt before it mixes.
Bytes SymmetricState::encryptAndHash(const Bytes& plaintext) {
    Bytes ciphertext = cipher_.encryptWithAd(h_, plaintext);
    mixHash(ciphertext);
    return ciphertext;
}

Bytes SymmetricState::decryptAndHash(const Bytes& ciphertext) {
    Bytes plaintext = cipher_.decryptWithAd(h_, ciphertext);
    // Mixes the ciphertext, not the plaintext, to match the writer's hash. A failed tag throws
    // before this line and leaves the hash as it was.
    mixHash(ciphertext);
    return plaintext;
}

// Changes nothing in this object, so a second call would yield the same keys with nonces back at
// 0; NoiseHandshake::split allows only one.
std::pair<CipherState, CipherState> SymmetricState::split() const {
    auto outputs = noiseHKDF(ck_, nullptr, 0, 2);
    return {CipherState(std::move(outputs[0])), CipherState(std::move(outputs[1]))};
}

// MARK: NoiseTransport

Bytes NoiseTransport::encrypt(const Bytes& plaintext) {
    // This flag joins the two directions: a cipher's own flag stops only itself, while a failure
    // recorded here blocks both encrypt and decrypt.
    if (failed) fail(NoiseError::Code::state);
    return poisoning(failed, [&] { return sending.encryptWithAd({}, plaintext); });
}

Bytes NoiseTransport::decrypt(const Bytes& ciphertext) {
    if (failed) fail(NoiseError::Code::state);
    return poisoning(failed, [&] { return receiving.decryptWithAd({}, ciphertext); });
}

void NoiseTransport::encryptInPlace(std::uint8_t* data, std::size_t size) {
    if (failed) fail(NoiseError::Code::state);
    poisoning(failed, [&] { sending.encryptInPlace(data, size); });
}

std::size_t NoiseTransport::decryptInPlace(std::uint8_t* data, std::size_t size) {
    if (failed) fail(NoiseError::Code::state);
    return poisoning(failed, [&] { return receiving.decryptInPlace(data, size); });
}

// MARK: NoiseHandshake

namespace {

using TokenList = std::vector<int>;

// Token lists per pattern and message, in the enum's order e, s, ee, es, se, ss, psk.
constexpr int E = 0, S = 1, EE = 2, ES = 3, SE = 4, SS = 5, PSK = 6;

// The writer and the reader walk the same list, indexed by step_. The numbers must equal the Token
// enum's values, because both loops cast the Diffie-Hellman entries to Token.
const std::vector<TokenList>& messagePatterns(NoisePattern pattern) {
    static const std::vector<TokenList> ik{{E, ES, S, SS}, {E, EE, SE}};
    static const std::vector<TokenList> xxpsk2{{E}, {E, EE, S, ES, PSK}, {S, SE}};
    return pattern == NoisePattern::ik ? ik : xxpsk2;
}

// Bytes a message adds to its payload: 32 for e, 48 for a sealed s, 16 for the payload's tag. The
// first IK message has all three, 32 + 48 + 16 = 96; the last XXpsk2 message has 48 + 16 = 64. A
// change to the token lists must be matched here.
std::size_t overhead(NoisePattern pattern, int step) {
    static constexpr std::size_t ik[] = {96, 48};
    static constexpr std::size_t xxpsk2[] = {48, 96, 64};
    return pattern == NoisePattern::ik ? ik[step] : xxpsk2[step];
}

}  // namespace

NoiseHandshake::NoiseHandshake(NoisePattern pattern, bool initiator, const SecretBytes& staticKey,
                               const std::optional<SecretBytes>& ephemeralKey,
                               const std::optional<Bytes>& remoteStaticKey,
                               const std::optional<SecretBytes>& psk, const Bytes& prologue)
    : pattern_(pattern), initiator_(initiator), symmetric_(noiseProtocolName(pattern)) {
    if (pattern == NoisePattern::xxpsk2) {
        // XXpsk2 needs a pre-shared key and learns the peer's static key during the handshake, so
        // passing one is an error. IK takes no pre-shared key.
        if (!psk || psk->size() != crypto::keySize || remoteStaticKey) fail(NoiseError::Code::key);
    } else if (psk) {
        fail(NoiseError::Code::key);
    }
    psk_ = psk;
    if (staticKey.size() != crypto::keySize) fail(NoiseError::Code::key);
    s_ = staticKey;
    sPublic_ = crypto::x25519PublicKey(s_);
    if (ephemeralKey) {
        if (ephemeralKey->size() != crypto::keySize) fail(NoiseError::Code::key);
        e_ = *ephemeralKey;
    } else {
        e_ = crypto::randomSecret(crypto::keySize);
    }
    ePublic_ = crypto::x25519PublicKey(e_);
    if (remoteStaticKey) {
        if (remoteStaticKey->size() != crypto::keySize) fail(NoiseError::Code::key);
        rs_ = remoteStaticKey;
    }
    // The prologue isn't sent; each side mixes its own copy. If the copies differ, the first
    // encrypted field fails to verify.
    symmetric_.mixHash(prologue);
    // In IK the initiator knows the responder's static key beforehand, and both hash that same
    // key: the initiator from rs_, the responder from its own public key. An initiator with the
    // wrong key fails at the first tag.
    if (pattern == NoisePattern::ik) {
        if (initiator) {
            if (!rs_) fail(NoiseError::Code::key);
            symmetric_.mixHash(*rs_);
        } else {
            symmetric_.mixHash(sPublic_);
        }
    }
}

int NoiseHandshake::messageCount() const noexcept {
    return pattern_ == NoisePattern::ik ? 2 : 3;
}

bool NoiseHandshake::isComplete() const noexcept {
    return !failed_ && step_ == messageCount();
}

std::optional<Bytes> NoiseHandshake::remoteStaticKey() const {
    // The key may already be in rs_ earlier: an IK responder has it after the first message but
    // gets no value here until it has written the second.
    if (!isComplete()) return std::nullopt;
    return rs_;
}

void NoiseHandshake::checkTurn(bool writing) {
    if (failed_) fail(NoiseError::Code::state);
    const bool evenStep = step_ % 2 == 0;
    // The initiator writes steps 0 and 2, the responder step 1: at step 1 a responder compares
    // false with false and may write. A call out of turn ends the handshake, it isn't just
    // refused.
    const bool myTurnToWrite = initiator_ == evenStep;
    if (step_ >= messageCount() || myTurnToWrite != writing) {
        failed_ = true;
        fail(NoiseError::Code::state);
    }
}

void NoiseHandshake::mixDH(Token token) {
    const SecretBytes* local = nullptr;
    const std::optional<Bytes>* remote = nullptr;
    switch (token) {
        case Token::ee:
            local = &e_, remote = &re_;
            break;
        case Token::ss:
            local = &s_, remote = &rs_;
            break;
        // In es and se the first letter is the initiator's key and the second the responder's,
        // whoever is writing. For es the initiator pairs its e_ with rs_ and the responder its s_
        // with re_, which gives both the same secret.
        case Token::es:
            if (initiator_)
                local = &e_, remote = &rs_;
            else
                local = &s_, remote = &re_;
            break;
        case Token::se:
            if (initiator_)
                local = &s_, remote = &re_;
            else
                local = &e_, remote = &rs_;
            break;
        default:
            fail(NoiseError::Code::state);
    }
    if (!remote->has_value()) fail(NoiseError::Code::state);
    const SecretBytes shared = crypto::x25519(*local, **remote);
    // Some public keys give an all-zero result with any private key; mixing that in would add
    // nothing secret to the chaining key.
    if (sodium_is_zero(shared.data(), shared.size())) fail(NoiseError::Code::key);
    symmetric_.mixKey(shared.data(), shared.size());
}

Bytes NoiseHandshake::writeMessage(const Bytes& payload) {
    checkTurn(true);
    // Checked before any token is processed. For the first IK message the largest payload is 65535
    // - 96 = 65439 bytes.
    if (payload.size() > kNoiseMaxMessage - overhead(pattern_, step_)) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    Bytes output = poisoning(failed_, [&] {
        Bytes out;
        for (const int token : messagePatterns(pattern_)[static_cast<std::size_t>(step_)]) {
            switch (token) {
                case E:
                    out.insert(out.end(), ePublic_.begin(), ePublic_.end());
                    symmetric_.mixHash(ePublic_);
                    // With a pre-shared key the ephemeral public key is also mixed in as key
                    // material, so XXpsk2 has a cipher key from its first message on. That is why
                    // even that message's payload has a tag.
                    if (psk_) symmetric_.mixKey(ePublic_.data(), ePublic_.size());
                    break;
                case S: {
                    const Bytes sealed = symmetric_.encryptAndHash(sPublic_);
                    out.insert(out.end(), sealed.begin(), sealed.end());
                    break;
                }
                case PSK:
                    symmetric_.mixKeyAndHash(*psk_);
                    break;
                default:
                    mixDH(static_cast<Token>(token));
                    break;
            }
        }
        // Runs for an empty payload too, so the message still ends with a tag that covers the hash
        // so far.
        const Bytes sealed = symmetric_.encryptAndHash(payload);
        out.insert(out.end(), sealed.begin(), sealed.end());
        return out;
    });
    if (output.size() > kNoiseMaxMessage) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    ++step_;
    return output;
}

Bytes NoiseHandshake::readMessage(const Bytes& message) {
    checkTurn(false);
    if (message.size() > kNoiseMaxMessage) {
        failed_ = true;
        fail(NoiseError::Code::length);
    }
    Bytes payload = poisoning(failed_, [&] {
        std::size_t offset = 0;
        auto take = [&](std::size_t count) {
            // `offset` never passes the message's size, so the subtraction can't wrap. A short
            // message fails here before the missing bytes are read.
            if (message.size() - offset < count) fail(NoiseError::Code::length);
            Bytes part(message.begin() + static_cast<std::ptrdiff_t>(offset),
                       message.begin() + static_cast<std::ptrdiff_t>(offset + count));
            offset += count;
            return part;
        };
        for (const int token : messagePatterns(pattern_)[static_cast<std::size_t>(step_)]) {
            switch (token) {
                case E: {
                    Bytes key = take(crypto::keySize);
                    symmetric_.mixHash(key);
                    if (psk_) symmetric_.mixKey(key.data(), key.size());
                    // Stored only after both mixes because the move empties `key`. Later ee, es
                    // and se tokens rely on re_ being set.
                    re_ = std::move(key);
                    break;
                }
                case S: {
                    // A sealed static key takes 32 + 16 = 48 bytes. The size depends on the
                    // cipher's state at this point in the list, so earlier tokens must already
                    // have been processed.
                    const Bytes sealed = take(symmetric_.cipher().hasKey() ? crypto::keySize + crypto::tagSize
                                                                           : crypto::keySize);
                    rs_ = symmetric_.decryptAndHash(sealed);
                    break;
                }
                case PSK:
                    symmetric_.mixKeyAndHash(*psk_);
                    break;
                default:
                    mixDH(static_cast<Token>(token));
                    break;
            }
        }
        // Whatever is left is the payload; no length field is sent. A 96-byte first IK message
        // leaves 16 bytes, which is an empty payload, and fewer fail as a bad length.
        return symmetric_.decryptAndHash(take(message.size() - offset));
    });
    ++step_;
    return payload;
}

NoiseTransport NoiseHandshake::split() {
    // Calling too early or twice also marks the handshake as failed, after which isComplete() is
    // false and remoteStaticKey() gives no value.
    if (failed_ || step_ != messageCount() || splitTaken_) {
        failed_ = true;
        fail(NoiseError::Code::state);
    }
    splitTaken_ = true;
    auto [c1, c2] = symmetric_.split();
    NoiseTransport transport;
    // The first cipher carries initiator to responder and the second the way back, so the roles
    // take them crosswise. Without the swap both sides would send under one key with the same
    // nonces, and neither could read the other.
    if (initiator_) {
        transport.sending = std::move(c1);
        transport.receiving = std::move(c2);
    } else {
        transport.sending = std::move(c2);
        transport.receiving = std::move(c1);
    }
    return transport;
}

}  // namespace pax
