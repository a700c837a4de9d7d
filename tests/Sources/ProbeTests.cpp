// The reachability and access probes: time limits, shared runs, the cap on
// concurrent checks, and the outcomes for saved archive roots.

#include "SourcesTestSupport.h"
#include "support/TestSupport.h"

#include "Platform/Cancellation.h"
#include "Sources/ArchiveAccessProbe.h"
#include "Sources/FilesystemReachabilityProbe.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace pax;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A check that blocks until released, like a stat on a hung mount.
class Gate {
public:
    // Returns at once when the gate is already open; the predicate also covers spurious wake-ups.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        {
            // The flag changes under the lock so that a waiter cannot test it, find it closed and
            // then miss the notification before it sleeps.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Wakes every waiter, since several checks may block on one gate.
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Goes from false to true once and stays there, so checks started after open() pass straight
    // through.
    bool open_ = false;
};

Blob keyOf(const std::string& text) {
    return Blob(text.begin(), text.end());
}

}  // namespace

TEST(ReachabilityProbe, EmptyListsAndBadTimeLimitsAnswerWithoutRunning) {
    FilesystemReachabilityProbe probe;
    std::atomic<int> calls{0};
    auto operation = [&] {
        ++calls;
        return true;
    };
    // An empty list is a definite false, while an unusable time limit gives no answer at all.
    EXPECT_EQ(probe.checkAndWait({}, 1, operation), std::optional<bool>(false));
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(probe.checkAndWait({"/"}, bad, operation), std::nullopt) << bad;
    // Covers the five calls above: neither the empty list nor any of the four limits reached the
    // operation.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(probe.checkAndWait({"/"}, 5, operation), std::optional<bool>(true));
    EXPECT_EQ(calls, 1);
}

TEST(ReachabilityProbe, ACheckThatThrowsAnswersFalseAndFreesItsSlot) {
    // With room for a single check, a slot kept by the throwing one would leave none for "/other"
    // below.
    FilesystemReachabilityProbe probe(1);
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    auto throwing = []() -> bool { throw std::runtime_error("Input/output error"); };
    EXPECT_EQ(probe.checkAndWait({"/failing"}, 5, throwing), std::optional<bool>(false));
    EXPECT_EQ(probe.runningCount(), 0);
    EXPECT_EQ(probe.checkAndWait({"/other"}, 5, [] { return true; }), std::optional<bool>(true));
}

TEST(ReachabilityProbe, OverlappingChecksOfOneListShareOneRun) {
    FilesystemReachabilityProbe probe;
    std::atomic<int> calls{0};
    Gate gate;
    auto operation = [&] {
        ++calls;
        gate.wait();
        return true;
    };
    // The gate stays closed until all three requests are made. Otherwise the first run could end
    // early and the second request would start one of its own.
    auto first = probe.check({"/a", "/b"}, 5, operation);
    auto second = probe.check({"/a", "/b"}, 5, operation);
    auto reordered = probe.check({"/b", "/a"}, 5, operation);  // another list
    std::this_thread::sleep_for(50ms);
    gate.open();
    first.waitForFinished();
    second.waitForFinished();
    reordered.waitForFinished();
    EXPECT_EQ(first.result(), std::optional<bool>(true));
    EXPECT_EQ(second.result(), std::optional<bool>(true));
    // One run serves the first two requests and one serves the reordered list, so order is part of
    // what identifies a list.
    EXPECT_EQ(calls, 2);
}

TEST(ReachabilityProbe, BlockingCheckAnswersNothingOnTimeAndLaterJoinersGetTheResult) {
    FilesystemReachabilityProbe probe;
    Gate gate;
    std::atomic<int> calls{0};
    auto operation = [&] {
        ++calls;
        gate.wait();
        return false;
    };
    const auto start = Clock::now();
    // The caller gets no answer after 0.2 s, but the operation stays blocked at the gate and its
    // run goes on.
    EXPECT_EQ(probe.checkAndWait({"/hung"}, 0.2, operation), std::nullopt);
    const auto waited = Clock::now() - start;
    // The lower bound sits a little under the 200 ms limit to allow for timer slack; the upper one
    // only rules out a real hang.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 5s);

    // Joins the run that outlived its first caller. The operation returns false, which cannot be
    // mistaken for the empty answer of a timeout.
    auto joiner = probe.check({"/hung"}, 10, operation);
    std::this_thread::sleep_for(30ms);
    gate.open();
    joiner.waitForFinished();
    EXPECT_EQ(joiner.result(), std::optional<bool>(false));
    EXPECT_EQ(calls, 1);
}

