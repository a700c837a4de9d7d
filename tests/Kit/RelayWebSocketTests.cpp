// Our WebSocket client against the fake relay's bare WebSocket (node's `ws`
// server): whole messages up to the largest frame, pings answered, the close
// code and reason in the summary, refused upgrades, and messages kept whole
// under concurrent sends.

#include "FakeRelay.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RelayFrame.h"
#include "PaxellonKit/RelayWebSocket.h"

#include "Platform/TaskGroup.h"
#include "Platform/Timeout.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

namespace pax {
namespace {

using kittest::FakeRelay;
using pax::testing::eventually;
using pax::testing::runToEnd;

std::shared_ptr<SocketRelayWebSocket> openTo(const FakeRelay& relay) {
    RelayUpgradeRequest request;
    request.secure = false;
    request.hostName = "127.0.0.1";
    request.port = relay.port();
    request.host = "127.0.0.1:" + std::to_string(relay.port());
    request.path = "/echo";
    request.headers = {{"X-Test", "1"}};
    auto socket = SocketRelayWebSocket::open(request);
    socket->resume();
    return socket;
}

RelayError::Case failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const RelayError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no RelayError";
    return RelayError::Case::closed;
}

TEST(RelayWebSocketTests, SummariesShowTheUpgradeTheCloseCodeAndAShortReason) {
    const Bytes longReason(100, 'r');
    const Bytes invalid{'o', 'k', 0xFF, 0xFE};
    EXPECT_EQ(relaySocketSummary(std::nullopt, 0, {}), "upgrade=none close=0");
    EXPECT_EQ(relaySocketSummary(426, 0, {}), "upgrade=426 close=0");
    EXPECT_EQ(relaySocketSummary(101, 1001, toBytes("bye")), "upgrade=101 close=1001 bye");
    EXPECT_EQ(relaySocketSummary(101, 1000, longReason), "upgrade=101 close=1000 " + std::string(64, 'r'));
    EXPECT_EQ(relaySocketSummary(101, 1000, invalid), "upgrade=101 close=1000 ok\xEF\xBF\xBD\xEF\xBF\xBD");
    // Control characters of the relay's reason never reach a diagnostics line.
    EXPECT_EQ(relaySocketSummary(101, 4000, toBytes("bad\r\nhost: admit forged\x1b[2J\x7f\tend")),
              "upgrade=101 close=4000 badhost: admit forged[2Jend");
}

TEST(RelayWebSocketTests, TheLargestFrameTravelsWholeAndPingsAreAnswered) {
    FakeRelay relay(R"({"echo":true})");
    auto socket = openTo(relay);
    // The relay pings right after the upgrade; our pong comes back as a text.
    const RelayWebSocketMessage seen = runToEnd(socket->receive());
    EXPECT_EQ(seen.kind, RelayWebSocketMessage::Kind::text);
    EXPECT_EQ(seen.textView(), "pong seen");
    EXPECT_EQ(socket->summary(), "upgrade=101 close=0");
    EXPECT_EQ(socket->upgradeRefusalStatus(), std::nullopt);

    Bytes largest(RelayFrame::maximumMessage);
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 31);
    runToEnd(socket->send(RelayWebSocketMessage::data(largest)));
    const RelayWebSocketMessage echoed = runToEnd(socket->receive());
    EXPECT_EQ(echoed.kind, RelayWebSocketMessage::Kind::data);
    EXPECT_EQ(echoed.payload, largest);

    // Many senders at once: every message arrives whole, none mixed with another.
    constexpr int senders = 12;
    auto flood = [&]() -> QCoro::Task<> {
        TaskGroup group;
        for (int s = 0; s < senders; ++s)
            group.start([&, s]() -> QCoro::Task<> {
                for (int m = 0; m < 5; ++m) {
                    auto message = RelayWebSocketMessage::data(
                        Bytes(20'000 + s * 1'000 + m, static_cast<std::uint8_t>(s)));
                    co_await socket->send(std::move(message));
                }
            });
        co_await group.wait();
    };
    runToEnd(flood());
    for (int i = 0; i < senders * 5; ++i) {
        const RelayWebSocketMessage message = runToEnd(socket->receive());
        ASSERT_GE(message.payload.size(), 20'000u);
        const std::uint8_t sender = message.payload[0];
        EXPECT_EQ(message.payload.size() / 1'000, 20u + sender);
        EXPECT_EQ(message.payload, Bytes(message.payload.size(), sender));
    }

    // Closing ends a waiting receive and says 1001.
    auto waiting = socket->receive();
    socket->close();
    EXPECT_EQ(failureOf([&] { runToEnd(std::move(waiting)); }), RelayError::Case::closed);
    EXPECT_EQ(socket->summary(), "upgrade=101 close=1001");
    EXPECT_EQ(failureOf([&] { runToEnd(socket->send(RelayWebSocketMessage::text("late"))); }),
              RelayError::Case::closed);
}

TEST(RelayWebSocketTests, TheRelaysCloseCodeAndReasonShowInTheSummary) {
    FakeRelay relay(R"({"echo":true,"closeWith":{"code":4000,")" + std::string("reason\":\"") +
                    std::string(80, 'z') + "\"}}");
    auto socket = openTo(relay);
    EXPECT_EQ(failureOf([&] { runToEnd(socket->receive()); }), RelayError::Case::closed);
    EXPECT_EQ(socket->summary(), "upgrade=101 close=4000 " + std::string(64, 'z'));
}

