#include "Sources/ScanStream.h"

#include <chrono>
#include <utility>

namespace pax {

namespace {
constexpr std::size_t kWakeBatch = 256;
constexpr auto kStragglerWait = std::chrono::milliseconds(10);
}  // namespace

ScanStream::ScanStream(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

ScanStream::~ScanStream() {
    terminate();
    join();
}

std::optional<ScannedFile> ScanStream::next() {
    std::unique_lock lock(mutex_);
    if (buffer_.empty() && !finished_ && !terminated_) {
        // The walk wakes a waiting consumer only once a batch is ready; the
        // consumer looks by itself every few milliseconds for stragglers.
        ++waitingConsumers_;
        while (buffer_.empty() && !finished_ && !terminated_) changed_.wait_for(lock, kStragglerWait);
        --waitingConsumers_;
    }
    if (!buffer_.empty()) {
        ScannedFile element = std::move(buffer_.front());
        buffer_.pop_front();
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
        terminated_ = true;
        terminatedFlag_.store(true, std::memory_order_release);
        buffer_.clear();
    }
    changed_.notify_all();
}

ScanStream::YieldResult ScanStream::yield(ScannedFile element) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (terminated_ || finished_) return YieldResult::terminated;
        if (buffer_.size() >= capacity_) return YieldResult::dropped;
        buffer_.push_back(std::move(element));
        // Only a consumer that waits needs waking; one that is busy finds the element itself.
        wake = waitingConsumers_ > 0 && buffer_.size() >= kWakeBatch;
    }
    if (wake) changed_.notify_all();
    return YieldResult::enqueued;
}

void ScanStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

bool ScanStream::isTerminated() const {
    return terminatedFlag_.load(std::memory_order_acquire);
}

bool ScanStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ScanStream::adoptWorker(std::thread worker) {
    join();
    worker_ = std::move(worker);
}

void ScanStream::join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

}  // namespace pax
