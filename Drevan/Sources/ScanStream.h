#pragma once

// The bounded stream between a folder walk and its consumer. The buffer keeps
// the oldest elements and refuses new ones when full, so the walk waits instead
// of queueing more. The consumer ends its side with terminate() (or by
// destroying the stream), which the walk notices at its next checkpoint. The
// stream owns the walk's thread and joins it when destroyed.

#include "Database/ScannedFile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pax {

class ScanStream {
public:
    explicit ScanStream(std::size_t capacity = 4096);
    ~ScanStream();
    ScanStream(const ScanStream&) = delete;
    ScanStream& operator=(const ScanStream&) = delete;

    // Consumer side. Blocks until an element is there or the stream ended;
    // nothing at a normal end (or after terminate()); rethrows the walk's
    // ending error once every element before it has been read.
    std::optional<ScannedFile> next();
    // The consumer stops reading; the walk is cancelled.
    void terminate();

    // Producer side.
    enum class YieldResult { enqueued, dropped, terminated };
    YieldResult yield(ScannedFile element);
    // Ends the stream exactly once; later calls do nothing.
    void finish(std::exception_ptr error = nullptr);
    bool isTerminated() const;
    bool isFinished() const;

    // Hands the walk's thread to the stream, which joins it on destruction.
    void adoptWorker(std::thread worker);
    // Waits until the worker has ended (for callers that drop the stream early).
    void join();

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ScannedFile> buffer_;
    bool finished_ = false;
    bool terminated_ = false;
    std::atomic<bool> terminatedFlag_{false};
    int waitingConsumers_ = 0;
    std::exception_ptr error_;
    std::thread worker_;
};

}  // namespace pax
