#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/SerialExecutor.h"
#include "Platform/ThreadPools.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

QThread* mainThread() {
    return QCoreApplication::instance()->thread();
}

TEST(CoroutinesTests, HopsBetweenTheMainThreadAndThePool) {
    QThreadPool pool;
    auto body = [&]() -> QCoro::Task<int> {
        EXPECT_EQ(QThread::currentThread(), mainThread());
        EXPECT_TRUE(ExecutionContext::mainThread().isCurrent());
        co_await resumeOnMainThread();  // already there
        EXPECT_EQ(QThread::currentThread(), mainThread());

        co_await resumeOnThreadPool(&pool);
        EXPECT_NE(QThread::currentThread(), mainThread());
        EXPECT_FALSE(ExecutionContext::mainThread().isCurrent());
        EXPECT_TRUE(ExecutionContext::current().isCurrent());

        co_await resumeOnMainThread();
        EXPECT_EQ(QThread::currentThread(), mainThread());
        // Qt's own awaitables work once back on the main thread.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1ms);
        co_await timer;
        co_return 5;
    };
    EXPECT_EQ(runToEnd(body()), 5);
}

TEST(CoroutinesTests, RunInComesBackEvenWhenTheWorkThrows) {
    auto body = [&]() -> QCoro::Task<> {
        const auto value = co_await runIn(ExecutionContext::threadPool(),
                                          [] { return QThread::currentThread() != mainThread() ? 1 : 0; });
        EXPECT_EQ(value, 1);
        EXPECT_EQ(QThread::currentThread(), mainThread());
        bool caught = false;
        try {
            co_await runIn(ExecutionContext::threadPool(), []() -> QCoro::Task<> {
                co_await resumeOnMainThread();
                throw Error("Nope.");
            });
        } catch (const Error&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(QThread::currentThread(), mainThread());
    };
    runToEnd(body());
}

// Pool hops each get a queue of their own: two of them run side by side.
TEST(CoroutinesTests, SeparatePoolHopsRunInParallel) {
    std::atomic<int> arrived{0};
    auto meet = [&]() -> QCoro::Task<bool> {
        co_await resumeOnThreadPool();
        ++arrived;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        co_await resumeOnMainThread();
        co_return arrived.load() >= 2;
    };
    auto both = [&]() -> QCoro::Task<> {
        auto first = meet();
        auto second = meet();
        EXPECT_TRUE(co_await first);
        EXPECT_TRUE(co_await second);
    };
    // Hops without a pool go to the engines' pool, at least two threads wide.
    ASSERT_GE(threadPool(Pool::engines).maxThreadCount(), 2);
    runToEnd(both());
}

// A hop leaves only when the step that made it has ended, so the caller has
// attached to the task before the task can finish elsewhere. (QCoro's Task
// attaches without a lock: finishing during the attach loses the caller.)
TEST(CoroutinesTests, AHopLeavesOnlyWhenTheCurrentStepEnds) {
    SerialExecutor executor;
    std::atomic<bool> arrived{false};
    auto hopper = [&]() -> QCoro::Task<> {
        co_await executor.schedule();
        arrived = true;
    };
    auto body = [&]() -> QCoro::Task<> {
        auto fromMain = hopper();
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(arrived.load()) << "left the main thread mid-step";
        co_await fromMain;
        EXPECT_TRUE(arrived.load());

        co_await resumeOnThreadPool();
        arrived = false;
        auto fromPool = hopper();
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(arrived.load()) << "left a pool step mid-step";
        co_await fromPool;
        EXPECT_TRUE(arrived.load());
        co_await resumeOnMainThread();
    };
    runToEnd(body());
}

// A plain thread has no event loop: waitFor blocks it on a condition instead.
TEST(CoroutinesTests, WaitForWorksOnAThreadWithoutAnEventLoop) {
    CancellationSource source;
    bool cancelled = false;
    int value = 0;
    std::thread plain([&] {
        EXPECT_EQ(QThread::currentThread()->eventDispatcher(), nullptr);
        value = pax::waitFor([]() -> QCoro::Task<int> { co_return 4; }());
        try {
            pax::waitFor(sleepFor(60s, source.token()));
        } catch (const CancelledError&) {
            cancelled = true;
        }
    });
    std::this_thread::sleep_for(50ms);
    source.cancel();
    plain.join();
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(cancelled);
}

TEST(CoroutinesTests, WaitForRethrowsAndAcceptsFinishedTasks) {
    EXPECT_EQ(pax::waitFor([]() -> QCoro::Task<int> { co_return 3; }()), 3);
    EXPECT_THROW(pax::waitFor([]() -> QCoro::Task<> {
                     co_await resumeOnThreadPool();
                     throw Error("Gone.");
                 }()),
                 Error);
}

}  // namespace
