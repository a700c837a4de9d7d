// What a relay dial sends, and how refusals read.

#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/RelayDialer.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

using RD = RelayDialer;
namespace RA = RelayAdmission;

const std::string hostID(64, 'a');

// The relay error the action threw, or nothing if it returned. Other exceptions pass through and
// fail the test.
std::optional<RelayError> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RelayError& error) {
        return error;
    }
    return std::nullopt;
}

// Keeps order and repeats, so the comparisons below also show a header that is out of place or
// sent twice.
std::vector<std::string> names(const websocket::Headers& headers) {
    std::vector<std::string> out;
    for (const auto& header : headers) out.push_back(header.first);
    return out;
}

TEST(RelayDialerTests, AddressesDropTheOriginsPathAndQueryAndChooseTheScheme) {
    EXPECT_EQ(RD::nonceURL("https://relay.example/base/x?y=1#f", hostID, RA::Route::client),
              "https://relay.example/nonce?route=client&hostID=" + hostID);
    EXPECT_EQ(RD::nonceURL("http://127.0.0.1:8080", hostID, RA::Route::host),
              "http://127.0.0.1:8080/nonce?route=host&hostID=" + hostID);

    const auto local = RD::target("http://127.0.0.1:8080/some?q", "/host");
    EXPECT_FALSE(local.secure);
    EXPECT_EQ(local.url, "ws://127.0.0.1:8080/host");
    // The host text keeps a port that the origin spells out.
    EXPECT_EQ(local.host, "127.0.0.1:8080");
    EXPECT_EQ(local.port, 8080);
    const auto capitals = RD::target("HTTPS://Relay.example", "/client");
    EXPECT_TRUE(capitals.secure);
    EXPECT_EQ(capitals.url, "wss://relay.example/client");
    // With no port in the origin, the scheme decides: 443 for https.
    EXPECT_EQ(capitals.port, 443);
}

TEST(RelayDialerTests, UnusableRoutesFailBeforeAnyRequest) {
    const RemoteIdentity me;
    const RD::Credentials credentials{"lease", me.signingPrivateKey()};
    std::string badChar = hostID;
    badChar[10] = 'g';
    // A host ID one character short, one too long, one with a letter that is not a hex digit, and
    // plain http to a host other than the local machine.
    for (const RelayRoute& route :
         {RelayRoute{"https://relay.example", std::string(63, 'a'), {}},
          RelayRoute{"https://relay.example", std::string(65, 'a'), {}},
          RelayRoute{"https://relay.example", badChar, {}}, RelayRoute{"http://relay.example", hostID, {}}}) {
        // dialHeaders checks the route itself, so a caller that has not called requireUsable first
        // still gets no headers for an unusable one.
        const auto error = failureOf([&] { RD::dialHeaders(route, RA::Route::host, "n", credentials); });
        ASSERT_TRUE(error) << route.origin << " " << route.hostID;
        EXPECT_EQ(*error, RelayError::unavailable("that relay address is not usable"));
        EXPECT_TRUE(failureOf([&] { RD::requireUsable(route); }));
    }
}

TEST(RelayDialerTests, HeadersComeInOrderAndAdmissionOnlyFromAClientRouteThatHasOne) {
    const RemoteIdentity me;
    const RD::Credentials credentials{"envelope", me.signingPrivateKey()};
    const RelayRoute withAdmission{"https://relay.example", hostID, "admission-token"};
    const RelayRoute without{"https://relay.example", hostID, std::nullopt};

    // The route has an admission token, but a host dial leaves it out. The extra header is given
    // twice with different values; one is sent, with the later value.
    const auto host = RD::dialHeaders(withAdmission, RA::Route::host, "N1", credentials,
                                      {{"X-Relay-Control", "1"}, {"X-Relay-Control", "2"}});
    EXPECT_EQ(names(host),
              (std::vector<std::string>{"X-Host-ID", "X-Nonce", "X-Proof", "X-Lease", "X-Relay-Control"}));
    EXPECT_EQ(host[4].second, "2");
    EXPECT_EQ(host[1].second, "N1");
    const auto proof = RA::base64URLDecode(host[2].second);
    ASSERT_TRUE(proof);
    // The proof signs the route, the host ID and the nonce together, so it answers this one nonce
    // on this one route.
    EXPECT_TRUE(crypto::ed25519Verify(me.signingPublicKey(), RA::proofMessage(RA::Route::host, hostID, "N1"),
                                      *proof));

    // A client sends the same envelope as X-Credential that a host sends as X-Lease.
    EXPECT_EQ(names(RD::dialHeaders(withAdmission, RA::Route::client, "N", credentials)),
              (std::vector<std::string>{"X-Host-ID", "X-Nonce", "X-Proof", "X-Credential", "X-Admission"}));
    EXPECT_EQ(names(RD::dialHeaders(without, RA::Route::client, "N", credentials)),
              (std::vector<std::string>{"X-Host-ID", "X-Nonce", "X-Proof", "X-Credential"}));

    const auto pair = RD::pairHeaders(withAdmission, "pass", Bytes(32, 1), toBytes("secret"));
    EXPECT_EQ(names(pair), (std::vector<std::string>{"X-Host-ID", "X-Host-Key", "X-Pass", "X-Admission",
                                                     "X-Pass-Secret"}));
    // The secret is raw bytes, which a header cannot carry as they are, so it travels as
    // base64url. It stays last, after the admission if there is one.
    EXPECT_EQ(pair[4].second, RA::base64URL(toBytes("secret")));
    EXPECT_EQ(names(RD::pairHeaders(without, "pass", Bytes(32, 1), toBytes("s"))),
              (std::vector<std::string>{"X-Host-ID", "X-Host-Key", "X-Pass", "X-Pass-Secret"}));
}

