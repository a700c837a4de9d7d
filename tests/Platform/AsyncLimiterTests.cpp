/*
 * Drives AsyncLimiter with coroutines that hold their permits until the test lets them go, and
 * checks order, counts and errors meanwhile. Callers start inside a TaskGroup, operations block at
 * a Door, and short sleeps give queued resumptions time to run before active() and waiting() are
 * read. Each body waits for its group before it returns, so the locals the callers capture by
 * reference outlive them. The last test moves its callers to pool threads and therefore counts
 * with atomics.
 */
#include "Platform/AsyncLimiter.h"
#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/TaskGroup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

// A door a coroutine waits at (`co_await door.wait()`) until the test opens it
// (main thread only). The awaiter points at the door: awaitables get copied.
class Door {
public:
    // An open door lets the coroutine through without suspending. A closed one stores its handle,
    // and there is room for one only: a second waiter would overwrite the first, which would then
    // never be resumed.
    struct Wait {
        Door* door;
        bool await_ready() const { return door->open_; }
        void await_suspend(std::coroutine_handle<> handle) const { door->waiter_ = handle; }
        void await_resume() const {}
    };
    Wait wait() { return Wait{this}; }
    void open() {
        // The door stays open for good, so a later wait() passes straight through. Taking the
        // handle out before resuming means a second open() cannot resume the same coroutine twice.
        open_ = true;
        if (auto handle = std::exchange(waiter_, {})) ExecutionContext::mainThread().resume(handle);
    }

private:
    bool open_ = false;
    std::coroutine_handle<> waiter_;
};

// Lets queued hops and wake-ups on the main thread run.
void settle() {
    runToEnd(sleepFor<MonotonicClock>(5ms));
}

TEST(AsyncLimiterTests, ALimitBelowOneIsRefused) {
    EXPECT_THROW(AsyncLimiter(0), std::invalid_argument);
    EXPECT_THROW(AsyncLimiter(-3), std::invalid_argument);
    EXPECT_EQ(AsyncLimiter(1).limit(), 1);
}

TEST(AsyncLimiterTests, WithOnePermitOperationsRunOneAfterAnotherInArrivalOrder) {
    AsyncLimiter limiter(1);
    std::vector<std::string> events;
    Door doors[3];
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        for (int i = 0; i < 3; ++i)
            group.start([&, i]() -> QCoro::Task<> {
                // The index is captured by value because the loop has moved on by the time a
                // queued operation starts. The closure is a named local, so it lives in the
                // caller's frame until run() has finished with it.
                auto operation = [&, i]() -> QCoro::Task<> {
                    events.push_back("start " + std::to_string(i));
                    co_await doors[i].wait();
                    events.push_back("end " + std::to_string(i));
                };
                co_await limiter.run(operation);
            });
        // Open the doors in reverse: only the running one can finish.
        co_await sleepFor<MonotonicClock>(5ms);
        EXPECT_EQ(limiter.active(), 1);
        EXPECT_EQ(limiter.waiting(), 2);
        // Nobody waits at these two doors yet, so opening them only marks them open. Operations 1
        // and 2 later pass without stopping, and the order then depends on the limiter alone.
        doors[2].open();
        doors[1].open();
        co_await sleepFor<MonotonicClock>(5ms);
        EXPECT_EQ(events, (std::vector<std::string>{"start 0"}));
        doors[0].open();
        co_await group.wait();
    };
    runToEnd(body());
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
    EXPECT_EQ(limiter.active(), 0);
}

TEST(AsyncLimiterTests, AWaitingThirdCallerGetsThePermitHandedOverWithoutActiveDropping) {
    AsyncLimiter limiter(2);
    Door first, second, third;
    bool thirdStarted = false;
    std::vector<int> activeSeenByThird;
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        auto one = [&]() -> QCoro::Task<> { co_await first.wait(); };
        auto two = [&]() -> QCoro::Task<> { co_await second.wait(); };
        auto three = [&]() -> QCoro::Task<> {
            thirdStarted = true;
            // Read from inside the third operation, where the count covers itself and the first:
            // 2.
            activeSeenByThird.push_back(limiter.active());
            co_await third.wait();
        };
        group.start([&]() -> QCoro::Task<> { co_await limiter.run(one); });
        group.start([&]() -> QCoro::Task<> { co_await limiter.run(two); });
        group.start([&]() -> QCoro::Task<> { co_await limiter.run(three); });
        co_await sleepFor<MonotonicClock>(5ms);
        EXPECT_FALSE(thirdStarted);
        EXPECT_EQ(limiter.active(), 2);
        // The second caller finishes before the first, so the permit comes from whichever holder
        // ends, not from the oldest.
        second.open();
        co_await sleepFor<MonotonicClock>(5ms);
        EXPECT_TRUE(thirdStarted);
        EXPECT_EQ(limiter.active(), 2);
        first.open();
        third.open();
        co_await group.wait();
    };
    runToEnd(body());
    EXPECT_EQ(activeSeenByThird, std::vector<int>{2});
    EXPECT_EQ(limiter.active(), 0);
}

