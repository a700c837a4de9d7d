#pragma once

#include "Platform/Cancellation.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pax {

// Holds long work back between its batches while the user has paused it.
// Pausing is not cancelling: a paused run keeps its place and goes on after
// resume(); a cancel releases every waiter at once. Thread-safe.
class PauseGate {
public:
    void pause();
    void resume();
    bool isPaused() const;

    // Blocks while paused, waking on resume() or on the cancel (no polling).
    // Returns false once `token` is cancelled.
    bool waitWhilePaused(const CancellationToken& token = {}) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool paused_ = false;
    // Callers asleep in waitWhilePaused(), for tests (PauseGateProbe.h).
    mutable std::size_t held_ = 0;
    mutable std::condition_variable heldChanged_;

    friend struct PauseGateProbe;
};

}  // namespace pax
