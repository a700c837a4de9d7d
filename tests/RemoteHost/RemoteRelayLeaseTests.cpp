// The lease client: every check of a lease service's reply in its order, and
// real requests to the fake relay's lease service.

#include "FakeRelay.h"
#include "KitTestSupport.h"

#include "PaxellonKit/Core/RelayAdmission.h"
#include "RemoteHost/RemoteRelayLease.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace pax {
namespace {

using kittest::FakeRelay;
using pax::testing::runToEnd;
using Case = RemoteRelayLeaseFailure::Case;

constexpr std::int64_t nowSeconds = 1'800'000'000;
const char* origin = "https://relay.example";

RelayAdmission::KeyTable relayKeyTable() {
    return RelayAdmission::makeKeyTable(
        {{"1", RelayAdmission::base64URL(crypto::ed25519PublicKey(FakeRelay::relaySeed()))}});
}

struct Tokens {
    RemoteIdentity host;
    RelayAdmission::HostLease lease() const {
        return {1,
                "1",
                RelayAdmission::hostID(host.signingPublicKey()),
                RelayAdmission::base64URL(host.signingPublicKey()),
                origin,
                nowSeconds + 3600};
    }
    RelayAdmission::HostAdmission admission() const {
        const auto l = lease();
        return {1, "1", l.hostID, l.hostKey, l.origin, nowSeconds - 10, nowSeconds + 2'000'000};
    }
    static std::string sign(const RelayAdmission::HostLease& lease) {
        return RelayAdmission::sign(lease, RelayAdmission::leasePrefix, FakeRelay::relaySeed());
    }
    static std::string sign(const RelayAdmission::HostAdmission& admission) {
        return RelayAdmission::sign(admission, RelayAdmission::admissionPrefix, FakeRelay::relaySeed());
    }
};

std::string replyOf(const std::string& lease, const std::optional<std::string>& admission) {
    nlohmann::json reply{{"lease", lease}, {"other", 1}};
    if (admission) reply["admission"] = *admission;
    return reply.dump();
}

// The outcome of one reply: the grant, or the failure's case and text.
struct Outcome {
    std::optional<RemoteRelayGrant> grant;
    std::optional<RemoteRelayLeaseFailure> failure;
};

Outcome outcomeOf(std::optional<int> status, const std::string& body, const Tokens& tokens,
                  double now = nowSeconds + 0.5) {
    try {
        return {RemoteRelayLease::grantFromReply(status, body, tokens.host.signingPublicKey(),
                                                 relayKeyTable(), remoteDate(now)),
                std::nullopt};
    } catch (const RemoteRelayLeaseFailure& failure) {
        return {std::nullopt, failure};
    }
}

TEST(RemoteRelayLeaseTests, AReplyBecomesAGrantOnlyWhenLeaseAndAdmissionPassEveryCheck) {
    const Tokens tokens;
    const std::string lease = Tokens::sign(tokens.lease());
    const std::string admission = Tokens::sign(tokens.admission());

    // With and without an admission (absent or null).
    const auto full = outcomeOf(200, replyOf(lease, admission), tokens);
    ASSERT_TRUE(full.grant) << full.failure->userMessage();
    EXPECT_EQ(full.grant->envelope, lease);
    EXPECT_EQ(full.grant->admission, admission);
    EXPECT_EQ(full.grant->expires, remoteDate(nowSeconds + 3600));
    const auto bare = outcomeOf(200, replyOf(lease, std::nullopt), tokens);
    ASSERT_TRUE(bare.grant);
    EXPECT_FALSE(bare.grant->admission);
    const auto null = outcomeOf(200, R"({"lease":")" + lease + R"(","admission":null})", tokens);
    ASSERT_TRUE(null.grant);
    EXPECT_FALSE(null.grant->admission);

    auto leaseWith = [&](auto change) {
        auto l = tokens.lease();
        change(l);
        return Tokens::sign(l);
    };
    auto admissionWith = [&](auto change) {
        auto a = tokens.admission();
        change(a);
        return Tokens::sign(a);
    };
    const Tokens stranger;
    struct Row {
        const char* name;
        std::string body;
        double now = nowSeconds + 0.5;
    };
    const std::vector<Row> malformed{
        {"not JSON", "<html>"},
        {"no lease", R"({"admission":null})"},
        {"lease not a text", R"({"lease":5})"},
        {"admission not a text", R"({"lease":")" + lease + R"(","admission":7})"},
        {"another host's lease, validly signed", replyOf(Tokens::sign(stranger.lease()), std::nullopt)},
        {"a key id nobody knows", replyOf(leaseWith([](auto& l) { l.kid = "9"; }), std::nullopt)},
        {"signed by another key",
         replyOf(RelayAdmission::sign(tokens.lease(), RelayAdmission::leasePrefix, kittest::fixedKey(7)),
                 std::nullopt)},
        {"no origin", replyOf(leaseWith([](auto& l) { l.origin.clear(); }), std::nullopt)},
        {"expired this very second", replyOf(lease, std::nullopt), nowSeconds + 3600.2},
        {"admission for another origin",
         replyOf(lease, admissionWith([](auto& a) { a.origin = "https://other.example"; }))},
        {"admission issued 61 s ahead",
         replyOf(lease, admissionWith([](auto& a) { a.iat = nowSeconds + 61; }))},
        {"admission expired", replyOf(lease, admissionWith([](auto& a) {
                                          a.iat = nowSeconds - 100;
                                          a.exp = nowSeconds;
                                      }))},
        {"admission signed by the host itself",
         replyOf(lease, RelayAdmission::sign(tokens.admission(), RelayAdmission::admissionPrefix,
                                             tokens.host.signingPrivateKey()))},
    };
    for (const auto& row : malformed) {
        const auto outcome = outcomeOf(200, row.body, tokens, row.now);
        ASSERT_TRUE(outcome.failure) << row.name;
        EXPECT_EQ(outcome.failure->which(), Case::malformed) << row.name;
        EXPECT_EQ(outcome.failure->userMessage(), "Paxellon sent a relay lease this version cannot read.");
    }
    // Exactly 60 s ahead of the whole current second still passes.
    const auto edge =
        outcomeOf(200, replyOf(lease, admissionWith([](auto& a) { a.iat = nowSeconds + 60; })), tokens);
    EXPECT_TRUE(edge.grant);
}

TEST(RemoteRelayLeaseTests, StatusesAndSilenceReadAsTheirFailures) {
    const Tokens tokens;
    for (const int status : {403, 404, 500}) {
        const auto outcome = outcomeOf(status, replyOf(Tokens::sign(tokens.lease()), std::nullopt), tokens);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(*outcome.failure, RemoteRelayLeaseFailure::refused(status));
        EXPECT_EQ(outcome.failure->userMessage(),
                  "Paxellon could not issue a relay lease right now (" + std::to_string(status) + ").");
    }
    const auto silent = outcomeOf(std::nullopt, "", tokens);
    ASSERT_TRUE(silent.failure);
    EXPECT_EQ(silent.failure->which(), Case::offline);
    EXPECT_EQ(silent.failure->userMessage(),
              "Paxellon could not be reached to set up remote access over the internet. Your library is "
              "unaffected, and this computer is still reachable on this network.");
}

TEST(RemoteRelayLeaseTests, OnlyHttpsOrThisComputersLoopbackIsEverAsked) {
    struct Row {
        const char* address;
        bool usable;
    };
    for (const Row& row : std::vector<Row>{{"https://lease.example", true},
                                           {"https://lease.example:8443/base", true},
                                           {"http://127.0.0.1:8080", true},
                                           {"http://localhost:1", true},
                                           {"http://lease.example", false},
                                           {"http://10.0.0.1", false},
                                           {"ftp://lease.example", false},
                                           {"https://user@lease.example", false},
                                           {"", false},
                                           {"lease.example", false}})
        EXPECT_EQ(RemoteRelayLease::isUsableAddress(row.address), row.usable) << row.address;
}

// A request to the fake relay's lease service; the failure's case when it fails.
std::optional<Case> askFakeService(const std::string& base, const RemoteIdentity& host,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                   std::optional<RemoteRelayGrant>* grant = nullptr) {
    const RemoteRelayLease lease(base, relayKeyTable(), timeout);
    try {
        auto got = runToEnd(lease.requestGrant(host.signingPrivateKey()));
        if (grant) *grant = got;
        return std::nullopt;
    } catch (const RemoteRelayLeaseFailure& failure) {
        return failure.which();
    }
}

TEST(RemoteRelayLeaseTests, TheLeaseServiceIsAskedOverHttpAndItsAnswersChecked) {
    const auto scratch = pax::testing::makeScratchFolder("paxellon-lease-");
    const std::string log = (scratch / "leases").string();
    const RemoteIdentity host;
    {
        FakeRelay relay(R"({"leaseLog":")" + log + R"("})");
        std::optional<RemoteRelayGrant> grant;
        EXPECT_EQ(askFakeService(relay.origin() + "/", host, std::chrono::seconds(5), &grant), std::nullopt);
        ASSERT_TRUE(grant);
        EXPECT_TRUE(grant->admission);
        const auto read = RelayAdmission::readHostLease(grant->envelope, relayKeyTable());
        ASSERT_TRUE(read && read->signatureChecked);
        EXPECT_EQ(read->payload.origin, relay.origin());
        EXPECT_EQ(read->payload.hostID, RelayAdmission::hostID(host.signingPublicKey()));
    }
    struct Row {
        const char* name;
        std::string script;
        std::optional<Case> expected;
    };
    const std::vector<Row> rows{
        {"refused", R"({"lease":{"status":503}})", Case::refused},
        {"another host", R"({"lease":{"hostID":")" + std::string(64, 'a') + R"("}})", Case::malformed},
        {"admission for another origin", R"({"lease":{"admissionOrigin":"https://elsewhere.example"}})",
         Case::malformed},
        {"admission from the future", R"({"lease":{"iat":120}})", Case::malformed},
        {"garbage", R"({"lease":{"body":"{\"lease\":\"x.y\"}"}})", Case::malformed},
        {"slow", R"({"lease":{"delayMs":3000}})", Case::offline},
    };
    for (const auto& row : rows) {
        FakeRelay relay(row.script);
        const auto timeout = std::string(row.name) == "slow" ? std::chrono::milliseconds(300)
                                                             : std::chrono::milliseconds(5000);
        EXPECT_EQ(askFakeService(relay.origin(), host, timeout), row.expected) << row.name;
    }
    // Nothing is sent to an address that is not usable or not there.
    FakeRelay relay(R"({"leaseLog":")" + log + R"("})");
    const std::string plain = "http://lease.invalid:" + std::to_string(relay.port());
    EXPECT_EQ(askFakeService(plain, host), Case::offline);
    EXPECT_EQ(askFakeService("", host), Case::unconfigured);
    // Nor without the relay's key to check its answer by.
    const RemoteRelayLease keyless(relay.origin(), {});
    try {
        runToEnd(keyless.requestGrant(host.signingPrivateKey()));
        ADD_FAILURE() << "a lease came without a key to check it";
    } catch (const RemoteRelayLeaseFailure& failure) {
        EXPECT_EQ(failure.which(), Case::unconfigured);
        EXPECT_EQ(failure.userMessage(),
                  "Reaching this computer from anywhere needs a relay service, and none is set. Enter its "
                  "address and key under Relay Service.");
    }
    std::ifstream in(log);
    const std::string asked((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(asked, "lease\n");
    std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace pax
