#pragma once

// The kit's Noise engine (revision 34) for exactly two patterns, IK and
// XXpsk2, with X25519, ChaCha20-Poly1305 and SHA-256.
//
// Where it differs from the Noise specification: a decryption failure makes
// the cipher state unusable; a failed handshake cannot be continued; an
// all-zero Diffie-Hellman result is refused; the ephemeral key is fixed at
// construction; a payload over the message's limit is refused before anything
// is processed. No rekey, no fallback. None of these objects locks: their
// owner serialises every call.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/Crypto.h"

#include "Platform/Error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pax {

class NoiseError : public Error {
public:
    enum class Code { state, length, key, nonce, authentication };
    explicit NoiseError(Code code);
    Code code() const noexcept { return code_; }
    bool operator==(const NoiseError& other) const noexcept { return code_ == other.code_; }

private:
    Code code_;
};

enum class NoisePattern { ik, xxpsk2 };

std::string_view noisePatternName(NoisePattern pattern);  // "IK", "XXpsk2"
std::optional<NoisePattern> noisePatternFromName(std::string_view name);
// "Noise_" + name + "_25519_ChaChaPoly_SHA256".
std::string noiseProtocolName(NoisePattern pattern);

inline constexpr std::size_t kNoiseMaxMessage = 65535;
inline constexpr std::size_t kNoiseMaxPlaintext = 65519;

// One direction of encryption.
class CipherState {
public:
    // A key, when given, must be 32 bytes (else NoiseError::key).
    explicit CipherState(std::optional<SecretBytes> key = std::nullopt, std::uint64_t nonce = 0);

    bool hasKey() const noexcept { return key_.has_value(); }
    std::uint64_t nonce() const noexcept { return nonce_; }
    bool failed() const noexcept { return failed_; }

    Bytes encryptWithAd(const Bytes& associatedData, const Bytes& plaintext);
    // A tag that does not verify is NoiseError::authentication.
    Bytes decryptWithAd(const Bytes& associatedData, const Bytes& ciphertext);
    // Without associated data, in place, with the same checks: the plaintext
    // of `size` bytes at `data` is sealed where it is and its tag written after
    // it (`data` holds size + tagSize bytes); the ciphertext of `size` bytes is
    // opened where it is and the plaintext's length returned.
    void encryptInPlace(std::uint8_t* data, std::size_t size);
    std::size_t decryptInPlace(std::uint8_t* data, std::size_t size);

private:
    std::optional<SecretBytes> key_;
    std::uint64_t nonce_ = 0;
    bool failed_ = false;
};

// HKDF of the Noise specification with HASHLEN 32: 2 or 3 outputs of 32 bytes.
std::array<SecretBytes, 3> noiseHKDF(const SecretBytes& chainingKey, const std::uint8_t* input,
                                     std::size_t size, int outputs);

class SymmetricState {
public:
    explicit SymmetricState(std::string_view protocolName);
    void mixHash(const std::uint8_t* data, std::size_t size);
    void mixHash(const Bytes& data) { mixHash(data.data(), data.size()); }
    void mixKey(const std::uint8_t* input, std::size_t size);
    void mixKeyAndHash(const SecretBytes& input);
    Bytes encryptAndHash(const Bytes& plaintext);
    Bytes decryptAndHash(const Bytes& ciphertext);
    std::pair<CipherState, CipherState> split() const;

    const Bytes& h() const noexcept { return h_; }
    const CipherState& cipher() const noexcept { return cipher_; }

private:
    Bytes h_;
    SecretBytes ck_;
    CipherState cipher_;
};

// The pair of transport cipher states a finished handshake yields. One failure
// in either direction stops both for good. The client connection decrypts on
// `receiving` directly, so the fields are public.
struct NoiseTransport {
    CipherState sending;
    CipherState receiving;
    bool failed = false;

    // Plaintext up to 65,519 bytes; ciphertext up to 65,535.
    Bytes encrypt(const Bytes& plaintext);
    Bytes decrypt(const Bytes& ciphertext);
    // In place, as CipherState's: a stream frame is sealed in its own buffer
    // and opened in the buffer it arrived in.
    void encryptInPlace(std::uint8_t* data, std::size_t size);
    std::size_t decryptInPlace(std::uint8_t* data, std::size_t size);
};

// One handshake for one role.
class NoiseHandshake {
public:
    // staticKey and ephemeralKey are raw 32-byte X25519 private keys (no
    // ephemeral key: a fresh random one); remoteStaticKey a raw public key.
    // Throws NoiseError::key for a wrong combination or a key of the wrong length.
    NoiseHandshake(NoisePattern pattern, bool initiator, const SecretBytes& staticKey,
                   const std::optional<SecretBytes>& ephemeralKey,
                   const std::optional<Bytes>& remoteStaticKey, const std::optional<SecretBytes>& psk,
                   const Bytes& prologue);

    Bytes writeMessage(const Bytes& payload);
    Bytes readMessage(const Bytes& message);
    // Once, when complete; the transport is new, not failed.
    NoiseTransport split();

    NoisePattern pattern() const noexcept { return pattern_; }
    bool isInitiator() const noexcept { return initiator_; }
    int step() const noexcept { return step_; }
    bool failed() const noexcept { return failed_; }
    bool isComplete() const noexcept;
    const Bytes& handshakeHash() const noexcept { return symmetric_.h(); }
    // Only once complete and not failed.
    std::optional<Bytes> remoteStaticKey() const;
    // The peer's static key as learned so far, for the procedures that look it
    // up before the last message.
    const std::optional<Bytes>& learnedRemoteStaticKey() const noexcept { return rs_; }

private:
    enum class Token { e, s, ee, es, se, ss, psk };
    void checkTurn(bool writing);
    void mixDH(Token token);
    int messageCount() const noexcept;

    NoisePattern pattern_;
    bool initiator_;
    SecretBytes s_;
    Bytes sPublic_;
    SecretBytes e_;
    Bytes ePublic_;
    std::optional<Bytes> rs_;
    std::optional<Bytes> re_;
    std::optional<SecretBytes> psk_;
    SymmetricState symmetric_;
    int step_ = 0;
    bool splitTaken_ = false;
    bool failed_ = false;
};

}  // namespace pax
