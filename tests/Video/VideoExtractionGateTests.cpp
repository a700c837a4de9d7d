/*
 * Tests a gate that lets three video extractions in at a time, both for coroutines that suspend
 * and for pool threads that block. Coroutine tests record who got in and turn the event loop by
 * hand so that waiters can resume. The others check that a slot object returns its place on
 * release, on an exception and at the end of its scope.
 */
#include "Platform/ThreadPools.h"
#include "Video/VideoExtractionGate.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace pax;
using namespace pax::testing;

namespace {

// Keeps the event loop turning until `done` holds.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs up to acquire() as soon as it is called and notes its number only once it is let in, so the
// vector is the order of entry.
QCoro::Task<> acquireAndNote(VideoExtractionGate& gate, std::vector<int>& order, int who) {
    co_await gate.acquire();
    order.push_back(who);
}

}  // namespace

TEST(VideoExtractionGate, ThreeEnterAtOnceTheFourthWaitsForAHandOver) {
    VideoExtractionGate gate;
    std::vector<int> order;
    std::vector<QCoro::Task<>> tasks;
    for (int who = 1; who <= 4; ++who) tasks.push_back(acquireAndNote(gate, order, who));
    // Holds before any event has been processed: with places free, acquire() finishes without
    // suspending.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(gate.active(), 3);
    EXPECT_EQ(gate.waiting(), 1u);

    gate.release();  // handed straight to the fourth: active stays 3
    // The hand-over takes effect at once in the counts, but the waiting coroutine resumes through
    // the event loop, which must turn first.
    spinUntil([&] { return order.size() == 4; });
    EXPECT_EQ(order.back(), 4);
    EXPECT_EQ(gate.active(), 3);
    EXPECT_EQ(gate.waiting(), 0u);

    for (int expected : {2, 1, 0, 0}) {  // the fourth release finds nothing to give back
        gate.release();
        EXPECT_EQ(gate.active(), expected);
    }
}

TEST(VideoExtractionGate, WaitersAreServedInTheOrderTheyArrived) {
    VideoExtractionGate gate;
    std::vector<int> order;
    std::vector<QCoro::Task<>> tasks;
    for (int who = 1; who <= 6; ++who) tasks.push_back(acquireAndNote(gate, order, who));
    ASSERT_EQ(gate.waiting(), 3u);
    // One release lets in one waiter. Waiting for the size to reach 4, 5 and 6 in turn keeps the
    // resumptions apart, so the order can't come out right by chance.
    for (int released = 1; released <= 3; ++released) {
        gate.release();
        spinUntil([&] { return order.size() == static_cast<std::size_t>(3 + released); });
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(VideoExtractionGate, AThrowWhileHoldingASlotGivesItBack) {
    // Work that fails right after taking its slot (before any extraction has
    // begun) used to keep the slot for good; three such failures froze every
    // later video of the run.
    VideoExtractionGate gate;
    // Five attempts go past the limit of three, so slots that weren't returned would run out
    // within the loop. Unwinding destroys the slot before the handler runs, hence the count of 0
    // right after it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            VideoExtractionGate::Slot slot = gate.slotBlocking();
            ASSERT_TRUE(slot.isHeld());
            throw std::runtime_error("failed before the extraction");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(gate.active(), 0);
    }
    auto held = runToEnd(gate.slot());
    EXPECT_EQ(gate.active(), 1);
    held.release();
    held.release();  // once only
    EXPECT_EQ(gate.active(), 0);
}

TEST(VideoExtractionGate, BlockedThreadsNeverExceedTheLimit) {
    VideoExtractionGate gate;
    std::atomic<int> inside{0}, most{0}, finished{0};
    std::mutex mutex;
    std::condition_variable allIn;
    QThreadPool& pool = threadPool(Pool::video);
    constexpr int workers = 8;
    for (int i = 0; i < workers; ++i)
        pool.start([&] {
            {
                auto slot = gate.slotBlocking();
                int now = ++inside;
                int seen = most.load();
                // Raises the recorded maximum without a lock. A failed exchange reloads seen: if
                // now is 3 and another thread has just stored 3, the loop stops.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Comes before the slot's destructor, so a thread that has given its place back is
                // no longer counted as inside.
                --inside;
            }
            // Changing the count under the mutex means the waiting thread can't miss the last
            // notification. The slot is gone by then, so the gate must be empty once all eight
            // have finished.
            std::lock_guard lock(mutex);
            ++finished;
            allIn.notify_one();
        });
    std::unique_lock lock(mutex);
    allIn.wait(lock, [&] { return finished.load() == workers; });
    EXPECT_LE(most.load(), VideoExtractionGate::limit);
    EXPECT_GE(most.load(), 1);
    EXPECT_EQ(gate.active(), 0);
}
