#include "Sources/ScanStream.h"

#include "Platform/ThreadPools.h"

#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace pax {

namespace {
// A waiting consumer takes the buffer once this many elements gathered, or
// once the first of them has waited this long.
constexpr std::size_t kWakeBatch = 1024;
constexpr auto kWakeDelay = std::chrono::milliseconds(50);
}  // namespace

ScanStream::ScanStream(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), wakeBatch_(std::min(kWakeBatch, capacity_)) {}

ScanStream::~ScanStream() {
    terminate();
    join();
}

std::optional<ScannedFile> ScanStream::next() {
    if (!reading_.empty() && !stop_.isCancelled()) {
        ScannedFile element = std::move(reading_.front());
        reading_.pop_front();
        return element;
    }
    reading_.clear();
    std::unique_lock lock(mutex_);
    // Everything taken before has been read: its room goes back to the walk.
    const bool freed = taken_ > 0;
    taken_ = 0;
    if (freed && waitingProducers_ > 0) space_.notify_all();
    if (buffer_.empty() && !finished_ && !terminated_) {
        ++waitingConsumers_;
        changed_.wait(lock, [&] { return !buffer_.empty() || finished_ || terminated_; });
        // The first element of a batch: give the walk a moment to add to it,
        // never longer, whatever the walk does meanwhile.
        const auto deadline = firstUnannounced_ + kWakeDelay;
        changed_.wait_until(lock, deadline, [&] {
            return buffer_.size() >= wakeBatch_ || !hasRoomLocked() || published_ || finished_ || terminated_;
        });
        --waitingConsumers_;
    }
    published_ = false;
    if (!buffer_.empty() && !terminated_) {
        reading_.swap(buffer_);
        taken_ = reading_.size();
        lock.unlock();
        ScannedFile element = std::move(reading_.front());
        reading_.pop_front();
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
        taken_ = 0;
        changed_.notify_all();
        space_.notify_all();
    }
    // The consumer's own queue is dropped by its next read: next() checks the
    // token first.
    stop_.cancel();
}

ScanStream::YieldResult ScanStream::yield(ScannedFile element) {
    std::lock_guard lock(mutex_);
    if (terminated_ || finished_) return YieldResult::terminated;
    if (!hasRoomLocked()) return YieldResult::dropped;
    buffer_.push_back(std::move(element));
    // Only a consumer that waits needs waking: once for the first element of a
    // batch (it then waits a moment for more) and once when the batch is whole.
    if (waitingConsumers_ > 0) {
        if (buffer_.size() == 1) {
            firstUnannounced_ = Clock::now();
            changed_.notify_one();
        } else if (buffer_.size() >= wakeBatch_ || !hasRoomLocked()) {
            changed_.notify_one();
        }
    }
    return YieldResult::enqueued;
}

void ScanStream::publish() {
    std::lock_guard lock(mutex_);
    if (waitingConsumers_ > 0 && !buffer_.empty()) {
        published_ = true;
        changed_.notify_one();
    }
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
        // A consumer waiting for a batch to fill must see the full buffer.
        if (waitingConsumers_ > 0 && !buffer_.empty()) {
            published_ = true;
            changed_.notify_one();
        }
        ++waitingProducers_;
        space_.wait(lock, [&] { return hasRoomLocked() || terminated_ || finished_ || token.isCancelled(); });
        --waitingProducers_;
        roomy = hasRoomLocked() && !terminated_ && !finished_ && !token.isCancelled();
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
