// The host core: listener lifecycle, invites and admission, in one process on
// 127.0.0.1 and over streams in memory.

#include "HostCoreTestSupport.h"
#include "KitTestSupport.h"
#include "StreamTestSupport.h"

#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/TransportFramer.h"
#include "PaxellonKit/RawConnection.h"

#include "Platform/TaskGroup.h"
#include "Platform/ThreadPools.h"
#include "support/TestSupport.h"

#include <QMetaObject>

#include <gtest/gtest.h>

#include <future>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::DiagnosticLines;
using kittest::HostHarness;
using kittest::ManualClocks;
using kittest::MemoryStream;
using pax::testing::runToEnd;

// Runs a host core through its life: starting and stopping the listener, what it advertises, the
// invites it makes, and which relay streams it admits. Tests wait for the core's coroutines with
// runToEnd, or await them inside a body coroutine when several steps must interleave. The
// admission tests pass one end of an in-memory stream pair to acceptRelayStream under a host name,
// then judge the outcome by the returned bool and the diagnostic lines. A core has to be started
// before it makes invites or admits streams, and manual clocks stand in wherever the failure
// window is measured.
RemoteError::Case remoteCase(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        return remote.which();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "not a RemoteError: " << other.what();
    }
    // Reached only once a failure has been recorded above, so this value merely completes the
    // function and cannot make a test pass. An exception not derived from std::exception is not
    // caught and goes on to the caller.
    return RemoteError::Case::closedInHandshake;
}

TEST(RemoteHostCoreTests, ANewCoreIsStoppedWithoutSessionsOrInvite) {
    HostHarness host;
    EXPECT_EQ(runToEnd(host.core->state()), ListenerState::stopped());
    EXPECT_TRUE(runToEnd(host.core->sessionInfos()).empty());
    EXPECT_FALSE(runToEnd(host.core->activeInvite()).has_value());
    EXPECT_EQ(host.core->publicIdentity(), host.identity.publicIdentity());
}

TEST(RemoteHostCoreTests, StartOnPortZeroReturnsTheChosenPortAndAgainTheSameOne) {
    HostHarness host;
    const std::uint16_t port = runToEnd(host.core->start(0, std::string("Studio"), true, true));
    EXPECT_NE(port, 0);
    EXPECT_EQ(runToEnd(host.core->state()), ListenerState::ready(port));
    // Asking for port 0 again while the listener is ready must not bind a second port: the call
    // answers with the one already chosen.
    EXPECT_EQ(runToEnd(host.core->start(0, std::string("Studio"), true, true)), port);
    // The listener takes connections on 127.0.0.1.
    auto stream = std::make_shared<RawConnection>("127.0.0.1", port);
    runToEnd(stream->start(5s));
    runToEnd(stream->cancel());
    runToEnd(host.core->stop());
    EXPECT_EQ(runToEnd(host.core->state()), ListenerState::stopped());
}

