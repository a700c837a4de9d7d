/*
 * Checks how a HostSession reacts to changes of the network path, which the tests make by setting
 * the fields of rig.network and then calling announce. The outcome depends on where the session
 * stands: while retrying, another usable path restarts the cycle; offline, a network brings a
 * reconnect; connected over the local network, losing that network does; connected through the
 * relay, the session tries to move to direct connections without a new cycle. Such a move replaces
 * the library and media connections together or not at all.
 */
#include "SessionRig.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::Dial;
using testing::eventually;
using testing::SessionRig;

TEST(SessionPathTests, TheDescriptionNamesTheInterfaceAndTheLocalNetwork) {
    SessionRig rig;
    HostSession& session = rig.make();
    EXPECT_EQ(session.pathDescription(), "Wi-Fi local=true");
    // pathDescription reads the current path when called, so the changed fields show without
    // announce. A missing interface is written as unknown.
    rig.network->interface.reset();
    rig.network->local = false;
    EXPECT_EQ(session.pathDescription(), "unknown local=false");
}

TEST(SessionPathTests, TheSamePathWhileRetryingChangesNothingAndAnotherRestartsTheCycle) {
    SessionRig rig;
    // The refusal leads to reconnecting(1); the hang then keeps the second attempt open while the
    // announcements below are made.
    rig.local->next = {Dial::refuse, Dial::hang};
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    rig.advance(1s, 100ms);
    // The second dial hangs: the attempt's path is recorded.
    ASSERT_TRUE(eventually([&] { return rig.local->hanging.size() == 1; }));
    ASSERT_EQ(session.attemptPath(), "Wi-Fi local=true");
    const int generation = session.generation();
    rig.network->announce();
    rig.settle();
    EXPECT_EQ(session.generation(), generation);

    rig.network->satisfied = false;
    // The interface changes along with satisfied, so the path does differ here. It is ignored for
    // want of a network and takes effect once satisfied is true again.
    rig.network->interface = QStringLiteral("Wired");
    rig.network->announce();
    rig.settle();
    EXPECT_EQ(session.generation(), generation);  // not satisfied: ignored

    rig.network->satisfied = true;
    rig.network->announce();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_EQ(session.generation(), generation + 1);
}

TEST(SessionPathTests, AnOfflineSessionReconnectsAtOnceWhenANetworkComes) {
    SessionRig rig;
    rig.trusted.endpoints = {"192.168.1.20"};
    rig.network->satisfied = false;
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::offline()));
    rig.network->satisfied = true;
    rig.network->interface = QStringLiteral("Wired");
    rig.network->announce();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    EXPECT_EQ(rig.states,
              (std::vector<std::string>{"connecting", "offline", "reconnecting(1)", "connected"}));
    // No time has passed on the rig's clock: this reconnect did not wait, unlike the retry after a
    // refused dial, which comes after 1 s in the test above.
    EXPECT_EQ(rig.virtualMilliseconds(), 0);
}

TEST(SessionPathTests, LeavingTheLocalNetworkThatCarriedTheConnectionReconnects) {
    SessionRig rig;
    rig.trusted.endpoints = {"192.168.1.20:7000"};
    rig.local->description = "192.168.1.20:7000";
    HostSession& session = rig.make();
    std::vector<std::string> failures;
    // Each signal is recorded because lastFailure can change again while the session reconnects; a
    // cleared failure is kept as an empty string.
    QObject::connect(&session, &HostSession::lastFailureChanged,
                     [&] { failures.push_back(session.lastFailure().value_or("")); });
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    rig.network->local = false;
    rig.network->interface = QStringLiteral("Cellular");
    rig.network->announce();
    ASSERT_TRUE(rig.waitForState(ConnectionState::reconnecting(1)));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front(), "The network Test Host was reached on is gone.");
    EXPECT_FALSE(session.libraryConnection() && !session.libraryConnection()->isClosed());
}

TEST(SessionPathTests, BackOnTheHostsNetworkARelaySessionMovesToDirectConnections) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse);
    rig.advance(20ms);
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    ASSERT_TRUE(session.transportDescription()->starts_with("relay "));
    // One relay stream for the library connection and one for the media connection.
    ASSERT_EQ(rig.relay->streams.size(), 2u);
    const int connected = session.connectedGeneration();

    rig.local->otherwise = Dial::connect;
    rig.network->interface = QStringLiteral("Wired");
    rig.network->announce();
    ASSERT_TRUE(eventually([&] { return !session.transportDescription()->starts_with("relay "); }));
    EXPECT_FALSE(session.relayWorkedThisCycle());
    EXPECT_EQ(session.state(), ConnectionState::connected());
    // The upgrade replaces the connections in place, so neither the state nor the connected
    // generation moves.
    EXPECT_EQ(session.connectedGeneration(), connected);
    EXPECT_FALSE(session.mediaConnection()->transportDescription().starts_with("relay "));
    // The relay connections close once idle.
    ASSERT_TRUE(
        eventually([&] { return rig.relay->streams[0]->cancelled() && rig.relay->streams[1]->cancelled(); }));
    ASSERT_TRUE(eventually([&] { return !session.upgradeRunning(); }));
}

TEST(SessionPathTests, AnUpgradeWhoseMediaDialFailsLeavesTheRelayInPlace) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse);
    rig.advance(20ms);
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    const auto library = session.libraryConnection();
    const std::size_t dials = rig.local->dials.size();
    // One success for the upgrade's library dial; its media dial then meets the refusal set
    // through connectWithRelay. That makes two new dials and an upgrade that can't be completed,
    // so the relay connection is kept and the direct stream already opened is cancelled.
    rig.local->next = {Dial::connect};
    rig.network->interface = QStringLiteral("Wired");
    rig.network->announce();
    ASSERT_TRUE(
        eventually([&] { return rig.local->dials.size() == dials + 2 && !session.upgradeRunning(); }));
    EXPECT_EQ(session.libraryConnection(), library);
    EXPECT_TRUE(session.transportDescription()->starts_with("relay "));
    ASSERT_FALSE(rig.local->streams.empty());
    ASSERT_TRUE(eventually([&] { return rig.local->streams.back()->cancelled(); }));
}

TEST(SessionPathTests, ANewCycleDuringAnUpgradeMakesTheUpgradeCloseWhatItOpened) {
    SessionRig rig;
    HostSession& session = rig.connectWithRelay(Dial::refuse);
    rig.advance(20ms);
    ASSERT_TRUE(eventually([&] { return session.mediaConnection() != nullptr; }));
    // The upgrade gets its library connection and then hangs on the media dial, so the new cycle
    // starts while it is half done.
    rig.local->next = {Dial::connect, Dial::hang};
    rig.network->interface = QStringLiteral("Wired");
    rig.network->announce();
    ASSERT_TRUE(eventually([&] { return rig.local->hanging.size() == 1; }));
    ASSERT_TRUE(session.upgradeRunning());
    session.dropConnections();
    session.connect(ConnectionState::reconnecting(1));
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // The upgrade's library connection was closed, not stored.
    ASSERT_TRUE(eventually(
        [&] { return rig.local->streams.size() >= 1 && rig.local->streams.front()->cancelled(); }));
}

}  // namespace
}  // namespace pax
