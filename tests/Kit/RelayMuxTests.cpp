// The relay multiplexer against a relay played in memory: the ready message,
// channels on both sides, shutdown, the host's keepalive and its control
// requests, and the diagnostic lines.

#include "ScriptedRelaySocket.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/RelayMux.h"

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "support/Eventually.h"
#include "support/HandClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <mutex>

namespace pax {

// Reaches into the multiplexer's state under its own mutex, so a test can read or set it while
// messages are being handled. It stands outside the unnamed namespace, because a class in there
// could not be named as a friend from a shared header.
class RelayMuxTestAccess {
public:
    // Lets a test start just before the id counter wraps, without sending four billion requests
    // first.
    static void setNextControlID(RelayMux& mux, std::uint32_t id) {
        std::lock_guard lock(mux.mutex_);
        mux.nextControlID_ = id;
    }
    // Messages handled since the ready message.
    static std::int64_t received(const RelayMux& mux) {
        std::lock_guard lock(mux.mutex_);
        return mux.received_;
    }
};

namespace {

using namespace std::chrono_literals;
using kittest::ScriptedRelaySocket;
using pax::testing::eventually;
using pax::testing::runToEnd;

// Other code here depends on these texts: requests() filters out the ping "p", and the pong test
// delivers "q". Control version 2 is what lets a host send control requests.
const char* hostReady = R"({"event":"ready","role":"host","control":2,"keepalive":{"ping":"p","pong":"q"}})";
const char* clientReady = R"({"event":"ready","role":"client"})";

// Like caseOf in the frame tests, but here some tests do expect Case::closed. A missing throw is
// therefore caught by the recorded failure and not by the returned value.
RelayError::Case failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const RelayError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no RelayError";
    return RelayError::Case::closed;
}

// The pointer must not be null, since std::rethrow_exception requires an exception to throw.
// Callers ask for failure() once the multiplexer has stopped with a cause.
RelayError::Case failureOf(const std::exception_ptr& error) {
    return failureOf([&] { std::rethrow_exception(error); });
}

// Builds a channel id whose first three bytes are easy to find in the diagnostic lines, which show
// them in hex: id(0xAB) appears as abbcde and id(3) as 03bcde. Bytes 1 and 2 are not zero, so the
// result can't equal zeroID().
Bytes id(std::uint8_t first) {
    Bytes bytes(16, 0);
    bytes[0] = first;
    bytes[1] = 0xBC;
    bytes[2] = 0xDE;
    return bytes;
}

// Collects the diagnostic lines for as long as it lives. The sink is shared by the whole process
// and captures this object, so a test declares Lines before its Mux: locals are destroyed in
// reverse order, and the collector then outlives the test's own handle on the multiplexer.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    Lines() {
        RemoteDiagnostics::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // An empty function replaces the sink, which would otherwise keep a pointer to a destroyed
    // object.
    ~Lines() { RemoteDiagnostics::setSink({}); }
    // Returns a copy, so a caller can walk the lines without the lock while new ones are added.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Compares the whole line, so the counts and the order of fields in an expected line matter.
    // It looks once and does not wait; wrap it in eventually when the line may still be on its
    // way.
    bool has(const std::string& line) {
        for (const auto& l : all())
            if (l == line) return true;
        return false;
    }
};

// One multiplexer wired to one scripted socket, which the test uses to play the relay. A
// multiplexer can be started once, so tests build a new Mux for each connection.
struct Mux {
    std::shared_ptr<ScriptedRelaySocket> socket = std::make_shared<ScriptedRelaySocket>();
    std::shared_ptr<RelayMux> mux;
    explicit Mux(RelayMux::Role role, RelayMux::Options options = {}) {
        // Replaces the default wait for the ready message with five seconds. A test that sets a
        // timeout of its own, such as 100 ms, keeps it.
        if (options.readyTimeout == RelayMux::defaultReadyTimeout) options.readyTimeout = 5s;
        mux = RelayMux::make(socket, role, "https://relay.example", options);
    }
    // Starts with `ready` as the relay's first message.
    void start(const std::string& ready) {
        // Queued before the start, so the message is already there when the multiplexer begins to
        // read. If it is refused, the error from start() is thrown out of this method.
        socket->deliverText(ready);
        runToEnd(mux->start());
    }
    // Waits for the stop before it reads the cause, because failure() has nothing to rethrow
    // earlier. False means either that the stop didn't come in time or that the cause was another
    // one.
    bool stopsWith(RelayError::Case expected) {
        if (!eventually([&] { return mux->isStopped(); })) return false;
        return failureOf(mux->failure()) == expected;
    }
};

