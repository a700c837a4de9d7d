#include "Sources/ScanStream.h"

#include <utility>

namespace pax {

ScanStream::ScanStream(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

ScanStream::~ScanStream() {
    terminate();
    join();
}

std::optional<ScannedFile> ScanStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !buffer_.empty() || finished_ || terminated_; });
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
        buffer_.clear();
    }
    changed_.notify_all();
}

ScanStream::YieldResult ScanStream::yield(ScannedFile element) {
    {
        std::lock_guard lock(mutex_);
        if (terminated_ || finished_) return YieldResult::terminated;
        if (buffer_.size() >= capacity_) return YieldResult::dropped;
        buffer_.push_back(std::move(element));
    }
    changed_.notify_all();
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
    std::lock_guard lock(mutex_);
    return terminated_;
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
