/*
 * Hands out a limited number of slots to coroutines, which suspend, and to pool threads, which
 * block, through one shared queue. Both take a free slot under mutex_ or else queue a Waiter.
 * release() either lowers active_ or passes the slot to the front Waiter without touching active_,
 * so a woken waiter already holds its slot and must not count itself again.
 */
#include "Video/VideoExtractionGate.h"

#include <condition_variable>
#include <optional>

namespace pax {

// A suspended coroutine (resumed in its own context) or a blocked thread.
struct VideoExtractionGate::Waiter {
    // A set handle marks a coroutine; a null one marks a thread waiting on `wake`.
    std::coroutine_handle<> handle;
    std::optional<ExecutionContext> context;
    std::mutex mutex;
    std::condition_variable wake;
    bool handedOver = false;

    void handOver() {
        if (handle) {
            context->resume(handle);
            return;
        }
        {
            // The flag changes under the waiter's own lock, so the signal cannot slip in between
            // the thread's check and its wait.
            std::lock_guard lock(mutex);
            handedOver = true;
        }
        wake.notify_one();
    }
};

class VideoExtractionGate::Acquire {
public:
    explicit Acquire(VideoExtractionGate& gate) : gate_(gate) {}
    bool await_ready() {
        std::lock_guard lock(gate_.mutex_);
        if (gate_.active_ < limit) {
            ++gate_.active_;
            return true;
        }
        return false;
    }
    bool await_suspend(std::coroutine_handle<> handle) {
        // The waiter is filled in before it is queued, because another thread may resume the
        // coroutine as soon as the gate's lock is dropped.
        auto waiter = std::make_shared<Waiter>();
        waiter->handle = handle;
        waiter->context = ExecutionContext::current();
        std::lock_guard lock(gate_.mutex_);
        if (gate_.active_ < limit) {  // freed between ready and suspend
            ++gate_.active_;
            return false;
        }
        gate_.waiters_.push_back(std::move(waiter));
        return true;
    }
    void await_resume() const noexcept {}

private:
    VideoExtractionGate& gate_;
};

VideoExtractionGate::~VideoExtractionGate() = default;

QCoro::Task<> VideoExtractionGate::acquire() {
    co_await Acquire(*this);
}

void VideoExtractionGate::acquireBlocking() {
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (active_ < limit) {
            ++active_;
            return;
        }
        waiter = std::make_shared<Waiter>();
        waiters_.push_back(waiter);
    }
    // The local pointer and the one in release() share ownership, so the mutex and condition
    // outlive whichever side finishes first.
    std::unique_lock lock(waiter->mutex);
    waiter->wake.wait(lock, [&] { return waiter->handedOver; });
}

void VideoExtractionGate::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            if (active_ > 0) --active_;
            return;
        }
        // The slot passes straight to the oldest waiter; active stays as it is.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // Runs after mutex_ is dropped, so resumed code can call the gate again without deadlock.
    next->handOver();
}

QCoro::Task<VideoExtractionGate::Slot> VideoExtractionGate::slot() {
    co_await Acquire(*this);
    co_return Slot(this);
}

VideoExtractionGate::Slot VideoExtractionGate::slotBlocking() {
    acquireBlocking();
    return Slot(this);
}

int VideoExtractionGate::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::size_t VideoExtractionGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

VideoExtractionGate::Slot& VideoExtractionGate::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back before the other one is taken over.
        release();
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

void VideoExtractionGate::Slot::release() noexcept {
    // Clearing gate_ first turns a second release into a no-op.
    if (VideoExtractionGate* gate = std::exchange(gate_, nullptr)) gate->release();
}

}  // namespace pax