TEST(RelayMuxTests, ReadyMessagesThatAreNotAcceptedEndTheConnection) {
    // The 513-byte text is 36 bytes up to the opening quote of x, 475 letters, and 2 closing
    // bytes. Apart from its length it is a valid host message.
    const std::vector<std::pair<const char*, RelayWebSocketMessage>> cases{
        {"role of the other side", RelayWebSocketMessage::text(R"({"event":"ready","role":"client"})")},
        {"another event", RelayWebSocketMessage::text(R"({"event":"readyy","role":"host"})")},
        {"513 bytes", RelayWebSocketMessage::text(R"({"event":"ready","role":"host","x":")" +
                                                  std::string(475, 'a') + "\"}")},
        {"not JSON", RelayWebSocketMessage::text("ready")},
        {"not an object", RelayWebSocketMessage::text("[1]")},
        {"binary first", RelayWebSocketMessage::data(RelayFrame(RelayFrame::Kind::open, id(1)).encoded())},
    };
    // Index 2 is the oversized case, so this line depends on the order of the table. It proves
    // that the message is one byte over the limit and not refused for some other size.
    ASSERT_EQ(cases[2].second.payload.size(), 513u);
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        Mux m(RelayMux::Role::host);
        m.socket->deliver(message);
        EXPECT_EQ(failureOf([&] { runToEnd(m.mux->start()); }), RelayError::Case::protocolViolation);
        EXPECT_TRUE(m.socket->closed());
    }
    // 512 bytes are accepted.
    Mux m(RelayMux::Role::host);
    // 36 + 474 + 2 = 512 bytes, the largest ready message taken.
    m.start(R"({"event":"ready","role":"host","x":")" + std::string(474, 'a') + "\"}");
    EXPECT_TRUE(m.mux->isReady());
}

TEST(RelayMuxTests, TheHostReadsItsFieldsFromTheReadyMessageAndTheClientIgnoresThem) {
    // The keys are spliced into a ready message for a host and into one for a client; the other
    // fields are what the host should then report.
    struct Case {
        std::string keys;
        std::optional<int> control;
        bool approval;
        std::optional<int> admission;
    };
    // Approval needs more than its own flag: with control 1 it stays false although the message
    // says true. A zero version counts as absent, as does one of the wrong type (2.5 or "1"), and
    // "yes" is not taken for true. These odd values leave the field unset and don't end the
    // connection.
    const std::vector<Case> cases{
        {R"("control":2,"pairingApproval":true,"admissionVersion":3)", 2, true, 3},
        {R"("control":1,"pairingApproval":true)", 1, false, std::nullopt},
        {R"("control":0,"pairingApproval":true,"admissionVersion":0)", std::nullopt, false, std::nullopt},
        {R"("control":2,"pairingApproval":"yes")", 2, false, std::nullopt},
        {R"("control":2.5,"admissionVersion":"1")", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Mux host(RelayMux::Role::host);
        host.start(R"({"event":"ready","role":"host",)" + c.keys + "}");
        EXPECT_EQ(host.mux->controlVersion(), c.control);
        EXPECT_EQ(host.mux->supportsPairingApproval(), c.approval);
        EXPECT_EQ(host.mux->admissionVersion(), c.admission);

        Mux client(RelayMux::Role::client);
        // The client gets a usable keepalive as well, so its empty result below is due to its role
        // and not to a missing field.
        client.start(R"({"event":"ready","role":"client","keepalive":{"ping":"a","pong":"b"},)" + c.keys +
                     "}");
        EXPECT_EQ(client.mux->controlVersion(), std::nullopt);
        EXPECT_FALSE(client.mux->supportsPairingApproval());
        EXPECT_EQ(client.mux->admissionVersion(), std::nullopt);
        EXPECT_EQ(client.mux->keepalive(), std::nullopt);
    }
}

TEST(RelayMuxTests, KeepaliveTextsAreReadOnlyWhenUsable) {
    // Ping and pong must be strings, not empty, and different from each other. A pong of 64 bytes
    // is taken and one of 65 refused, and a ping that begins like a JSON object or array is
    // refused. An unusable pair gives nullopt and not an error.
    const std::vector<std::pair<std::string, std::optional<RelayKeepalive>>> cases{
        {R"({"ping":"hi","pong":"ho"})", RelayKeepalive{"hi", "ho"}},
        {R"({"ping":"same","pong":"same"})", std::nullopt},
        {R"({"ping":"","pong":"ho"})", std::nullopt},
        {R"({"ping":"hi","pong":")" + std::string(65, 'o') + "\"}", std::nullopt},
        {R"({"ping":"hi","pong":")" + std::string(64, 'o') + "\"}",
         RelayKeepalive{"hi", std::string(64, 'o')}},
        {R"({"ping":"{hi","pong":"ho"})", std::nullopt},
        {R"({"ping":"[hi","pong":"ho"})", std::nullopt},
        {R"({"ping":1,"pong":"ho"})", std::nullopt},
        {R"(["hi","ho"])", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RelayKeepalive::fromJSON(text), expected);
    }
}

TEST(RelayMuxTests, WithoutAReadyMessageStartTimesOutAndClosesTheSocket) {
    RelayMux::Options options;
    // Short, so the test waits a tenth of a second and not the five seconds that Mux puts in place
    // of the default.
    options.readyTimeout = 100ms;
    Mux m(RelayMux::Role::client, options);
    EXPECT_EQ(failureOf([&] { runToEnd(m.mux->start()); }), RelayError::Case::timeout);
    EXPECT_TRUE(m.socket->closed());
}

TEST(RelayMuxTests, StartOnlyOnceAndNeverAfterAShutdown) {
    Mux m(RelayMux::Role::client);
    m.start(clientReady);
    // The second start is refused as a violation even though the first one succeeded.
    EXPECT_EQ(failureOf([&] { runToEnd(m.mux->start()); }), RelayError::Case::protocolViolation);
    Mux stopped(RelayMux::Role::client);
    // A shutdown before the start also uses up the one start. The socket is not even resumed, so
    // no connection is begun for a multiplexer that has already ended.
    stopped.mux->shutdown();
    EXPECT_EQ(failureOf([&] { runToEnd(stopped.mux->start()); }), RelayError::Case::protocolViolation);
    EXPECT_FALSE(stopped.socket->resumed());
}

TEST(RelayMuxTests, CancellingStartShutsTheMultiplexerDown) {
    Mux m(RelayMux::Role::client);
    CancellationSource source;
    // No ready message has been delivered, so the start can't have finished when the cancel
    // arrives. The caller sees CancelledError, which failureOf would not catch, and the
    // multiplexer can't be started again.
    auto starting = m.mux->start(source.token());
    source.cancel();
    EXPECT_THROW(runToEnd(std::move(starting)), CancelledError);
    EXPECT_TRUE(m.mux->isStopped());
    EXPECT_TRUE(m.socket->closed());
}

TEST(RelayMuxTests, AReceiveErrorEndsTheConnectionWithThatError) {
    Lines lines;
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    m.socket->breakReceive(std::make_exception_ptr(RelayError::unavailable("gone")));
    EXPECT_TRUE(m.stopsWith(RelayError::Case::unavailable));
    // The line is looked up without waiting, so the test relies on it being logged by the time the
    // multiplexer shows as stopped.
    EXPECT_TRUE(lines.has(
        "relay host socket ended: The relay connection failed. (relay unavailable: gone) upgrade=101 close=0 "
        "channels=0 ready=true"));
}

TEST(RelayMuxTests, InboundChannelsAreHandedOutInOrderAndNoneAfterAShutdown) {
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    // These opens arrive before anyone asks, so they are queued and claimed in order of arrival.
    for (std::uint8_t i = 1; i <= 3; ++i) m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(i)));
    for (std::uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(runToEnd(m.mux->nextChannel())->id(), id(i));

    // Now the claims come first. Waiting claimers are served in the order they asked: the first
    // gets id 4 and the second id 5, whichever result is read first.
    auto first = m.mux->nextChannel();
    auto second = m.mux->nextChannel();
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(4)));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(5)));
    EXPECT_EQ(runToEnd(std::move(first))->id(), id(4));
    EXPECT_EQ(runToEnd(std::move(second))->id(), id(5));

    auto waiting = m.mux->nextChannel();
    m.mux->shutdown();
    // A claim that is still waiting ends with a null channel and not with an error, and so does a
    // claim made after the shutdown. A loop over nextChannel() can stop on null.
    EXPECT_EQ(runToEnd(std::move(waiting)), nullptr);
    EXPECT_EQ(runToEnd(m.mux->nextChannel()), nullptr);
}

