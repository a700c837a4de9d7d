// HKDF against the RFC 5869 vectors, HPKE against the CFRG vectors, and the
// small helpers of the crypto base.

#include "KitTestSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/Hpke.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace pax {
namespace {

using kittest::fromHex;
using kittest::toHex;

// A file that cannot be opened gives an empty string and no error here. The callers still notice:
// the HKDF test counts its cases, and the JSON parser throws on empty input.
std::string readFixture(const std::string& name) {
    std::ifstream in(pax::testing::fixturePath(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the file as records of "key = value" lines, each starting at COUNT. A record is checked
// when the next COUNT arrives or the input ends, and the final count of 3 keeps a misread file
// from passing with nothing tested.
TEST(CryptoTests, HkdfMatchesEveryRfc5869Sha256Vector) {
    std::istringstream lines(readFixture("kit/rfc-5869-HKDF-SHA256.txt"));
    std::map<std::string, std::string> fields;
    int cases = 0;
    auto check = [&] {
        // The first COUNT comes before there is a record to check, so without an OKM there is
        // nothing to do yet.
        if (!fields.count("OKM")) return;
        const Bytes okm = crypto::hkdf(fromHex(fields["IKM"]), fromHex(fields["salt"]),
                                       fromHex(fields["info"]), std::stoul(fields["L"]));
        // The comparison is on text, so the expected value in the file must use the same
        // lower-case digits as toHex.
        EXPECT_EQ(toHex(okm), fields["OKM"]) << "case " << fields["COUNT"];
        ++cases;
        fields.clear();
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            // Removes a trailing carriage return too, since getline strips only the newline. For
            // an empty value such as a blank salt, npos + 1 wraps to 0 and the erase leaves an
            // empty string.
            s.erase(s.find_last_not_of(" \r") + 1);
            return s;
        };
        const std::string key = trim(line.substr(0, equals)), value = trim(line.substr(equals + 1));
        // The check must run before the new COUNT is stored, because it reads the previous record
        // from fields and then clears them.
        if (key == "COUNT") check();
        fields[key] = value;
    }
    // No COUNT follows the last record, so it needs this call of its own.
    check();
    EXPECT_EQ(cases, 3);
}

TEST(CryptoTests, HkdfSha256IsTheEmptySaltThirtyTwoByteForm) {
    const Bytes ikm = kittest::repeated(7, 32);
    EXPECT_EQ(hkdfSHA256(ikm, "label"), crypto::hkdf(ikm, {}, toBytes("label"), 32));
    EXPECT_NE(hkdfSHA256(ikm, "label"), hkdfSHA256(ikm, "other"));
    // The bytes 0x00 and 0x0f show that leading zeros are kept, two digits per byte. The digest
    // below is the well-known SHA-256 of empty input.
    EXPECT_EQ(hexDigestString(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(hexDigestString(crypto::sha256(Bytes{})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CryptoTests, HpkeBaseModeMatchesTheCfrgVectorOfItsSuite) {
    const auto vector = nlohmann::json::parse(readFixture("kit/hpke-base-x25519-sha256-chachapoly.json"));
    const auto& encryption = vector["encryptions"][0];
    const Bytes info = fromHex(vector["info"]);
    // Passing the vector's ephemeral secret makes sealing repeatable, so the capsule and
    // ciphertext can be compared exactly. Opening then uses the vector's own values, not the
    // sealed result, and so tests that direction independently.
    const hpke::Sealed sealed =
        hpke::seal(fromHex(vector["pkRm"]), info, fromHex(encryption["aad"]),
                   fromHex(encryption["plaintext"]), SecretBytes(fromHex(vector["skEm"])));
    EXPECT_EQ(toHex(sealed.encapsulatedKey), vector["enc"].get<std::string>());
    EXPECT_EQ(toHex(sealed.ciphertext), encryption["ciphertext"].get<std::string>());
    const Bytes opened = hpke::open(SecretBytes(fromHex(vector["skRm"])), fromHex(vector["enc"]), info,
                                    fromHex(encryption["aad"]), fromHex(encryption["ciphertext"]));
    EXPECT_EQ(toHex(opened), encryption["plaintext"].get<std::string>());
}

TEST(CryptoTests, HpkeRefusesAnotherInfoAFlippedByteAndABadCapsule) {
    const SecretBytes recipient = crypto::randomSecret(32);
    const Bytes info = toBytes("one use");
    const auto sealed = hpke::seal(crypto::x25519PublicKey(recipient), info, {}, toBytes("state"));
    // This successful opening comes first as a control: the failures below change one input each,
    // so the changed input is what causes them.
    EXPECT_EQ(hpke::open(recipient, sealed.encapsulatedKey, info, {}, sealed.ciphertext), toBytes("state"));
    EXPECT_THROW(hpke::open(recipient, sealed.encapsulatedKey, toBytes("other use"), {}, sealed.ciphertext),
                 CryptoError);
    Bytes flipped = sealed.ciphertext;
    flipped[0] ^= 1;
    EXPECT_THROW(hpke::open(recipient, sealed.encapsulatedKey, info, {}, flipped), CryptoError);
    EXPECT_THROW(hpke::open(recipient, Bytes(31, 1), info, {}, sealed.ciphertext), CryptoError);
    // A low-order capsule gives an all-zero agreement, which is refused.
    EXPECT_THROW(hpke::open(recipient, Bytes(32, 0), info, {}, sealed.ciphertext), CryptoError);
}

TEST(CryptoTests, SigningKeysComeFromTheSeedAndOnlyUsablePointsPass) {
    // RFC 8032, test 1.
    const SecretBytes seed(fromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
    const Bytes publicKey = crypto::ed25519PublicKey(seed);
    EXPECT_EQ(toHex(publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so signing the empty message with this seed has one
    // exact result. The message of one zero byte further down is a different message and must not
    // verify.
    const Bytes signature = crypto::ed25519Sign(seed, {});
    EXPECT_EQ(
        toHex(signature),
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
        "5bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(crypto::ed25519Verify(publicKey, {}, signature));
    EXPECT_FALSE(crypto::ed25519Verify(publicKey, Bytes{0}, signature));
    EXPECT_TRUE(crypto::isUsableEd25519PublicKey(publicKey));
    // The length is right here, so the point itself is refused; the 31 bytes below fail on length.
    EXPECT_FALSE(crypto::isUsableEd25519PublicKey(Bytes(32, 0)));  // small order
    EXPECT_FALSE(crypto::isUsableEd25519PublicKey(Bytes(31, 1)));
}

TEST(CryptoTests, SecretBytesCompareByContent) {
    EXPECT_TRUE(SecretBytes(Bytes{1, 2}) == SecretBytes(Bytes{1, 2}));
    EXPECT_FALSE(SecretBytes(Bytes{1, 2}) == SecretBytes(Bytes{1, 3}));
    // A shorter secret is unequal even when it is a prefix of the longer one.
    EXPECT_FALSE(SecretBytes(Bytes{1}) == SecretBytes(Bytes{1, 2}));
}

}  // namespace
}  // namespace pax
