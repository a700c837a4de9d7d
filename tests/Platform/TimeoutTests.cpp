/*
 * Checks withTimeout, which races an operation against a timer and hands the operation a token to
 * stop it by. The tests cover each winner: the operation's value or error, the timer's
 * TimeoutError, and a cancel from the caller's own token. Operations meant to lose sleep 60 s or
 * poll the token, so a cancel that never arrived would show as a long run or a hang. Several tests
 * also check what happens after the race, such as when it returns and on which executor.
 */
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Timeout.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

TEST(TimeoutTests, AnOperationThatFinishesFirstGivesItsValueAndStopsTheTimer) {
    CancellationToken seen;
    // The time-out leaves a loaded machine ample room to finish a 5 ms sleep.
    const auto start = MonotonicClock::now();
    const int value = runToEnd(withTimeout(600ms, [&](CancellationToken token) -> QCoro::Task<int> {
        // Keeps the token beyond the operation's end, so that it can still be inspected after the
        // race is over.
        seen = token;
        co_await sleepFor(5ms, token);
        co_return 17;
    }));
    EXPECT_EQ(value, 17);
    // Were the timer still armed, it would have cancelled the operation's token by now.
    runToEnd(sleepUntil(start + 850ms));
    // The check comes 850 ms after the start, 250 ms past the 600 ms time-out, which gives a timer
    // left running time to fire.
    EXPECT_FALSE(seen.isCancelled());
}

TEST(TimeoutTests, AnOperationErrorThatComesFirstIsRethrown) {
    try {
        runToEnd(withTimeout(10s, [](CancellationToken) -> QCoro::Task<int> {
            co_await sleepFor(1ms);
            throw Error("The source is offline.");
        }));
        FAIL() << "no exception";
    } catch (const TimeoutError&) {
        FAIL() << "timed out instead";
    } catch (const Error& error) {
        EXPECT_EQ(error.userMessage(), "The source is offline.");
    }
}

TEST(TimeoutTests, ASlowOperationTimesOutAndIsCancelled) {
    std::atomic<bool> cancelledInside{false};
    const auto start = MonotonicClock::now();
    try {
        runToEnd(withTimeout(30ms, [&](CancellationToken token) -> QCoro::Task<> {
            try {
                co_await sleepFor(60s, token);
            } catch (const CancelledError&) {
                cancelledInside = true;
                // The operation ends with CancelledError, yet the caller must see TimeoutError:
                // the cancel was only the timer's means of stopping it.
                throw;
            }
        }));
        FAIL() << "no timeout";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.userMessage(), "The operation timed out.");
    }
    EXPECT_TRUE(cancelledInside.load());
    EXPECT_LT(MonotonicClock::now() - start, 20s);
}

// The operation notices the cancel only late, and even returns a value: the
// timer won, and the race returns only once the operation has really stopped.
TEST(TimeoutTests, TheRaceReturnsOnlyAfterAnOperationThatIgnoresCancelHasStopped) {
    SerialExecutor executor;
    std::atomic<bool> ended{false};
    const auto start = MonotonicClock::now();
    EXPECT_THROW(runToEnd(withTimeout(20ms,
                                      [&](CancellationToken token) -> QCoro::Task<int> {
                                          co_await executor.run([&] {
                                              while (!token.isCancelled()) std::this_thread::sleep_for(1ms);
                                              std::this_thread::sleep_for(150ms);
                                              ended = true;
                                          });
                                          // This value comes after the timer has won, so it is
                                          // dropped and the caller still gets TimeoutError.
                                          co_return 1;
                                      })),
                 TimeoutError);
    EXPECT_TRUE(ended.load());
    // The timer cancels no sooner than 20 ms and the operation then blocks for another 150 ms, so
    // an honest wait takes at least 170 ms.
    EXPECT_GE(MonotonicClock::now() - start, 170ms);
}

TEST(TimeoutTests, CancellingTheCallerCancelsTheOperationWithoutATimeout) {
    CancellationSource outer;
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        outer.cancel();
    });
    // Both the time-out and the sleep last 60 s, so an early CancelledError can only stem from the
    // outer token, cancelled after about 30 ms by another thread.
    EXPECT_THROW(runToEnd(withTimeout(
                     60s, [](CancellationToken token) -> QCoro::Task<> { co_await sleepFor(60s, token); },
                     outer.token())),
                 CancelledError);
    // Needed before the thread object goes out of scope, since destroying a joinable std::thread
    // terminates the process; it also keeps `outer` alive until cancel() has returned.
    canceller.join();
}

TEST(TimeoutTests, RunsOnTheContinuousClockAndComesBackToTheCaller) {
    SerialExecutor executor;
    auto body = [&]() -> QCoro::Task<> {
        co_await executor.schedule();
        bool timedOut = false;
        try {
            co_await withTimeout<ContinuousClock>(
                10ms, [](CancellationToken token) -> QCoro::Task<> { co_await sleepFor(60s, token); });
        } catch (const TimeoutError&) {
            timedOut = true;
        }
        EXPECT_TRUE(timedOut);
        EXPECT_TRUE(executor.isCurrent());
        const auto value =
            co_await withTimeout<ContinuousClock>(10s, [&](CancellationToken) -> QCoro::Task<int> {
                // The body already occupies this serial executor, so the awaits have to suspend
                // and free it before the function can get its turn.
                co_return co_await executor.run([] { return 3; });
            });
        EXPECT_EQ(value, 3);
        EXPECT_TRUE(executor.isCurrent());
        co_await resumeOnMainThread();
    };
    runToEnd(body());
}

TEST(TimeoutTests, ACallerCancelledWhileTheOperationRunsGetsTheCancellationEvenIfTheOperationFinishes) {
    CancellationSource outer;
    auto work = [&](CancellationToken) -> QCoro::Task<int> {
        // Cancels the caller while the operation is running. The operation ignores its token and
        // its sleep takes none, so it still reaches the value 9, which must be discarded in favour
        // of CancelledError.
        outer.cancel();
        co_await sleepFor(1ms);
        co_return 9;
    };
    EXPECT_THROW(runToEnd(withTimeout(60s, work, outer.token())), CancelledError);

    // An error of the operation itself stays what the caller sees.
    CancellationSource second;
    auto failing = [&](CancellationToken) -> QCoro::Task<int> {
        second.cancel();
        co_await sleepFor(1ms);
        // The counterpart of the case above: a value gives way to the caller's cancellation, but a
        // real failure does not.
        throw Error("The source is offline.");
    };
    try {
        runToEnd(withTimeout(60s, failing, second.token()));
        FAIL() << "no exception";
    } catch (const CancelledError&) {
        FAIL() << "the operation's error was replaced";
    } catch (const Error& error) {
        EXPECT_EQ(error.userMessage(), "The source is offline.");
    }
}

TEST(TimeoutTests, AZeroTimeoutCancelsAtOnce) {
    EXPECT_THROW(runToEnd(withTimeout(0ms,
                                      [](CancellationToken token) -> QCoro::Task<> {
                                          // With a time-out of zero this sleep must be cut short
                                          // by the token, whether the cancel comes before or after
                                          // it begins.
                                          co_await sleepFor<MonotonicClock>(60s, token);
                                      })),
                 TimeoutError);
}

}  // namespace
