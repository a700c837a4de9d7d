/*
 * Checks a stream with room for one unread value, where a newer value replaces the one not yet
 * read. Values come from the test's own thread, another thread, a pool or a timer, and are read by
 * the blocking next() or by awaiting nextAsync(), both of which report the end as an empty
 * optional. A reader slower than its producer skips values, so the threaded tests check rising
 * order and the last value instead of a full sequence.
 */
#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"
#include "Platform/NewestValueStream.h"
#include "Platform/SerialExecutor.h"
#include "Platform/ThreadPools.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace pax;
using pax::testing::runToEnd;

namespace {

TEST(NewestValueStreamTests, KeepsOnlyTheNewestUnreadValueAndDeliversItBeforeTheEnd) {
    NewestValueStream<std::string> stream;
    stream.yield("one");
    stream.yield("two");
    EXPECT_EQ(stream.next(), "two");
    stream.yield("three");
    stream.finish();
    // A yield after finish() is dropped, while "three", still unread at the finish, stays
    // readable: isFinished() is already true before the last value is taken.
    stream.yield("after the end");
    EXPECT_TRUE(stream.isFinished());
    EXPECT_EQ(stream.next(), "three");
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(NewestValueStreamTests, BlockingReaderWakesForAValueFromAnotherThread) {
    NewestValueStream<int> stream;
    std::thread producer([&] {
        for (int i = 1; i <= 200; ++i) stream.yield(i);
        stream.finish();
    });
    int last = 0, reads = 0;
    while (auto value = stream.next()) {
        EXPECT_GT(*value, last) << "a value older than one already read";
        last = *value;
        ++reads;
    }
    producer.join();
    // How many values are read depends on scheduling, from 1 to 200, but 200 itself has no
    // successor to replace it, so it has to arrive.
    EXPECT_EQ(last, 200);
    EXPECT_GE(reads, 1);
}

// The awaiting coroutine is suspended, not spinning: the main thread stays free
// for its event loop until the producer on a pool thread yields.
TEST(NewestValueStreamTests, AwaitingReaderOnTheMainThreadSuspendsUntilTheProducerYields) {
    NewestValueStream<int> stream;
    std::atomic<int> mainLoopTurns{0};
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The producer starts from the main loop's own fifth tick, so a reader that blocked this
        // thread would wait for ever. Later ticks count past 5 and start no second producer.
        if (++mainLoopTurns == 5) {
            SerialExecutor producer{&threadPool(Pool::engines)};
            producer.submit([&stream] {
                stream.yield(7);
                stream.yield(8);
                stream.finish();
            });
        }
    });
    ticker.start(1);
    auto consume = [&]() -> QCoro::Task<std::vector<int>> {
        std::vector<int> seen;
        while (auto value = co_await stream.nextAsync()) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            seen.push_back(*value);
        }
        co_return seen;
    };
    std::vector<int> seen = runToEnd(consume());
    ticker.stop();
    EXPECT_GE(mainLoopTurns.load(), 5) << "the reader did not leave the loop free while it waited";
    ASSERT_FALSE(seen.empty());
    // Both {7, 8} and {8} are valid, since 8 may replace 7 before the reader resumes.
    EXPECT_EQ(seen.back(), 8);
}

TEST(NewestValueStreamTests, AwaitingReaderOnAnExecutorSeesEveryStepInOrderAndTheEnd) {
    NewestValueStream<int> stream;
    SerialExecutor reader{&threadPool(Pool::engines)};
    std::thread producer([&] {
        for (int i = 1; i <= 2000; ++i) stream.yield(i);
        stream.finish();
    });
    auto consume = [&]() -> QCoro::Task<int> {
        int last = 0;
        while (auto value = co_await stream.nextAsync()) {
            EXPECT_TRUE(reader.isCurrent());
            EXPECT_GT(*value, last);
            last = *value;
        }
        co_return last;
    };
    auto onReader = [&]() -> QCoro::Task<int> { return reader.run(consume); };
    EXPECT_EQ(runToEnd(onReader()), 2000);
    producer.join();
}

TEST(NewestValueStreamTests, CancellingAWaitingReaderThrowsAndLeavesTheStreamUsable) {
    NewestValueStream<int> stream;
    CancellationSource source;
    // This timer needs the event loop that runToEnd turns, so the reader is already suspended when
    // the cancel comes.
    QTimer::singleShot(5, [&] { source.cancel(); });
    auto waitCancelled = [&]() -> QCoro::Task<bool> {
        try {
            co_await stream.nextAsync(source.token());
        } catch (const CancelledError&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(runToEnd(waitCancelled()));
    // No reader waits now: the value must be kept for the next read, not handed to the cancelled
    // one.
    stream.yield(3);
    auto readAgain = [&]() -> QCoro::Task<std::optional<int>> { co_return co_await stream.nextAsync(); };
    EXPECT_EQ(runToEnd(readAgain()), 3);
}

TEST(NewestValueStreamTests, FinishWakesAWaitingReaderWithNothing) {
    NewestValueStream<int> stream;
    QTimer::singleShot(5, [&] { stream.finish(); });
    auto read = [&]() -> QCoro::Task<std::optional<int>> { co_return co_await stream.nextAsync(); };
    EXPECT_EQ(runToEnd(read()), std::nullopt);
}

}  // namespace
