#include "Platform/PauseGate.h"
#include "Platform/PauseGateProbe.h"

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
        const auto released = [&] { return !paused_ || token.isCancelled(); };
        if (!released()) {
            // Counted under the lock that decides to sleep: whoever reads the
            // count knows this caller is asleep and that a resume reaches it.
            ++held_;
            heldChanged_.notify_all();
            changed_.wait(lock, released);
            --held_;
            heldChanged_.notify_all();
        }
    }
    registration.reset();
    return !token.isCancelled();
}

std::size_t PauseGateProbe::held(const PauseGate& gate) {
    std::lock_guard lock(gate.mutex_);
    return gate.held_;
}

bool PauseGateProbe::waitForHeld(const PauseGate& gate, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(gate.mutex_);
    return gate.heldChanged_.wait_for(lock, limit, [&] { return gate.held_ == count; });
}

}  // namespace pax
