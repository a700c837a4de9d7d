/*
 * Races a session's dial on the local network against its dial through a relay, on a clock the
 * tests move by hand. The tests script both legs through the rig (connect, refuse, hang, or a
 * handshake held at a gate), start the session, advance the virtual time and wait for a connection
 * state. The rig's records of dial times, dialled addresses and streams then show which leg won,
 * when the other began and what became of it. A timer has to be running before the clock is moved
 * past it, which is why some tests settle or wait for a sleep to appear before they advance.
 */
#include "SessionRig.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RelayError.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::Dial;
using testing::eventually;
using testing::RelayDial;
using testing::SessionRig;
using State = kittest::TestHostDelegate::State;

// A session without a transport description counts as not on the relay, so a false result says
// something only once the session is connected.
bool onRelay(const HostSession& session) {
    return session.transportDescription() && session.transportDescription()->starts_with("relay ");
}

TEST(ConnectRaceTests, AHostAnsweringWithinTheHeadStartKeepsTheRelayUndialled) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::connect);
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    // One second goes well past the 400 ms at which the relay would be dialled, so an empty list
    // means the dial was dropped and not merely still to come.
    rig.advance(1s);
    EXPECT_TRUE(rig.relay->dialTimes.empty());
    EXPECT_FALSE(session.relayWorkedThisCycle());
    EXPECT_FALSE(onRelay(session));
}

TEST(ConnectRaceTests, ARefusedLocalDialHandsOverToTheRelayWithinAPoll) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse);
    rig.advance(20ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    ASSERT_FALSE(rig.relay->dialTimes.empty());
    // Far below the 400 ms head start: the refusal cuts the wait short instead of letting it run
    // out.
    EXPECT_LE(rig.relay->dialTimes[0], 20);
    EXPECT_TRUE(onRelay(session));
    EXPECT_TRUE(session.relayWorkedThisCycle());
    // The media connection of the same cycle goes to the relay first.
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    // The two relay dials are the session's first connection and its media connection. The one
    // local dial is the refused one, so the media connection made none of its own.
    EXPECT_EQ(rig.relay->dialTimes.size(), 2u);
    EXPECT_EQ(rig.local->dials.size(), 1u);
}

TEST(ConnectRaceTests, TheRelayWinsWhileTheLocalDialIsStillOpeningAndAnUpgradeFollows) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::hang);
    rig.settle();
    // 390 ms and then 20 ms more straddle the end of the head start: nothing is dialled at 390,
    // and the dial is recorded at 400 although the clock was moved on to 410.
    rig.advance(390ms);
    EXPECT_TRUE(rig.relay->dialTimes.empty());
    rig.advance(20ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_EQ(rig.relay->dialTimes.front(), 400);
    EXPECT_TRUE(onRelay(session));
    // The media connection opened, so the pending local dial turns into an upgrade attempt.
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    // The first local dial is the one that hangs; the second is the upgrade's. Once it runs, the
    // pending flag is cleared.
    ASSERT_TRUE(eventually([&] { return rig.local->dials.size() == 2; }));
    EXPECT_FALSE(session.localPendingWhenRelayWon());
    EXPECT_TRUE(session.upgradeRunning());
}

TEST(ConnectRaceTests, ALocalHandshakeEndingWithinTheGraceWinsOverTheRelay) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::gated);
    rig.settle();
    rig.advance(400ms);
    // The relay's handshake is done and the grace period runs.
    ASSERT_TRUE(eventually([&] { return !rig.clock.sleeps().empty() && rig.clock.sleeps().back() == 2s; }));
    // Leaves 100 ms of the 2 s grace. The relay is ready by now, yet the session must not report
    // itself connected while the local handshake can still win.
    rig.advance(1900ms, 100ms);
    EXPECT_NE(session.state(), ConnectionState::connected());
    ASSERT_EQ(rig.local->gatedStreams.size(), 1u);
    rig.local->gatedStreams[0]->open();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_FALSE(onRelay(session));
    EXPECT_FALSE(session.relayWorkedThisCycle());
    // The relay's late connection is closed.
    ASSERT_TRUE(eventually([&] { return rig.relay->streams[0]->cancelled(); }));
}

TEST(ConnectRaceTests, ALocalHandshakeOutlastingTheGraceLosesToTheRelay) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::gated);
    rig.settle();
    rig.advance(400ms);
    // The relay's handshake is done and the grace period runs.
    ASSERT_TRUE(eventually([&] { return !rig.clock.sleeps().empty() && rig.clock.sleeps().back() == 2s; }));
    // The whole grace passes with the gate still shut, so the relay is taken and the local stream
    // is cancelled rather than left open.
    rig.advance(2000ms, 100ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_TRUE(onRelay(session));
    ASSERT_TRUE(eventually([&] { return rig.local->gatedStreams[0]->cancelled(); }));
}

TEST(ConnectRaceTests, ARefusingEndpointEndsTheWalkAndTheRace) {
    SessionRig rig;
    rig.trusted.endpoints = {"10.0.0.1", "10.0.0.2"};
    // The device is revoked before the dial, so the first address does answer, with a denial. That
    // is the host's own word, and the second address is not tried after it.
    rig.host.delegate->with([&](State& state) { state.revoked.insert(rig.device.fingerprint()); });
    rig.connectWithRelay(Dial::connect);
    ASSERT_TRUE(rig.waitForState(ConnectionState::denied(DenialReason::accessRemoved())));
    EXPECT_EQ(rig.local->dials, std::vector<std::string>{"10.0.0.1:" + std::to_string(rig.host.port)});
}