TEST(RemoteHostCoreTests, WhatIsAdvertised) {
    struct Case {
        const char* name;
        bool loopbackOnly;
        bool advertise;
        std::optional<std::string> serviceName;
        bool published;
    };
    // Publishing needs three things at once: a non-empty service name, advertise set and
    // loopbackOnly clear. The first row meets them all and each later row breaks exactly one, so a
    // failure points to the condition that was lost.
    const Case cases[] = {
        {"all interfaces, named", false, true, "Studio", true},
        {"loopback only", true, true, "Studio", false},
        {"no service name", false, true, std::nullopt, false},
        {"empty service name", false, true, "", false},
        {"not discoverable", false, false, "Studio", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness host;
        const std::uint16_t port = runToEnd(host.core->start(0, c.serviceName, c.advertise, c.loopbackOnly));
        if (c.published) {
            ASSERT_EQ(host.advertiser->published().size(), 1u);
            const RemoteHostAdvertiser::Service expected{"Studio", "_paxellon._tcp", port, {{"v", "1"}}};
            EXPECT_EQ(host.advertiser->published().front(), expected);
        } else {
            // Looks at every recorded call, not just the published services, so even a stray
            // withdraw would fail here.
            EXPECT_TRUE(host.advertiser->calls().empty());
        }
        runToEnd(host.core->stop());
        if (c.published) {
            EXPECT_EQ(host.advertiser->calls().back(), "withdraw");
        }
    }
}

TEST(RemoteHostCoreTests, WithoutADaemonTheListenerStillBecomesReadyAndALineSaysSo) {
    // The system bus points nowhere: Avahi's client finds no daemon, and
    // nothing is sent on the network.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied into a string, since the pointer from getenv may no longer be valid once setenv
    // changes the same variable.
    const std::string previous = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/paxellon-no-bus", 1);
    {
        // Collects lines from before the core exists, so the line about advertising cannot slip
        // past before the wait for it below.
        DiagnosticLines lines;
        auto delegate = std::make_shared<kittest::TestHostDelegate>();
        auto core = RemoteHostCore::create(delegate, RemoteIdentity(), {}, RemoteHostAdvertiser::avahi());
        // Advertise is true and loopbackOnly false with a name given, the one combination that
        // leads the core to try Avahi at all.
        const std::uint16_t port = runToEnd(core->start(0, std::string("Studio"), true, false));
        EXPECT_EQ(runToEnd(core->state()), ListenerState::ready(port));
        runToEnd(lines.until("host: not advertised on the local network"));
        runToEnd(core->stop());
    }
    // The variable is process-wide, so later tests would inherit the dead bus address. It is put
    // back only after the block above has let go of its core, and a variable that was not set
    // before is removed, not left empty.
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A start whose listener has not come up yet loses to a stop or a newer start.
TEST(RemoteHostCoreTests, ASupersededStartFailsWithHostStopping) {
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop" : "second start");
        HostHarness host;
        // Holds the network thread so the first listener stays pending.
        std::promise<void> release;
        // A shared future can be copied into the queued lambda, which therefore refers to no local
        // of this loop pass.
        std::shared_future<void> released = release.get_future().share();
        QMetaObject::invokeMethod(
            &networkContext(), [released] { released.wait(); }, Qt::QueuedConnection);
        auto body = [&]() -> QCoro::Task<> {
            TaskGroup group;
            std::optional<RemoteError::Case> firstFailure;
            std::optional<std::uint16_t> secondPort;
            group.start([&]() -> QCoro::Task<> {
                try {
                    const auto p = co_await host.core->start(0, std::nullopt, false, true);
                    ADD_FAILURE() << "first start returned " << p;
                } catch (...) {
                    firstFailure = remoteCase(std::current_exception());
                }
            });
            // With the network thread held, the first listener cannot come up, so the start is
            // known to be pending here. Without that, it might already have succeeded and there
            // would be nothing left to supersede.
            EXPECT_EQ((co_await host.core->state()).which, ListenerState::Case::starting);
            if (byStop) {
                // The stop finishes before the thread is released. Released first, the listener
                // could become ready and the first start would return a port.
                co_await host.core->stop();
                release.set_value();
            } else {
                group.start([&]() -> QCoro::Task<> {
                    secondPort = co_await host.core->start(0, std::nullopt, false, true);
                });
                // The second start has reached its wait once this round trip is back.
                co_await host.core->state();
                release.set_value();
            }
            // The release has to come before this wait in both branches, because the second start
            // needs the network thread to bring up its own listener.
            co_await group.wait();
            EXPECT_EQ(firstFailure, RemoteError::Case::hostStopping);
            const ListenerState state = co_await host.core->state();
            if (byStop) {
                EXPECT_EQ(state, ListenerState::stopped());
            } else {
                EXPECT_TRUE(secondPort.has_value());
                // value_or keeps a missing port a plain mismatch; value() would throw and hide the
                // expectation above.
                EXPECT_EQ(state, ListenerState::ready(secondPort.value_or(0)));
            }
        };
        runToEnd(body());
    }
}

TEST(RemoteHostCoreTests,
     ClosingAllWithoutSessionsReportsAnEmptyListOnceAndEndingNoDevicesSessionsReportsNothing) {
    HostHarness host;
    host.start();
    runToEnd(host.core->endSessions("nobody"));
    // Checked before closeAll, so that a list reported by endSessions cannot be mistaken for the
    // one closeAll reports.
    EXPECT_TRUE(host.delegate->with([](auto& state) { return state.sessionLists; }).empty());
    runToEnd(host.core->closeAll());
    const auto lists = host.delegate->with([](auto& state) { return state.sessionLists; });
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists.front().empty());
}

// --- Invites

TEST(RemoteHostCoreTests, AStoppedCoreMakesNoInvite) {
    HostHarness host;
    const RelayRoute route{"https://relay.invalid", std::string(64, 'a'), std::nullopt};
    EXPECT_FALSE(runToEnd(host.core->makeInvite("Studio", {}, std::nullopt, remoteDate(1000))).has_value());
    EXPECT_FALSE(runToEnd(host.core->makeInternetInvite("Studio", route, remoteDate(1000))).has_value());
}

