// Relay-issued token readers, device lists and dial proofs.

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

namespace RA = RelayAdmission;

// Signs raw payload text as the relay service would, under `label`.
std::string signRaw(const std::string& json, std::string_view label, const SecretBytes& key) {
    // The signature covers the label, a zero byte and the JSON, but the token carries only the
    // JSON and the signature. A reader must therefore supply the label itself. Taking raw text
    // lets a test sign payloads that the typed RA::sign could not produce, such as one with a key
    // missing.
    Bytes message = toBytes(label);
    // Keeps label and payload apart: without it, "a" with "bc" and "ab" with "c" would sign the
    // same bytes.
    message.push_back(0);
    const Bytes bytes = toBytes(json);
    message.insert(message.end(), bytes.begin(), bytes.end());
    return RA::base64URL(bytes) + "." + RA::base64URL(crypto::ed25519Sign(key, message));
}

// Three separate key pairs: relay issues tokens, host is the one they speak about, and stranger
// signs or stands in where a check must fail. The table knows the relay's key under the id "1". It
// must stay below the identities, because its initializer reads relay and members are initialized
// in order of declaration.
struct Fixture {
    RemoteIdentity relay, host, stranger;
    RA::KeyTable keys{{"1", relay.signingPublicKey()}};

    // A payload that meets all field rules, so a test can break one at a time. The host id is
    // derived from the same key that is carried beside it, and the lifetime is one day. The times
    // are fixed, so the tests rely on the reader comparing exp with iat and not with the clock.
    RA::HostAdmission admission() const {
        return {1,
                "1",
                RA::hostID(host.signingPublicKey()),
                RA::base64URL(host.signingPublicKey()),
                "https://relay.example/path",
                1'700'000'000,
                1'700'000'000 + 86'400};
    }
    std::string admissionToken(const nlohmann::json& json) const {
        return signRaw(json.dump(), RA::admissionPrefix, relay.signingPrivateKey());
    }
    // Gives the valid payload as editable JSON; admissionToken then signs whatever a test has made
    // of it.
    nlohmann::json admissionJSON() const {
        nlohmann::json json;
        RA::toJSON(json, admission());
        return json;
    }
};

// There are three outcomes to keep apart: read and checked, read but unchecked, and nothing. The
// key id inside the payload picks the key, so an id the table lacks gives an unchecked payload,
// and callers must look at signatureChecked before relying on it.
TEST(RelayTokenReadersTests, AnAdmissionIsCheckedOnlyUnderAKnownKeyAndItsOwnLabel) {
    const Fixture f;
    const std::string token = RA::sign(f.admission(), RA::admissionPrefix, f.relay.signingPrivateKey());
    const auto read = RA::readHostAdmission(token, f.keys);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->signatureChecked);
    EXPECT_EQ(read->payload, f.admission());

    // No table, or another key id: the payload comes back unchecked.
    const auto unchecked = RA::readHostAdmission(token, {});
    ASSERT_TRUE(unchecked);
    EXPECT_FALSE(unchecked->signatureChecked);
    const auto otherID = RA::readHostAdmission(token, {{"2", f.relay.signingPublicKey()}});
    ASSERT_TRUE(otherID);
    EXPECT_FALSE(otherID->signatureChecked);

    // A known key that did not sign it, or a lease label: nothing.
    EXPECT_EQ(RA::readHostAdmission(token, {{"1", f.stranger.signingPublicKey()}}), std::nullopt);
    // Same payload and same key as the good token; only the label differs, which is enough to make
    // the signature fail.
    const std::string asLease = RA::sign(f.admission(), RA::leasePrefix, f.relay.signingPrivateKey());
    EXPECT_EQ(RA::readHostAdmission(asLease, f.keys), std::nullopt);
    // Three pieces.
    EXPECT_EQ(RA::readHostAdmission("admit." + token, f.keys), std::nullopt);
}

