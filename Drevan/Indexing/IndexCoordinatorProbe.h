#pragma once

// For tests that need a run's processing parked at the user's pause before
// they go on (to show the pause holds it, not that it is merely slow), in
// place of a sleep. Include it only where such a test needs it.

#include <chrono>
#include <cstddef>

namespace pax {

class IndexCoordinator;

struct IndexCoordinatorProbe {
    // Callers asleep in the run's pause wait between batches now: counted
    // under the coordinator's lock as one decides to sleep, and no longer once
    // a resume or a cancel has woken it.
    static std::size_t heldByPause(const IndexCoordinator& coordinator);
    // Blocks (without turning an event loop) until exactly `count` callers
    // are asleep at the pause; false when `limit` passed first.
    static bool waitForHeldByPause(const IndexCoordinator& coordinator, std::size_t count,
                                   std::chrono::milliseconds limit);
};

}  // namespace pax