TEST(RemoteHostCoreTests, InvitesExpireTenMinutesAfterTheWholeSecondAndTheInternetInviteCarriesASignedPass) {
    HostHarness host;
    host.start();
    const RelayRoute route{"https://relay.invalid", std::string(64, 'b'), std::nullopt};
    // The fraction is dropped before the lifetime is added: 1000.4 becomes 1000, and 600 seconds
    // later is 1600. Rounding up would give 1601.
    const auto local =
        runToEnd(host.core->makeInvite("Studio", {"127.0.0.1:1"}, std::nullopt, remoteDate(1000.4)));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->version, 4);
    EXPECT_EQ(local->expires, remoteDate(1600));
    EXPECT_EQ(local->port, host.port);
    EXPECT_FALSE(local->relay.has_value());
    EXPECT_FALSE(local->relayPass.has_value());
    EXPECT_EQ(local->signingKey, host.identity.signingPublicKey());
    EXPECT_EQ(local->agreementKey, host.identity.agreementPublicKey());

    const auto internet = runToEnd(host.core->makeInternetInvite("Studio", route, remoteDate(1000.4)));
    ASSERT_TRUE(internet.has_value());
    EXPECT_EQ(internet->version, 5);
    EXPECT_TRUE(internet->endpoints.empty());
    EXPECT_EQ(internet->port, host.port);
    ASSERT_TRUE(internet->relayPass.has_value());
    // Verified with the host's public signing key alone, which shows that the pass was signed by
    // this host's identity.
    const auto pass =
        RelayAdmission::verifyPairingPass(*internet->relayPass, host.identity.signingPublicKey());
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(pass->exp, 1600);
    EXPECT_EQ(pass->hostID, route.hostID);
    // The pass carries only the SHA-256 digest of the invite's pass key, tying it to this invite
    // without containing the key.
    EXPECT_EQ(pass->pass, RelayAdmission::sha256Base64URL(internet->relayPassKey()));
    // The internet invite has also taken the place of the local one made above: there is one
    // active invite, whichever kind came last.
    EXPECT_EQ(runToEnd(host.core->activeInvite()), internet);
}

TEST(RemoteHostCoreTests, ANewInviteReplacesTheOldAndAWithdrawnOneIsNoLongerActive) {
    HostHarness host;
    host.start();
    const auto first = runToEnd(host.core->makeInvite("Studio", {}, std::nullopt, remoteDate(1000)));
    const auto second = runToEnd(host.core->makeInvite("Studio", {}, std::nullopt, remoteDate(1000)));
    ASSERT_TRUE(first && second);
    // Both calls take identical arguments, so differing secrets show that each invite gets its own
    // and that an old one cannot be used for the new invite.
    EXPECT_NE(first->secret, second->secret);
    EXPECT_EQ(runToEnd(host.core->activeInvite()), second);
    runToEnd(host.core->withdrawInvite());
    EXPECT_FALSE(runToEnd(host.core->activeInvite()).has_value());
    const auto third = runToEnd(host.core->makeInvite("Studio", {}, std::nullopt, remoteDate(1000)));
    EXPECT_EQ(runToEnd(host.core->activeInvite()), third);
    runToEnd(host.core->stop());
    EXPECT_FALSE(runToEnd(host.core->activeInvite()).has_value());
}

// --- Admission

// A relay stream whose client opens with an unknown handshake mode: a
// failure in the handshake.
QCoro::Task<> failOneHandshake(RemoteHostCore& core, std::string host, DiagnosticLines& lines,
                               std::size_t seen) {
    auto [client, served] = MemoryStream::pair();
    EXPECT_TRUE(co_await core.acceptRelayStream(served, host));
    Bytes message(20, 0);  // mode byte 0
    co_await client->send(TransportFramer::frame(message));
    // The seen argument is the running total of such lines, so call number i passes i. Waiting for
    // it makes sure this failure has been reported before the caller opens another stream or moves
    // the clock.
    co_await lines.until("ended in the handshake", seen);
}

TEST(RemoteHostCoreTests, FailedHandshakesOfOneHostRefuseItsConnectionsUntilTheyLeaveTheWindow) {
    ManualClocks clocks;
    HostHarness host({}, clocks.clocks());
    host.start();
    DiagnosticLines lines;
    auto body = [&]() -> QCoro::Task<> {
        // The manual clock stands still during the loop, so all ten failures share one time and
        // leave the window together. Each call also expects its stream to be admitted, which
        // proves that nine earlier failures do not yet refuse a host.
        for (std::size_t i = 1; i <= 10; ++i) co_await failOneHandshake(*host.core, "relay", lines, i);
        auto [client, served] = MemoryStream::pair();
        EXPECT_FALSE(co_await host.core->acceptRelayStream(served, "relay"));
        EXPECT_EQ(
            lines.count(
                "host: refused relay connection: failures=10 fromHost=10 waitingFromHost=0 connections="),
            1u);
        // Another host is still admitted.
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "192.0.2.7"));
        // A failure exactly at the cutoff still counts; a moment later it does not.
        clocks.advance(60s);
        // The failures are now exactly 60 seconds old and all ten still count. The extra
        // millisecond below puts them at 60.001 seconds, outside the window.
        EXPECT_FALSE(co_await host.core->acceptRelayStream(served, "relay"));
        clocks.advance(1ms);
        auto [client2, served2] = MemoryStream::pair();
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served2, "relay"));
        co_await client->cancel();
        co_await client2->cancel();
    };
    runToEnd(body());
}

