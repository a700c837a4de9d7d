/*
 * Drives a video transfer through its loop of request, store, retry and stop, against a host that
 * answers from a script and a clock moved by hand, so that pauses of many seconds pass at once.
 * The fixture builds each transfer over a scratch file and records what its callbacks report.
 * Tests script the host's answers first, then start reads or a wait for completion, and let a held
 * answer go or advance the clock to reach the next step. The results are checked in what the host
 * was asked, the pauses slept, the stored ranges and the file's bytes.
 */
#include "Playback/VideoTransfer.h"

#include "PlaybackTestSupport.h"
#include "support/Eventually.h"
#include "support/HandledSoFar.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace pax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::runToEnd;
using testing::ScriptedHost;
using Asked = ScriptedHost::Asked;

// The length of a full request. Clips measured in multiples of it put a chosen byte inside or
// outside a given request, whatever the constant's value.
constexpr std::int64_t window = VideoTransfer::requestBytes;

// The file path, the clock and the record of callbacks last for a whole test, so transfers made
// one after another in the same test share them. An earlier transfer has to be finished or stopped
// before make() writes the file again.
class VideoTransferTest : public ::testing::Test {
protected:
    fs::path file = testing::makeScratchFolder("paxellon-transfer-") / "clip.mov";
    testing::HandClock clock;
    // Reports are guarded by the mutex and the counter is atomic, so the callbacks may come from a
    // thread other than the test's.
    struct Seen {
        std::mutex mutex;
        std::vector<ByteRanges> changes;
        std::atomic<int> sequential{0};
    };
    // Shared ownership: the callbacks copy this pointer and not the fixture's address, so a late
    // report still finds its target.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    // Prepares the file as an earlier, interrupted transfer would have left it: full length, with
    // the clip's bytes inside the given ranges and zeros elsewhere. With ranges {0, 100} and
    // {1000, 2000}, bytes 100 to 999 are zero until they are fetched.
    std::shared_ptr<VideoTransfer> make(const Bytes& clip, ScriptedHost& host, ByteRanges ranges = {},
                                        bool ranged = true, bool fillPresent = true) {
        testing::makeSparseFile(file, static_cast<std::int64_t>(clip.size()));
        if (fillPresent && !ranges.empty()) {
            Bytes partial(clip.size());
            for (const ByteSpan& span : ranges.ranges())
                std::copy(clip.begin() + span.start, clip.begin() + span.end, partial.begin() + span.start);
            testing::writeFile(file, partial);
        }
        VideoTransfer::Setup setup;
        setup.file = file;
        setup.totalLength = static_cast<std::int64_t>(clip.size());
        setup.contentType = "video/quicktime";
        // The ranges are moved away here, so the file has to be filled from them before this
        // point.
        setup.ranges = std::move(ranges);
        setup.ranged = ranged;
        // The base of all the pauses expected below: it doubles from 2 s to 4, 8 and 16 s and then
        // stays at 16 s.
        setup.retryDelay = 2s;
        setup.onChange = [seen = seen](const ByteRanges& now) {
            std::lock_guard lock(seen->mutex);
            seen->changes.push_back(now);
        };
        setup.onSequential = [seen = seen] { ++seen->sequential; };
        setup.fetch = host.fetch();
        setup.time = clock.time();
        return VideoTransfer::create(std::move(setup));
    }
    std::size_t changeCount() {
        std::lock_guard lock(seen->mutex);
        return seen->changes.size();
    }
    // Gives empty ranges when nothing was reported, so a test that must tell silence from a report
    // asks changeCount().
    ByteRanges lastChange() {
        std::lock_guard lock(seen->mutex);
        return seen->changes.empty() ? ByteRanges() : seen->changes.back();
    }
};

