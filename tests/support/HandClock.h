#pragma once

// A continuous clock for tests, moved only by the test: what waits on it is
// handed its ContinuousTime, so nothing waits for real and a time rule (a
// pause, a window, a back-off) is tested exactly.

#include "Platform/ContinuousTime.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace pax::testing {

// A continuous clock that moves only when the test moves it; sleepers wake
// when it passes their deadline (or with CancelledError when cancelled).
class HandClock {
public:
    HandClock();
    ContinuousTime time() const;
    void advance(std::chrono::nanoseconds span);
    // Advances once a sleep has begun (turning the event loop until one has),
    // so that an advance meant for a sleep still to come is not spent before
    // it; throws when none begins.
    void advanceOnceAsleep(std::chrono::nanoseconds span);
    // Sleeps that have begun and not ended.
    std::size_t sleeperCount() const;
    // Every span asked for, in order.
    std::vector<std::chrono::milliseconds> sleeps() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pax::testing