TEST(RelayTokenReadersTests, AdmissionShapeAndFieldRules) {
    const Fixture f;
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool accepted;
    };
    const Bytes key = f.host.signingPublicKey();
    // The longest lifetime is 31 days of 86,400 seconds, or 2,678,400. With iat at 1,700,000,000
    // an exp of 1,702,678,400 passes and 1,702,678,401 does not. Plain http is accepted for the
    // loopback address and refused for a remote host.
    const std::vector<Case> cases{
        {"as issued", [](nlohmann::json&) {}, true},
        {"an extra key", [](nlohmann::json& j) { j["extra"] = 1; }, false},
        {"no iat", [](nlohmann::json& j) { j.erase("iat"); }, false},
        {"v 2", [](nlohmann::json& j) { j["v"] = 2; }, false},
        {"31 days exactly", [](nlohmann::json& j) { j["exp"] = j["iat"].get<std::int64_t>() + 2'678'400; },
         true},
        {"a second more", [](nlohmann::json& j) { j["exp"] = j["iat"].get<std::int64_t>() + 2'678'401; },
         false},
        {"iat 0", [](nlohmann::json& j) { j["iat"] = 0, j["exp"] = 100; }, false},
        {"exp equal to iat", [](nlohmann::json& j) { j["exp"] = j["iat"]; }, false},
        {"31-byte key",
         [&](nlohmann::json& j) {
             const Bytes shorter(key.begin(), key.end() - 1);
             // The id is derived again from the shortened key, so the two still match and only the
             // key's length can cause the refusal.
             j["hostKey"] = RA::base64URL(shorter), j["hostID"] = RA::hostID(shorter);
         },
         false},
        {"33-byte key",
         [&](nlohmann::json& j) {
             // One byte too many, again with a matching id, so the length is checked from both
             // sides.
             Bytes longer = key;
             longer.push_back(0);
             j["hostKey"] = RA::base64URL(longer), j["hostID"] = RA::hostID(longer);
         },
         false},
        {"upper-case host id",
         [&](nlohmann::json& j) {
             std::string id = RA::hostID(key);
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values other than EOF.
             for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             j["hostID"] = id;
         },
         false},
        {"another host's id",
         [&](nlohmann::json& j) { j["hostID"] = RA::hostID(f.stranger.signingPublicKey()); }, false},
        {"http to a remote host", [](nlohmann::json& j) { j["origin"] = "http://relay.example"; }, false},
        {"http to loopback", [](nlohmann::json& j) { j["origin"] = "http://127.0.0.1:8080"; }, true},
        {"https to any host", [](nlohmann::json& j) { j["origin"] = "https://anything.example"; }, true},
        {"no scheme", [](nlohmann::json& j) { j["origin"] = "relay.example"; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one change does not carry over into the next.
        nlohmann::json json = f.admissionJSON();
        c.change(json);
        // The relay signs the payload after the change, so the signature is good in each case and
        // a refusal can come only from the shape or field rules.
        const auto read = RA::readHostAdmission(f.admissionToken(json), f.keys);
        EXPECT_EQ(read.has_value(), c.accepted) << c.name;
        if (read) {
            EXPECT_TRUE(read->signatureChecked) << c.name;
        }
    }
}

TEST(RelayTokenReadersTests, LeasesIgnoreUnknownKeysAndRefuseOtherVersionsBeforeAnyLookup) {
    const Fixture f;
    const RA::HostLease lease{1,
                              "1",
                              RA::hostID(f.host.signingPublicKey()),
                              RA::base64URL(f.host.signingPublicKey()),
                              "https://relay.example",
                              1'900'000'000};
    const auto read =
        RA::readHostLease(RA::sign(lease, RA::leasePrefix, f.relay.signingPrivateKey()), f.keys);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->signatureChecked);
    EXPECT_EQ(read->payload, lease);

    nlohmann::json json;
    RA::toJSON(json, lease);
    // The added key is part of the signed text, so the signature still holds. An admission with an
    // extra key is refused, while a lease with one is read.
    json["region"] = "eu";
    const auto extra =
        RA::readHostLease(signRaw(json.dump(), RA::leasePrefix, f.relay.signingPrivateKey()), f.keys);
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->signatureChecked);

    // Signed by a stranger under an id the table lacks: read, never checked.
    RA::HostLease foreign = lease;
    // The signer no longer matters once the id is unknown: with no key to try, the lease is
    // returned with signatureChecked false.
    foreign.kid = "9";
    const auto unchecked =
        RA::readHostLease(RA::sign(foreign, RA::leasePrefix, f.stranger.signingPrivateKey()), f.keys);
    ASSERT_TRUE(unchecked);
    EXPECT_FALSE(unchecked->signatureChecked);

    // Forged under a known id.
    EXPECT_EQ(RA::readHostLease(RA::sign(lease, RA::leasePrefix, f.stranger.signingPrivateKey()), f.keys),
              std::nullopt);

    RA::HostLease second = lease;
    second.v = 2;
    // With an empty table a version 1 lease would come back unchecked. Getting nothing shows that
    // the version is refused by itself, before the key id or the signature plays a part.
    EXPECT_EQ(RA::readHostLease(RA::sign(second, RA::leasePrefix, f.stranger.signingPrivateKey()), {}),
              std::nullopt);
}

TEST(RelayTokenReadersTests, PeekingReadsTheFirstPieceWithoutChecking) {
    const Fixture f;
    const RA::ClientCredential credential{1, "h", RA::base64URL(f.host.signingPublicKey()), 42};
    // Signed by the stranger on purpose: peeking has no key to check with and must not care who
    // signed.
    const std::string token = RA::sign(credential, RA::credentialPrefix, f.stranger.signingPrivateKey());
    EXPECT_EQ(RA::peekPayload<RA::ClientCredential>(token), credential);
    // Only the text before the first dot is decoded, so a token without its signature, or with
    // more pieces behind it, gives the same payload. With "cred." in front, the first piece is the
    // word itself, which is no payload.
    EXPECT_EQ(RA::peekPayload<RA::ClientCredential>(token.substr(0, token.find('.'))), credential);
    EXPECT_EQ(RA::peekPayload<RA::ClientCredential>(token + ".more.pieces"), credential);
    EXPECT_EQ(RA::peekPayload<RA::ClientCredential>("cred." + token), std::nullopt);
}