// A relay that stops reading: sends wait for the socket to drain, and once
// nothing has left for the send timeout the connection ends instead of
// holding every sender for ever.
TEST(RelayWebSocketTests, SendsToARelayThatStopsReadingEndInATimeout) {
    FakeRelay relay(R"({"echo":true,"stopReading":true})");
    RelayUpgradeRequest request;
    request.secure = false;
    request.hostName = "127.0.0.1";
    request.port = relay.port();
    request.host = "127.0.0.1:" + std::to_string(relay.port());
    request.path = "/echo";
    request.sendTimeout = std::chrono::milliseconds(300);
    auto socket = SocketRelayWebSocket::open(request);
    socket->resume();
    auto flood = [socket](CancellationToken) -> QCoro::Task<int> {
        int sent = 0;
        for (;;) {
            co_await socket->send(RelayWebSocketMessage::data(Bytes(60'000, 5)));
            ++sent;
        }
    };
    std::optional<RelayError::Case> failure;
    try {
        runToEnd(withTimeout<ContinuousClock>(std::chrono::seconds(30), flood));
    } catch (const RelayError& error) {
        failure = error.which();
    } catch (const TimeoutError&) {
        ADD_FAILURE() << "a send still waited after 30 seconds";
    }
    EXPECT_EQ(failure, std::optional(RelayError::Case::timeout));
}

// A relay that pings while it reads nothing would grow our output without
// end; past the bound its pings go unanswered, and once it reads again a ping
// is answered as before.
TEST(RelayWebSocketTests, PingsGoUnansweredWhileOutputIsBackedUpAndAnsweredOnceItDrains) {
    FakeRelay relay(R"({"echo":true,"stallPings":{"count":200,"afterMs":1500,"resumeAfterMs":3000}})");
    auto socket = openTo(relay);
    // Far more than the loopback's socket buffers hold, all written at the
    // upgrade: the output stays backed up until the relay reads again.
    auto flood = [&]() -> QCoro::Task<> {
        TaskGroup group;
        for (int m = 0; m < 600; ++m)
            group.start([&]() -> QCoro::Task<> {
                co_await socket->send(RelayWebSocketMessage::data(Bytes(60'000, 7)));
            });
        co_await group.wait();
    };
    runToEnd(flood());
    runToEnd(socket->send(RelayWebSocketMessage::text("count")));
    EXPECT_EQ(runToEnd(socket->receive()).textView(), "pongs 0");
    EXPECT_EQ(runToEnd(socket->receive()).textView(), "pong seen");
}

TEST(RelayWebSocketTests, ARefusedUpgradeReportsItsStatus) {
    FakeRelay relay(R"({"upgradeStatus":426,"upgradeBody":"update"})");
    auto socket = openTo(relay);
    try {
        runToEnd(socket->receive());
        ADD_FAILURE() << "no refusal";
    } catch (const RelayError& error) {
        EXPECT_EQ(error, RelayError::refused(426, ""));
    }
    EXPECT_EQ(socket->upgradeRefusalStatus(), 426);
    EXPECT_EQ(socket->summary().rfind("upgrade=426", 0), 0u);
}

TEST(RelayWebSocketTests, NothingListeningIsUnavailable) {
    // A port that was free a moment ago.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    RelayUpgradeRequest request;
    request.secure = false;
    request.hostName = "127.0.0.1";
    request.port = port;
    request.host = "127.0.0.1:" + std::to_string(port);
    request.path = "/host";
    auto socket = SocketRelayWebSocket::open(request);
    socket->resume();
    EXPECT_EQ(failureOf([&] { runToEnd(socket->receive()); }), RelayError::Case::unavailable);
    EXPECT_EQ(socket->summary(), "upgrade=none close=0");
}

}  // namespace
}  // namespace pax
