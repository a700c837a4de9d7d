#include "Sources/ScanStream.h"

#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <utility>

namespace pax {

ScanStream::ScanStream(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

ScanStream::~ScanStream() {
    terminate();
    join();
}

std::optional<ScannedFile> ScanStream::next() {
    std::unique_lock lock(mutex_);
    if (buffer_.empty() && !finished_ && !terminated_) {
        ++waitingConsumers_;
        changed_.wait(lock, [&] { return !buffer_.empty() || finished_ || terminated_; });
        --waitingConsumers_;
    }
    if (!buffer_.empty()) {
        ScannedFile element = std::move(buffer_.front());
        const bool wasFull = buffer_.size() >= capacity_;
        buffer_.pop_front();
        if (wasFull) space_.notify_all();
        return element;
    }
    if (terminated_) return std::nullopt;
    if (error_) {
        auto error = std::exchange(error_, nullptr);
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

void ScanStream::terminate() {
    {
        std::lock_guard lock(mutex_);
        if (terminated_) return;
        terminated_ = true;
        buffer_.clear();
        changed_.notify_all();
        space_.notify_all();
    }
    stop_.cancel();
}

ScanStream::YieldResult ScanStream::yield(ScannedFile element) {
    std::lock_guard lock(mutex_);
    if (terminated_ || finished_) return YieldResult::terminated;
    if (buffer_.size() >= capacity_) return YieldResult::dropped;
    buffer_.push_back(std::move(element));
    // Only a consumer that waits needs waking; one that is busy finds the element itself.
    if (waitingConsumers_ > 0) changed_.notify_one();
    return YieldResult::enqueued;
}

bool ScanStream::waitForSpace(const CancellationToken& token) {
    // The handler takes the lock: a cancel cannot slip between check and sleep.
    auto registration = token.onCancel([this] {
        std::lock_guard lock(mutex_);
        space_.notify_all();
    });
    bool roomy = false;
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] {
            return buffer_.size() < capacity_ || terminated_ || finished_ || token.isCancelled();
        });
        roomy = buffer_.size() < capacity_ && !terminated_ && !finished_ && !token.isCancelled();
    }
    registration.reset();
    return roomy;
}

void ScanStream::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    changed_.notify_all();
    space_.notify_all();
}

bool ScanStream::isTerminated() const {
    return stop_.isCancelled();
}

bool ScanStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ScanStream::startWorker(std::function<void()> work) {
    join();
    {
        std::lock_guard lock(mutex_);
        workerRunning_ = true;
    }
    threadPool(Pool::blocking).start([this, work = std::move(work)] {
        work();
        // Notified under the lock: once join() sees the end, the stream may go.
        std::lock_guard lock(mutex_);
        workerRunning_ = false;
        workerEnded_.notify_all();
    });
}

void ScanStream::join() {
    std::unique_lock lock(mutex_);
    workerEnded_.wait(lock, [&] { return !workerRunning_; });
}

}  // namespace pax