TEST(RelayTokenReadersTests, DeviceListsKeepFirstSeenOrderAndAtMost64Devices) {
    const Fixture f;
    std::vector<Bytes> keys;
    // Each key repeats its own index, so all 65 differ and the list is one over the limit.
    for (int i = 0; i < 65; ++i) keys.push_back(Bytes(32, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(RA::makeDeviceList("h", 1, keys, f.host.signingPrivateKey()), std::nullopt);

    // Now there are 65 entries but 64 different keys. The list is accepted, so the limit is
    // counted after duplicates are dropped; the copy of keys[3] keeps its first place and adds
    // nothing at the end.
    keys[64] = keys[3];
    const auto token = RA::makeDeviceList("h", -5, keys, f.host.signingPrivateKey());
    ASSERT_TRUE(token);
    const auto list = RA::verify<RA::DeviceList>(*token, RA::deviceListPrefix, f.host.signingPublicKey());
    ASSERT_TRUE(list);
    // A negative sequence number is carried through signing and reading unchanged.
    EXPECT_EQ(list->seq, -5);
    ASSERT_EQ(list->devices.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(list->devices[i], RA::deviceToken(keys[i])) << i;

    // No devices at all is a valid list and still gives a signed token, unlike one that is too
    // long.
    const auto empty = RA::makeDeviceList("h", 0, {}, f.host.signingPrivateKey());
    ASSERT_TRUE(empty);
    const auto emptyPayload = RA::base64URLDecode(empty->substr(0, empty->find('.')));
    ASSERT_TRUE(emptyPayload);
    // Compares the exact text, not the parsed values: the signature covers these bytes, so key
    // order and spacing are part of the format.
    EXPECT_EQ(std::string(asStringView(*emptyPayload)), R"({"devices":[],"hostID":"h","seq":0,"v":1})");

    // SHA-256 of the empty key starts e3 b0 c4 42 98 fc 1c 14 9a fb f4 c8 99 6f b9 24.
    EXPECT_EQ(RA::deviceToken(Bytes{}), "47DEQpj8HBSa-_TImW-5JA");
}

TEST(RelayTokenReadersTests, TheProofCoversProtocolRouteHostAndNonce) {
    const Fixture f;
    // Builds the message by hand to fix its layout: the four parts are joined by single zero
    // bytes, here 9 + 1 + 6 + 1 + 1 + 1 + 1 = 20 bytes, with none at the end.
    Bytes expected = toBytes("pxrelay/1");
    for (std::string_view piece : {"client", "H", "N"}) {
        expected.push_back(0);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(RA::proofMessage(RA::Route::client, "H", "N"), expected);
    EXPECT_EQ(RA::relayProtocol.size(), 9u);

    const std::string proof = RA::proof(RA::Route::host, "H", "N", f.host.signingPrivateKey());
    // An Ed25519 signature is 64 bytes; its 512 bits at 6 per character need 86 characters without
    // padding.
    EXPECT_EQ(proof.size(), 86u);
    const auto signature = RA::base64URLDecode(proof);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(crypto::ed25519Verify(f.host.signingPublicKey(), RA::proofMessage(RA::Route::host, "H", "N"),
                                      *signature));
    // The route is part of the signed message, so a proof made for the host route does not pass on
    // the client route.
    EXPECT_FALSE(crypto::ed25519Verify(f.host.signingPublicKey(),
                                       RA::proofMessage(RA::Route::client, "H", "N"), *signature));
    EXPECT_EQ(RA::routeFromText("host"), RA::Route::host);
    EXPECT_EQ(RA::routeFromText("client"), RA::Route::client);
    // Route names must match exactly, including their case.
    EXPECT_EQ(RA::routeFromText("Host"), std::nullopt);
}

TEST(RelayTokenReadersTests, KeyTablesSkipUnusableKeysAndLetLaterPairsReplace) {
    const Fixture f;
    const std::string good = RA::base64URL(f.relay.signingPublicKey());
    const std::string other = RA::base64URL(f.stranger.signingPublicKey());
    // An unusable entry is left out without failing the whole table: "1" does not decode, and "2"
    // decodes but is 31 bytes instead of 32. The id "3" comes twice and keeps its second key,
    // while one key may stand under several ids, as "4" shows.
    const auto table = RA::makeKeyTable(
        {{"1", "not base64!"}, {"2", RA::base64URL(Bytes(31, 1))}, {"3", good}, {"3", other}, {"4", good}});
    EXPECT_EQ(table.count("1"), 0u);
    EXPECT_EQ(table.count("2"), 0u);
    EXPECT_EQ(table.at("3"), f.stranger.signingPublicKey());
    EXPECT_EQ(table.at("4"), f.relay.signingPublicKey());
}

}  // namespace
}  // namespace pax
