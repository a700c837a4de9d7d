#pragma once

// How many files the processing stage works on at once: climbs while measured
// throughput improves, steps back when a raise made things worse, probes
// upwards again after a long plateau. A plain value owned by one stage.

#include <cstdint>

namespace pax {

struct AdaptiveWorkerTuner {
    std::int64_t current = 1;
    std::int64_t minimum = 1;
    std::int64_t maximum = 1;
    double baseline = 0;
    bool lastStepIncreased = false;
    std::int64_t stallCount = 0;

    // Starts at its floor: current = minimum = max(starting, 1); maximum at least minimum.
    static AdaptiveWorkerTuner make(std::int64_t starting, std::int64_t largest);

    // Throughput of the last batch in files per second.
    void observe(double throughput);

private:
    void stepUp(double throughput);
};

}  // namespace pax
