// Pairing invites: making, writing and the checks of the link reader.

#include "KitTestSupport.h"

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/PairingInvite.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteIdentity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

using Code = PairingInviteError::Code;
// The quarter second shows what happens to fractions: an invite made now expires at a whole
// second. It is also exact in a double, so the expiry rows can compare at the boundary.
const RemoteDate kNow = remoteDate(1'800'000'000.25);

// Gives the code the reader refused the link with, or nothing when it accepted it. Exceptions of
// other types pass through and fail the test.
std::optional<Code> readError(const std::string& link, RemoteDate now = kNow) {
    try {
        PairingInvite::fromLink(link, now);
        return std::nullopt;
    } catch (const PairingInviteError& error) {
        return error.code();
    }
}

// Wraps any JSON as a link without going through PairingInvite, so a test can write links that the
// class itself might not produce.
std::string linkOf(const nlohmann::json& json) {
    return "paxellon://pair#" + base64URLEncode(json.dump());
}

nlohmann::json jsonOf(const PairingInvite& invite) {
    nlohmann::json json;
    toJSON(json, invite);
    return json;
}

// The route's host ID is derived from the identity's own signing key, so route and invite belong
// to the same host.
RelayRoute routeFor(const RemoteIdentity& identity) {
    return RelayRoute{"https://relay.example", RelayAdmission::hostID(identity.signingPublicKey()),
                      std::nullopt};
}

TEST(PairingInviteTests, ALinkReadsBackEqualAndTheDerivedValuesMatchOnBothSides) {
    const RemoteIdentity host;
    const auto invite =
        PairingInvite::localInvite("Studio", {"192.168.1.20"}, 5123, std::nullopt, host, kNow);
    // Ten minutes after kNow would be 1,800,000,600.25; the fraction is gone.
    EXPECT_EQ(remoteSeconds(invite.expires), 1'800'000'600.0);
    EXPECT_EQ(invite.secret.size(), 32u);
    const std::string link = invite.linkText();
    EXPECT_EQ(link.rfind("paxellon://pair#", 0), 0u);
    const auto read = PairingInvite::fromLink(link, kNow);
    EXPECT_EQ(read, invite);
    // These values are not compared as link members but computed on both sides, so a host and a
    // client that read the link reach the same ones.
    EXPECT_EQ(read.pairingKey(), invite.pairingKey());
    EXPECT_EQ(read.pairingPrologue(), invite.pairingPrologue());
    const Bytes prologue = invite.pairingPrologue();
    // The prologue is 9 leading bytes followed by the 32-byte pair ID, 41 in total.
    EXPECT_EQ(prologue.size(), 41u);
    EXPECT_EQ(Bytes(prologue.begin() + 9, prologue.end()), invite.pairID());

    // Same arguments, same moment and same host, yet different keys and pair ID: something fresh
    // goes into each invite.
    const auto other = PairingInvite::localInvite("Studio", {"192.168.1.20"}, 5123, std::nullopt, host, kNow);
    EXPECT_NE(other.pairingKey(), invite.pairingKey());
    EXPECT_NE(other.pairID(), invite.pairID());
    EXPECT_NE(other.relayPassKey(), invite.relayPassKey());
    EXPECT_FALSE(other == invite);

    // An invite that works only through a relay has version 5 and no endpoints, a combination that
    // must survive the link as well.
    const auto relayed = PairingInvite::relayInvite("Studio", 5123, routeFor(host), host, kNow);
    EXPECT_EQ(relayed.version, 5);
    EXPECT_TRUE(relayed.endpoints.empty());
    EXPECT_EQ(PairingInvite::fromLink(relayed.linkText(), kNow), relayed);
}

TEST(PairingInviteTests, BlanksTheBarePayloadAndTheLengthLimit) {
    const RemoteIdentity host;
    const auto invite = PairingInvite::localInvite("Studio", {"10.0.0.2"}, 5123, std::nullopt, host, kNow);
    const std::string link = invite.linkText();
    const std::string payload = link.substr(link.find('#') + 1);
    // Blanks around the link are dropped, and only the part after "#" counts: the bare payload
    // works, and so does any other text in front.
    EXPECT_EQ(PairingInvite::fromLink(" \n\t" + link + "\r\n ", kNow), invite);
    EXPECT_EQ(PairingInvite::fromLink(payload, kNow), invite);
    EXPECT_EQ(PairingInvite::fromLink("anything://else?#" + payload, kNow), invite);

    // Spaces in the JSON and text before "#" make the link exactly as long as we want.
    auto ofLength = [&](std::size_t total) {
        // Blanks after a JSON value do not change it. 2,400 of them become 3,200 characters of
        // base64, and "p" characters before the "#" fill the rest. The encoded text must stay
        // shorter than the total, or the unsigned subtraction wraps; that leaves the invite's JSON
        // about 670 bytes.
        const std::string encoded = base64URLEncode(jsonOf(invite).dump() + std::string(2400, ' '));
        return std::string(total - encoded.size() - 1, 'p') + "#" + encoded;
    };
    // The two links differ by a single "p" in front, so the length alone decides between them.
    const std::string at4096 = ofLength(4096), at4097 = ofLength(4097);
    ASSERT_EQ(at4096.size(), 4096u);
    ASSERT_EQ(at4097.size(), 4097u);
    EXPECT_EQ(readError(at4096), std::nullopt);
    EXPECT_EQ(readError(at4097), Code::invalid);
}

TEST(PairingInviteTests, EveryCheckOfTheReaderAsATable) {
    const RemoteIdentity host;
    // The rows start from two valid invites: a local one of version 4 with an endpoint, and a
    // relay one of version 5 with a route and a pass.
    const auto local =
        jsonOf(PairingInvite::localInvite("Studio", {"10.0.0.2"}, 5123, std::nullopt, host, kNow));
    const auto relay = jsonOf(PairingInvite::relayInvite("Studio", 5123, routeFor(host), host, kNow));
    // Well-formed base64 of n bytes, so a row that uses it fails for the length or the content and
    // not for the encoding.
    const auto b64 = [](std::size_t n) { return base64Encode(std::string(n, 'k')); };
    // Each row changes a valid invite and names the code it must be refused with; no code means it
    // is still accepted. Limits come in pairs, such as 16 and 17 endpoints, to pin down the exact
    // boundary.
    const struct {
        const char* what;
        nlohmann::json base;
        std::function<void(nlohmann::json&)> change;
        std::optional<Code> expected;
    } cases[] = {
        {"version 3", local, [](nlohmann::json& j) { j["version"] = 3; }, Code::invalid},
        {"version 0", local, [](nlohmann::json& j) { j["version"] = 0; }, Code::invalid},
        {"version 6", local, [](nlohmann::json& j) { j["version"] = 6; }, Code::needsUpdate},
        {"version as text", local, [](nlohmann::json& j) { j["version"] = "4"; }, Code::invalid},
        {"missing secret", local, [](nlohmann::json& j) { j.erase("secret"); }, Code::invalid},
        {"unknown member", local, [](nlohmann::json& j) { j["colour"] = "blue"; }, std::nullopt},
        {"port 0", local, [](nlohmann::json& j) { j["port"] = 0; }, Code::invalid},
        {"no endpoints (4)", local, [](nlohmann::json& j) { j["endpoints"] = nlohmann::json::array(); },
         Code::invalid},
        {"17 endpoints", local, [](nlohmann::json& j) { j["endpoints"] = std::vector<std::string>(17, "a"); },
         Code::invalid},
        {"16 endpoints", local, [](nlohmann::json& j) { j["endpoints"] = std::vector<std::string>(16, "a"); },
         std::nullopt},
        {"empty endpoint", local, [](nlohmann::json& j) { j["endpoints"] = {""}; }, Code::invalid},
        {"254-byte endpoint", local, [](nlohmann::json& j) { j["endpoints"] = {std::string(254, 'e')}; },
         Code::invalid},
        {"253-byte endpoint", local, [](nlohmann::json& j) { j["endpoints"] = {std::string(253, 'e')}; },
         std::nullopt},
        {"129-byte host name", local, [](nlohmann::json& j) { j["hostName"] = std::string(129, 'h'); },
         Code::invalid},
        {"128-byte host name", local, [](nlohmann::json& j) { j["hostName"] = std::string(128, 'h'); },
         std::nullopt},
        {"31-byte secret", local, [&](nlohmann::json& j) { j["secret"] = b64(31); }, Code::invalid},
        {"33-byte signing key", local, [&](nlohmann::json& j) { j["signingKey"] = b64(33); }, Code::invalid},
        {"31-byte agreement key", local, [&](nlohmann::json& j) { j["agreementKey"] = b64(31); },
         Code::invalid},
        {"relay pass on version 4", local, [&](nlohmann::json& j) { j["relayPass"] = relay["relayPass"]; },
         Code::invalid},
        {"http relay to another host", local,
         [&](nlohmann::json& j) {
             // Plain http is refused for this host but accepted for localhost in the next row. The
             // ID has a valid form, 64 lower-case hex digits, so the origin is what decides.
             j["relay"] = {{"origin", "http://relay.example"}, {"hostID", std::string(64, 'a')}};
         },
         Code::invalid},
        {"http relay to localhost", local,
         [&](nlohmann::json& j) {
             // Accepted without a pass: a version 4 invite may carry a route, while version 5
             // needs both route and pass.
             j["relay"] = {{"origin", "http://localhost:8080"}, {"hostID", std::string(64, 'a')}};
         },
         std::nullopt},
        {"relay invite without endpoints", relay, [](nlohmann::json&) {}, std::nullopt},
        {"relay invite without route", relay, [](nlohmann::json& j) { j.erase("relay"); }, Code::invalid},
        {"relay invite without pass", relay, [](nlohmann::json& j) { j.erase("relayPass"); }, Code::invalid},
        {"route id in upper case", relay,
         [](nlohmann::json& j) {
             // The ID stays the same number in hex, but only the lower-case spelling is accepted.
             // The cast to unsigned char matters because toupper is undefined for negative values.
             std::string id = j["relay"]["hostID"];
             for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             j["relay"]["hostID"] = id;
         },
         Code::invalid},
        {"absurd expiry", relay, [](nlohmann::json& j) { j["expires"] = 1e300; }, Code::invalid},
        {"pass of another secret", relay, [&](nlohmann::json& j) { j["secret"] = b64(32); }, Code::invalid},
        {"expiry moved", relay, [](nlohmann::json& j) { j["expires"] = j["expires"].get<double>() - 1; },
         Code::invalid},
        {"expiry equal to now", local, [](nlohmann::json& j) { j["expires"] = 1'800'000'000.25; },
         Code::expired},
        {"expiry 601 s ahead", local, [](nlohmann::json& j) { j["expires"] = 1'800'000'601.25; },
         std::nullopt},
        {"expiry 602 s ahead", local, [](nlohmann::json& j) { j["expires"] = 1'800'000'602.25; },
         Code::expired},
        {"expiry in the past", local, [](nlohmann::json& j) { j["expires"] = 1'700'000'000; }, Code::expired},
    };
    // The relay pass is bound to the secret and the expiry, so changing either on a relay invite
    // gives invalid. That is why the rows for expired links use the local one. An expiry equal to
    // now is already too late, 601 seconds ahead still passes, and 602 is refused as expired too.
    for (const auto& c : cases) {
        // Works on a copy, so the row's base stays unchanged.
        nlohmann::json json = c.base;
        c.change(json);
        EXPECT_EQ(readError(linkOf(json)), c.expected) << c.what;
    }
    // These fail before any member is looked at: text that is not base64, JSON that is an array
    // instead of an object, and no text at all.
    EXPECT_EQ(readError("paxellon://pair#***"), Code::invalid);
    EXPECT_EQ(readError("paxellon://pair#" + base64URLEncode("[1,2]")), Code::invalid);
    EXPECT_EQ(readError(""), Code::invalid);
}

}  // namespace
}  // namespace pax
