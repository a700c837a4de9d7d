/*
 * Pins the small decisions a remote session rests on: retry delays, state equality, user texts,
 * address classes, relay credentials, ID chunks and the name a client hello carries. Each test
 * builds its values by hand, calls one rule and compares the result, mostly through tables that
 * sit on both sides of a boundary. Times are fixed points passed in, so nothing waits on a clock.
 * The tests share no state and can run in any order; the last one alone touches the disk, in a
 * scratch folder of its own.
 */
#include "RemoteClient/ClientHelloBuilder.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SessionTypes.h"

#include "PaxellonKit/Core/RelayAdmission.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pax {
namespace {

using namespace std::chrono_literals;

TEST(SessionValuesTests, BackoffDoublesFromTheBaseUpToTheCap) {
    // The defaults are part of what is tested: a base of 1s and a cap of 16s.
    const SessionConfiguration configuration;
    // Attempt n waits base × 2^(n−1): attempt 4 gives 1s × 8 = 8s. Zero and negative attempts
    // count as the first one. Attempt 6 would be 32s, so it is the first that the cap holds back,
    // and 40 shows that a large attempt does not overflow.
    const std::vector<std::pair<int, std::chrono::milliseconds>> cases{
        {-3, 1s}, {0, 1s}, {1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 16s}, {40, 16s}};
    for (const auto& [attempt, delay] : cases) EXPECT_EQ(configuration.backoff(attempt), delay) << attempt;

    SessionConfiguration uncapped;
    // 100 hours is 360,000s, far above 1024s, so the limit seen below comes from the exponent and
    // not from the cap.
    uncapped.backoffCap = std::chrono::hours(100);
    // The exponent stops at ten: 1024 × the base at most.
    EXPECT_EQ(uncapped.backoff(11), 1024s);
    // Without the limit on the exponent, attempt 30 would wait 2^29 seconds.
    EXPECT_EQ(uncapped.backoff(30), 1024s);
}

// Equality needs the same case and the same payload: the attempt number for reconnecting, the
// reason for denied and, inside the reason, its text for other.
TEST(SessionValuesTests, StatesCompareTheirPayloadsOnlyForTheCaseThatCarriesThem) {
    EXPECT_EQ(ConnectionState::reconnecting(2), ConnectionState::reconnecting(2));
    EXPECT_NE(ConnectionState::reconnecting(2), ConnectionState::reconnecting(1));
    EXPECT_NE(ConnectionState::denied(DenialReason::accessRemoved()),
              ConnectionState::denied(DenialReason::hostingUnavailable()));
    EXPECT_NE(ConnectionState::denied(DenialReason::other("a")),
              ConnectionState::denied(DenialReason::other("b")));
    // A state built with no arguments must be idle, so a fresh session compares equal to one that
    // was set to idle.
    EXPECT_EQ(ConnectionState::idle(), ConnectionState());
    EXPECT_NE(ConnectionState::idle(), ConnectionState::offline());
}

// These compare whole sentences, so a change of wording in the client has to be made here too.
TEST(SessionValuesTests, TextsNameTheHost) {
    // The host's own refusal text is shown as it came, without the host's name added. When that
    // text is empty a general sentence takes its place, so the user is not left with a blank
    // message.
    const std::vector<std::pair<DenialReason, std::string>> refusals{
        {DenialReason::hostingUnavailable(),
         "Studio is not sharing its library right now. Turn on remote access on the computer to use it from "
         "here."},
        {DenialReason::accessRemoved(),
         "This computer was removed from Studio. To use it again, pair with a fresh link from the computer."},
        {DenialReason::other("Go away."), "Go away."},
        {DenialReason::other(""), "Studio refused this computer. Pair again with a fresh link."},
    };
    for (const auto& [reason, text] : refusals) EXPECT_EQ(reason.message("Studio"), text);
    EXPECT_EQ(SessionError::notConnected("Studio").userMessage(), "Not connected to Studio.");
    EXPECT_EQ(SessionError::mediaUnavailable("Studio").userMessage(),
              "Images from Studio are still connecting. Please try again shortly.");
    EXPECT_EQ(CollectionEditError::notPermitted("Studio").userMessage(),
              "Studio doesn't allow this computer to edit collections. The computer's owner can turn on "
              "\u201CCan edit collections\u201D for it in Settings \u203A Remote Access.");
    EXPECT_EQ(
        RecognitionWatch::unrecognisedMessage("Studio"),
        "Studio no longer recognises this computer. If its pairing was removed or the computer was reset, "
        "pair again with a fresh link from that computer. Paxellon keeps trying in the meantime.");
    EXPECT_EQ(SessionText::networkGone("Studio Mac"), "The network Studio Mac was reached on is gone.");
}

// A verdict takes both a number of silent closes and a span between the first and the latest. A
// burst of quick failures therefore does not tell the user that the pairing is gone.
TEST(SessionValuesTests, TheRecognitionVerdictNeedsEnoughClosesOverEnoughTime) {
    const RecognitionWatch::Policy policy;
    const RemoteDate t0 = remoteDate(1'000'000);
    RecognitionWatch watch;
    for (double at : {0.0, 5.0, 10.0})
        watch.recordSilentClose(t0 + std::chrono::duration<double>(at), policy.gap);
    EXPECT_EQ(watch.closes, 3);
    EXPECT_FALSE(watch.isUnrecognised(policy));  // ten seconds is too short a span
    // The fourth close comes 50s after the third, well inside the gap, so it extends the same
    // series: the span is now 60s and the verdict flips.
    watch.recordSilentClose(t0 + 60s, policy.gap);
    EXPECT_TRUE(watch.isUnrecognised(policy));

    // A pause longer than the gap of 600s starts a new series. At 11 minutes (660s) the count goes
    // back to 1 and first moves up to the latest close, so old failures do not add to the span.
    RecognitionWatch series;
    series.recordSilentClose(t0, policy.gap);
    series.recordSilentClose(t0 + 11min, policy.gap);
    EXPECT_EQ(series.closes, 1);
    EXPECT_EQ(series.first, series.latest);

    RecognitionWatch exact;
    exact.recordSilentClose(t0, policy.gap);
    exact.recordSilentClose(t0 + 600s, policy.gap);
    EXPECT_EQ(exact.closes, 2);  // exactly the gap continues the series

    // The count is set directly here, with no close recorded. Without dates there is no span to
    // measure, so even five closes give no verdict.
    RecognitionWatch undated;
    undated.closes = 5;
    EXPECT_FALSE(undated.isUnrecognised(policy));
}

// The wait starts at 900s for counts 0 and 1, doubles with each further refusal (count 3 waits 900
// × 4 = 3600s) and stays at 7200s from count 4 on. An early refusal waits 30s instead, and a
// changed path shortens the 3600s of count 3 to 60s.
TEST(SessionValuesTests, ARefusedCredentialWaitsLongerWithEachRefusal) {
    struct Case {
        bool early;
        int count;
        bool pathChanged;
        // Seconds after the refusal: the last whole second at which a retry is still held back,
        // and the next one, at which it is allowed. The wait is over at exactly its length.
        double notYet;
        double allowed;
    };
    const std::vector<Case> cases{
        {true, 0, false, 29, 30},       {false, 0, false, 899, 900},   {false, 1, false, 899, 900},
        {false, 2, false, 1799, 1800},  {false, 3, false, 3599, 3600}, {false, 4, false, 7199, 7200},
        {false, 40, false, 7199, 7200}, {false, 3, true, 59, 60},
    };
    const RemoteDate refused = remoteDate(2'000'000);
    for (const Case& c : cases) {
        // The fields are filled by position, and the refusal takes early last while Case has it
        // first. Swapping the two flags would still compile.
        const RelayRefusal refusal{"token", refused, c.count, c.pathChanged, c.early};
        EXPECT_FALSE(refusal.allowsRetry(refused + std::chrono::duration<double>(c.notYet))) << c.count;
        EXPECT_TRUE(refusal.allowsRetry(refused + std::chrono::duration<double>(c.allowed))) << c.count;
    }
}

TEST(SessionValuesTests, TheClassifierKnowsTheLocalNetworkRanges) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"studio.local:7000", true},   {"Studio.LOCAL.", true},
        {"[fe80::1%en0]:7000", true},  {"192.168.1.20:7000", true},
        {"100.64.0.1", true},          {"10.1.2.3", true},
        {"172.16.0.1", true},          {"172.31.255.255", true},
        {"169.254.3.4", true},         {"fd12::5", true},
        {"[fc00::1]:80", true},        {"100.63.0.1", false},
        {"100.128.0.1", false},        {"172.32.0.1", false},
        {"127.0.0.1", false},          {"localhost", false},
        {"photos.example.com", false}, {"8.8.8.8:53", false},
        {"2001:db8::1", false},        {"fec0::1", false},
    };
    for (const auto& [text, local] : cases)
        EXPECT_EQ(HostSession::isLocalNetworkAddress(text), local) << text;

    const std::vector<std::string> endpoints{"192.168.1.20:7000", "photos.example.com:7000", "10.0.0.2"};
    EXPECT_EQ(HostSession::reachableEndpoints(endpoints, true), endpoints);
    // When the local network is out of reach only the public name is left to dial; when it is in
    // reach the list comes back unchanged and in order.
    EXPECT_EQ(HostSession::reachableEndpoints(endpoints, false),
              std::vector<std::string>{"photos.example.com:7000"});
}