TEST(RelayDialerTests, OutsideTextsThatWouldInjectHeadersFailTheDial) {
    const RemoteIdentity me;
    const RelayRoute injected{"https://relay.example", hostID, "token\r\nX-Evil: 1"};
    const RelayRoute clean{"https://relay.example", hostID, std::nullopt};
    // These failures must differ from the "not usable" error of a bad address, so the whole error
    // is compared.
    const auto violation = RelayError(RelayError::Case::protocolViolation);
    // A line break would end the header's line and start another, so the admission token is
    // checked along with the address.
    EXPECT_EQ(failureOf([&] { RD::requireUsable(injected); }), violation);
    EXPECT_EQ(failureOf([&] {
                  RD::dialHeaders(injected, RA::Route::client, "n", {"c", me.signingPrivateKey()});
              }),
              violation);
    EXPECT_EQ(failureOf([&] {
                  // A lone line feed is enough to be refused, and so is the lone carriage return
                  // in the pass below.
                  RD::dialHeaders(clean, RA::Route::client, "n", {"c\n", me.signingPrivateKey()});
              }),
              violation);
    EXPECT_EQ(
        failureOf([&] {
            // The explicit length keeps the zero byte. Built from the literal alone, the string
            // would end at "n" and be accepted.
            RD::dialHeaders(clean, RA::Route::client, std::string("n\0x", 3), {"c", me.signingPrivateKey()});
        }),
        violation);
    EXPECT_EQ(failureOf([&] { RD::pairHeaders(clean, "pass\r", Bytes(32, 1), {}); }), violation);
}

TEST(RelayDialerTests, RefusalsReadAsTheUserShouldSeeThem) {
    EXPECT_EQ(RD::refusalReason("busy\n"), "busy");
    EXPECT_EQ(RD::refusalReason(""), "the relay refused the connection");
    // A text of white space only counts as empty and gets the standard sentence.
    EXPECT_EQ(RD::refusalReason(" \r\n\t"), "the relay refused the connection");
    // The relay's text is cut to 200 characters, however much it sends.
    EXPECT_EQ(RD::refusalReason(std::string(300, 'x')), std::string(200, 'x'));
    // The byte ff never occurs in UTF-8, and the user must still get some text for it.
    EXPECT_FALSE(RD::refusalReason("bad \xff byte").empty());

    const RelayError timeout(RelayError::Case::timeout);
    EXPECT_EQ(RD::upgradeFailure(426, timeout), RelayError::refused(426, RD::updateRequiredMessage));
    // The status of the HTTP answer wins over the one inside the error, and the error's text is
    // dropped with it.
    EXPECT_EQ(RD::upgradeFailure(401, RelayError::refused(426, "x")), RelayError::refused(401, ""));
    // Without an answer's status, a 426 inside the error still becomes the request to update.
    EXPECT_EQ(RD::upgradeFailure(std::nullopt, RelayError::refused(426, "")),
              RelayError::refused(426, RD::updateRequiredMessage));
    EXPECT_EQ(RD::upgradeFailure(std::nullopt, timeout), timeout);
    // 101 is the status of an upgrade that succeeded, so it is no refusal and the error stays as
    // it was.
    EXPECT_EQ(RD::upgradeFailure(101, timeout), timeout);
}

}  // namespace
}  // namespace pax
