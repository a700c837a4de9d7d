#include "Platform/Cancellation.h"
#include "Platform/PauseGate.h"
#include "Platform/PauseGateProbe.h"
#include "Platform/ThreadPools.h"
#include "support/Eventually.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

using namespace pax;

namespace {

TEST(PauseGateTests, PassesWhenOpenAndRefusesOnceCancelled) {
    PauseGate gate;
    CancellationSource source;
    EXPECT_TRUE(gate.waitWhilePaused(source.token()));
    EXPECT_TRUE(gate.waitWhilePaused());
    source.cancel();
    EXPECT_FALSE(gate.waitWhilePaused(source.token()));
}

// Both wake-ups come from another thread once the waiter is asleep at the
// gate: neither a resume nor a cancel may be missed (a missed one leaves the
// waiter held, and its count never falls back).
TEST(PauseGateTests, AWaiterWakesOnResumeAndOnCancel) {
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "resume");
        // Shared with the waking task, which may still be returning when the waiter is done.
        auto gate = std::make_shared<PauseGate>();
        gate->pause();
        auto source = std::make_shared<CancellationSource>();
        auto sawHeld = std::make_shared<std::promise<bool>>();
        auto woke = sawHeld->get_future();
        threadPool(Pool::blocking).start([gate, source, sawHeld, byCancel] {
            const bool held = PauseGateProbe::waitForHeld(*gate, 1, pax::testing::eventuallyLimit);
            if (byCancel)
                source->cancel();
            else
                gate->resume();
            sawHeld->set_value(held);
        });
        EXPECT_EQ(gate->waitWhilePaused(source->token()), !byCancel);
        EXPECT_TRUE(woke.get()) << "the waker went on before the waiter was held";
        EXPECT_EQ(gate->isPaused(), byCancel);
        EXPECT_EQ(PauseGateProbe::held(*gate), 0u);
    }
}

// The count is of callers asleep at the gate: one per waiter while paused,
// none for a wait that passes an open gate or carries a cancelled token, one
// less as each cancel lets its own waiter go, and none once resumed.
TEST(PauseGateTests, TheHeldCountFollowsTheWaitersAsleepAtTheGate) {
    auto gate = std::make_shared<PauseGate>();
    EXPECT_TRUE(gate->waitWhilePaused());
    EXPECT_EQ(PauseGateProbe::held(*gate), 0u);
    gate->pause();
    CancellationSource cancelledBefore;
    cancelledBefore.cancel();
    EXPECT_FALSE(gate->waitWhilePaused(cancelledBefore.token()));
    EXPECT_EQ(PauseGateProbe::held(*gate), 0u);

    struct Waiter {
        CancellationSource source;
        std::promise<bool> passed;
    };
    std::vector<std::shared_ptr<Waiter>> waiters;
    std::vector<std::future<bool>> outcomes;
    for (std::size_t i = 1; i <= 3; ++i) {
        auto waiter = std::make_shared<Waiter>();
        outcomes.push_back(waiter->passed.get_future());
        threadPool(Pool::blocking).start([gate, waiter] {
            waiter->passed.set_value(gate->waitWhilePaused(waiter->source.token()));
        });
        waiters.push_back(std::move(waiter));
        ASSERT_TRUE(PauseGateProbe::waitForHeld(*gate, i, pax::testing::eventuallyLimit)) << i;
    }
    EXPECT_EQ(PauseGateProbe::held(*gate), 3u);

    // A cancel lets only its own waiter go.
    waiters[1]->source.cancel();
    EXPECT_FALSE(outcomes[1].get());
    ASSERT_TRUE(PauseGateProbe::waitForHeld(*gate, 2, pax::testing::eventuallyLimit));
    EXPECT_EQ(outcomes[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(outcomes[2].wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The resume lets every one go.
    gate->resume();
    EXPECT_TRUE(outcomes[0].get());
    EXPECT_TRUE(outcomes[2].get());
    EXPECT_TRUE(PauseGateProbe::waitForHeld(*gate, 0, pax::testing::eventuallyLimit));
}

}  // namespace
