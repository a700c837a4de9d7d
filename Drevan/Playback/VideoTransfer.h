#pragma once

// Fills one file of the video cache with the bytes of one remote clip and,
// meanwhile, serves reads of any byte of the growing file. It asks the host for
// one range at a time through the fetch its owner hands in, writes each chunk
// at its place, records the ranges present and holds back a read of a byte
// that has not arrived until it does. What it asks for next: the byte a waiting
// read needs, then the bytes after the player's last read, then any other hole;
// at most 4 MiB at a time while the host allows ranges, else the rest of the
// file from the first missing byte.
//
// A serial object: its state sits under one lock, never held across a wait.
// The fetch loop and the writes run on a queue of the blocking pool; reads run
// in their caller's context (the loopback server's pool). The loop is the
// transfer's task and holds it until it ends; stop() ends it. Every waiting
// reader and completion waiter is released exactly once: by its bytes, the
// loop's failure, stop() or its own cancellation. Pauses run on the clock it
// is given.

#include "Playback/ByteRanges.h"
#include "Playback/LoopbackMediaSource.h"

#include "PaxellonKit/RemoteLibraryClient.h"

#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pax {

class RemoteBodySink;
class UniqueFd;
template <class T>
class Completion;
struct Done;

class VideoTransfer final : public LoopbackMediaSource, public std::enable_shared_from_this<VideoTransfer> {
public:
    // The host's file no longer matches the clip being transferred.
    class FileChanged : public Error {
    public:
        FileChanged();
        bool operator==(const FileChanged&) const { return true; }
    };

    // One request for the bytes [start, start + length) of the clip (to its end
    // without a length), streamed into the sink; returns once the body is
    // delivered, with what the host says of its file when it says anything.
    using Fetch = std::function<QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>>(
        std::int64_t start, std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink)>;

    struct Setup {
        std::filesystem::path file;  // the cache file, of its full length already
        std::int64_t totalLength = 0;
        std::string contentType;
        ByteRanges ranges;   // present at the start
        bool ranged = true;  // false: the host sends the file only from an offset to its end
        std::chrono::milliseconds retryDelay{2'000};
        // Told the ranges present; called on the transfer's queue, so it only
        // starts work of its own and returns.
        std::function<void(const ByteRanges&)> onChange;
        // Told that the clip can only be fetched in one run.
        std::function<void()> onSequential;
        Fetch fetch;
        ContinuousTime time = ContinuousTime::system();
    };

    static constexpr std::int64_t requestBytes = 4'194'304;
    static constexpr std::chrono::milliseconds reportInterval{250};
    // The consecutive failed request that ends the loop.
    static constexpr int attemptLimit = 8;

    // Opens the file for writing and for reading; throws FileSystemError when
    // either cannot be. Starts nothing.
    explicit VideoTransfer(Setup setup);
    static std::shared_ptr<VideoTransfer> create(Setup setup);
    ~VideoTransfer() override;
    VideoTransfer(const VideoTransfer&) = delete;
    VideoTransfer& operator=(const VideoTransfer&) = delete;

    // Starts the fetch loop unless one runs or the transfer is stopped or
    // complete; clears the last failure.
    void startIfNeeded();
    // Stops for good: fails every waiting read and completion waiter with
    // CancelledError, ends a pause, lets a request in flight finish, then
    // closes the file.
    QCoro::Task<> stop();
    // Returns once the whole file is present; fails with the transfer's failure,
    // or CancelledError when stopped or `token` is cancelled. Starts the loop
    // when it does not run.
    QCoro::Task<> waitUntilComplete(CancellationToken token = {});

    std::int64_t totalLength() const override { return totalLength_; }
    std::string contentType() const override { return contentType_; }
    QCoro::Task<Bytes> read(std::int64_t from, std::int64_t count, CancellationToken token) override;
    // The cache file itself, once the bytes at `from` are in it.
    QCoro::Task<std::optional<FileSpan>> fileSpan(std::int64_t from, std::int64_t count,
                                                  CancellationToken token) override;

    // Stores one received chunk at its offset (cut at the file's end). Fails
    // with CancelledError once the file is closed, or once a sequential
    // transfer has stopped; with FileSystemError when the write fails.
    QCoro::Task<> write(Bytes chunk, std::int64_t offset);

    ByteRanges ranges() const;
    std::exception_ptr failure() const;
    bool isComplete() const;
    bool isStopped() const;
    bool isRanged() const;
    bool isRunning() const;
    std::int64_t lastRead() const;
    // What the loop asks for next.
    std::optional<ByteSpan> nextRange() const;
    TaskScope& taskScope() const { return tasks_; }

private:
    using Waiter = std::shared_ptr<Completion<Done>>;
    struct ReadWaiter {
        std::int64_t offset = 0;
        Waiter continuation;
    };

    ScopedTask<> run();
    void startLocked();
    bool isCompleteLocked() const;
    std::optional<ByteSpan> nextRangeLocked() const;
    std::vector<Waiter> takeSatisfiedLocked();
    void fail(std::exception_ptr error);
    void cancelWaiter(std::uint64_t id);
    void cancelCompletion(std::uint64_t id);
    void report();

    const std::int64_t totalLength_;
    const std::string contentType_;
    const std::filesystem::path file_;
    const std::chrono::milliseconds retryDelay_;
    const std::function<void(const ByteRanges&)> onChange_;
    const std::function<void()> onSequential_;
    const Fetch fetch_;
    const ContinuousTime time_;
    // The loop's steps and the file writes.
    const ExecutionContext queue_;

    mutable std::mutex mutex_;
    bool ranged_ = true;
    ByteRanges ranges_;
    std::shared_ptr<UniqueFd> writer_;
    std::shared_ptr<UniqueFd> reader_;
    std::map<std::uint64_t, ReadWaiter> waiters_;
    std::deque<std::uint64_t> waitOrder_;
    std::map<std::uint64_t, Waiter> completion_;
    std::uint64_t nextID_ = 0;
    std::int64_t lastRead_ = 0;
    bool running_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    ContinuousClock::time_point lastReported_;
    CancellationSource pauses_;
    mutable TaskScope tasks_;
};

}  // namespace pax
