#include "Platform/Cancellation.h"
#include "Platform/PauseGate.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <memory>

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

// Both wake-ups come from another thread while the waiter sleeps: neither a
// resume nor a cancel may be missed (a missed one hangs the test).
TEST(PauseGateTests, AWaiterWakesOnResumeAndOnCancel) {
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "cancel" : "resume");
        // Shared with the waking task, which may still be returning when the waiter is done.
        auto gate = std::make_shared<PauseGate>();
        gate->pause();
        auto source = std::make_shared<CancellationSource>();
        auto waiting = std::make_shared<std::promise<void>>();
        threadPool(Pool::blocking).start([gate, source, started = waiting->get_future().share(), byCancel] {
            started.wait();
            if (byCancel)
                source->cancel();
            else
                gate->resume();
        });
        waiting->set_value();
        EXPECT_EQ(gate->waitWhilePaused(source->token()), !byCancel);
        EXPECT_EQ(gate->isPaused(), byCancel);
    }
}

}  // namespace