TEST(ReachabilityProbe, NeverMoreThanFourListsAtOnce) {
    FilesystemReachabilityProbe probe;
    Gate gate;
    std::atomic<int> running{0}, most{0}, calls{0};
    auto hung = [&] {
        ++calls;
        const int now = ++running;
        int seen = most.load();
        // Raises most to the highest count seen. A failed exchange reloads seen: with now at 3 and
        // seen at 2, another thread storing 4 makes seen 4 and ends the loop.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        gate.wait();
        --running;
        return true;
    };
    std::vector<QFuture<std::optional<bool>>> pending;
    // Four different lists, because equal ones would share a run and take one slot.
    for (int i = 0; i < 4; ++i) pending.push_back(probe.check({"/volume" + std::to_string(i)}, 30, hung));
    // Polls for up to half a second until all four checks are inside the operation and every slot
    // is taken.
    for (int i = 0; i < 50 && running < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(probe.runningCount(), 4);

    // A fifth list answers at once, and its check never runs.
    const auto start = Clock::now();
    std::atomic<bool> fifthRan{false};
    // Assigning to the atomic yields the assigned value, so this check would record its run and
    // answer true.
    EXPECT_EQ(probe.checkAndWait({"/fifth"}, 30, [&] { return fifthRan = true; }), std::nullopt);
    EXPECT_LT(Clock::now() - start, 2s);  // far below its 30 s limit
    EXPECT_FALSE(fifthRan);

    // Requested while the slots are still held; the peak in most must not pass 4 even with this
    // crowd.
    for (int i = 0; i < 20; ++i) pending.push_back(probe.check({"/more" + std::to_string(i)}, 30, hung));
    gate.open();
    for (auto& future : pending) future.waitForFinished();
    EXPECT_LE(most, 4);
    EXPECT_EQ(probe.runningCount(), 0);
    // Slots are free again.
    EXPECT_EQ(probe.checkAndWait({"/fifth"}, 5, [] { return true; }), std::optional<bool>(true));
}

TEST(ReachabilityProbe, CancelledCallerLeavesAtOnceWithoutDisturbingOthers) {
    FilesystemReachabilityProbe probe;
    Gate gate;
    auto operation = [&] {
        gate.wait();
        return true;
    };
    CancellationSource source;
    // Both callers share the run for "/x", but only this one passes a token, so cancelling must
    // end its wait and not the run.
    auto cancelled = probe.check({"/x"}, 30, operation, source.token());
    auto other = probe.check({"/x"}, 30, operation);
    source.cancel();
    cancelled.waitForFinished();
    EXPECT_EQ(cancelled.result(), std::nullopt);
    // The gate is still closed here, so a finished future could only mean that the cancellation
    // had spread.
    EXPECT_FALSE(other.isFinished());
    gate.open();
    other.waitForFinished();
    EXPECT_EQ(other.result(), std::optional<bool>(true));
}

TEST(ArchiveAccessProbeTest, AnswersInTimeAndNeverPilesUpChecksOfOneKey) {
    // The calls are static and runs are told apart by key alone, so each test uses a key of its
    // own, with the process id added.
    const Blob key = keyOf("probe-key-" + std::to_string(::getpid()));
    auto quick =
        ArchiveAccessProbe::runAndWait(key, 5, [] { return ArchiveAccessProbe::Outcome::needsAccess(); });
    EXPECT_EQ(quick.kind, ArchiveAccessProbe::Outcome::Kind::needsAccess);
    EXPECT_FALSE(ArchiveAccessProbe::isRunning(key));

    Gate gate;
    std::atomic<int> calls{0};
    auto hanging = [&] {
        ++calls;
        gate.wait();
        return ArchiveAccessProbe::Outcome::available("/", std::nullopt);
    };
    const auto start = Clock::now();
    // The time limit passes and the answer is unavailable, while the operation keeps hanging and
    // its key stays in use.
    EXPECT_EQ(ArchiveAccessProbe::runAndWait(key, 0.2, hanging).kind,
              ArchiveAccessProbe::Outcome::Kind::unavailable);
    EXPECT_LT(Clock::now() - start, 5s);
    const auto again = Clock::now();
    // A second call for a busy key does not join the run, as the reachability probe would. It
    // answers unavailable well before its 5 s limit, and calls stays at 1.
    EXPECT_EQ(ArchiveAccessProbe::runAndWait(key, 5, hanging).kind,
              ArchiveAccessProbe::Outcome::Kind::unavailable);
    EXPECT_LT(Clock::now() - again, 2s);
    EXPECT_EQ(calls, 1);

    gate.open();
    // Waits up to a second for the old run to let go of the key; until then a new call would be
    // turned away as above.
    for (int i = 0; i < 100 && ArchiveAccessProbe::isRunning(key); ++i) std::this_thread::sleep_for(10ms);
    // The gate is open now, so this second run of the operation passes it at once.
    EXPECT_EQ(ArchiveAccessProbe::runAndWait(key, 5, hanging).kind,
              ArchiveAccessProbe::Outcome::Kind::available);
    EXPECT_EQ(calls, 2);
}

TEST(ArchiveAccessProbeTest, AnOperationThatThrowsIsNoAnswerAndReleasesItsKey) {
    const Blob key = keyOf("throwing-key-" + std::to_string(::getpid()));
    auto throwing = []() -> ArchiveAccessProbe::Outcome { throw std::runtime_error("Input/output error"); };
    EXPECT_EQ(ArchiveAccessProbe::runAndWait(key, 5, throwing).kind,
              ArchiveAccessProbe::Outcome::Kind::unavailable);
    // The key may be released slightly after the caller has its answer, hence the polling before
    // the check.
    for (int i = 0; i < 100 && ArchiveAccessProbe::isRunning(key); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ArchiveAccessProbe::isRunning(key));
}

TEST(ArchiveAccessProbeTest, ProbeOfSavedRoots) {
    std::atomic<int> started{0}, stopped{0};
    // The handlers capture the two local counters by reference, so they must be replaced before
    // this test returns, which its last line does.
    ScopedAccess::setHandlersForTesting({[&](const std::string&) {
                                             ++started;
                                             return true;
                                         },
                                         [&](const std::string&) { ++stopped; }});
    const fs::path parent = pax::testing::makeScratchFolder("paxellon-probe-");
    fs::create_directory(parent / "Archive");
    // Made while the folder still has its first name; the same bookmark is used for all three
    // probes.
    const Blob bookmark = SecurityScopedBookmarkStore::makeBookmark((parent / "Archive").string());

    auto outcome = ArchiveAccessProbe::probe(bookmark);
    EXPECT_EQ(outcome.kind, ArchiveAccessProbe::Outcome::Kind::available);
    EXPECT_EQ(outcome.url, (parent / "Archive").string());
    EXPECT_FALSE(outcome.refreshedBookmark);

    fs::rename(parent / "Archive", parent / "Renamed");
    // The renamed folder is found through the old bookmark, and the outcome carries a fresh
    // bookmark along with the new path.
    outcome = ArchiveAccessProbe::probe(bookmark);
    EXPECT_EQ(outcome.kind, ArchiveAccessProbe::Outcome::Kind::available);
    EXPECT_EQ(outcome.url, (parent / "Renamed").string());
    EXPECT_TRUE(outcome.refreshedBookmark);
    // Every access started by the two probes so far was also stopped.
    EXPECT_EQ(started.load(), stopped.load());

    // A deleted folder is gone: no folder to choose again is there, and
    // nothing is slow to answer either.
    fs::remove_all(parent / "Renamed");
    EXPECT_EQ(ArchiveAccessProbe::probe(bookmark).kind, ArchiveAccessProbe::Outcome::Kind::gone);
    ScopedAccess::setHandlersForTesting({});
}

// A background thread that waits for a probe while the application quits
// (the transcription queue checking a drive as the window closes) gets its
// answer: the wait does not reach for Qt's global thread pool, which the
// application deletes as it closes. Each case runs in a child process whose
// application has closed. Before, the child died on the missing pool.
TEST(ProbeWhileQuitting, AWaitMadeAfterTheApplicationClosedGetsItsAnswer) {
    // In this style the child runs the test program anew up to this statement instead of carrying
    // on from a bare fork, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        bool (*wait)();
    };
    const Case cases[] = {
        {"reachability",
         [] {
             // The 200 ms sleep makes the caller really wait for its answer, far inside the 10 s
             // limit.
             return FilesystemReachabilityProbe::shared().checkAndWait({"/"}, 10.0, [] {
                 std::this_thread::sleep_for(200ms);
                 return true;
             }) == std::optional<bool>(true);
         }},
        {"archive access",
         [] {
             return ArchiveAccessProbe::runAndWait(Blob{9, 9, 9}, 10.0, [] {
                        std::this_thread::sleep_for(200ms);
                        return ArchiveAccessProbe::Outcome::needsAccess();
                    }).kind == ArchiveAccessProbe::Outcome::Kind::needsAccess;
         }},
    };
    for (const auto& [name, wait] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                // The test program's application closes as at the end of
                // main; the child never returns there to close it twice.
                QCoreApplication::instance()->~QCoreApplication();
                std::_Exit(wait() ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
