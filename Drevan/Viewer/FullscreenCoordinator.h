#pragma once

// FullscreenCoordinator: puts a window into full screen while a flag is on,
// takes it out again only when it put it there itself, and turns the flag off
// when the window leaves full screen for any reason. States: idle, entering,
// in full screen, leaving; a wish that changes during a transition is carried
// out when the transition ends.

#include <functional>

namespace pax {

class FullscreenCoordinator {
public:
    struct Window {
        std::function<bool()> isFullScreen;
        std::function<void()> enterFullScreen;
        std::function<void()> leaveFullScreen;
    };
    enum class State { idle, entering, inFullScreen, leaving };

    // A window to manage (replacing any earlier one), the flag's value and
    // what turning the flag off does.
    void attach(Window window, bool desired, std::function<void()> onExit);
    void apply();
    // The window's notifications.
    void didEnter();
    void didExit();
    // The view goes: the flag's wish lapses and a full screen this
    // coordinator caused ends, now or when the running transition has ended
    // (the caller retries `apply` a second later).
    // Returns true when the caller must retry later.
    bool teardown();

    State state() const;
    bool entered() const { return entered_; }
    bool transitioning() const { return transitioning_; }
    bool desired() const { return desired_; }

private:
    Window window_;
    bool hasWindow_ = false;
    bool entered_ = false;
    bool transitioning_ = false;
    bool desired_ = false;
    std::function<void()> onExit_;
};

}  // namespace pax
