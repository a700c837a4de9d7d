/*
 * Hands out permits by counting them in `active_` under one mutex and queueing coroutines that
 * find none free. An awaited acquire() first tries tryTake(), then await_suspend(), and release()
 * later wakes the front of the queue.
 */
#include "Platform/AsyncLimiter.h"

#include <stdexcept>

namespace pax {

AsyncLimiter::AsyncLimiter(int limit) : limit_(limit) {
    if (limit < 1) throw std::invalid_argument("AsyncLimiter needs a limit of at least 1");
}

AsyncLimiter::~AsyncLimiter() = default;

int AsyncLimiter::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

int AsyncLimiter::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiters_.size());
}

AsyncLimiter::Acquire AsyncLimiter::acquire() {
    return Acquire(this);
}

bool AsyncLimiter::tryTake() {
    std::lock_guard lock(mutex_);
    // Someone waiting means every permit is held; never overtake them.
    if (active_ < limit_ && waiters_.empty()) {
        ++active_;
        return true;
    }
    return false;
}

// A permit may have come free since tryTake() failed, so the check is repeated under the lock that
// also guards the queueing. Without it, the last release() could pass before this waiter is queued
// and nothing would wake it. Returning false continues at once.
bool AsyncLimiter::Acquire::await_suspend(std::coroutine_handle<> handle) {
    std::lock_guard lock(limiter_->mutex_);
    if (limiter_->active_ < limiter_->limit_ && limiter_->waiters_.empty()) {
        ++limiter_->active_;
        return false;
    }
    limiter_->waiters_.push_back({handle, ExecutionContext::current()});
    return true;
}

void AsyncLimiter::release() {
    Waiter next{{}, ExecutionContext::mainThread()};
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            if (active_ > 0) --active_;
            return;
        }
        // The permit passes on as it is: `active_` does not change.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // Resumed after the lock is dropped.
    next.context.resume(next.handle);
}

QCoro::Task<AsyncLimiter::Permit> AsyncLimiter::permit() {
    co_await acquire();
    co_return Permit(this);
}

}  // namespace pax
