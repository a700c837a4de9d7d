// A relay channel as a byte stream: exact reads, credit returned in batches,
// writes cut within the credit, stalls, closes and the pairing approval.

#include "ScriptedRelaySocket.h"

#include "PaxellonKit/Core/RelayError.h"
#include "PaxellonKit/RelayMux.h"
#include "PaxellonKit/RelayStream.h"

#include "Platform/Cancellation.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pax {
namespace {

using namespace std::chrono_literals;
using kittest::RecordingSink;
using pax::testing::eventually;
using pax::testing::runToEnd;

// Drives RelayStream from both sides without a network: the tests hand it frames as the far end
// would, call its reads and writes as the local user would, and look at what reached a
// RecordingSink. The name receive has two overloads: one given a RelayFrame delivers it to the
// stream at once, one given a count returns a task that reads that many bytes. Tasks are run with
// runToEnd, while a task that must wait is kept in a variable until the test has supplied what it
// waits for. The final test puts a stream under a real RelayMux over a scripted socket.
const Bytes channelID(16, 0xAB);

// Holds the sink beside the stream, and the fixture's pointer matters: a test resets it to show
// what the stream does once the sink is gone. The default window of 262,148 bytes is twice the
// smallest one accepted, and a short stall time is passed where a write is meant to run out of
// credit.
struct Fixture {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RelayStream> stream;
    explicit Fixture(std::chrono::nanoseconds stall = 30s, std::int64_t window = 262'148)
        : stream(RelayStream::make("relay test", channelID, sink, window, stall)) {}
    // `size` bytes in frames of at most the largest body.
    void data(std::size_t size, std::uint8_t value = 1) {
        // A size of 131,074 becomes frames of 65,535, 65,535 and 4 bytes; a size of 0 delivers
        // nothing.
        for (std::size_t sent = 0; sent < size; sent += RelayFrame::maximumBody) {
            const std::size_t part = std::min(RelayFrame::maximumBody, size - sent);
            stream->receive(RelayFrame(RelayFrame::Kind::data, channelID, Bytes(part, value)));
        }
    }
};

// Returns which RelayError the work threw. Another exception type passes through to the test. When
// nothing is thrown the test is already marked failed, so the closed returned at the end cannot
// make a check for closed pass by accident.
RelayError::Case failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const RelayError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no RelayError";
    return RelayError::Case::closed;
}

TEST(RelayStreamTests, AReadWaitsForTheWholeCountAndCountsWhatItConsumed) {
    Fixture f;
    f.data(4, 1);
    auto read = f.stream->receive(10);
    // The read blocks; nothing was unacknowledged before it, so no credit went out.
    f.stream->receive(RelayFrame(RelayFrame::Kind::data, channelID, Bytes(6, 2)));
    const Bytes got = runToEnd(std::move(read));
    EXPECT_EQ(got, (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
    // All 10 bytes count as consumed, the 4 that were buffered early included, since they are now
    // out of the buffer and not yet granted back.
    EXPECT_EQ(f.stream->unacknowledged(), 10);
    EXPECT_TRUE(f.sink->credits().empty());
}

TEST(RelayStreamTests, CreditGoesBackAtHalfTheWindowAndBeforeAReadBlocks) {
    Fixture f;
    // 131,074 is half the window. The first read leaves 100,000 consumed, which is short of it;
    // the second brings the sum to exactly 131,074, and the whole amount goes back as one grant.
    f.data(131'074);
    runToEnd(f.stream->receive(100'000));
    EXPECT_TRUE(f.sink->credits().empty());
    runToEnd(f.stream->receive(31'074));
    EXPECT_EQ(f.sink->credits(), std::vector<std::int64_t>{131'074});
    EXPECT_EQ(f.stream->unacknowledged(), 0);

    f.data(500);
    runToEnd(f.stream->receive(500));
    // 500 bytes are far below half the window, so only the blocking of this read sends them back.
    // Without that, a far end short of credit and a reader short of data could wait for each
    // other.
    auto blocked = f.stream->receive(1);
    EXPECT_TRUE(eventually([&] { return f.sink->credits().size() == 2; }));
    EXPECT_EQ(f.sink->credits().back(), 500);
    // Lets the blocked read finish, so that no task is left waiting when the fixture goes.
    f.data(1);
    runToEnd(std::move(blocked));
}

TEST(RelayStreamTests, AWriteIsCutIntoFramesWithinTheCredit) {
    Fixture f;
    runToEnd(f.stream->send(Bytes(200'000, 3)));
    // Three full bodies make 196,605 bytes and the rest is 3,395. The credit left is 262,148 -
    // 200,000 = 62,148.
    EXPECT_EQ(f.sink->dataSizes(), (std::vector<std::size_t>{65'535, 65'535, 65'535, 3'395}));
    EXPECT_EQ(f.stream->sendCredit(), 62'148);
    for (const auto& frame : f.sink->frames()) EXPECT_EQ(frame.id(), channelID);
    runToEnd(f.stream->send({}));
    EXPECT_EQ(f.sink->frames().size(), 4u);  // an empty write sends nothing
}

TEST(RelayStreamTests, AWriterWithoutCreditStallsAndTheStreamStaysFailed) {
    Fixture f(200ms);
    // Uses up the whole send window, so the next single byte has to wait for credit that never
    // comes and fails after the 200 ms given above.
    runToEnd(f.stream->send(Bytes(262'148, 1)));
    EXPECT_EQ(f.stream->sendCredit(), 0);
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->send(Bytes(1, 1))); }), RelayError::Case::stalled);
    // The read would otherwise block for data; it reports stalled because the writer's failure is
    // kept for the whole stream.
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->receive(1)); }), RelayError::Case::stalled);
}

TEST(RelayStreamTests, CreditWakesAWaitingWriter) {
    Fixture f;
    runToEnd(f.stream->send(Bytes(262'148, 1)));
    auto write = f.stream->send(Bytes(10, 2));
    // Both grants are delivered before the writer is run again, so it finds 104 bytes of credit
    // and sends its 10 in one frame. A writer resumed inside the first grant would have sent 4 and
    // then 6, and the last size would not be 10.
    f.stream->receive(RelayFrame::credit(channelID, 4));
    f.stream->receive(RelayFrame::credit(channelID, 100));
    runToEnd(std::move(write));
    EXPECT_EQ(f.sink->dataSizes().back(), 10u);
}

TEST(RelayStreamTests, BadCreditAndOpenFramesFailTheStream) {
    struct Case {
        const char* name;
        RelayFrame frame;
    };
    // A credit body is four bytes long, so five are malformed. A new stream already holds its full
    // send credit, so even one more byte goes past the window. An open frame has no place on a
    // channel that already exists.
    const std::vector<Case> cases{
        {"five-byte credit", RelayFrame(RelayFrame::Kind::credit, channelID, Bytes(5, 0))},
        {"credit past the window", RelayFrame::credit(channelID, 1)},
        {"open", RelayFrame(RelayFrame::Kind::open, channelID)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Delivering a bad frame does not throw here; the violation is recorded and comes out of
        // the next call that waits on the stream.
        f.stream->receive(c.frame);
        EXPECT_TRUE(f.stream->finished());
        EXPECT_EQ(failureOf([&] { runToEnd(f.stream->start(1s)); }), RelayError::Case::protocolViolation);
    }
    // A zero grant is taken and changes nothing.
    Fixture zero;
    zero.stream->receive(RelayFrame(RelayFrame::Kind::credit, channelID, Bytes(4, 0)));
    EXPECT_FALSE(zero.stream->finished());
}

TEST(RelayStreamTests, DataPastTheGrantedWindowFailsTheStreamAndIsNotBuffered) {
    Fixture f;
    f.data(200'000);
    // What is consumed but not granted back still counts against the far end: 100,000 + 100,000 +
    // 62,148 = 262,148. The read stays below half the window, so it returns no credit that would
    // shift this sum.
    runToEnd(f.stream->receive(100'000));  // 100,000 unacknowledged, 100,000 buffered
    f.data(62'148);                        // exactly the window
    EXPECT_FALSE(f.stream->finished());
    f.data(1);
    EXPECT_TRUE(f.stream->finished());
    EXPECT_EQ(f.stream->buffered(), 162'148u);
    // What came within the window is still read; then the violation shows.
    EXPECT_EQ(runToEnd(f.stream->receive(162'148)).size(), 162'148u);
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->receive(1)); }), RelayError::Case::protocolViolation);
}

TEST(RelayStreamTests, BufferedBytesOutliveAClose) {
    Fixture f;
    f.data(3, 9);
    f.stream->receive(RelayFrame(RelayFrame::Kind::close, channelID));
    // The order of the checks matters: the buffer is emptied first, and only a read that needs
    // more than it holds reports closed.
    EXPECT_EQ(runToEnd(f.stream->receive(3)), Bytes(3, 9));
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->receive(1)); }), RelayError::Case::closed);
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->send(Bytes(1, 1))); }), RelayError::Case::closed);
    // A close frame records no failure; a later data frame is ignored.
    f.data(5);
    EXPECT_EQ(f.stream->buffered(), 0u);
}

TEST(RelayStreamTests, ClosingTwiceSendsOneCloseFrameAndWakesAWaitingReader) {
    Fixture f;
    auto read = f.stream->receive(4);
    runToEnd(f.stream->close());
    runToEnd(f.stream->close());
    EXPECT_EQ(failureOf([&] { runToEnd(std::move(read)); }), RelayError::Case::closed);
    int closes = 0;
    // The comparison adds 1 for a close frame and 0 for others.
    for (const auto& frame : f.sink->frames()) closes += frame.kind() == RelayFrame::Kind::close;
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(runToEnd(f.stream->isClosed()));
}

TEST(RelayStreamTests, ACancelledReadFailsAndLeavesTheBufferedBytes) {
    Fixture f;
    f.data(2, 7);
    CancellationSource source;
    auto read = f.stream->receive(5, source.token());
    source.cancel();
    EXPECT_THROW(runToEnd(std::move(read)), CancelledError);
    // A read takes bytes only once its whole count is there, so cancelling it loses nothing and
    // the next read starts at the same byte.
    EXPECT_EQ(f.stream->buffered(), 2u);
    f.data(3, 8);
    EXPECT_EQ(runToEnd(f.stream->receive(5)), (Bytes{7, 7, 8, 8, 8}));
}

TEST(RelayStreamTests, AFailureOfTheSinkOrItsLossEndsWrites) {
    Fixture f;
    f.sink->failSendsWith(std::make_exception_ptr(RelayError(RelayError::Case::timeout)));
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->send(Bytes(5, 1))); }), RelayError::Case::timeout);
    // Credit is taken before the frame goes to the sink, so 262,143 is left even though the send
    // failed.
    EXPECT_EQ(f.stream->sendCredit(), 262'148 - 5);  // taken credit is not restored
    f.sink.reset();
    // Closed, not the earlier timeout, shows that the sink's error was not kept as the stream's
    // own failure. It also shows that the stream does not keep the sink alive.
    EXPECT_EQ(failureOf([&] { runToEnd(f.stream->send(Bytes(5, 1))); }), RelayError::Case::closed);
}

TEST(RelayStreamTests, ThePairingApprovalRunsOnceAndNotOnAFinishedStream) {
    Fixture f;
    int runs = 0;
    Bytes seen;
    f.stream->setApproval([&](Bytes id, Bytes payload) -> QCoro::Task<> {
        ++runs;
        EXPECT_EQ(id, channelID);
        seen = std::move(payload);
        co_return;
    });
    runToEnd(f.stream->approvePairing(Bytes{1, 2}));
    // The second call ends normally and its payload is dropped, so seen still holds the first one.
    runToEnd(f.stream->approvePairing(Bytes{3}));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, (Bytes{1, 2}));

    Fixture finished;
    finished.stream->setApproval([&](Bytes, Bytes) -> QCoro::Task<> {
        ++runs;
        co_return;
    });
    finished.stream->fail(std::make_exception_ptr(RelayError(RelayError::Case::closed)));
    // On a finished stream the call returns without an error and without running the callback; the
    // count stays at 1 from the first fixture.
    runToEnd(finished.stream->approvePairing(Bytes{1}));
    EXPECT_EQ(runs, 1);
}

TEST(RelayStreamTests, AWindowBelowTheSmallestIsRefused) {
    auto sink = std::make_shared<RecordingSink>();
    // The bound is inclusive: 131,073 throws from make itself, before there is a stream, and
    // 131,074 is accepted.
    EXPECT_THROW(RelayStream::make("relay", channelID, sink, 131'073), RelayError);
    EXPECT_NO_THROW(RelayStream::make("relay", channelID, sink, 131'074));
}

TEST(RelayStreamTests, ClosingAMuxOwnedStreamShutsItsMultiplexerDown) {
    auto socket = std::make_shared<kittest::ScriptedRelaySocket>();
    auto mux = RelayMux::make(socket, RelayMux::Role::client, "http://127.0.0.1:1");
    // The ready text is delivered before start is run, because runToEnd holds this thread until
    // start is done.
    socket->deliverText(R"({"event":"ready","role":"client"})");
    runToEnd(mux->start());
    MuxOwnedStream owned(runToEnd(mux->openChannel()), mux);
    // Cancelling the owning wrapper sends the channel's close frame and then takes down the
    // multiplexer and its socket, which a plain RelayStream leaves alone.
    runToEnd(owned.cancel());
    EXPECT_TRUE(mux->isStopped());
    EXPECT_TRUE(socket->closed());
    EXPECT_EQ(failureOf([&] { std::rethrow_exception(mux->failure()); }), RelayError::Case::closed);
    const auto frames = socket->sentFrames();
    // Stops the test here if the count is wrong, since the next two checks index into the list.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind(), RelayFrame::Kind::open);
    EXPECT_EQ(frames[1].kind(), RelayFrame::Kind::close);
}

}  // namespace
}  // namespace pax
