// The activity centre's records and reads: LibraryActivity's, handed on.

#include "Store/LibraryActivity.h"

namespace pax {

// The calls here hand their arguments to activity_ unchanged and return its answers as they come,
// adding no state or checks. activity_ is dereferenced directly, so it must be set before the
// first call.
void LibraryStore::recordActivity(ActivityRecord::Kind kind, const QString& title, const QString& subtitle) {
    activity_->recordActivity(kind, title, subtitle);
}

void LibraryStore::removeActivityRecord(const QUuid& id) {
    activity_->removeActivityRecord(id);
}

void LibraryStore::removeFailedActivityRecords() {
    activity_->removeFailedActivityRecords();
}

void LibraryStore::dismissNonFailedActivity() {
    activity_->dismissNonFailedActivity();
}

void LibraryStore::clearBusyMessage() {
    activity_->clearBusyMessage();
}

// An empty optional passes through untouched, so callers must tell "no fraction" apart from a
// fraction of 0.
std::optional<double> LibraryStore::backgroundProgressFraction() const {
    return activity_->backgroundProgressFraction();
}

bool LibraryStore::isBackgroundWorkPaused() const {
    return activity_->isBackgroundWorkPaused();
}

bool LibraryStore::activityNeedsAttention() const {
    return activity_->activityNeedsAttention();
}

bool LibraryStore::hasActivityToShow() const {
    return activity_->hasActivityToShow();
}

}  // namespace pax
