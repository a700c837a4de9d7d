#pragma once

// The bounded stream between a folder walk and its consumer. The buffer keeps
// the oldest elements; a full buffer makes the walk wait (waitForSpace) instead
// of queueing more. The consumer ends its side with terminate() (or by
// destroying the stream), which cancels the stream's token: the walk notices at
// its next checkpoint, and any wait of the walk wakes. The stream runs the walk
// as a task on a Platform pool and waits for it when destroyed. Every wait here
// wakes on a notification; nothing polls.
//
// Elements cross in batches: a consumer that waits takes the buffer once a
// batch has gathered, or 50 ms after the first element came, or when the walk
// is about to wait (publish()), not element by element; and it takes
// everything buffered under one lock. Waking the reader for each of 200,000 files cost
// more than the walk's own file-system calls. The elements the consumer took
// and has not yet read still count against the capacity.

#include "Database/ScannedFile.h"
#include "Platform/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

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
    // Blocks until the buffer has room; false once the stream was terminated or
    // finished, or `token` is cancelled.
    bool waitForSpace(const CancellationToken& token);
    // Hands what is buffered to a waiting consumer now: the walk calls it
    // before it waits (a pause) and after a batch of catalogue lookups.
    void publish();
    // Ends the stream exactly once; later calls do nothing.
    void finish(std::exception_ptr error = nullptr);
    bool isTerminated() const;
    bool isFinished() const;
    // Cancelled once the consumer terminates the stream.
    CancellationToken token() const { return stop_.token(); }

    // Runs the walk as a task of the blocking pool (its folder stats go to the
    // folder-walk pool); the stream waits for it on destruction. One walk at a time.
    void startWorker(std::function<void()> work);
    // Waits until the worker has ended (for callers that drop the stream early).
    void join();

private:
    using Clock = std::chrono::steady_clock;
    bool hasRoomLocked() const { return buffer_.size() + taken_ < capacity_; }

    const std::size_t capacity_;
    const std::size_t wakeBatch_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable space_;
    std::deque<ScannedFile> buffer_;
    // Elements the consumer took at its last refill (guarded by mutex_), and
    // the consumer's own queue of them (touched only by the consumer).
    std::size_t taken_ = 0;
    std::deque<ScannedFile> reading_;
    Clock::time_point firstUnannounced_{};
    bool published_ = false;
    bool finished_ = false;
    bool terminated_ = false;
    int waitingConsumers_ = 0;
    int waitingProducers_ = 0;
    std::exception_ptr error_;
    CancellationSource stop_;
    bool workerRunning_ = false;
    std::condition_variable workerEnded_;
};

}  // namespace pax
