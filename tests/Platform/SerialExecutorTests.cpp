/*
 * Runs serial executors on a shared pool and checks that operations on one executor do not overlap
 * and keep each submitter's order. Work enters through submit(), which gives a QFuture, or run(),
 * which gives a task to await and brings the result or exception back to the caller's own context.
 * A plain callable holds the executor until it returns, while a coroutine frees it at an await
 * that suspends and resumes on it afterwards. Operations capture test locals by reference, so each
 * test waits for them before those locals go.
 */
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/SerialExecutor.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Counts how many operations are inside at once; any overlap shows as a peak above one.
struct OverlapProbe {
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    std::atomic<int> entered{0};

    void enter() {
        const int now = ++inside;
        int seen = peak.load();
        // Raises the peak without a lock. A failed exchange reloads seen: with now at 3 and
        // another thread storing 2 first, the loop tries again; had that thread stored 4, it
        // stops.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        ++entered;
    }
    void leave() { --inside; }
    void work() {
        enter();
        // Long enough for a second runner to collide if it could.
        for (int i = 0; i < 2000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
        leave();
    }
};

// Six threads give operations a real chance to collide. The destructor waits for the pool, but by
// then the test body's locals are gone, so this wait does not protect what operations captured by
// reference.
class SerialExecutorTests : public ::testing::Test {
protected:
    SerialExecutorTests() { pool.setMaxThreadCount(6); }
    ~SerialExecutorTests() override { pool.waitForDone(); }
    QThreadPool pool;
};

TEST_F(SerialExecutorTests, NoTwoOperationsOverlapWhenManyThreadsSubmit) {
    SerialExecutor executor(&pool);
    OverlapProbe probe;
    constexpr int threads = 8, perThread = 400;
    std::vector<std::thread> submitters;
    std::mutex futuresMutex;
    std::vector<QFuture<void>> futures;
    for (int t = 0; t < threads; ++t)
        submitters.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                auto future = executor.submit([&] { probe.work(); });
                std::lock_guard lock(futuresMutex);
                futures.push_back(future);
            }
        });
    // Coroutine operations from the main thread join in at the same time.
    auto fromMain = [&]() -> QCoro::Task<> {
        for (int i = 0; i < 200; ++i) co_await executor.run([&] { probe.work(); });
    };
    runToEnd(fromMain());
    // Joining first means no submitter still appends to futures, so the next loop reads it without
    // the mutex.
    for (auto& thread : submitters) thread.join();
    for (auto& future : futures) future.waitForFinished();
    // 8 threads of 400 operations and 200 from the main thread make 3400.
    EXPECT_EQ(probe.entered.load(), threads * perThread + 200);
    EXPECT_EQ(probe.peak.load(), 1);
}

TEST_F(SerialExecutorTests, RunsOperationsInSubmissionOrderPerThread) {
    SerialExecutor executor(&pool);
    std::mutex mutex;
    std::vector<std::pair<int, int>> log;  // (submitter, sequence)
    auto record = [&](int submitter, int sequence) {
        std::lock_guard lock(mutex);
        log.emplace_back(submitter, sequence);
    };
    std::vector<std::thread> submitters;
    for (int t = 1; t <= 4; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) executor.submit([&, t, i] { record(t, i); });
        });
    // The main thread mixes coroutine operations and plain submissions.
    std::vector<QCoro::Task<>> tasks;
    // run() must take its place in the queue when called: the tasks are awaited only after this
    // loop, so queueing at the await would put sequence 1 behind 2.
    for (int i = 0; i < 300; ++i) {
        if (i % 2)
            tasks.push_back(executor.run([&, i] { record(0, i); }));
        else
            executor.submit([&, i] { record(0, i); });
    }
    for (auto& thread : submitters) thread.join();
    for (auto& task : tasks) runToEnd(std::move(task));
    // The submitted futures were discarded, so an empty operation queued last serves as the
    // barrier: once it ends, everything before it has run and log can be read without the lock.
    executor.submit([] {}).waitForFinished();

    ASSERT_EQ(log.size(), 5u * 300u);
    // Holds the sequence expected next from each submitter. Entries (1,0), (0,0), (1,1) pass, as
    // submitters may interleave; (1,0), (1,2) fails because 1 was expected.
    std::vector<int> next(5, 0);
    for (const auto& [submitter, sequence] : log) {
        EXPECT_EQ(sequence, next[submitter]) << "submitter " << submitter;
        next[submitter] = sequence + 1;
    }
}