TEST(ConnectRaceTests, EndpointsAreDialledInTurnUntilOneAnswers) {
    SessionRig rig;
    rig.trusted.endpoints = {"10.0.0.1", "10.0.0.2:7001", "10.0.0.3"};
    rig.local->byAddress = {{"10.0.0.1", Dial::refuse}, {"10.0.0.2", Dial::refuse}};
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    const std::string port = std::to_string(rig.host.port);
    EXPECT_EQ(std::vector(rig.local->dials.begin(), rig.local->dials.begin() + 3),
              (std::vector<std::string>{"10.0.0.1:" + port, "10.0.0.2:7001", "10.0.0.3:" + port}));
    // The walk needed no time of its own.
    EXPECT_EQ(rig.virtualMilliseconds(), 0);
}

TEST(ConnectRaceTests, WhenBothLegsFailTheRelaysErrorIsShownAndItsRefusalBacksOff) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse, RelayDial::refuse403Removed);
    rig.advance(20ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    // Both legs failed, and the sentence kept is the relay's and not that of the refused local
    // dial.
    EXPECT_EQ(session.lastFailure(), RelayError::refused(403, "removed").userMessage());
    ASSERT_TRUE(session.relayRefusal());
    EXPECT_EQ(session.relayRefusal()->count, 1);
    EXPECT_FALSE(session.relayRefusal()->early);
    // The refused credential rests 900 s, then 1,800 s after the next refusal.
    rig.advance(880s, 1s);
    EXPECT_EQ(rig.relay->dialTimes.size(), 1u);
    rig.advance(40s, 1s);
    ASSERT_EQ(rig.relay->dialTimes.size(), 2u);
    EXPECT_GE(rig.relay->dialTimes[1], 900'000);
    EXPECT_EQ(session.relayRefusal()->count, 2);
    const std::int64_t second = rig.relay->dialTimes[1];
    // Stops 20 s before the second rest ends. If the second dial came at 901 s and the clock
    // stands at 920 s, 19 s are used up, so it advances 1,800 - 19 - 20 = 1,761 s.
    rig.advance(std::chrono::milliseconds(1800'000 - (rig.virtualMilliseconds() - second) - 20'000), 1s);
    EXPECT_EQ(rig.relay->dialTimes.size(), 2u);
    rig.advance(40s, 1s);
    ASSERT_EQ(rig.relay->dialTimes.size(), 3u);
    EXPECT_GE(rig.relay->dialTimes[2] - second, 1800'000);
}

TEST(ConnectRaceTests, APathChangeLetsARefusedCredentialBeTriedAfterAMinute) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse, RelayDial::refuse403Removed);
    rig.advance(20ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    rig.network->interface = QStringLiteral("Wired");
    rig.network->announce();
    // Lets the session handle the announcement before its refusal record is read.
    rig.settle();
    ASSERT_TRUE(session.relayRefusal());
    EXPECT_TRUE(session.relayRefusal()->pathChanged);
    // At about 50 s the credential still rests, at about 80 s it has been tried again. Without the
    // path change the rest would last 900 s.
    rig.advance(50s, 1s);
    EXPECT_EQ(rig.relay->dialTimes.size(), 1u);
    rig.advance(30s, 1s);
    ASSERT_EQ(rig.relay->dialTimes.size(), 2u);
    EXPECT_GE(rig.relay->dialTimes[1], 60'000);
}

TEST(ConnectRaceTests, AnOutdatedAdmissionAsksForAnUpdate) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse, RelayDial::refuse426);
    rig.advance(20ms);
    // Unlike a 403, a 426 does not lead to a reconnecting state: it has a state and a sentence of
    // its own that tell the user what to do.
    ASSERT_TRUE(rig.waitForState(ConnectionState::relayCredentialExpired()));
    EXPECT_TRUE(session.relayAdmissionNeedsUpdate());
    EXPECT_EQ(session.lastFailure(),
              "Update Paxellon on your computer, then connect on the same Wi-Fi once or ask for an internet "
              "invite.");
}

TEST(ConnectRaceTests, ARelayThatDoesNotAnswerFailsAfterItsDialTimeout) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse, RelayDial::hang);
    rig.advance(20ms);
    ASSERT_EQ(rig.relay->dialTimes.size(), 1u);
    // The clock then stands at 14.92 s with the session still connecting, and 200 ms later at
    // 15.12 s, which brackets the timeout.
    rig.advance(14900ms, 100ms);
    EXPECT_EQ(session.state(), ConnectionState::connecting());
    rig.advance(200ms, 100ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    EXPECT_EQ(session.lastFailure(), RemoteError(RemoteError::Case::timeout).userMessage());
}

TEST(ConnectRaceTests, WithoutARelayRouteOnlyTheLocalNetworkIsTried) {
    SessionRig rig;
    rig.local->otherwise = Dial::refuse;
    HostSession& session = rig.make();
    EXPECT_FALSE(session.relayUsable());
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    // Long enough for a head start to have run out, had there been a relay to dial.
    rig.advance(1s);
    EXPECT_TRUE(rig.relay->dialTimes.empty());

    // Off the local network nothing of the host's local addresses is dialled.
    SessionRig away;
    // The address is known, but the network is not local, so the attempt fails without a dial and
    // with a sentence that says why.
    away.trusted.endpoints = {"192.168.1.20:7000"};
    away.network->local = false;
    HostSession& remote = away.make();
    remote.connect();
    ASSERT_TRUE(away.waitForState(ConnectionState::reconnecting(1)));
    EXPECT_TRUE(away.local->dials.empty());
    EXPECT_EQ(remote.lastFailure(), "None of the computer's addresses can be reached from this network.");
}

}  // namespace
}  // namespace pax
