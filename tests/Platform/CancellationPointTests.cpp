// A coroutine with one await of every kind, cancelled at each await in turn:
// it must stop right there, release what it holds, and throw CancelledError.

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/SerialExecutor.h"
#include "Platform/TaskGroup.h"
#include "Platform/Timeout.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pax;
using namespace std::chrono_literals;
using pax::testing::runToEnd;

namespace {

// The order must match the order of the awaits in everyKindOfAwait: the test compares the number
// of awaits passed with the value of the cancelled one. Count stays last, as it serves both as the
// number of awaits and as a value that matches none.
enum class Await {
    Schedule,
    MonotonicSleep,
    ExecutorRun,
    MainThread,
    ContinuousSleep,
    Timeout,
    Group,
    Pool,
    Count
};

const char* nameOf(Await await) {
    // Indexed by the enum value, so it follows the same order. Count has no entry and must not be
    // passed.
    static const char* names[] = {"Schedule",        "MonotonicSleep", "ExecutorRun", "MainThread",
                                  "ContinuousSleep", "Timeout",        "Group",       "Pool"};
    return names[int(await)];
}

// Cancelled from inside, just before the await, or from another thread while
// the coroutine waits there.
enum class Canceller { Before, WhileWaiting };

// Shared between the test and the coroutine. The cancelling thread touches only the source;
// `passed` is written by the coroutine alone, one step after another, even as it changes threads.
struct Probe {
    Await cancelAt;
    Canceller canceller;
    CancellationSource source;
    std::vector<Await> passed;
    std::atomic<int> held{0};
    std::thread cancelThread;
    bool waitsHere(Await await) const { return await == cancelAt && canceller == Canceller::WhileWaiting; }
};

// Stands for anything the coroutine holds across its awaits.
struct Held {
    explicit Held(std::atomic<int>& count) : count(count) { ++count; }
    ~Held() { --count; }
    std::atomic<int>& count;
};

QCoro::Task<int> everyKindOfAwait(SerialExecutor& executor, Probe& probe) {
    const auto token = probe.source.token();
    Held held(probe.held);
    // Called just before each await and does nothing except at the chosen one. There it cancels at
    // once, or starts a thread that cancels after 30 ms, by which time the coroutine should be
    // suspended. The test has to join that thread, since destroying a joinable std::thread
    // terminates the process.
    auto arrive = [&](Await await) {
        if (await != probe.cancelAt) return;
        if (probe.canceller == Canceller::Before)
            probe.source.cancel();
        else
            probe.cancelThread = std::thread([&probe] {
                std::this_thread::sleep_for(30ms);
                probe.source.cancel();
            });
    };
    // A wait long enough to be interrupted where cancelling, short elsewhere.
    auto span = [&](Await await) { return probe.waitsHere(await) ? std::chrono::milliseconds(60s) : 1ms; };
    // Some awaits, such as schedule() and the thread hops, are given no token, so a cancellation
    // made before them is noticed here. Checking before recording keeps the cancelled await out of
    // `passed`.
    auto pass = [&](Await await) {
        token.throwIfCancelled();
        probe.passed.push_back(await);
    };

    arrive(Await::Schedule);
    co_await executor.schedule();
    pass(Await::Schedule);

    arrive(Await::MonotonicSleep);
    co_await sleepFor<MonotonicClock>(span(Await::MonotonicSleep), token);
    pass(Await::MonotonicSleep);

    arrive(Await::ExecutorRun);
    // Cancellation is checked inside the executor's job, so the exception has to travel back
    // through run() to the coroutine.
    auto check = [token] { token.throwIfCancelled(); };
    co_await executor.run(check);
    pass(Await::ExecutorRun);

    arrive(Await::MainThread);
    co_await resumeOnMainThread();
    pass(Await::MainThread);

    arrive(Await::ContinuousSleep);
    co_await sleepFor<ContinuousClock>(span(Await::ContinuousSleep), token);
    pass(Await::ContinuousSleep);

    arrive(Await::Timeout);
    // Computed out here so that the inner coroutine captures a plain value and not the local
    // lambda. When cancelled while waiting, the sleep is as long as the timeout itself, but the
    // cancel comes after about 30 ms, well before either ends.
    const auto timeoutSpan = span(Await::Timeout);
    co_await withTimeout(
        60s,
        [timeoutSpan](CancellationToken inner) -> QCoro::Task<> { co_await sleepFor(timeoutSpan, inner); },
        token);
    pass(Await::Timeout);

    arrive(Await::Group);
    {
        // The group gets the token and hands each task an inner one, so cancelling has to reach
        // three sleeps on pool threads before wait() can end.
        TaskGroup group(token);
        const auto groupSpan = span(Await::Group);
        for (int i = 0; i < 3; ++i)
            group.start([groupSpan](CancellationToken inner) -> QCoro::Task<> {
                co_await resumeOnThreadPool();
                co_await sleepFor(groupSpan, inner);
            });
        co_await group.wait();
    }
    pass(Await::Group);

    arrive(Await::Pool);
    co_await resumeOnThreadPool();
    pass(Await::Pool);

    // The last await left the coroutine on a pool thread; it goes back so that it finishes on the
    // main thread.
    co_await resumeOnMainThread();
    co_return int(probe.passed.size());
}

class CancellationPointTests : public ::testing::TestWithParam<std::tuple<Await, Canceller>> {};

TEST_P(CancellationPointTests, StopsAtTheAwaitWhereItWasCancelled) {
    SerialExecutor executor;
    Probe probe{std::get<0>(GetParam()), std::get<1>(GetParam()), {}, {}, {}, {}};
    const auto start = MonotonicClock::now();
    // The exception must come out of the coroutine itself. By then its frame has unwound, which is
    // why `held` is expected to be 0 below.
    EXPECT_THROW(runToEnd(everyKindOfAwait(executor, probe)), CancelledError);
    if (probe.cancelThread.joinable()) probe.cancelThread.join();

    // Every await before the cancelled one passed; none from it on.
    ASSERT_EQ(probe.passed.size(), size_t(probe.cancelAt));
    // Cancelling at MainThread, value 3, must leave exactly Schedule, MonotonicSleep and
    // ExecutorRun. The size is asserted first because the rest means little if it differs.
    for (size_t i = 0; i < probe.passed.size(); ++i) EXPECT_EQ(probe.passed[i], Await(i));
    EXPECT_EQ(probe.held.load(), 0);
    // An uncancelled wait would last 60 s, so ending within 20 s shows that it was interrupted.
    EXPECT_LT(MonotonicClock::now() - start, 20s);
}

TEST(CancellationPointTests, RunsToTheEndWhenNothingCancels) {
    SerialExecutor executor;
    // Count equals no await, so arrive() never cancels and every span is the short one.
    Probe probe{Await::Count, Canceller::Before, {}, {}, {}, {}};
    EXPECT_EQ(runToEnd(everyKindOfAwait(executor, probe)), int(Await::Count));
    EXPECT_EQ(probe.held.load(), 0);
}

// Gives twelve points: all eight awaits cancelled beforehand, and four of them again during the
// wait.
std::vector<std::tuple<Await, Canceller>> cancellationPoints() {
    std::vector<std::tuple<Await, Canceller>> points;
    for (int i = 0; i < int(Await::Count); ++i) points.emplace_back(Await(i), Canceller::Before);
    // Only the waits last long enough to be interrupted from outside.
    for (auto await : {Await::MonotonicSleep, Await::ContinuousSleep, Await::Timeout, Await::Group})
        points.emplace_back(await, Canceller::WhileWaiting);
    return points;
}

INSTANTIATE_TEST_SUITE_P(EveryAwait, CancellationPointTests, ::testing::ValuesIn(cancellationPoints()),
                         [](const ::testing::TestParamInfo<std::tuple<Await, Canceller>>& info) {
                             // Test names must be unique and made of letters, digits or
                             // underscores, so both parts are joined directly, as in
                             // "TimeoutWhileWaiting".
                             return std::string(nameOf(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == Canceller::Before ? "Before"
                                                                                  : "WhileWaiting");
                         });

}  // namespace