TEST(RemoteHostCoreTests, AHundredFailuresFromAnyHostsShortenEveryHandshakeForAMinute) {
    ManualClocks clocks;
    HostHarness host({}, clocks.clocks());
    host.start();
    DiagnosticLines lines;
    auto body = [&]() -> QCoro::Task<> {
        // Each failure comes from a different host name, so none gets near the ten that refuse a
        // single host and only the total of 100 can have an effect.
        for (std::size_t i = 1; i <= 100; ++i)
            co_await failOneHandshake(*host.core, "host-" + std::to_string(i), lines, i);
        auto [client, served] = MemoryStream::pair();
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "fresh"));
        EXPECT_EQ(lines.count("host: admit fresh conn "), 1u);
        // The count covers the whole test so far: the hundred earlier admissions were not
        // throttled, the last of them made with 99 failures on record. Throttling still admits the
        // stream, unlike the per-host limit.
        EXPECT_EQ(lines.count(" throttled"), 1u);
        co_await client->cancel();
        // Waits for this stream's end before the clock moves, so that it falls in the old minute
        // with the others.
        co_await lines.until("fresh ended in the handshake");
        clocks.advance(61s);
        auto [client2, served2] = MemoryStream::pair();
        EXPECT_TRUE(co_await host.core->acceptRelayStream(served2, "fresh"));
        // Still one, the line from before the clock moved: after 61 seconds the new admission
        // added none.
        EXPECT_EQ(lines.count(" throttled"), 1u);
        co_await client2->cancel();
    };
    runToEnd(body());
}

TEST(RemoteHostCoreTests, WaitingConnectionsBeyondTheHostsLimitAreRefusedUntilOneEnds) {
    HostHarness host;
    host.start();
    DiagnosticLines lines;
    auto body = [&]() -> QCoro::Task<> {
        // Keeps the client ends at hand. They send nothing, so their connections stay waiting in
        // the handshake until they are cancelled.
        std::vector<std::shared_ptr<MemoryStream>> clients;
        for (int i = 0; i < 8; ++i) {
            auto [client, served] = MemoryStream::pair();
            clients.push_back(client);
            EXPECT_TRUE(co_await host.core->acceptRelayStream(served, "relay"));
        }
        EXPECT_EQ(lines.count("host: admit relay conn "), 8u);
        // The counter includes the connection being admitted, so the first reads 1 and the eighth
        // 8. The space after the 1 keeps longer numbers such as 10 from matching.
        EXPECT_EQ(lines.count(" connections=1 sessions=0"), 1u);
        auto [client, served] = MemoryStream::pair();
        // The ninth stream is refused with failures=0 in its line, so the limit on waiting
        // connections works apart from the one on failures.
        EXPECT_FALSE(co_await host.core->acceptRelayStream(served, "relay"));
        EXPECT_EQ(
            lines.count(
                "host: refused relay connection: failures=0 fromHost=0 waitingFromHost=8 connections=8"),
            1u);
        // Another host is not held to this one's limit.
        auto [other, servedOther] = MemoryStream::pair();
        EXPECT_TRUE(co_await host.core->acceptRelayStream(servedOther, "192.0.2.7"));
        co_await clients.front()->cancel();
        co_await lines.until("ended in the handshake");
        // The ended connection's clean-up follows on the core.
        bool admitted = false;
        // The line can appear before the place is free, so a refusal here is not yet an error.
        // Each state call is a round trip that gives the core a turn to clean up, and the loop
        // stops at the first admission so the same stream is not admitted twice. A hundred
        // attempts bound the wait.
        for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
            admitted = co_await host.core->acceptRelayStream(served, "relay");
            co_await host.core->state();
        }
        EXPECT_TRUE(admitted);
        for (auto& open : clients) co_await open->cancel();
        co_await client->cancel();
        co_await other->cancel();
    };
    runToEnd(body());
}

TEST(RemoteHostCoreTests, ARelayStreamIsRefusedWhileTheListenerIsNotReady) {
    HostHarness host;
    DiagnosticLines lines;
    auto [client, served] = MemoryStream::pair();
    // The harness was not started, so the core is still stopped. The refusal names that reason and
    // gives no counts, unlike the refusals for reaching a limit.
    EXPECT_FALSE(runToEnd(host.core->acceptRelayStream(served, "relay")));
    EXPECT_EQ(lines.count("host: refused relay connection: not serving"), 1u);
}

}  // namespace
}  // namespace pax