TEST(SessionValuesTests, TheClassifierKnowsThisMachinesOwnAddresses) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"127.0.0.1", true},
        {"127.0.0.1:7000", true},
        {"127.42.0.9", true},
        {"[::1]:7000", true},
        {"::1", true},
        {"LocalHost", true},
        {"localhost.:7000", true},
        {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"192.168.1.20:7000", false},
        {"::2", false},
        {"[fe80::1%lo]:7000", false},
        {"localhost.example", false},
        {"", false},
    };
    for (const auto& [text, loopback] : cases)
        EXPECT_EQ(HostSession::isLoopbackAddress(text), loopback) << text;
}

TEST(SessionValuesTests, AHelloDecidesTheRelayRouteAndCredentialKept) {
    const RelayRoute stored{"https://old.test", std::string(64, 'a'), std::nullopt};
    const RelayRoute announced{"https://new.test", std::string(64, 'b'), std::string("admit")};
    const std::optional<std::string> storedCredential = std::string("old");

    HostHello withRoute;
    withRoute.relay = announced;
    withRoute.relayCredential = "new";
    EXPECT_EQ(HostSession::relayRouteForHello(stored, storedCredential, withRoute),
              std::make_pair(std::optional(announced), std::optional<std::string>("new")));

    // A route that comes without a credential replaces the stored route but keeps the stored
    // credential.
    HostHello routeOnly;
    routeOnly.relay = announced;
    EXPECT_EQ(HostSession::relayRouteForHello(stored, storedCredential, routeOnly),
              std::make_pair(std::optional(announced), storedCredential));

    // A hello that says nothing about the relay leaves both stored values alone. Only an explicit
    // relayEnabled of false, as in the next case, clears them, and it clears both together.
    HostHello silent;
    EXPECT_EQ(HostSession::relayRouteForHello(stored, storedCredential, silent),
              std::make_pair(std::optional(stored), storedCredential));

    HostHello off;
    off.relayEnabled = false;
    EXPECT_EQ(HostSession::relayRouteForHello(stored, storedCredential, off),
              std::make_pair(std::optional<RelayRoute>(), std::optional<std::string>()));
}

