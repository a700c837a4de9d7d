/*
 * Checks sleeps and deadlines on two clocks, using real time. Typed tests run the same body once
 * per clock, while the plain ones compare the clocks or mix them. Sleeps are coroutines that
 * runToEnd drives to their end, passing on a CancelledError when the token is cancelled. Lower
 * time bounds are exact, and upper ones are loose so that a slow machine does not fail them.
 */
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

template <class Clock>
class ClockTests : public ::testing::Test {};
using BothClocks = ::testing::Types<ContinuousClock, MonotonicClock>;
TYPED_TEST_SUITE(ClockTests, BothClocks);

TEST(ClocksTests, BothClocksAdvanceAndBootTimeIncludesMonotonicTime) {
    // The monotonic clock is read first: where both clocks agree, the opposite order could make it
    // the larger one and fail the comparison.
    const auto monotonic = MonotonicClock::now();
    const auto continuous = ContinuousClock::now();
    EXPECT_GE(continuous.time_since_epoch().count(), monotonic.time_since_epoch().count());
    std::this_thread::sleep_for(2ms);
    EXPECT_GE(ContinuousClock::now() - continuous, 2ms);
    EXPECT_GE(MonotonicClock::now() - monotonic, 2ms);
}

TYPED_TEST(ClockTests, SleepLastsAtLeastItsSpan) {
    const auto start = TypeParam::now();
    runToEnd(sleepFor<TypeParam>(30ms));
    EXPECT_GE(TypeParam::now() - start, 30ms);

    const auto deadline = Deadline<TypeParam>::after(20ms);
    runToEnd(sleepUntil(deadline));
    EXPECT_TRUE(deadline.hasPassed());
}

TYPED_TEST(ClockTests, CancelWakesASleepEarly) {
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        source.cancel();
    });
    const auto start = TypeParam::now();
    EXPECT_THROW(runToEnd(sleepFor<TypeParam>(60s, source.token())), CancelledError);
    // The cancel comes after about 50 ms, so 20 s leaves ample slack yet is still well short of
    // the full 60 s sleep.
    EXPECT_LT(TypeParam::now() - start, 20s);
    canceller.join();
}

TYPED_TEST(ClockTests, CancelledOrPastSleepsDoNotWait) {
    CancellationSource source;
    source.cancel();
    EXPECT_THROW(runToEnd(sleepFor<TypeParam>(60s, source.token())), CancelledError);
    // Already cancelled wins over an already passed deadline too.
    EXPECT_THROW(runToEnd(sleepUntil(TypeParam::now() - 1s, source.token())), CancelledError);
    const auto start = TypeParam::now();
    runToEnd(sleepUntil(TypeParam::now() - 1s));
    // A negative span puts the deadline in the past, so the sleep ends without waiting.
    runToEnd(sleepFor<TypeParam>(-5s));
    EXPECT_LT(TypeParam::now() - start, 5s);
}

TYPED_TEST(ClockTests, DeadlinesCountDownAndSaturate) {
    const auto deadline = Deadline<TypeParam>::after(10s);
    EXPECT_GT(deadline.remaining(), 9s);
    EXPECT_LE(deadline.remaining(), 10s);
    EXPECT_FALSE(deadline.hasPassed());

    const auto passed = Deadline<TypeParam>::after(-1s);
    // The remaining time stops at zero and does not go to -1 s, so callers can pass it on as a
    // waiting time.
    EXPECT_EQ(passed.remaining(), TypeParam::duration::zero());
    EXPECT_TRUE(passed.hasPassed());

    // A span too large for nanoseconds is "never", not an overflow into the past.
    const auto far = Deadline<TypeParam>::after(std::chrono::hours::max());
    EXPECT_EQ(far.at(), TypeParam::time_point::max());
    EXPECT_FALSE(far.hasPassed());
    EXPECT_EQ(Deadline<TypeParam>::never().at(), TypeParam::time_point::max());
}

TEST(ClocksTests, SleepsContinueInTheCallersContext) {
    SerialExecutor executor;
    // The closure needs a name: a coroutine lambda reads its captures through the closure object,
    // which must live until the coroutine has ended.
    auto body = [&]() -> QCoro::Task<> {
        co_await sleepFor(1ms);
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        // From here the caller's context is the executor, so both later sleeps have to resume
        // there and not on the main thread.
        co_await executor.schedule();
        co_await sleepFor<MonotonicClock>(1ms);
        EXPECT_TRUE(executor.isCurrent());
        co_await sleepFor<ContinuousClock>(1ms);
        EXPECT_TRUE(executor.isCurrent());
        co_await resumeOnMainThread();
    };
    runToEnd(body());
}

// Sleeps on both clocks, started in a jumble, end in deadline order.
TEST(ClocksTests, ManySleepsWakeInDeadlineOrder) {
    // Appended to without a lock, which relies on each sleep resuming in the context it was
    // started from, here the main thread.
    std::vector<int> woke;
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        // Deadlines count from these two shared readings and not from each task's start, so time
        // spent starting tasks does not shift them. The readings are taken back to back, as a gap
        // near the 5 ms step between delays could swap neighbours on different clocks.
        const auto continuousStart = ContinuousClock::now();
        const auto monotonicStart = MonotonicClock::now();
        const int delays[] = {35, 5, 60, 20, 50, 10, 45, 30, 15, 55, 25, 40};
        int index = 0;
        for (int delay : delays) {
            const auto span = std::chrono::milliseconds(delay);
            // Even positions use the continuous clock, odd ones the monotonic clock. The expected
            // order mixes them: 5 and 10 are monotonic, 15 is continuous, 20 is monotonic again.
            if (index++ % 2 == 0)
                group.start([&woke, delay, at = continuousStart + span]() -> QCoro::Task<> {
                    co_await sleepUntil(at);
                    woke.push_back(delay);
                });
            else
                group.start([&woke, delay, at = monotonicStart + span]() -> QCoro::Task<> {
                    co_await sleepUntil(at);
                    woke.push_back(delay);
                });
        }
        co_await group.wait();
    };
    runToEnd(body());
    // Checked first, because a list with missing entries could still be sorted.
    ASSERT_EQ(woke.size(), 12u);
    EXPECT_TRUE(std::is_sorted(woke.begin(), woke.end()));
}

}  // namespace
