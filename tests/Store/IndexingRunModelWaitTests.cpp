// cancelAndWait on a clock the test moves by hand: its limit is measured and
// slept on that clock, and a progress change wakes it at once.

#include "Store/IndexingViewModel.h"
#include "support/TestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace pax {
namespace {

using namespace std::chrono_literals;
using Kind = IndexPhase::Kind;
using testing::eventually;
using testing::runToEnd;

// A continuous clock that moves only when something sleeps on it. With
// `holdSleeps` a sleep waits for its token instead (it never ends by itself).
struct HandClock {
    std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    std::shared_ptr<std::chrono::nanoseconds> moved = std::make_shared<std::chrono::nanoseconds>(0);
    ContinuousClock::time_point base = ContinuousClock::now();
    bool holdSleeps = false;

    ContinuousTime time() const {
        return ContinuousTime{
            [base = base, moved = moved] { return base + *moved; },
            [sleeps = sleeps, moved = moved, hold = holdSleeps](std::chrono::milliseconds span,
                                                                CancellationToken token) -> QCoro::Task<> {
                sleeps->push_back(span);
                if (hold) {
                    co_await sleepFor(24h, token);
                } else {
                    *moved += span;
                }
            }};
    }
};

std::unique_ptr<IndexingViewModel> modelOn(const HandClock& clock) {
    IndexingViewModel::Setup setup;
    setup.archive.id = 1;
    setup.clock = clock.time();
    return std::make_unique<IndexingViewModel>(std::move(setup));
}

IndexProgress inPhase(Kind kind) {
    IndexProgress progress;
    progress.phase = {kind, {}};
    return progress;
}

QCoro::Task<> noteEnd(QCoro::Task<> task, std::shared_ptr<bool> ended) {
    co_await task;
    *ended = true;
}

// A run that never ends: the wait returns exactly at its limit, slept on the
// clock it was given; a limit of none, a negative or a non-number returns at
// once; a final run returns without sleeping. Faults caught: a wait on the real
// clock, one that returns before or sleeps past its limit, a sleep for a
// limit of nothing.
TEST(IndexingRunModelWaitTest, TheWaitEndsAtItsLimitOnTheClockItWasGiven) {
    struct Case {
        const char* name;
        Kind phase;
        double limit;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        {"ten seconds, never final", Kind::idle, 10.0, 10s},
        {"ten seconds, still scanning", Kind::scanning, 10.0, 10s},
        {"a fraction, paused", Kind::paused, 0.3, 300ms},
        {"no time", Kind::processing, 0.0, 0ns},
        {"a negative limit", Kind::processing, -5.0, 0ns},
        {"not a number", Kind::processing, std::nan(""), 0ns},
        {"already cancelled", Kind::cancelled, 10.0, 0ns},
        {"already failed", Kind::failed, 10.0, 0ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock clock;
        auto model = modelOn(clock);
        model->setProgress(inPhase(c.phase));
        runToEnd(model->cancelAndWait(c.limit));
        EXPECT_EQ(*clock.moved, c.expected);
        if (c.expected == 0ns) {
            EXPECT_TRUE(clock.sleeps->empty());
        } else {
            ASSERT_FALSE(clock.sleeps->empty());
            EXPECT_EQ(clock.sleeps->back(), c.expected);
        }
        EXPECT_EQ(model->progress().phase.kind, c.phase);
    }
}

// The wait sleeps until the limit and is woken by each progress change: a
// change that leaves the run active puts it back to sleep for what is left;
// the final phase ends it at once, long before the limit. Faults caught: a
// wait that only looks again after fixed intervals, one that restarts its
// limit when woken, one that misses the final value.
TEST(IndexingRunModelWaitTest, AProgressChangeWakesTheWaitAndTheFinalPhaseEndsIt) {
    HandClock clock;
    clock.holdSleeps = true;
    auto model = modelOn(clock);
    model->setProgress(inPhase(Kind::processing));
    auto ended = std::make_shared<bool>(false);
    auto waiting = noteEnd(model->cancelAndWait(10), ended);
    ASSERT_TRUE(eventually([&] { return clock.sleeps->size() == 1; }));
    EXPECT_EQ(clock.sleeps->front(), 10s);

    // Time passes, then an active value arrives: back to sleep for the rest.
    *clock.moved = 4s;
    model->setProgress(inPhase(Kind::paused));
    ASSERT_TRUE(eventually([&] { return clock.sleeps->size() == 2; }));
    EXPECT_EQ(clock.sleeps->back(), 6s);
    EXPECT_FALSE(*ended);

    model->setProgress(inPhase(Kind::cancelled));
    ASSERT_TRUE(eventually([&] { return *ended; }));
    EXPECT_EQ(clock.sleeps->size(), 2u);
    EXPECT_EQ(*clock.moved, 4s);
}

// The model let go while the wait sleeps: the wait ends then, not at its
// limit. Fault caught: a wait held until the limit by a model that is gone.
TEST(IndexingRunModelWaitTest, AWaitWhoseModelIsGoneEndsAtOnce) {
    HandClock clock;
    clock.holdSleeps = true;
    auto model = modelOn(clock);
    model->setProgress(inPhase(Kind::scanning));
    auto ended = std::make_shared<bool>(false);
    auto waiting = noteEnd(model->cancelAndWait(10), ended);
    ASSERT_TRUE(eventually([&] { return clock.sleeps->size() == 1; }));
    EXPECT_FALSE(*ended);
    model.reset();
    ASSERT_TRUE(eventually([&] { return *ended; }));
    EXPECT_EQ(clock.sleeps->size(), 1u);
    EXPECT_EQ(*clock.moved, 0s);
}

}  // namespace
}  // namespace pax
