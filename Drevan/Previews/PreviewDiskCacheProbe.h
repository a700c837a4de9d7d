#pragma once

// For tests that need writers or forgets parked behind the cache's running
// pass before they go on, in place of a sleep. Include it only where such a
// test needs it.

#include <chrono>
#include <cstddef>

namespace pax {

class PreviewDiskCache;

struct PreviewDiskCacheProbe {
    // Callers asleep until the running maintenance pass ends (writers,
    // forgets, waitForMaintenance() and the destructor): counted under the
    // cache's lock as one decides to sleep, and no longer once it has woken.
    static std::size_t heldByPass(PreviewDiskCache& cache);
    // Blocks (without turning an event loop) until exactly `count` callers
    // are asleep behind the pass; false when `limit` passed first.
    static bool waitForHeldByPass(PreviewDiskCache& cache, std::size_t count,
                                  std::chrono::milliseconds limit);
};

}  // namespace pax
