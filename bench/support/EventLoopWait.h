#pragma once

// Turns the calling thread's event loop until `done` holds, sleeping between
// events: processEvents with a time limit never waits, and a main thread
// spinning here takes a core from the work it waits for. A timer wakes the
// loop should a change arrive without an event of its own. False when `done`
// still does not hold after `limit`. Objects deleted later are deleted on
// each turn, as a running application's loop does: processEvents outside
// exec() never delivers them, and they would otherwise live, and keep
// reacting to what they watch, until the benchmark ends.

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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace pax::bench
