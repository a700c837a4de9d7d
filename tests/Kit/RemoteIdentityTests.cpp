// Device identities, the identity proof and fingerprints.

#include "KitTestSupport.h"

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pax {
namespace {

using Code = RemoteIdentityError::Code;

void expectIdentityError(Code code, const std::function<void()>& body, const std::string& what) {
    try {
        body();
        ADD_FAILURE() << what << ": no error";
    } catch (const RemoteIdentityError& error) {
        EXPECT_EQ(error.code(), code) << what;
    }
}

TEST(RemoteIdentityTests, RawKeysOfTheWrongLengthAreRefusedAndRightOnesRebuildTheSameIdentity) {
    const RemoteIdentity identity;
    const Bytes signing = identity.signingPrivateKey().copy(),
                agreement = identity.agreementPrivateKey().copy();
    expectIdentityError(
        Code::invalidKey, [&] { RemoteIdentity(Bytes(31, 1), agreement); }, "31-byte signing key");
    expectIdentityError(
        Code::invalidKey, [&] { RemoteIdentity(Bytes(33, 1), agreement); }, "33-byte signing key");
    expectIdentityError(
        Code::invalidKey, [&] { RemoteIdentity(signing, Bytes{}); }, "empty agreement key");
    const RemoteIdentity rebuilt(signing, agreement);
    EXPECT_EQ(rebuilt.signingPublicKey(), identity.signingPublicKey());
    EXPECT_EQ(rebuilt.agreementPublicKey(), identity.agreementPublicKey());
    EXPECT_EQ(rebuilt.fingerprint(), identity.fingerprint());
    EXPECT_NE(RemoteIdentity().signingPublicKey(), identity.signingPublicKey());
}

TEST(RemoteIdentityTests, FingerprintsAreSixteenLowerCaseDigitsOfTheDigest) {
    EXPECT_EQ(RemoteIdentity::fingerprint(Bytes{}), "e3b0c44298fc1c14");
    const std::string print = RemoteIdentity().fingerprint();
    EXPECT_EQ(print.size(), 16u);
    EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(RemoteIdentityTests, AProofVerifiesOnlyAgainstItsOwnKeysAndUnchanged) {
    const RemoteIdentity identity, other;
    const Bytes proof = identity.identityProof();
    ASSERT_EQ(proof.size(), 128u);
    const auto verified =
        RemoteIdentity::verifyIdentityProof(proof, identity.agreementPublicKey(), std::nullopt);
    EXPECT_EQ(verified, identity.publicIdentity());
    EXPECT_EQ(RemoteIdentity::verifyIdentityProof(proof, identity.agreementPublicKey(),
                                                  identity.signingPublicKey()),
              identity.publicIdentity());

    for (std::size_t i = 0; i < proof.size(); ++i) {
        Bytes changed = proof;
        changed[i] ^= 0x01;
        expectIdentityError(
            Code::invalidRecord,
            [&] {
                RemoteIdentity::verifyIdentityProof(changed, identity.agreementPublicKey(), std::nullopt);
            },
            "byte " + std::to_string(i));
    }
    Bytes longer = proof;
    longer.push_back(0);
    Bytes shorter(proof.begin(), proof.end() - 1);
    // A proof whose vouched key is replaced, signature kept, fails at the signature.
    Bytes swapped = proof;
    std::copy(other.agreementPublicKey().begin(), other.agreementPublicKey().end(), swapped.begin() + 32);
    const struct {
        const char* what;
        Bytes proof;
        Bytes agreement;
        std::optional<Bytes> signing;
    } refusals[] = {
        {"another device's agreement key", proof, other.agreementPublicKey(), std::nullopt},
        {"another expected signing key", proof, identity.agreementPublicKey(), other.signingPublicKey()},
        {"one byte more", longer, identity.agreementPublicKey(), std::nullopt},
        {"one byte less", shorter, identity.agreementPublicKey(), std::nullopt},
        {"vouched key swapped", swapped, other.agreementPublicKey(), std::nullopt},
        {"agreement key of 31 bytes", proof,
         Bytes(identity.agreementPublicKey().begin(), identity.agreementPublicKey().end() - 1), std::nullopt},
    };
    for (const auto& r : refusals)
        expectIdentityError(
            Code::invalidRecord,
            [&] { RemoteIdentity::verifyIdentityProof(r.proof, r.agreement, r.signing); }, r.what);
}

TEST(RemoteIdentityTests, PublicIdentityJsonHasBothKeysSortedAndBothRequired) {
    const RemotePublicIdentity identity{Bytes(32, 1), Bytes(32, 2)};
    nlohmann::json json;
    toJSON(json, identity);
    const std::string text = writeJSON(json);
    EXPECT_LT(text.find("agreementKey"), text.find("signingKey"));
    RemotePublicIdentity read;
    fromJSON(readJSON(text), read);
    EXPECT_EQ(read, identity);
    for (const char* missing : {"signingKey", "agreementKey"}) {
        nlohmann::json without = json;
        without.erase(missing);
        EXPECT_THROW(fromJSON(without, read), RemoteJSONError) << missing;
    }
    nlohmann::json notBase64 = json;
    notBase64["signingKey"] = "***";
    EXPECT_THROW(fromJSON(notBase64, read), RemoteJSONError);
}

}  // namespace
}  // namespace pax