// What each answer of the host does to the loop, on virtual time: which
// pauses come between attempts and what failure ends it. Faults caught: a
// pause on the real clock or of the wrong length, a retried refusal, an
// eighth attempt, a 400 or an empty answer reported as itself.
TEST_F(VideoTransferTest, EachAnswerOfTheHostHasItsOutcome) {
    // Seven pauses separate eight attempts; the eighth failure in a row ends the transfer without
    // another pause. An empty list below means that the first answer is final.
    const std::vector<std::chrono::milliseconds> allPauses{2s, 4s, 8s, 16s, 16s, 16s, 16s};
    enum class Failure { fileChanged, denied, disconnected };
    struct Case {
        const char* name;
        ScriptedHost::Answer answer;
        std::vector<std::chrono::milliseconds> pauses;
        Failure failure;
        // Compared for denied outcomes alone; the other cases leave it at 0.
        std::int64_t status;
    };
    // Delivers no bytes along with the error, so a waiting reader cannot be served and has to
    // share the failure.
    const auto failing = [](std::exception_ptr error) {
        ScriptedHost::Answer answer;
        answer.deliver = 0;
        answer.error = std::move(error);
        return answer;
    };
    ScriptedHost::Answer empty;
    empty.deliver = 0;
    ScriptedHost::Answer longer;
    // One byte more than the clip of 3'000'000 that the transfer was set up with, which counts as
    // a changed file and is not retried.
    longer.reportedLength = 3'000'001;
    const Case cases[] = {
        {"connection error", failing(std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected))),
         allPauses, Failure::disconnected, 0},
        {"400", failing(std::make_exception_ptr(testing::deniedWith(400))), allPauses, Failure::fileChanged,
         0},
        {"501 once sequential", failing(std::make_exception_ptr(testing::deniedWith(501))), allPauses,
         Failure::denied, 501},
        {"nothing new", empty, allPauses, Failure::fileChanged, 0},
        {"403", failing(std::make_exception_ptr(testing::deniedWith(403))), {}, Failure::denied, 403},
        {"404", failing(std::make_exception_ptr(testing::deniedWith(404))), {}, Failure::denied, 404},
        {"401", failing(std::make_exception_ptr(testing::deniedWith(401))), {}, Failure::denied, 401},
        {"another length", longer, {}, Failure::fileChanged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before make() takes the clock's time, so that sleeps() lists the pauses of this
        // case alone.
        clock = testing::HandClock();
        const Bytes clip = testing::clipBytes(3'000'000);
        ScriptedHost host(clip);
        // A 501 while ranged only turns the transfer sequential; as a
        // sequential transfer's answer it is an ordinary failure.
        const bool sequentialFirst = std::string(c.name) == "501 once sequential";
        // Enough copies of the answer for the longest run. A refusal such as 403 uses one of them;
        // if it were retried, it would meet the same answer again and show up in the count of
        // requests.
        for (int attempt = 0; attempt < 8 + (sequentialFirst ? 1 : 0); ++attempt) host.script(c.answer);
        auto transfer = make(clip, host);
        auto reader = testing::watchValue(transfer->read(10, 100, {}));
        auto completion = testing::watch(transfer->waitUntilComplete());
        for (const auto pause : c.pauses) {
            clock.advanceOnceAsleep(pause);
        }
        ASSERT_TRUE(eventually([&] { return completion->done && reader->done; }));
        EXPECT_EQ(clock.sleeps(), c.pauses);
        // One request more than there are pauses, as in 7 + 1 = 8. The sequential case has 9,
        // because the switch after the first 501 costs a request but no pause.
        EXPECT_EQ(host.asked().size(), c.pauses.size() + 1 + (sequentialFirst ? 1 : 0));
        EXPECT_EQ(seen->sequential.load(), sequentialFirst ? 1 : 0);
        // The record outlives the loop's turn, so the count has to go back to zero for the next
        // case.
        seen->sequential = 0;
        // A reader whose byte arrived got it; the others share the failure.
        std::vector<std::shared_ptr<testing::Watched>> failed{completion};
        if (c.answer.deliver == 0) failed.push_back(reader);
        for (const auto& watched : failed) {
            switch (c.failure) {
                case Failure::fileChanged:
                    EXPECT_TRUE(watched->failedWith<VideoTransfer::FileChanged>());
                    break;
                case Failure::disconnected:
                    EXPECT_TRUE(watched->failedWith<RemoteError>());
                    break;
                case Failure::denied:
                    try {
                        std::rethrow_exception(watched->error);
                    } catch (const RemoteError& error) {
                        EXPECT_EQ(error.status(), c.status);
                    } catch (...) {
                        ADD_FAILURE() << "another error";
                    }
                    break;
            }
        }
        EXPECT_FALSE(transfer->isRunning());
        // The next case writes a new file at the same path, so this transfer has to be over first.
        runToEnd(transfer->stop());
    }
}