TEST_F(SerialExecutorTests, CoroutineOperationsInterleaveOnlyAtTheirAwaits) {
    SerialExecutor executor(&pool);
    SerialExecutor other(&pool);
    OverlapProbe probe;
    std::mutex mutex;
    std::vector<int> order;  // operation number, one entry per step
    std::atomic<int> offExecutor{0};

    auto operation = [&](int number) -> QCoro::Task<> {
        // number is copied because operation() is no coroutine itself: its parameter is gone once
        // it returns the task.
        return executor.run([&, number]() -> QCoro::Task<> {
            for (int round = 0; round < 5; ++round) {
                probe.enter();
                {
                    std::lock_guard lock(mutex);
                    order.push_back(number);
                }
                std::this_thread::sleep_for(200us);
                // Leaves before the await, since other operations may rightly enter while this one
                // is suspended.
                probe.leave();
                // Waits of both kinds: a timer, and another engine's operation.
                if (round % 2)
                    co_await sleepFor<MonotonicClock>(1ms);
                else
                    co_await other.run([] { std::this_thread::sleep_for(300us); });
                if (!executor.isCurrent()) ++offExecutor;
            }
        });
    };
    auto all = [&]() -> QCoro::Task<> {
        std::vector<QCoro::Task<>> running;
        // All six are started before the first is awaited; awaiting each in turn as it was made
        // would leave nothing to interleave.
        for (int n = 0; n < 6; ++n) running.push_back(operation(n));
        for (auto& task : running) co_await task;
    };
    runToEnd(all());

    EXPECT_EQ(probe.peak.load(), 1);
    EXPECT_EQ(offExecutor.load(), 0);
    ASSERT_EQ(order.size(), 30u);
    // While one operation slept, others ran: the first operation's five steps
    // are not all at the front.
    const auto firstOther = std::find_if(order.begin(), order.end(), [](int n) { return n != 0; });
    // An order of 0, 1, 2 gives index 1 and passes; five zeros in front give 5 and fail.
    EXPECT_LT(firstOther - order.begin(), 5);
}

TEST_F(SerialExecutorTests, RunBringsValuesAndErrorsBackToTheCallersContext) {
    SerialExecutor executor(&pool);
    auto body = [&]() -> QCoro::Task<> {
        EXPECT_TRUE(onMainThread());
        const int plain = co_await executor.run([&] {
            EXPECT_TRUE(executor.isCurrent());
            return 42;
        });
        EXPECT_EQ(plain, 42);
        EXPECT_TRUE(onMainThread());

        const std::string fromCoroutine = co_await executor.run([&]() -> QCoro::Task<std::string> {
            EXPECT_TRUE(executor.isCurrent());
            co_await sleepFor(1ms);
            EXPECT_TRUE(executor.isCurrent());
            co_return "done";
        });
        EXPECT_EQ(fromCoroutine, "done");
        EXPECT_TRUE(onMainThread());

        bool caught = false;
        try {
            // Thrown on a pool thread, the error has to travel through the task and be rethrown at
            // this await.
            co_await executor.run([]() -> int { throw Error("The disk is full."); });
        } catch (const Error& error) {
            caught = error.userMessage() == "The disk is full.";
        }
        EXPECT_TRUE(caught);
        EXPECT_TRUE(onMainThread());

        // From a pool hop, the caller comes back to its own queue.
        co_await resumeOnThreadPool(&pool);
        // Remembers the context after the hop, so the check below proves a return to it and not
        // merely to some pool thread.
        const auto here = ExecutionContext::current();
        EXPECT_FALSE(onMainThread());
        co_await executor.run([] {});
        EXPECT_TRUE(here.isCurrent());
        EXPECT_FALSE(executor.isCurrent());
        co_await resumeOnMainThread();
    };
    runToEnd(body());
}

