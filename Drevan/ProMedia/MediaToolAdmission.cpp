/*
 * Counts running tools under one mutex and parks callers beyond the limit in two queues. A release
 * hands its slot to a waiter without lowering the count, so a newcomer finds the limit still
 * reached and cannot slip in ahead. Slot ties the acquire and release pair to a scope.
 */
#include "ProMedia/MediaToolAdmission.h"

namespace pax::ProfessionalMediaTool {

MediaToolAdmission& MediaToolAdmission::shared() {
    static MediaToolAdmission admission;
    return admission;
}

void MediaToolAdmission::acquire(Priority priority) {
    std::unique_lock lock(mutex_);
    if (active_ < limit) {
        ++active_;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    (priority == Priority::interactive ? interactiveWaiters_ : backgroundWaiters_).push_back(waiter);
    // Every handover wakes all waiters, so each tests its own flag and sleeps again unless the
    // slot was given to it.
    handedOver_.wait(lock, [&] { return waiter->granted; });
}

void MediaToolAdmission::release() {
    std::lock_guard lock(mutex_);
    for (auto* queue : {&interactiveWaiters_, &backgroundWaiters_}) {
        if (queue->empty()) continue;
        // The slot passes on as it is: `active_` stays.
        queue->front()->granted = true;
        queue->pop_front();
        handedOver_.notify_all();
        return;
    }
    if (active_ > 0) --active_;
}

int MediaToolAdmission::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

int MediaToolAdmission::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(interactiveWaiters_.size() + backgroundWaiters_.size());
}

MediaToolAdmission::Slot::Slot(MediaToolAdmission& admission, Priority priority) : admission_(admission) {
    admission_.acquire(priority);
}

MediaToolAdmission::Slot::~Slot() {
    admission_.release();
}

}  // namespace pax::ProfessionalMediaTool
