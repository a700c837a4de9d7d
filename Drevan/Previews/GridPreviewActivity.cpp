/*
 * Turns a stream of activity calls into one settled flag with a single-shot timer. noteActivity
 * clears the flag and pushes the deadline on; settleTimeout sets the flag once that deadline has
 * passed, and otherwise restarts the timer for the time left.
 */
#include "Previews/GridPreviewActivity.h"

namespace pax {

GridPreviewActivity& GridPreviewActivity::shared() {
    static auto* instance = new GridPreviewActivity();
    return *instance;
}

GridPreviewActivity::GridPreviewActivity(std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), delay_(delay) {
    settleTask_.setSingleShot(true);
    settleTask_.setTimerType(Qt::PreciseTimer);
    connect(&settleTask_, &QTimer::timeout, this, &GridPreviewActivity::settleTimeout);
}

void GridPreviewActivity::setSettled(bool settled) {
    if (isSettled_ == settled) return;
    isSettled_ = settled;
    Q_EMIT isSettledChanged();
}

void GridPreviewActivity::noteActivity() {
    setSettled(false);
    deadline_ = std::chrono::steady_clock::now() + delay_;
    // While a wait runs, activity only moves the deadline.
    if (!settleTask_.isActive()) {
        ++settleTasksStarted_;
        settleTask_.start(delay_);
    }
}

void GridPreviewActivity::settleTimeout() {
    const auto now = std::chrono::steady_clock::now();
    if (deadline_ && *deadline_ > now) {
        // Rounds up so that the timer does not wake just short of the deadline: 0.3 ms left gives
        // a wait of 1 ms, not 0.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now);
        settleTask_.start(remaining);
        return;
    }
    deadline_.reset();
    setSettled(true);
}

}  // namespace pax
