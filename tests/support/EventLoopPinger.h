// Asks a window whether its event loop turns, as a window manager does, and
// uses the answer as a barrier: everything sent to the application before a
// ping was handled once its echo comes back.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace pax::testing {

class EventLoopPinger {
public:
    // Its own X connection to `display`; `window` as xdotool prints it.
    EventLoopPinger(const QString& display, const QString& window);
    ~EventLoopPinger();
    EventLoopPinger(const EventLoopPinger&) = delete;
    EventLoopPinger& operator=(const EventLoopPinger&) = delete;

    // Pings once; how long the echo took, or nothing when none came within `limit`.
    std::optional<std::chrono::milliseconds> ping(std::chrono::milliseconds limit);

    // Returns once the application's main loop has handled every event sent
    // to it before this call (input from xdotool included); throws when no
    // echo comes within `limit`, which only a hung application misses.
    void handledSoFar(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// One barrier on a window, for a test that needs it once.
void handledSoFar(const QString& display, const QString& window);

}  // namespace pax::testing