TEST_F(SerialExecutorTests, ScheduleHopsOntoTheExecutor) {
    SerialExecutor executor(&pool);
    EXPECT_FALSE(executor.isCurrent());
    auto body = [&]() -> QCoro::Task<int> {
        co_await executor.schedule();
        EXPECT_TRUE(executor.isCurrent());
        EXPECT_FALSE(onMainThread());
        co_await executor.schedule();  // already there: no hop
        EXPECT_TRUE(executor.isCurrent());
        co_await resumeOnMainThread();
        EXPECT_TRUE(onMainThread());
        EXPECT_FALSE(executor.isCurrent());
        co_return 7;
    };
    EXPECT_EQ(runToEnd(body()), 7);
}

TEST_F(SerialExecutorTests, SubmitGivesAFuture) {
    SerialExecutor executor(&pool);
    auto value = executor.submit([&] { return executor.isCurrent() ? 5 : -1; });
    EXPECT_EQ(value.result(), 5);
    auto failing = executor.submit([]() -> int { throw Error("No such library."); });
    // The exception is stored in the future and rethrown in the thread that waits.
    EXPECT_THROW(failing.waitForFinished(), Error);
}

// Each round ends on another thread than the one waiting; a lost wake-up or a
// late attach would hang here.
TEST_F(SerialExecutorTests, RunToEndSurvivesTasksThatEndOnOtherThreads) {
    SerialExecutor executor(&pool);
    for (int round = 0; round < 500; ++round) {
        auto endsOnExecutor = [&](int value) -> QCoro::Task<int> {
            co_await executor.schedule();
            co_return value;
        };
        ASSERT_EQ(runToEnd(endsOnExecutor(round)), round);
        // Goes from pool to executor to main thread and back to the executor, so it ends away from
        // the waiting thread; round 3 gives 6.
        auto travels = [&](int value) -> QCoro::Task<int> {
            co_await resumeOnThreadPool(&pool);
            co_await executor.schedule();
            co_await resumeOnMainThread();
            co_await executor.schedule();
            co_return value * 2;
        };
        ASSERT_EQ(runToEnd(travels(round)), round * 2);
    }
}

// What a callable owns is released once: no leak, no double release.
TEST_F(SerialExecutorTests, CallablesThatOwnValuesAreReleasedExactlyOnce) {
    SerialExecutor executor(&pool);
    auto owned = std::make_shared<std::string>("kept");
    auto body = [&]() -> QCoro::Task<> {
        auto plain = [owned] { return owned->size(); };
        EXPECT_EQ(co_await executor.run(plain), 4u);
        auto coroutine = [owned]() -> QCoro::Task<std::string> {
            co_await sleepFor(1ms);
            co_return *owned;
        };
        EXPECT_EQ(co_await executor.run(coroutine), "kept");
        // The throwing path must release its copy too.
        auto failing = [owned]() -> int { throw Error("Broken."); };
        try {
            co_await executor.run(failing);
        } catch (const Error&) {
        }
    };
    runToEnd(body());
    // The lambdas' copies ended with the coroutine's frame, so a count above 1 would be a copy
    // kept by the executor.
    EXPECT_EQ(owned.use_count(), 1);
}

TEST_F(SerialExecutorTests, QueuedWorkStillRunsAfterTheExecutorIsGone) {
    std::atomic<int> ran{0};
    QFuture<void> last;
    {
        SerialExecutor executor(&pool);
        // Keeps the executor busy for 20 ms, so that the counting operations are still queued when
        // it is destroyed.
        executor.submit([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 50; ++i) last = executor.submit([&] { ++ran; });
    }
    // Operations run in order, so the end of the last one means all 50 have run.
    last.waitForFinished();
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
