#pragma once

// For tests that need a caller parked at a paused gate before they go on (a
// resume or a cancel that must wake a sleeper, not one still on its way), in
// place of a sleep. Include it only where such a test needs it.

#include <chrono>
#include <cstddef>

namespace pax {

class PauseGate;

struct PauseGateProbe {
    // Callers asleep in the gate's waitWhilePaused() now: counted under the
    // gate's lock as one decides to sleep, and no longer once it has woken.
    static std::size_t held(const PauseGate& gate);
    // Blocks (without turning an event loop) until exactly `count` callers
    // are asleep at the gate; false when `limit` passed first.
    static bool waitForHeld(const PauseGate& gate, std::size_t count, std::chrono::milliseconds limit);
};

}  // namespace pax