TEST(RelayMuxTests, HostFramesThatBreakTheRulesEndTheConnection) {
    {
        Mux m(RelayMux::Role::host);
        m.start(hostReady);
        // An open frame must have an empty body; a single byte is enough to end the connection.
        m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(1), Bytes{1}));
        EXPECT_TRUE(m.stopsWith(RelayError::Case::protocolViolation));
    }
    {
        Mux m(RelayMux::Role::host);
        m.start(hostReady);
        m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(1)));
        // The id is still in use, so a second open for it is a fault of the relay and ends the
        // whole connection, not just the channel.
        m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(1)));
        EXPECT_TRUE(m.stopsWith(RelayError::Case::protocolViolation));
        // The channel that was open is failed with the cause.
        auto channel = runToEnd(m.mux->nextChannel());
        // The first open was accepted and not yet claimed, yet it is no longer handed out once the
        // connection has stopped.
        EXPECT_EQ(channel, nullptr);
    }
    {
        Mux m(RelayMux::Role::host);
        m.start(hostReady);
        // One byte less than the 24-byte frame header.
        m.socket->deliver(RelayWebSocketMessage::data(Bytes(23, 1)));
        EXPECT_TRUE(m.stopsWith(RelayError::Case::protocolViolation));
    }
}

TEST(RelayMuxTests, ACloseFrameRemovesTheChannelBeforeItsStreamSeesIt) {
    Lines lines;
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(0xAB)));
    // Waiting for this line first keeps claimers at 0, because nextChannel() is not called until
    // the open has been handled. live already includes the new channel, while unclaimed counts
    // those that were waiting before it.
    EXPECT_TRUE(eventually(
        [&] { return lines.has("relay host: open channel abbcde live=1 unclaimed=0 claimers=0"); }));
    auto channel = runToEnd(m.mux->nextChannel());
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(0xAB), Bytes{1, 2}));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::close, id(0xAB)));
    // By now the id has left the table. On a host, data for an id that is closed or was not opened
    // is dropped, and the connection goes on, as the check on isStopped below shows.
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(0xAB), Bytes{3}));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(0x77), Bytes{4}));  // never open
    EXPECT_TRUE(eventually([&] { return channel->finished(); }));
    // The two bytes that came before the close can still be read after the stream has finished.
    // The closed error comes once they are used up.
    EXPECT_EQ(runToEnd(channel->receive(2)), (Bytes{1, 2}));
    EXPECT_EQ(failureOf([&] { runToEnd(channel->receive(1)); }), RelayError::Case::closed);
    EXPECT_FALSE(m.mux->isStopped());
    EXPECT_TRUE(lines.has("relay host: close channel abbcde live=0"));
    m.mux->shutdown();
}