TEST_F(VideoTransferTest, A501TurnsTheTransferSequentialWithoutAPause) {
    const Bytes clip = testing::clipBytes(5'000'000);
    ScriptedHost host(clip);
    ScriptedHost::Answer refused;
    refused.deliver = 0;
    refused.error = std::make_exception_ptr(testing::deniedWith(501));
    host.script(refused);
    auto transfer = make(clip, host, ByteRanges({{0, 1000}}));
    runToEnd(transfer->waitUntilComplete());
    // The same start is asked for twice: first a window from byte 1000, the first one missing,
    // then from there with no length, since a sequential request runs to the end.
    EXPECT_EQ(host.asked(), (std::vector<Asked>{{1000, window}, {1000, std::nullopt}}));
    EXPECT_EQ(seen->sequential.load(), 1);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_FALSE(transfer->isRanged());
    EXPECT_EQ(testing::readFile(file), clip);
}

// The pauses trace the count. The first failure waits 2 s. The second stored 1000 bytes but ended
// in an error, so it still counts and waits 4 s. The third stores 1000 bytes and ends well, which
// resets the count without a pause, so the next failure waits 2 s again.
TEST_F(VideoTransferTest, ARequestThatStoresNewBytesStartsTheCountAgain) {
    const Bytes clip = testing::clipBytes(100'000);
    ScriptedHost host(clip);
    ScriptedHost::Answer broken;
    broken.deliver = 0;
    broken.error = std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected));
    ScriptedHost::Answer some;
    some.deliver = 1000;
    ScriptedHost::Answer someThenBroken = some;
    someThenBroken.error = broken.error;
    host.script(broken);
    host.script(someThenBroken);  // stored bytes, yet a failed request
    host.script(some);
    host.script(broken);
    auto transfer = make(clip, host);
    auto completion = testing::watch(transfer->waitUntilComplete());
    for (const auto pause : {2s, 4s, 2s}) {
        clock.advanceOnceAsleep(pause);
    }
    ASSERT_TRUE(eventually([&] { return completion->done; }));
    EXPECT_FALSE(completion->error);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 4s, 2s}));
    EXPECT_EQ(testing::readFile(file), clip);
}

// A reader's byte is asked for first, from that byte on; two readers in
// different holes are served in the order they began to wait; with nobody
// waiting the loop goes on after the player's last read.
TEST_F(VideoTransferTest, WhatIsAskedForFollowsTheReaders) {
    const Bytes clip = testing::clipBytes(3 * window);
    ScriptedHost host(clip);
    ScriptedHost::Answer held;
    held.hold = true;
    host.script(held);
    auto transfer = make(clip, host);
    auto late = testing::watchValue(transfer->read(2 * window + 5, 10, {}));
    ASSERT_TRUE(eventually([&] { return host.heldCount() == 1; }));
    auto early = testing::watchValue(transfer->read(5, 10, {}));
    // The early reader waits before the held request ends.
    ASSERT_TRUE(testing::handledSoFar());
    host.release();
    ASSERT_TRUE(eventually([&] { return late->done && early->done; }));
    EXPECT_EQ(*late->value, Bytes(clip.begin() + 2 * window + 5, clip.begin() + 2 * window + 15));
    EXPECT_EQ(*early->value, Bytes(clip.begin() + 5, clip.begin() + 15));
    runToEnd(transfer->waitUntilComplete());
    const auto asked = host.asked();
    ASSERT_GE(asked.size(), 2u);
    // Cut at the clip's end: 3 windows less the start at 2 windows + 5 leaves window - 5 bytes.
    EXPECT_EQ(asked[0], (Asked{2 * window + 5, window - 5}));
    EXPECT_EQ(asked[1], (Asked{5, window}));
    EXPECT_EQ(testing::readFile(file), clip);

    ScriptedHost idle(clip);
    auto resumed = make(clip, idle, ByteRanges({{0, 100}, {1000, 2000}}));
    EXPECT_EQ(runToEnd(resumed->read(1500, 10, {})), Bytes(clip.begin() + 1500, clip.begin() + 1510));
    // Continues where the span around the last read ends, at 2000, although the hole at 100 comes
    // earlier in the file.
    EXPECT_EQ(resumed->nextRange(), (ByteSpan{2000, 2000 + window}));
}

