/*
 * Turns throughput readings into a worker count between a floor and a ceiling. Each accepted
 * reading is compared with the one before it: the first one, or a gain of 5%, raises the count,
 * and a loss beyond 8% right after a raise lowers it. Below the ceiling, ten readings in a row
 * that do neither force a raise.
 */
#include "Indexing/AdaptiveWorkerTuner.h"

#include <algorithm>
#include <cmath>

namespace pax {

AdaptiveWorkerTuner AdaptiveWorkerTuner::make(std::int64_t starting, std::int64_t largest) {
    AdaptiveWorkerTuner tuner;
    tuner.minimum = tuner.current = std::max<std::int64_t>(starting, 1);
    tuner.maximum = std::max(tuner.minimum, largest);
    return tuner;
}

void AdaptiveWorkerTuner::stepUp(double throughput) {
    std::int64_t before = current;
    // 5 becomes 7, while 9 grows by a third to 12.
    std::int64_t raised = current + (current > 5 ? current / 3 : 2);
    current = std::min(raised, maximum);
    lastStepIncreased = current > before;
    stallCount = 0;
    baseline = throughput;
}

void AdaptiveWorkerTuner::observe(double x) {
    if (minimum >= maximum || !(x > 0) || !std::isfinite(x)) return;
    if (baseline == 0 || x >= baseline * 1.05) {
        stepUp(x);
        return;
    }
    if (lastStepIncreased && x < baseline * 0.92) {
        std::int64_t lowered = current - (current > 7 ? current / 4 : 2);
        current = std::max(lowered, minimum);
        lastStepIncreased = false;
        stallCount = 0;
        baseline = x;
        return;
    }
    lastStepIncreased = false;
    ++stallCount;
    baseline = x;
    if (stallCount >= 10 && current < maximum) stepUp(x);
}

}  // namespace pax