TEST(SessionValuesTests, ACredentialIsUsableUntilItsExpiryUnlessARefusalStandsForIt) {
    const RemoteDate now = remoteDate(1'800'000'000);
    // A credential whose expiry cannot be read is not ruled out here; it counts as usable until a
    // refusal stands against it.
    EXPECT_TRUE(HostSession::relayCredentialUsable("not a token", std::nullopt, now));
    // A payload of {"exp":…} with an empty signature piece.
    const auto token = [](std::int64_t exp) {
        const std::string json =
            "{\"clientKey\":\"k\",\"exp\":" + std::to_string(exp) + ",\"hostID\":\"h\",\"v\":1}";
        return RelayAdmission::base64URL(Bytes(json.begin(), json.end())) + ".c2ln";
    };
    EXPECT_TRUE(HostSession::relayCredentialUsable(token(1'800'000'001), std::nullopt, now));
    // The expiry second itself is already too late: the credential is usable only while now is
    // before exp.
    EXPECT_FALSE(HostSession::relayCredentialUsable(token(1'800'000'000), std::nullopt, now));

    // This refusal is 10s old and a count of 1 waits 900s, so it still stands. It blocks only the
    // credential it names, and a different one can be tried at once.
    const RelayRefusal refusal{"refused", now - 10s, 1, false, false};
    EXPECT_FALSE(HostSession::relayCredentialUsable("refused", refusal, now));
    EXPECT_TRUE(HostSession::relayCredentialUsable("another", refusal, now));
}

TEST(SessionValuesTests, CollectionIDsGoInUniqueChunks) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 0; id < 4000; ++id) ids.push_back(id);
    // These 500 are multiples of 3 up to 1497, all present already. Left in, they would make 4500
    // IDs and a third chunk.
    for (std::int64_t id = 0; id < 500; ++id) ids.push_back(id * 3);
    const auto chunks = HostSession::uniqueChunks(ids);
    // This has to be an ASSERT, because the lines below index both chunks.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 2000u);
    EXPECT_EQ(chunks[1].size(), 2000u);
    EXPECT_EQ(chunks[1].back(), 3999);
    // No IDs give no chunks, rather than one empty chunk.
    EXPECT_TRUE(HostSession::uniqueChunks({}).empty());
    // The first occurrence keeps its place and later repeats are dropped; the IDs are not sorted.
    EXPECT_EQ(HostSession::uniqueChunks({5, 3, 5, 1}), (std::vector<std::vector<std::int64_t>>{{5, 3, 1}}));
}

TEST(SessionValuesTests, TheComputerNameComesFromMachineInfoElseTheHostName) {
    const auto folder = testing::makeScratchFolder("paxellon-hello-");
    const auto write = [&](const std::string& text) {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the path is handed out. Opening it also truncates, so each case
        // replaces the text of the one before.
        std::ofstream(folder / "machine-info") << text;
        return folder / "machine-info";
    };
    const auto named = [](std::optional<std::string> name) { return [name] { return name; }; };
    struct Case {
        std::string file;
        std::optional<std::string> hostName;
        std::string expected;
    };
    const std::string long130(130, 'x');
    // 127 ASCII bytes and a two-byte character: the cut keeps the whole character out.
    const std::string straddling = std::string(127, 'a') + "\xC3\xA9" + "tail";
    // An empty pretty name counts as none and falls back to the host name; a missing or blank host
    // name falls back to a fixed text.
    const std::vector<Case> cases{
        {"PRETTY_HOSTNAME=\"Anna's Laptop\"\nCHASSIS=laptop\n", "anna-pc", "Anna's Laptop"},
        {"CHASSIS=laptop\n", "anna-pc", "anna-pc"},
        {"PRETTY_HOSTNAME=\n", "anna-pc", "anna-pc"},
        {"", std::nullopt, "A computer"},
        {"", "   ", "A computer"},
        {"PRETTY_HOSTNAME=" + long130 + "\n", "x", std::string(128, 'x')},
        {"PRETTY_HOSTNAME=" + straddling + "\n", "x", std::string(127, 'a')},
    };
    for (const Case& c : cases) {
        ComputerNameSources sources;
        sources.machineInfo = write(c.file);
        sources.hostName = named(c.hostName);
        EXPECT_EQ(computerName(sources), c.expected) << c.file;
    }
    ComputerNameSources missing;
    // Nothing is written at this path, so a missing file has to act like one without a name and
    // not fail.
    missing.machineInfo = folder / "none";
    missing.hostName = named("desk");
    const ClientHello hello = makeClientHello(missing);
    EXPECT_EQ(hello.name, "desk");
    EXPECT_EQ(hello.deviceClass, "computer");
    EXPECT_EQ(hello.protocolMinor, 0);
    EXPECT_TRUE(hello.features.count("events"));
    EXPECT_TRUE(hello.isValid());
}

}  // namespace
}  // namespace pax
