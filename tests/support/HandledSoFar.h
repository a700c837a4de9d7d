#pragma once

// A barrier for "nothing else happened" in tests of the main thread's work:
// handledSoFar() turns the calling thread's event loop until everything queued
// to it has been handled, so that a test asserts absence after it instead of
// after a sleep.

#include "support/Eventually.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstddef>

namespace pax::testing {

// Counts the events the main thread hands to any of its objects, and sees a
// marker arrive (for handledSoFar()).
class HandledEventCounter final : public QObject {
public:
    static QEvent::Type markerType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == this && event->type() == markerType())
            markerSeen = true;
        else
            ++others;
        return false;
    }
    bool markerSeen = false;
    std::size_t others = 0;
};

// Returns true once the calling (main) thread's event loop is quiet, that is
// once every event queued to it (queued calls, coroutines resumed from other
// threads, due timers), and every one those queue in turn, has been handled.
// It posts a marker and turns the loop until the marker comes back with
// nothing handled before it, so what was queued when it returns has run. False
// if the loop is not quiet within `limit`. Work still running on other threads
// is not waited for: a test waits for that on what the work ends with.
inline bool handledSoFar(std::chrono::milliseconds limit = eventuallyLimit) {
    auto* application = QCoreApplication::instance();
    if (!application) return true;
    const QDeadlineTimer deadline(limit);
    HandledEventCounter counter;
    application->installEventFilter(&counter);
    bool quiet = false;
    while (!quiet && !deadline.hasExpired()) {
        counter.markerSeen = false;
        counter.others = 0;
        QCoreApplication::postEvent(&counter, new QEvent(HandledEventCounter::markerType()),
                                    Qt::LowEventPriority);
        while (!counter.markerSeen && !deadline.hasExpired()) QCoreApplication::processEvents();
        quiet = counter.markerSeen && counter.others == 0;
    }
    application->removeEventFilter(&counter);
    return quiet;
}

}  // namespace pax::testing