TEST(AsyncLimiterTests, AFailingOperationPassesItsErrorOnAndTheNextWaiterStarts) {
    AsyncLimiter limiter(1);
    Door door;
    bool secondRan = false;
    std::optional<std::string> failure;
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        auto failing = [&]() -> QCoro::Task<int> {
            // Waiting before the throw keeps the permit taken until the second caller has queued,
            // so the error has a waiter to hand over to.
            co_await door.wait();
            throw Error("The render failed.");
        };
        auto second = [&]() -> QCoro::Task<int> {
            secondRan = true;
            co_return 5;
        };
        group.start([&]() -> QCoro::Task<> {
            try {
                // The error comes out of run() in the caller that started the operation. Catching
                // it here keeps it out of the group, and `failure` stays empty if nothing was
                // thrown.
                co_await limiter.run(failing);
            } catch (const Error& error) {
                failure = error.userMessage();
            }
        });
        group.start([&]() -> QCoro::Task<> { EXPECT_EQ(co_await limiter.run(second), 5); });
        co_await sleepFor<MonotonicClock>(5ms);
        EXPECT_FALSE(secondRan);
        door.open();
        co_await group.wait();
    };
    runToEnd(body());
    EXPECT_EQ(failure, "The render failed.");
    EXPECT_TRUE(secondRan);
    EXPECT_EQ(limiter.active(), 0);
}

TEST(AsyncLimiterTests, ACancelledWaiterKeepsItsPlaceAndReceivesThePermitInTurn) {
    AsyncLimiter limiter(1);
    CancellationSource source;
    std::vector<std::string> order;
    auto body = [&]() -> QCoro::Task<> {
        // Taken before the group starts, so both callers below find the only permit gone and have
        // to queue.
        auto holder = co_await limiter.permit();
        TaskGroup group;
        group.start([&]() -> QCoro::Task<> {
            // acquire() is given no token, so cancelling the source does not take this caller out
            // of the queue. A plain acquire() needs its own release(); the permit object in the
            // next caller gives its place back when it goes out of scope.
            co_await limiter.acquire();
            order.push_back(source.isCancelled() ? "cancelled waiter" : "waiter");
            limiter.release();
        });
        group.start([&]() -> QCoro::Task<> {
            auto permit = co_await limiter.permit();
            order.push_back("late");
        });
        source.cancel();
        co_await sleepFor<MonotonicClock>(5ms);
        EXPECT_TRUE(order.empty());
        EXPECT_EQ(limiter.waiting(), 2);
        // The permit has to go back before the wait: both callers need it, so with the holder
        // still alive group.wait() would never end.
        holder.reset();
        co_await group.wait();
    };
    runToEnd(body());
    EXPECT_EQ(order, (std::vector<std::string>{"cancelled waiter", "late"}));
    EXPECT_EQ(limiter.active(), 0);
}

// Callers on pool threads: never more than the limit inside at once.
TEST(AsyncLimiterTests, ManyCallersOnPoolThreadsNeverExceedTheLimit) {
    AsyncLimiter limiter(2);
    std::atomic<int> inside{0}, most{0}, done{0};
    auto body = [&]() -> QCoro::Task<> {
        TaskGroup group;
        for (int i = 0; i < 40; ++i)
            group.start([&]() -> QCoro::Task<> {
                co_await resumeOnThreadPool();
                auto operation = [&]() -> QCoro::Task<> {
                    const int now = ++inside;
                    int seen = most.load();
                    // Raises the maximum without a lock. A failed exchange reloads `seen`, and the
                    // loop ends once the exchange succeeds or another thread has stored a value at
                    // least as high.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Holding the permit for a moment makes callers overlap. Without overlap the
                    // maximum could stay at 1 and the check for exactly 2 would fail.
                    co_await sleepFor<MonotonicClock>(1ms);
                    // Counted down while the permit is still held; doing it after run() would let
                    // the next caller in first and show 3 inside.
                    --inside;
                    ++done;
                };
                co_await limiter.run(operation);
                co_await resumeOnMainThread();
            });
        co_await group.wait();
    };
    runToEnd(body());
    settle();
    EXPECT_EQ(done.load(), 40);
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(limiter.active(), 0);
}

}  // namespace
