/*
 * Runs TaskGroup through its life: children are started, wait() gathers them, and errors or
 * cancellation pass between them and the owner. In each test a coroutine owns the group and
 * runToEnd drives that coroutine from the test body. Children that should be cancelled sleep 60 s
 * on their token, so a test finishes quickly only if the cancel reaches them. Counters are
 * captured by reference where wait() outlasts the children, and shared by pointer where the group
 * is abandoned.
 */
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

TEST(TaskGroupTests, WaitReturnsWhenEveryChildHasEnded) {
    std::atomic<int> ended{0};
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        // An empty group must let wait() finish, and stay usable: the children below are started
        // after this first wait.
        co_await group.wait();  // nothing to wait for
        for (int i = 0; i < 20; ++i)
            group.start([&ended, i]() -> QCoro::Task<> {
                co_await resumeOnThreadPool();
                // The sleeps run from 0 to 6 ms and then repeat, so child 7 (0 ms) may well end
                // before child 6 (6 ms); wait() cannot rely on starting order.
                co_await sleepFor<MonotonicClock>(std::chrono::milliseconds(i % 7));
                ++ended;
            });
        co_await group.wait();
        EXPECT_EQ(ended.load(), 20);
        EXPECT_EQ(group.runningCount(), 0u);
    };
    runToEnd(body());
}

// The first error comes out of wait() only after the others have ended, and
// the others were asked to stop.
TEST(TaskGroupTests, TheFirstErrorIsRethrownAfterAllChildrenEnded) {
    SerialExecutor executor;
    std::atomic<bool> stubbornEnded{false}, sleeperCancelled{false};
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        group.start([]() -> QCoro::Task<> {
            co_await sleepFor(10ms);
            throw Error("The first failure.");
        });
        group.start([&](CancellationToken token) -> QCoro::Task<> {
            // This function blocks instead of suspending, so a cancel cannot interrupt it; it
            // leaves the loop only by polling the token. The further 80 ms would expose a wait()
            // that returned at the first error, since stubbornEnded would still be false.
            co_await executor.run([&] {
                while (!token.isCancelled()) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(80ms);
                stubbornEnded = true;
            });
            throw Error("A later failure.");
        });
        group.start([&](CancellationToken token) -> QCoro::Task<> {
            try {
                co_await sleepFor(60s, token);
            } catch (const CancelledError&) {
                sleeperCancelled = true;
                // Rethrown so that this child fails too: neither its CancelledError nor the later
                // failure above may displace the first error in wait().
                throw;
            }
        });
        std::string message;
        try {
            co_await group.wait();
        } catch (const Error& error) {
            message = error.userMessage();
        }
        EXPECT_EQ(message, "The first failure.");
        EXPECT_TRUE(stubbornEnded.load());
        EXPECT_TRUE(sleeperCancelled.load());
        EXPECT_EQ(group.runningCount(), 0u);
    };
    const auto start = MonotonicClock::now();
    runToEnd(body());
    // The sleeper alone would take 60 s, so staying under 20 s shows that its sleep was cut short.
    EXPECT_LT(MonotonicClock::now() - start, 20s);
}

TEST(TaskGroupTests, CancelAllAndTheParentTokenReachEveryChild) {
    for (bool throughParent : {false, true}) {
        CancellationSource parent;
        std::atomic<int> cancelled{0};
        auto body = [&]() -> QCoro::Task<> {
            TaskGroup group(parent.token());
            for (int i = 0; i < 5; ++i)
                group.start([&](CancellationToken token) -> QCoro::Task<> {
                    try {
                        co_await sleepFor(60s, token);
                    } catch (const CancelledError&) {
                        ++cancelled;
                        throw;
                    }
                });
            if (throughParent)
                parent.cancel();
            else
                group.cancelAll();
            // Nothing is awaited between the cancel and this check, so the group's token has to be
            // cancelled by the time either call returns.
            EXPECT_TRUE(group.token().isCancelled());
            bool threw = false;
            try {
                co_await group.wait();
            } catch (const CancelledError&) {
                threw = true;
            }
            EXPECT_TRUE(threw);
        };
        runToEnd(body());
        EXPECT_EQ(cancelled.load(), 5) << "through parent: " << throughParent;
    }
}

TEST(TaskGroupTests, WaitComesBackToTheCallersContext) {
    SerialExecutor executor;
    auto body = [&]() -> QCoro::Task<> {
        // Moves the body onto the executor first, so that the context wait() must restore differs
        // from the one the test started in.
        co_await executor.schedule();
        TaskGroup group;
        for (int i = 0; i < 4; ++i)
            group.start([]() -> QCoro::Task<> {
                co_await resumeOnThreadPool();
                co_await sleepFor(2ms);
            });
        co_await group.wait();
        EXPECT_TRUE(executor.isCurrent());
        // Leaves the executor before the coroutine ends, as the executor is a local of the test.
        co_await resumeOnMainThread();
    };
    runToEnd(body());
}

// A group that goes away early (here: its owner threw) cancels its children;
// they end on their own and nothing they hold is freed under them.
TEST(TaskGroupTests, DestroyingAGroupWithRunningChildrenCancelsThem) {
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto owner = [&]() -> QCoro::Task<> {
        TaskGroup group;
        for (int i = 0; i < 3; ++i)
            group.start([ended](CancellationToken token) -> QCoro::Task<> {
                try {
                    co_await sleepFor(60s, token);
                } catch (const CancelledError&) {
                }
                // Reached because the catch swallows the cancellation, so the count also shows
                // that each child's own code went on after the group was gone.
                ++*ended;
            });
        co_await sleepFor(1ms);
        throw Error("The owner gave up.");
    };
    EXPECT_THROW(runToEnd(owner()), Error);
    const auto deadline = Deadline<MonotonicClock>::after(20s);
    while (ended->load() < 3 && !deadline.hasPassed()) runToEnd(sleepFor(1ms));
    EXPECT_EQ(ended->load(), 3);
}

}  // namespace