// A relay that opens channels and never closes them: opens past the caps
// are answered with a close, and a channel the host ends leaves the table
// with its buffer, making room again.
TEST(RelayMuxTests, OpensPastTheCapsAreClosedAndALocalCancelForgetsTheChannel) {
    Lines lines;
    RelayMux::Options options;
    // Two separate limits: four channels in the table, and two of them waiting to be claimed. The
    // rounds below run into the second limit alone and then into both.
    options.maximumChannels = 4;
    options.maximumUnclaimedOpens = 2;
    Mux m(RelayMux::Role::host, options);
    m.start(hostReady);
    // Counts the close frames sent to the relay for one id, so a refusal can be told from silence
    // and a repeated close would show.
    auto closesSent = [&](std::uint8_t first) {
        std::size_t n = 0;
        for (const auto& frame : m.socket->sentFrames())
            if (frame.kind() == RelayFrame::Kind::close && frame.id() == id(first)) ++n;
        return n;
    };
    // The first two opens fill the unclaimed limit. The third is refused although the table has
    // room for two more.
    for (std::uint8_t i = 1; i <= 3; ++i) m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(i)));
    EXPECT_TRUE(eventually([&] { return closesSent(3) == 1; }));
    EXPECT_TRUE(lines.has("relay host: refused channel 03bcde live=2 unclaimed=2"));
    auto first = runToEnd(m.mux->nextChannel());
    auto second = runToEnd(m.mux->nextChannel());
    // Claiming 1 and 2 emptied the queue, so 4 and 5 fit and bring the table to four channels. 6
    // then meets both limits.
    for (std::uint8_t i = 4; i <= 6; ++i) m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(i)));
    EXPECT_TRUE(eventually([&] { return closesSent(6) == 1; }));
    EXPECT_TRUE(lines.has("relay host: refused channel 06bcde live=4 unclaimed=2"));
    // Frames are handled in order, so once the close for 6 is out, 4 and 5 have been decided too,
    // and neither was refused.
    EXPECT_EQ(closesSent(4) + closesSent(5), 0u);

    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(1), Bytes(100, 7)));
    // The cancel must find bytes in the buffer, or the check for an empty buffer afterwards would
    // prove nothing.
    EXPECT_TRUE(eventually([&] { return first->buffered() == 100; }));
    // A local cancel drops the buffered bytes, sends one close to the relay and takes the channel
    // out of the table, leaving three live.
    runToEnd(first->cancel());
    EXPECT_EQ(first->buffered(), 0u);
    EXPECT_EQ(closesSent(1), 1u);
    EXPECT_TRUE(lines.has("relay host: cancelled channel 01bcde live=3"));
    // Two channels are still unclaimed, which is the limit, so without this claim the next open
    // would be refused even with a free place in the table. Dropping the returned handle does not
    // remove the channel: the line below still counts four live.
    runToEnd(m.mux->nextChannel());  // room among the unclaimed
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(7)));
    EXPECT_TRUE(eventually(
        [&] { return lines.has("relay host: open channel 07bcde live=4 unclaimed=1 claimers=0"); }));
    EXPECT_EQ(closesSent(7), 0u);
    EXPECT_FALSE(m.mux->isStopped());
    (void)second;
    m.mux->shutdown();
}

// Before it is claimed a channel holds only a little: a relay that fills
// the window of a channel nobody reads fails that channel alone.
TEST(RelayMuxTests, AnUnclaimedChannelHoldsOnlyASmallWindow) {
    Lines lines;
    RelayMux::Options options;
    // Channel 1 receives 600 + 401 = 1,001 bytes, one over this limit, and fails. Channel 2
    // receives exactly 1,000 and stays open.
    options.unclaimedBytes = 1000;
    Mux m(RelayMux::Role::host, options);
    m.start(hostReady);
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(1)));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(2)));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(1), Bytes(600, 1)));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(1), Bytes(401, 1)));
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(2), Bytes(1000, 2)));
    // Frames are taken in order: once the third open shows, the data before it
    // reached channels nobody had claimed, and the flooded one has left the table.
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(3)));
    // Two live are channels 2 and 3. The two unclaimed are 1 and 2: a failed channel leaves the
    // table but keeps its place in the queue until someone claims it.
    EXPECT_TRUE(eventually(
        [&] { return lines.has("relay host: open channel 03bcde live=2 unclaimed=2 claimers=0"); }));
    EXPECT_TRUE(lines.has("relay host: failed channel 01bcde live=1"));
    // Claims come in order of arrival, so the failed channel is handed out first and its claimer
    // learns of the failure by reading.
    auto flooded = runToEnd(m.mux->nextChannel());
    auto fitting = runToEnd(m.mux->nextChannel());
    EXPECT_TRUE(eventually([&] { return flooded->finished(); }));
    // Asks for one byte more than the 600 that fitted, so the read can't be met from the buffer
    // and must report why the channel failed.
    EXPECT_EQ(failureOf([&] { runToEnd(flooded->receive(601)); }), RelayError::Case::protocolViolation);
    // Once claimed, the whole window is open again.
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(2), Bytes(5000, 3)));
    // The 1,000 bytes from before the claim and the 5,000 after it arrive as one stream. The total
    // is far over the unclaimed limit, which no longer applies.
    EXPECT_EQ(runToEnd(fitting->receive(6000)).size(), 6000u);
    EXPECT_FALSE(m.mux->isStopped());
    m.mux->shutdown();
}

