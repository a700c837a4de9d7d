#pragma once

// At most two media-tool children run at once in the whole application.
// Interactive runs (playback copies, the remote host's probes) go before queued
// background ones; within a priority, first come first served. A freed slot
// passes straight to the next waiter.

#include "Video/ProfessionalMediaTool.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace pax::ProfessionalMediaTool {

class MediaToolAdmission {
public:
    static constexpr int limit = 2;

    // The one admission of the application.
    static MediaToolAdmission& shared();

    // Blocks (waking, never polling) until the caller holds a slot. Not cut
    // short by cancellation: the run that follows sees it instead.
    void acquire(Priority priority);
    // Gives a slot back: to the first interactive waiter, else the first
    // background one, else the count goes down (never below 0).
    void release();

    int active() const;
    int waiting() const;

    // Holds one slot for its lifetime.
    class Slot {
    public:
        Slot(MediaToolAdmission& admission, Priority priority);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        MediaToolAdmission& admission_;
    };

private:
    struct Waiter {
        bool granted = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable handedOver_;
    int active_ = 0;
    std::deque<std::shared_ptr<Waiter>> interactiveWaiters_;
    std::deque<std::shared_ptr<Waiter>> backgroundWaiters_;
};

}  // namespace pax::ProfessionalMediaTool
