#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace pax {

// The continuous clock as a value handed to what waits on it, so that a test
// can put a clock it moves by hand and nothing waits for real.
struct ContinuousTime {
    std::function<ContinuousClock::time_point()> now;
    // Sleeps for the span; throws CancelledError once the token is cancelled.
    std::function<QCoro::Task<>(std::chrono::milliseconds, CancellationToken)> sleep;
    // The machine's continuous clock and real sleeps on it.
    static ContinuousTime system();
};

}  // namespace pax