// A channel that fails here (its peer broke the credit rules) leaves the
// table at once, is closed towards the relay, and frees its place: with room
// for one channel, the next open is taken, and the same id may come again.
TEST(RelayMuxTests, AFailedChannelLeavesTheTableAndIsClosedTowardsTheRelay) {
    Lines lines;
    RelayMux::Options options;
    // With a single place, a failed channel that stayed in the table would cause the next open to
    // be refused.
    options.maximumChannels = 1;
    Mux m(RelayMux::Role::host, options);
    m.start(hostReady);
    auto closesSent = [&](std::uint8_t first) {
        std::size_t n = 0;
        for (const auto& frame : m.socket->sentFrames())
            if (frame.kind() == RelayFrame::Kind::close && frame.id() == id(first)) ++n;
        return n;
    };
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(1)));
    auto broken = runToEnd(m.mux->nextChannel());
    // Credit of five bytes: no amount.
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::credit, id(1), Bytes(5, 0)));
    EXPECT_TRUE(eventually([&] { return broken->finished(); }));
    EXPECT_TRUE(eventually([&] { return closesSent(1) == 1; }));
    EXPECT_TRUE(lines.has("relay host: failed channel 01bcde live=0"));
    // Closing what failed sends nothing more.
    runToEnd(broken->cancel());
    EXPECT_EQ(failureOf([&] { runToEnd(broken->receive(1)); }), RelayError::Case::protocolViolation);

    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(2)));
    EXPECT_TRUE(eventually(
        [&] { return lines.has("relay host: open channel 02bcde live=1 unclaimed=0 claimers=0"); }));
    EXPECT_EQ(closesSent(2), 0u);
    auto next = runToEnd(m.mux->nextChannel());
    // Gives back the only place, so that the open that follows has room.
    runToEnd(next->cancel());
    m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::open, id(1)));
    EXPECT_TRUE(eventually(
        [&] { return lines.has("relay host: open channel 01bcde live=1 unclaimed=0 claimers=0"); }));
    EXPECT_EQ(closesSent(1), 1u);
    EXPECT_FALSE(m.mux->isStopped());
    m.mux->shutdown();
}

TEST(RelayMuxTests, AClientCarriesOnlyTheZeroChannelItOpens) {
    {
        Mux m(RelayMux::Role::client);
        m.start(clientReady);
        auto stream = runToEnd(m.mux->openChannel());
        EXPECT_EQ(stream->id(), RelayFrame::zeroID());
        // The client has a single channel, the one with the zero id, so a second open is refused.
        // The refusal goes to the caller, and the first stream goes on working.
        EXPECT_EQ(failureOf([&] { runToEnd(m.mux->openChannel()); }), RelayError::Case::protocolViolation);
        m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, RelayFrame::zeroID(), Bytes{5}));
        EXPECT_EQ(runToEnd(stream->receive(1)), Bytes{5});
        // A client doesn't drop frames for an unknown id as a host does: data for another channel
        // ends its connection, and the open stream then fails with the same cause.
        m.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(1), Bytes{6}));
        EXPECT_TRUE(m.stopsWith(RelayError::Case::protocolViolation));
        EXPECT_EQ(failureOf([&] { runToEnd(stream->receive(1)); }), RelayError::Case::protocolViolation);
    }
    // A client is not sent opens, not even for the zero id, and accepts no such text after ready.
    // Both end the connection.
    for (const auto& message :
         {RelayWebSocketMessage::data(RelayFrame(RelayFrame::Kind::open, RelayFrame::zeroID()).encoded()),
          RelayWebSocketMessage::text("{}")}) {
        Mux m(RelayMux::Role::client);
        m.start(clientReady);
        m.socket->deliver(message);
        EXPECT_TRUE(m.stopsWith(RelayError::Case::protocolViolation));
    }
    // Not on a host, and not before ready.
    Mux host(RelayMux::Role::host);
    host.start(hostReady);
    EXPECT_EQ(failureOf([&] { runToEnd(host.mux->openChannel()); }), RelayError::Case::protocolViolation);
    // This client was not started, so it has no ready message to act on, and opening a channel
    // fails at once instead of waiting for one.
    Mux early(RelayMux::Role::client);
    EXPECT_EQ(failureOf([&] { runToEnd(early.mux->openChannel()); }), RelayError::Case::protocolViolation);
}

TEST(RelayMuxTests, OnlyTheFirstShutdownCountsAndLaterSendsReportIt) {
    Mux m(RelayMux::Role::client);
    m.start(clientReady);
    auto stream = runToEnd(m.mux->openChannel());
    // The first cause is kept. The second shutdown does nothing, so sends on the multiplexer and
    // on the stream both report timeout and not stalled.
    m.mux->shutdown(std::make_exception_ptr(RelayError(RelayError::Case::timeout)));
    m.mux->shutdown(std::make_exception_ptr(RelayError(RelayError::Case::stalled)));
    EXPECT_EQ(failureOf(m.mux->failure()), RelayError::Case::timeout);
    EXPECT_EQ(
        failureOf([&] { runToEnd(m.mux->send(RelayFrame(RelayFrame::Kind::data, RelayFrame::zeroID()))); }),
        RelayError::Case::timeout);
    EXPECT_EQ(failureOf([&] { runToEnd(stream->send(Bytes{1})); }), RelayError::Case::timeout);

    Mux plain(RelayMux::Role::client);
    // A shutdown without a cause shows up in later sends as a plain close.
    plain.mux->shutdown();
    EXPECT_EQ(failureOf([&] {
                  runToEnd(plain.mux->send(RelayFrame(RelayFrame::Kind::data, RelayFrame::zeroID())));
              }),
              RelayError::Case::closed);
}

