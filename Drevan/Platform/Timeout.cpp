/*
 * Settles the race between an operation and its timer by a compare-exchange from 0: the first side
 * to move it wins, and the other's attempt fails.
 */
#include "Platform/Timeout.h"

namespace pax {

TimeoutError::TimeoutError() : Error("The operation timed out.") {}

namespace detail {

TimeoutRace::TimeoutRace(const CancellationToken& outer, clockid_t clock, std::int64_t deadlineNanoseconds)
    : shared_(std::make_shared<Shared>(outer)) {
    timer_ = startTimer(clock, deadlineNanoseconds, [shared = shared_] {
        int none = 0;
        if (shared->winner.compare_exchange_strong(none, 2, std::memory_order_acq_rel))
            shared->source.cancel();
    });
}

TimeoutRace::~TimeoutRace() {
    if (timer_) stopTimer(timer_);
}

bool TimeoutRace::operationEnded() {
    int none = 0;
    const bool won = shared_->winner.compare_exchange_strong(none, 1, std::memory_order_acq_rel);
    // Zeroing timer_ keeps the destructor from stopping the same timer again.
    stopTimer(std::exchange(timer_, 0));
    return won;
}

}  // namespace detail

}  // namespace pax
