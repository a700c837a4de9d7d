#include "Platform/PauseGate.h"

namespace pax {

void PauseGate::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void PauseGate::resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    changed_.notify_all();
}

bool PauseGate::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool PauseGate::waitWhilePaused(const CancellationToken& token) const {
    {
        std::lock_guard lock(mutex_);
        if (!paused_) return !token.isCancelled();
    }
    // The handler takes the lock, so a cancel cannot slip in between the
    // check below and the sleep.
    auto registration = token.onCancel([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !paused_ || token.isCancelled(); });
    }
    registration.reset();
    return !token.isCancelled();
}

}  // namespace pax