TEST(RelayMuxTests, ASendErrorGoesToTheSenderAndTheConnectionStays) {
    Mux m(RelayMux::Role::client);
    m.start(clientReady);
    auto stream = runToEnd(m.mux->openChannel());
    // A failed write is reported to the caller of that send. It doesn't stop the multiplexer,
    // unlike a receive error or a failed ping.
    m.socket->failSendsWith(std::make_exception_ptr(RelayError::unavailable("write")));
    EXPECT_EQ(failureOf([&] { runToEnd(stream->send(Bytes{1})); }), RelayError::Case::unavailable);
    EXPECT_FALSE(m.mux->isStopped());
}

TEST(RelayMuxTests, AWindowBelowTheSmallestIsRefusedAtConstruction) {
    RelayMux::Options options;
    // The check happens inside make(), so a window this small gives no multiplexer at all instead
    // of one that fails later.
    options.creditWindow = 131'073;
    EXPECT_THROW(RelayMux::make(std::make_shared<ScriptedRelaySocket>(), RelayMux::Role::host, "o", options),
                 RelayError);
}

TEST(RelayMuxTests, SilenceAfterAPingEndsTheHostAndAnyTrafficKeepsItUp) {
    Lines lines;
    RelayMux::Options options;
    options.keepaliveInterval = 40ms;
    options.keepaliveTimeout = 150ms;
    // Traffic that is not the pong (frames for no channel) keeps it alive. Its
    // keepalive sleeps on a clock the test moves, so each timeout passes
    // exactly once the frame is in, and the host has come through it when the
    // keepalive sleeps until its next ping instead of giving up.
    pax::testing::HandClock clock;
    // A copy, so the silent host further down still runs on real time with the same two spans.
    RelayMux::Options clocked = options;
    // Rounds up to whole milliseconds, so a sleep on the hand-moved clock can't end before the
    // span asked for.
    clocked.sleep = [time = clock.time()](std::chrono::nanoseconds span, CancellationToken token) {
        return time.sleep(std::chrono::ceil<std::chrono::milliseconds>(span), std::move(token));
    };
    Mux busy(RelayMux::Role::host, clocked);
    busy.start(hostReady);
    // One round is one ping: sleep for the interval, send, sleep for the timeout, then look
    // whether something came in.
    for (std::size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        clock.advanceOnceAsleep(options.keepaliveInterval);  // the ping goes out
        ASSERT_TRUE(eventually([&] { return busy.socket->sentTexts().size() == round; }));
        // Read before the frame is delivered. Waiting for the count to rise by one proves that the
        // frame has been handled before the timeout passes; otherwise the keepalive could wake
        // first and see silence.
        const std::int64_t before = RelayMuxTestAccess::received(*busy.mux);
        // Channel 9 is not open, so the frame is dropped, but it still counts as a sign of life.
        busy.socket->deliverFrame(RelayFrame(RelayFrame::Kind::data, id(9)));
        ASSERT_TRUE(eventually([&] { return RelayMuxTestAccess::received(*busy.mux) == before + 1; }));
        clock.advanceOnceAsleep(options.keepaliveTimeout);
        // Each round takes two sleeps, and the one that begins the next round makes 2 * round + 1:
        // three after the first, five after the second. Reaching that number means the keepalive
        // chose to go on.
        const auto nextPingDue = [&] { return clock.sleeps().size() == 2 * round + 1; };
        // Either outcome ends the wait, so a host that gives up fails on the next line at once and
        // not after the whole waiting time.
        ASSERT_TRUE(eventually([&] { return nextPingDue() || busy.mux->isStopped(); }));
        ASSERT_FALSE(busy.mux->isStopped());
    }
    for (const auto& ping : busy.socket->sentTexts()) EXPECT_EQ(ping, "p");
    busy.mux->shutdown();

    // Runs on the real clock: a ping after 40 ms, nothing back, and the end 150 ms later. One ping
    // in the list shows that the host gives up after the first silence and does not try again.
    Mux silent(RelayMux::Role::host, options);
    silent.start(hostReady);
    EXPECT_TRUE(silent.stopsWith(RelayError::Case::timeout));
    EXPECT_EQ(silent.socket->sentTexts(), std::vector<std::string>{"p"});
    EXPECT_TRUE(
        lines.has("relay host keepalive: nothing back in 0.150 seconds after a ping; giving the socket up "
                  "upgrade=101 close=0 "
                  "channels=0"));
}

TEST(RelayMuxTests, AFailedPingEndsTheHost) {
    Lines lines;
    RelayMux::Options options;
    options.keepaliveInterval = 10ms;
    Mux m(RelayMux::Role::host, options);
    // Failing before the start: set after it, a first ping that went out in
    // between would wait for its pong instead.
    m.socket->failSendsWith(std::make_exception_ptr(RelayError::unavailable("write")));
    // The start gets through although sends already fail; it is the first ping, 10 ms later, that
    // ends the host.
    m.start(hostReady);
    EXPECT_TRUE(m.stopsWith(RelayError::Case::unavailable));
    EXPECT_TRUE(lines.has(
        "relay host keepalive: ping failed: The relay connection failed. (relay unavailable: write)"));
}

