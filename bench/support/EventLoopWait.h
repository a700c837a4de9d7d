#pragma once

// Turns the calling thread's event loop until `done` holds, sleeping between
// events: processEvents with a time limit never waits, and a main thread
// spinning here takes a core from the work it waits for. A timer wakes the
// loop should a change arrive without an event of its own. False when `done`
// still does not hold after `limit`.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace pax::bench {

inline bool turnLoopUntil(const std::function<bool()>& done,
                          std::chrono::steady_clock::duration limit = std::chrono::minutes(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace pax::bench
