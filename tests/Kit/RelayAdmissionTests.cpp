// Signed relay tokens and the pairing pass.

#include "KitTestSupport.h"

#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

namespace RA = RelayAdmission;

// A payload with a slash, to see it written unescaped.
struct Note {
    std::int64_t v = 1;
    std::string origin;
    // Lets EXPECT_EQ compare a verified Note, which comes back as an optional, with the Note that
    // was signed.
    bool operator==(const Note&) const = default;
};
// "v" is given first here, yet "origin" comes first in the written text, because nlohmann::json
// keeps an object's members sorted by key.
void toJSON(nlohmann::json& json, const Note& note) {
    json = nlohmann::json{{"v", note.v}, {"origin", note.origin}};
}
void fromJSON(const nlohmann::json& json, Note& note) {
    note.v = jsonfield::required<std::int64_t>(json, "v");
    note.origin = jsonfield::required<std::string>(json, "origin");
}

TEST(RelayAdmissionTests, ATokenVerifiesOnlyUnderItsLabelAndKeyAndUnchanged) {
    const RemoteIdentity host, other;
    const RA::PairingPass pass{1, std::string(64, 'a'), RA::sha256Base64URL(toBytes("secret")),
                               1'900'000'000};
    const std::string token = RA::signPairingPass(pass, host.signingPrivateKey());
    EXPECT_EQ(RA::verifyPairingPass(token, host.signingPublicKey()), pass);
    // The token and key are right and only the label differs. The label is part of the signed
    // message, so a pairing pass cannot stand in for a lease.
    EXPECT_EQ(RA::verify<RA::PairingPass>(token, RA::leasePrefix, host.signingPublicKey()), std::nullopt);
    EXPECT_EQ(RA::verifyPairingPass(token, other.signingPublicKey()), std::nullopt);
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '.') continue;
        std::string changed = token;
        // The replacement always differs from the character it replaces. A 64-byte signature takes
        // 86 characters, and the last one carries 2 bits of data and 4 spare bits. If it is 'A',
        // turning it into 'B' sets a spare bit only, so verification has to refuse that spelling
        // too, although the signature's bytes are the same.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_EQ(RA::verifyPairingPass(changed, host.signingPublicKey()), std::nullopt) << "character " << i;
    }
}

TEST(RelayAdmissionTests, MalformedTokensGiveNothing) {
    const RemoteIdentity host;
    const std::string token = RA::signPairingPass({1, "h", "p", 5}, host.signingPrivateKey());
    const auto dot = token.find('.');
    const std::string payload = token.substr(0, dot), signature = token.substr(dot + 1);
    // Each text is built from a token that is valid under this key, so its shape alone must get it
    // refused: no dot, an empty piece, a third piece, or a character outside the alphabet.
    const std::string refused[] = {
        ".",
        "",
        payload,
        std::string(RA::pairingPassPrefix) + "." + token,
        token + ".",
        token + ".x",
        payload + "." + signature + "AAA",  // a length that leaves a remainder of 1
        payload + ". " + signature,
    };
    for (const auto& text : refused)
        EXPECT_EQ(RA::verifyPairingPass(text, host.signingPublicKey()), std::nullopt) << text;
}

TEST(RelayAdmissionTests, PaddedPiecesAreReadAndPayloadsAreWrittenSortedWithTheSlashUnescaped) {
    const RemoteIdentity host;
    const std::string token = RA::sign(Note{1, "https://relay.example/x"}, "notes", host.signingPrivateKey());
    const auto dot = token.find('.');
    const auto payload = RA::base64URLDecode(token.substr(0, dot));
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::string(asStringView(*payload)), R"({"origin":"https://relay.example/x","v":1})");
    // Standard base64 padding, up to a multiple of four. The 42-byte payload already fills 56
    // characters, so only the signature grows, from 86 to 88.
    auto pad = [](std::string piece) {
        while (piece.size() % 4) piece.push_back('=');
        return piece;
    };
    const std::string padded = pad(token.substr(0, dot)) + "." + pad(token.substr(dot + 1));
    ASSERT_NE(padded, token);
    EXPECT_EQ(RA::verify<Note>(padded, "notes", host.signingPublicKey()),
              (Note{1, "https://relay.example/x"}));
}

TEST(RelayAdmissionTests, UnknownMembersAreIgnoredAndAMissingMemberGivesNothing) {
    const RemoteIdentity host;
    // Builds a token by hand so that the payload can be any text. The signature covers the label,
    // a zero byte and the JSON, while the token carries only the JSON and the signature. Because
    // the signature is right, a refusal below comes from the payload's content.
    auto signRaw = [&](const std::string& json) {
        Bytes message = toBytes(RA::pairingPassPrefix);
        message.push_back(0);
        const Bytes bytes = toBytes(json);
        message.insert(message.end(), bytes.begin(), bytes.end());
        return RA::base64URL(bytes) + "." +
               RA::base64URL(crypto::ed25519Sign(host.signingPrivateKey(), message));
    };
    const auto extra = RA::verifyPairingPass(
        signRaw(R"({"exp":7,"extra":true,"hostID":"h","pass":"p","v":1})"), host.signingPublicKey());
    EXPECT_EQ(extra, (RA::PairingPass{1, "h", "p", 7}));
    EXPECT_EQ(RA::verifyPairingPass(signRaw(R"({"exp":7,"hostID":"h","v":1})"), host.signingPublicKey()),
              std::nullopt);
    // Correctly signed text that does not parse gives nothing too, and no exception reaches the
    // caller.
    EXPECT_EQ(RA::verifyPairingPass(signRaw("not json"), host.signingPublicKey()), std::nullopt);
}

TEST(RelayAdmissionTests, DerivedValuesAndThePairingPassCheck) {
    EXPECT_EQ(RA::sha256Base64URL(Bytes{}), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    const RemoteIdentity host;
    const std::string id = RA::hostID(host.signingPublicKey());
    // The same form the dialer asks of a route's host ID: 64 lowercase hex digits.
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const Bytes secret = toBytes("pass secret");
    const std::string token = RA::makePairingPass(id, secret, 1000, host.signingPrivateKey());
    // The last argument is the current time, in the unit of the pass's expiry. The expiry itself
    // still counts as valid: 1000 passes and 1001 does not.
    EXPECT_TRUE(RA::checkPairingPass(token, id, host.signingPublicKey(), secret, 1000));
    EXPECT_FALSE(RA::checkPairingPass(token, id, host.signingPublicKey(), secret, 1001));
    EXPECT_FALSE(RA::checkPairingPass(token, id, host.signingPublicKey(), toBytes("other"), 1000));
    EXPECT_FALSE(RA::checkPairingPass(token, std::string(64, '0'), host.signingPublicKey(), secret, 1000));
    // One character holds 6 bits, too few for a byte.
    EXPECT_EQ(RA::base64URLDecode("A"), std::nullopt);
    // The values 62, 63 and 60 give the bits 111110 111111 111100, which are fb, ff and two spare
    // zero bits.
    EXPECT_EQ(RA::base64URLDecode("-_8"), (Bytes{0xfb, 0xff}));
}

}  // namespace
}  // namespace pax