TEST(RelayMuxTests, PongsAreCountedAndLoggedAtOneAndEverySeventySecond) {
    Lines lines;
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    // 144 is twice 72, so the log should hold the first pong and two multiples of 72. The relay
    // sends these unasked, and they are counted all the same.
    for (int i = 0; i < 144; ++i) m.socket->deliverText("q");
    EXPECT_TRUE(eventually([&] { return m.mux->pongCount() == 144; }));
    // Keeps the lines that begin with the pong prefix and compares the full list, so an extra line
    // for some other count would fail the test.
    std::vector<std::string> pongLines;
    for (const auto& line : lines.all())
        if (line.rfind("relay host keepalive: pong", 0) == 0) pongLines.push_back(line);
    EXPECT_EQ(pongLines,
              (std::vector<std::string>{"relay host keepalive: pong #1", "relay host keepalive: pong #72",
                                        "relay host keepalive: pong #144"}));
    EXPECT_TRUE(lines.has("relay host ready upgrade=101 close=0 control=v2 keepalive=on"));
    m.mux->shutdown();
}

// The control requests the relay has been sent so far, as JSON.
std::vector<nlohmann::json> requests(const ScriptedRelaySocket& socket) {
    // Pings share the list of sent texts and are not JSON, so they are skipped before parsing. The
    // filter knows the ping text of hostReady and no other.
    std::vector<nlohmann::json> result;
    for (const auto& text : socket.sentTexts())
        if (text != "p") result.push_back(nlohmann::json::parse(text));
    return result;
}

TEST(RelayMuxTests, ControlRequestsAreWrittenSortedAndRepliesMatchedById) {
    Lines lines;
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    // op and id belong to the multiplexer, so the caller's values for them are replaced. A field
    // without a value is written as null and not left out, and the keys come out in alphabetical
    // order.
    RelayMux::ControlFields fields{{"op", std::string("ignored")},
                                   {"id", std::string("9")},
                                   {"path", std::string("a/b")},
                                   {"gone", std::nullopt}};
    // Ids are given out in the order of the calls, starting at 1.
    auto first = m.mux->control("devices", fields, 5s);
    auto second = m.mux->control("lease", {}, 5s);
    ASSERT_TRUE(eventually([&] { return requests(*m.socket).size() == 2; }));
    const auto texts = m.socket->sentTexts();
    EXPECT_EQ(texts[0], R"({"gone":null,"id":1,"op":"devices","path":"a/b"})");
    EXPECT_EQ(texts[1], R"({"id":2,"op":"lease"})");
    // Replies in reverse order; a nack is a reply like any other.
    m.socket->deliverText(R"({"id":2,"event":"ack","op":"lease","exp":99,"extra":true})");
    // A whole number written as 7.0 is read as 7, and the unknown key in the other reply is
    // ignored.
    m.socket->deliverText(
        R"({"id":1,"event":"nack","op":"devices","reason":"not now","seq":7.0,"closed":2})");
    // Each caller gets the reply with its own id although they arrived the other way round. A nack
    // comes back as a value with its reason; it is not thrown.
    const RelayControlReply a = runToEnd(std::move(first));
    const RelayControlReply b = runToEnd(std::move(second));
    EXPECT_EQ(a,
              (RelayControlReply{RelayControlReply::Event::nack, "devices", "not now", std::nullopt, 7, 2}));
    EXPECT_EQ(b, (RelayControlReply{RelayControlReply::Event::ack, "lease", std::nullopt, 99, std::nullopt,
                                    std::nullopt}));
    EXPECT_TRUE(lines.has("relay host: control devices #1 -> nack not now seq=7 closed=2"));
    EXPECT_TRUE(lines.has("relay host: control lease #2 -> ack"));
    EXPECT_FALSE(m.mux->isStopped());
    m.mux->shutdown();
}