TEST_F(VideoTransferTest, ReadsStayWithinThePresentSpanAndTheFile) {
    const Bytes clip = testing::clipBytes(10'000);
    ScriptedHost host(clip);
    auto transfer = make(clip, host, ByteRanges({{0, 100}, {200, 300}}));
    // A read may return less than was asked: 1000 bytes from 50 on end at 100, where the present
    // span ends, and do not wait for the hole behind it.
    EXPECT_EQ(runToEnd(transfer->read(50, 1000, {})), Bytes(clip.begin() + 50, clip.begin() + 100));
    EXPECT_EQ(runToEnd(transfer->read(250, 20, {})), Bytes(clip.begin() + 250, clip.begin() + 270));
    EXPECT_TRUE(runToEnd(transfer->read(-1, 10, {})).empty());
    EXPECT_TRUE(runToEnd(transfer->read(10'000, 10, {})).empty());
    EXPECT_TRUE(host.asked().empty()) << "present bytes need no request";
    runToEnd(transfer->stop());
    EXPECT_THROW(runToEnd(transfer->read(50, 10, {})), CancelledError);
    // A position at the file's end still gives an empty answer after the stop, while the present
    // byte 50 above is now refused.
    EXPECT_TRUE(runToEnd(transfer->read(10'000, 10, {})).empty());
}

TEST_F(VideoTransferTest, ACancelledReaderLeavesAndOthersStillGetTheirBytes) {
    const Bytes clip = testing::clipBytes(2 * window);
    ScriptedHost host(clip);
    ScriptedHost::Answer held;
    held.hold = true;
    host.script(held);
    auto transfer = make(clip, host);
    CancellationSource cancel;
    auto leaving = testing::watchValue(transfer->read(window + 1, 10, cancel.token()));
    ASSERT_TRUE(eventually([&] { return host.heldCount() == 1; }));
    cancel.cancel();
    // The reader is let go while the host still holds its answer, so cancelling does not wait for
    // the request.
    ASSERT_TRUE(eventually([&] { return leaving->done; }));
    EXPECT_TRUE(leaving->failedWith<CancelledError>());
    auto staying = testing::watchValue(transfer->read(window + 2, 10, {}));
    host.release();
    ASSERT_TRUE(eventually([&] { return staying->done; }));
    EXPECT_EQ(*staying->value, Bytes(clip.begin() + window + 2, clip.begin() + window + 12));
}

// stop() returns once the request in flight has ended; its bytes are stored
// and reported; every waiter is released with a cancellation exactly once.
TEST_F(VideoTransferTest, StoppingMidRequestKeepsWhatArrivedAndReleasesEveryWaiter) {
    const Bytes clip = testing::clipBytes(2 * window);
    ScriptedHost host(clip);
    ScriptedHost::Answer held;
    held.hold = true;
    host.script(held);
    auto transfer = make(clip, host);
    auto completion = testing::watch(transfer->waitUntilComplete());
    ASSERT_TRUE(eventually([&] { return host.heldCount() == 1; }));
    // Started after the first request went out for bytes 0 to window, so that request cannot serve
    // this reader and the stop has to release it.
    auto reader = testing::watchValue(transfer->read(window + 10, 10, {}));
    auto stopping = testing::watch(transfer->stop());
    ASSERT_TRUE(eventually([&] { return completion->done && reader->done; }));
    EXPECT_TRUE(completion->failedWith<CancelledError>());
    EXPECT_TRUE(reader->failedWith<CancelledError>());
    // Gives a stop that returned too early the chance to show itself before the next check.
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_FALSE(stopping->done) << "the request in flight still runs";
    host.release();
    ASSERT_TRUE(eventually([&] { return stopping->done; }));
    EXPECT_EQ(transfer->ranges(), ByteRanges({{0, window}}));
    EXPECT_EQ(lastChange(), ByteRanges({{0, window}}));
    EXPECT_EQ(host.asked().size(), 1u);
    EXPECT_THROW(runToEnd(transfer->write(Bytes(10, 1), window)), CancelledError) << "the file is closed";
}

TEST_F(VideoTransferTest, APauseEndsWhenTheTransferStops) {
    const Bytes clip = testing::clipBytes(1000);
    ScriptedHost host(clip);
    ScriptedHost::Answer broken;
    broken.deliver = 0;
    broken.error = std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected));
    host.script(broken);
    auto transfer = make(clip, host);
    transfer->startIfNeeded();
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
    // The clock is never advanced, so this ends only if the stop itself wakes the sleeping loop.
    runToEnd(transfer->stop());
    EXPECT_EQ(host.asked().size(), 1u);
    EXPECT_FALSE(transfer->failure()) << "a stop is no failure";
}

TEST_F(VideoTransferTest, WritesAreCutAtTheEndAndReportedAtMostEveryQuarterSecond) {
    const Bytes clip = testing::clipBytes(1000);
    ScriptedHost host(clip);
    auto transfer = make(clip, host);
    runToEnd(transfer->write(Bytes(clip.begin(), clip.begin() + 100), 0));
    clock.advance(250ms);
    runToEnd(transfer->write(Bytes(clip.begin() + 100, clip.begin() + 200), 100));
    EXPECT_EQ(changeCount(), 0u);
    // Exactly 250 ms is not yet enough; one nanosecond more lets the next write report. That
    // report carries all ranges so far, including those of the two silent writes.
    clock.advance(1ns);
    runToEnd(transfer->write(Bytes(clip.begin() + 200, clip.begin() + 300), 200));
    EXPECT_EQ(changeCount(), 1u);
    EXPECT_EQ(lastChange(), ByteRanges({{0, 300}}));
    // 50 bytes of the clip followed by 50 of filler past its end. The write is cut at 1000, and
    // the one that starts at 1000 stores nothing, so neither lengthens the file.
    Bytes crossing(clip.begin() + 950, clip.end());
    crossing.resize(100, 0xee);
    runToEnd(transfer->write(crossing, 950));
    runToEnd(transfer->write(Bytes(10, 0xee), 1000));
    EXPECT_EQ(transfer->ranges(), ByteRanges({{0, 300}, {950, 1000}}));
    EXPECT_EQ(std::filesystem::file_size(file), 1000u);
}

TEST_F(VideoTransferTest, AClipWithoutLengthIsCompleteFromTheStart) {
    ScriptedHost host({});
    auto transfer = make({}, host);
    EXPECT_TRUE(transfer->isComplete());
    transfer->startIfNeeded();
    runToEnd(transfer->waitUntilComplete());
    EXPECT_TRUE(runToEnd(transfer->read(0, 10, {})).empty());
    EXPECT_TRUE(host.asked().empty());
    runToEnd(transfer->stop());
    // Completion outlasts the stop: waiting here succeeds, whereas an unfinished transfer's
    // waiters are cancelled.
    runToEnd(transfer->waitUntilComplete());
}

}  // namespace
}  // namespace pax
