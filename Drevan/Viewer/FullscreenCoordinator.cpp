/*
 * Compares the wanted mode with the window's real one and starts one transition at a time. While
 * transitioning_ is set apply does nothing, so didEnter must arrive to run it again. didExit
 * settles the flags first and then calls onExit_.
 */
#include "Viewer/FullscreenCoordinator.h"

namespace pax {

void FullscreenCoordinator::attach(Window window, bool desired, std::function<void()> onExit) {
    window_ = std::move(window);
    hasWindow_ = true;
    onExit_ = std::move(onExit);
    desired_ = desired;
    apply();
}

void FullscreenCoordinator::apply() {
    if (transitioning_ || !hasWindow_) return;
    const bool full = window_.isFullScreen();
    if (desired_) {
        // A window already in full screen (the user's doing) is left as it is.
        if (full) return;
        // Both flags are set before the call, so a didEnter that arrives during it is not
        // overwritten afterwards.
        entered_ = true;
        transitioning_ = true;
        window_.enterFullScreen();
    } else if (entered_ && full) {
        transitioning_ = true;
        window_.leaveFullScreen();
    }
}

void FullscreenCoordinator::didEnter() {
    transitioning_ = false;
    apply();
}

void FullscreenCoordinator::didExit() {
    transitioning_ = false;
    entered_ = false;
    desired_ = false;
    if (onExit_) onExit_();
}

bool FullscreenCoordinator::teardown() {
    desired_ = false;
    // Dropped first, so a didExit after teardown no longer calls back into the view.
    onExit_ = nullptr;
    if (!transitioning_) {
        apply();
        return false;
    }
    return true;
}

FullscreenCoordinator::State FullscreenCoordinator::state() const {
    if (!entered_) return State::idle;
    if (transitioning_) return hasWindow_ && window_.isFullScreen() ? State::leaving : State::entering;
    return State::inFullScreen;
}

}  // namespace pax
