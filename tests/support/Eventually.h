#pragma once

// Waiting in tests without guessing durations: eventually() turns the calling
// thread's event loop until a condition holds, and a Latch lets one thread wait
// for others to reach a point. Both give up after a limit (a hung wait becomes
// a failure, not a hang) and report whether they succeeded, so a test asserts on
// the result.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pax::testing {

inline constexpr std::chrono::milliseconds eventuallyLimit{20'000};

// True once `condition` holds; false if it still does not after `limit`.
// Events of this thread (queued calls, timers, finished futures) run meanwhile;
// conditions set by other threads without an event are looked at every few ms.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = eventuallyLimit) {
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        if (QThread::currentThread()->eventDispatcher()) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            QThread::msleep(2);
        }
    }
    return true;
}

// A count-down latch whose wait has a limit.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void countDown() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) reached_.notify_all();
    }
    bool isReached() const {
        std::lock_guard lock(mutex_);
        return count_ == 0;
    }
    // Blocks (without turning an event loop); false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit = eventuallyLimit) const {
        std::unique_lock lock(mutex_);
        return reached_.wait_for(lock, limit, [&] { return count_ == 0; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable reached_;
    int count_;
};

}  // namespace pax::testing