TEST(RelayMuxTests, ControlIdsWrapPastTheLargestToOne) {
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    // The next request takes 4,294,967,295, and the one after it takes 1. Zero is skipped when the
    // counter wraps.
    RelayMuxTestAccess::setNextControlID(*m.mux, std::numeric_limits<std::uint32_t>::max());
    auto last = m.mux->control("a", {}, 5s);
    auto next = m.mux->control("b", {}, 5s);
    ASSERT_TRUE(eventually([&] { return requests(*m.socket).size() == 2; }));
    const auto sent = requests(*m.socket);
    EXPECT_EQ(sent[0]["id"], 4'294'967'295u);
    EXPECT_EQ(sent[1]["id"], 1);
    m.socket->deliverText(R"({"id":4294967295,"event":"ack","op":"a"})");
    m.socket->deliverText(R"({"id":1,"event":"ack","op":"b"})");
    EXPECT_EQ(runToEnd(std::move(last)).op, "a");
    EXPECT_EQ(runToEnd(std::move(next)).op, "b");
}

TEST(RelayMuxTests, ControlRequestsOverTheLimitAreNotSent) {
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    // {"id":1,"op":"x","pad":"..."} is 26 bytes plus the padding.
    auto over = m.mux->control("x", {{"pad", std::string(8'167, 'a')}}, 5s);
    // 26 + 8,167 = 8,193 bytes, one over the limit of 8,192. The error goes to the caller before a
    // byte is sent.
    EXPECT_EQ(failureOf([&] { runToEnd(std::move(over)); }), RelayError::Case::frameTooLarge);
    EXPECT_TRUE(m.socket->sentTexts().empty());
    // 26 + 8,166 = 8,192 bytes, just within the limit. The refused request used up id 1, so this
    // one has id 2, as the reply below shows; both ids have one digit, so the size sum still
    // holds.
    auto exact = m.mux->control("x", {{"pad", std::string(8'166, 'a')}}, 5s);
    ASSERT_TRUE(eventually([&] { return requests(*m.socket).size() == 1; }));
    EXPECT_EQ(m.socket->sentTexts()[0].size(), 8'192u);
    m.socket->deliverText(R"({"id":2,"event":"ack","op":"x"})");
    EXPECT_TRUE(runToEnd(std::move(exact)).isAck());
}

TEST(RelayMuxTests, RepliesThatCannotBeMatchedEndTheConnection) {
    // Request 1 is waiting when each of these arrives. The last one names it correctly and is
    // refused for its size, which is over 8,192 bytes.
    const std::vector<std::string> replies{
        R"({"id":5,"event":"ack","op":"x"})",    // no such request
        R"({"id":-1,"event":"ack","op":"x"})",   // not an id
        R"({"id":1,"event":"maybe","op":"x"})",  // not an event
        R"({"id":1,"event":"ack","op":""})",     // no op
        "not json",
        R"({"id":1,"event":"ack","op":"x","pad":")" + std::string(8'200, 'a') + "\"}",
    };
    for (const auto& reply : replies) {
        // Cut to 40 characters so that the oversized reply doesn't flood the test output.
        SCOPED_TRACE(reply.substr(0, 40));
        Mux m(RelayMux::Role::host);
        m.start(hostReady);
        auto request = m.mux->control("x", {}, 5s);
        ASSERT_TRUE(eventually([&] { return requests(*m.socket).size() == 1; }));
        m.socket->deliverText(reply);
        EXPECT_TRUE(m.stopsWith(RelayError::Case::protocolViolation));
        // The waiting request doesn't run into its five-second timeout; it fails with the cause
        // that ended the connection.
        EXPECT_EQ(failureOf([&] { runToEnd(std::move(request)); }), RelayError::Case::protocolViolation);
    }
}

TEST(RelayMuxTests, ARequestFailsAloneOnAForeignOpATimeoutOrAFailedSend) {
    Mux m(RelayMux::Role::host);
    m.start(hostReady);
    auto foreign = m.mux->control("x", {}, 5s);
    ASSERT_TRUE(eventually([&] { return requests(*m.socket).size() == 1; }));
    // The id matches but the op does not. The request can be identified, so it alone fails,
    // whereas a reply with an unknown id ends the connection.
    m.socket->deliverText(R"({"id":1,"event":"ack","op":"y"})");
    EXPECT_EQ(failureOf([&] { runToEnd(std::move(foreign)); }), RelayError::Case::protocolViolation);

    EXPECT_EQ(failureOf([&] { runToEnd(m.mux->control("x", {}, 30ms)); }), RelayError::Case::timeout);

    m.socket->failSendsWith(std::make_exception_ptr(RelayError::unavailable("write")));
    EXPECT_EQ(failureOf([&] { runToEnd(m.mux->control("x", {}, 5s)); }), RelayError::Case::unavailable);
    EXPECT_FALSE(m.mux->isStopped());

    // A shutdown fails the requests in flight with its cause.
    m.socket->failSendsWith(nullptr);
    auto pending = m.mux->control("x", {}, 5s);
    // Three, not four: the foreign one, the one that timed out and this one. The request whose
    // send failed is not in the list of sent texts.
    ASSERT_TRUE(eventually([&] { return requests(*m.socket).size() == 3; }));
    m.mux->shutdown(std::make_exception_ptr(RelayError(RelayError::Case::stalled)));
    EXPECT_EQ(failureOf([&] { runToEnd(std::move(pending)); }), RelayError::Case::stalled);
    // A request made after the shutdown fails with the same cause as the one that was in flight.
    EXPECT_EQ(failureOf([&] { runToEnd(m.mux->control("x", {}, 5s)); }), RelayError::Case::stalled);
}

TEST(RelayMuxTests, ControlNeedsAReadyHostWithAControlVersion) {
    Mux client(RelayMux::Role::client);
    client.start(clientReady);
    EXPECT_EQ(failureOf([&] { runToEnd(client.mux->control("x", {}, 1s)); }),
              RelayError::Case::protocolViolation);
    Mux early(RelayMux::Role::host);
    EXPECT_EQ(failureOf([&] { runToEnd(early.mux->control("x", {}, 1s)); }),
              RelayError::Case::protocolViolation);
    Mux versionless(RelayMux::Role::host);
    // The start succeeds, since the version is optional in the ready message, but control requests
    // are then refused on this side.
    versionless.start(R"({"event":"ready","role":"host"})");
    EXPECT_EQ(failureOf([&] { runToEnd(versionless.mux->control("x", {}, 1s)); }),
              RelayError::Case::protocolViolation);
    // Without keepalive or control, any text ends a host.
    versionless.socket->deliverText("q");
    EXPECT_TRUE(versionless.stopsWith(RelayError::Case::protocolViolation));
}

}  // namespace
}  // namespace pax
