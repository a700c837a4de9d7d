/*
 * Holds a device's two key pairs, and makes and checks the proof that binds them. Both
 * constructors end in derivePublicKeys, which fills the public halves and the expanded signing key
 * that the other methods read. identityProof and verifyIdentityProof share one byte layout and
 * build the signed message through proofMessage, so a change to either must be made in both, and
 * peers with differing versions would refuse each other.
 */
#include "PaxellonKit/Core/RemoteIdentity.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <algorithm>
#include <string_view>

namespace pax {

namespace {

// Names what an identity proof signs, and nothing else.
constexpr std::string_view kProofLabel = "pax-id-v01";
// The label is part of the signed bytes, so changing its length or text makes existing proofs
// fail. With a 32-byte key the message is 42 bytes long.
static_assert(kProofLabel.size() == 10);

// Sized once and filled: growing it with insert draws GCC 12's false
// -Warray-bounds and -Wstringop-overread at -O3.
Bytes proofMessage(const Bytes& agreementKey) {
    Bytes message(kProofLabel.size() + agreementKey.size());
    const auto rest = std::copy(kProofLabel.begin(), kProofLabel.end(), message.begin());
    std::copy(agreementKey.begin(), agreementKey.end(), rest);
    return message;
}

}  // namespace

RemoteIdentityError::RemoteIdentityError(Code code)
    : Error("The other computer's identity could not be verified.",
            code == Code::invalidKey ? "invalid private key" : "invalid identity record"),
      code_(code) {}

void toJSON(nlohmann::json& json, const RemotePublicIdentity& identity) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "signingKey", identity.signingKey);
    put(json, "agreementKey", identity.agreementKey);
}

void fromJSON(const nlohmann::json& json, RemotePublicIdentity& identity) {
    using namespace jsonfield;
    object(json);
    identity.signingKey = required<Bytes>(json, "signingKey");
    identity.agreementKey = required<Bytes>(json, "agreementKey");
}

RemoteIdentity::RemoteIdentity()
    : signing_(crypto::randomSecret(crypto::keySize)), agreement_(crypto::randomSecret(crypto::keySize)) {
    derivePublicKeys();
}

RemoteIdentity::RemoteIdentity(const Bytes& signingKey, const Bytes& agreementKey) {
    if (signingKey.size() != crypto::keySize)
        throw RemoteIdentityError(RemoteIdentityError::Code::invalidKey);
    // Both lengths are checked before either key is stored, so a bad pair throws before any secret
    // copy is made.
    if (agreementKey.size() != crypto::keySize)
        throw RemoteIdentityError(RemoteIdentityError::Code::invalidKey);
    signing_ = SecretBytes(signingKey);
    agreement_ = SecretBytes(agreementKey);
    derivePublicKeys();
}

void RemoteIdentity::derivePublicKeys() {
    // The expansion must come first, since the signing public key is cut from bytes 32 to 63 of
    // its result.
    signingExpanded_ = crypto::ed25519ExpandedKey(signing_);
    // The expanded key ends with the public key.
    signingPublic_ = Bytes(signingExpanded_.data() + 32, signingExpanded_.data() + 64);
    agreementPublic_ = crypto::x25519PublicKey(agreement_);
}

std::string RemoteIdentity::fingerprint(const Bytes& key) {
    Bytes digest = crypto::sha256(key);
    digest.resize(8);
    return hexDigestString(digest);
}

// Layout: bytes 0-31 signing key, 32-63 agreement key, 64-127 signature. If signing throws, only
// 64 bytes are returned, which verifyIdentityProof turns down by size.
Bytes RemoteIdentity::identityProof() const {
    Bytes proof = signingPublic_;
    proof.insert(proof.end(), agreementPublic_.begin(), agreementPublic_.end());
    Bytes signature;
    try {
        signature = crypto::ed25519SignExpanded(signingExpanded_, proofMessage(agreementPublic_));
    } catch (const CryptoError&) {
        // A proof without signature fails every verification.
    }
    proof.insert(proof.end(), signature.begin(), signature.end());
    return proof;
}

RemotePublicIdentity RemoteIdentity::verifyIdentityProof(const Bytes& proof, const Bytes& agreementKey,
                                                         const std::optional<Bytes>& signingKey) {
    const auto invalid = [] { return RemoteIdentityError(RemoteIdentityError::Code::invalidRecord); };
    // The exact size is settled first because the fixed offsets below rely on it.
    if (proof.size() != proofSize) throw invalid();
    // The key the caller expects must be the one inside the proof. Its own size is tested before
    // std::equal, which would otherwise read past the proof's key field for a longer one.
    if (agreementKey.size() != crypto::keySize ||
        !std::equal(agreementKey.begin(), agreementKey.end(), proof.begin() + 32))
        throw invalid();
    const Bytes signer(proof.begin(), proof.begin() + 32);
    // With no expected signing key, the signer named in the proof is taken, provided that the
    // remaining checks pass.
    if (signingKey && *signingKey != signer) throw invalid();
    if (!crypto::isUsableEd25519PublicKey(signer)) throw invalid();
    const Bytes signature(proof.begin() + 64, proof.end());
    if (!crypto::ed25519Verify(signer, proofMessage(agreementKey), signature)) throw invalid();
    return RemotePublicIdentity{signer, agreementKey};
}

}  // namespace pax
