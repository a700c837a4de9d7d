/*
 * Resumes a waiting coroutine at most once, on a signal's emission or its object's end; whichever
 * wakes it first clears the handle and both connections.
 */
#include "Platform/NextEmission.h"

#include <QCoreApplication>

#include <utility>

namespace pax::detail {

std::shared_ptr<EmissionWait> EmissionWait::start(std::coroutine_handle<> waiting) {
    auto wait = std::make_shared<EmissionWait>();
    wait->waiting_ = waiting;
    return wait;
}

void EmissionWait::keep(QMetaObject::Connection emitted, QMetaObject::Connection gone) {
    emitted_ = std::move(emitted);
    gone_ = std::move(gone);
}

void EmissionWait::forget() {
    waiting_ = {};
    QObject::disconnect(emitted_);
    QObject::disconnect(gone_);
    // The connections hold this wait: letting go of them ends the cycle.
    emitted_ = {};
    gone_ = {};
}

void EmissionWait::wake() {
    // Copied out first, since forget() clears the member; the resumed coroutine may destroy its
    // awaiter, which calls forget() again harmlessly.
    const auto waiting = waiting_;
    forget();
    if (waiting) waiting.resume();
}

void EmissionWait::wakeLater(const std::shared_ptr<EmissionWait>& self) {
    // The captured pointer keeps this wait alive until the queued call runs.
    QObject::disconnect(emitted_);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self] { self->wake(); }, Qt::QueuedConnection);
}

}  // namespace pax::detail
