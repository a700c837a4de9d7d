/*
 * Downloads a remote clip into its cache file and hands out reads of that file while it is still
 * filling. The run() loop picks a gap with nextRangeLocked() and gives fetch_ a sink. The sink's
 * chunks come back through write(), which stores them, adds them to ranges_ and wakes the reads
 * they satisfy. The loop starts on demand from startIfNeeded(), fileSpan() or waitUntilComplete(),
 * and cannot start again after stop(). Methods ending in Locked expect mutex_ to be held. Waiters
 * leave their maps under that lock and are settled after it is released, so whichever path removes
 * one is the only path that settles it.
 */
#include "Playback/VideoTransfer.h"

#include "Platform/Completion.h"
#include "Playback/CacheFiles.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteBody.h"
#include "Platform/ThreadPools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pax {

namespace {

// Chunks go to their transfer at consecutive offsets from the request's start.
class RangeSink final : public RemoteBodySink {
public:
    RangeSink(std::shared_ptr<VideoTransfer> transfer, std::int64_t start)
        : transfer_(std::move(transfer)), cursor_(start) {}

    // The cursor moves before the chunk is stored, so the lock is not held across the wait and
    // each piece still gets its own place. With a start of 1,000, pieces of 300 and 500 bytes go
    // to offsets 1,000 and 1,300. The size has to be read before the piece is moved away.
    QCoro::Task<> write(Bytes piece) override {
        std::int64_t offset = 0;
        {
            std::lock_guard lock(mutex_);
            offset = cursor_;
            cursor_ += static_cast<std::int64_t>(piece.size());
        }
        co_await transfer_->write(std::move(piece), offset);
    }
    // Neither ending carries information here, because run() judges a request by its result and by
    // the growth of ranges_.
    QCoro::Task<> finish() override { co_return; }
    QCoro::Task<> cancel() override { co_return; }

private:
    const std::shared_ptr<VideoTransfer> transfer_;
    std::mutex mutex_;
    std::int64_t cursor_;
};

// Rethrows the stored exception to look at its type. An error that is not a denied RemoteError
// gives no status, so run() treats it as retryable.
std::optional<std::int64_t> deniedStatus(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteError& remote) {
        if (remote.which() == RemoteError::Case::denied) return remote.status();
    } catch (...) {
    }
    return std::nullopt;
}

// The file must exist already, since no creating flag is passed, and O_NOFOLLOW refuses a symbolic
// link as the last path component. errno is copied first because building the message may change
// it.
std::shared_ptr<UniqueFd> openHandle(const std::filesystem::path& file, int flags) {
    auto handle = std::make_shared<UniqueFd>(::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!*handle) {
        const int error = errno;
        throw FileSystemError("Couldn't open the file for the video.", file.string(), error,
                              std::strerror(error));
    }
    return handle;
}

std::exception_ptr cancelled() {
    return std::make_exception_ptr(CancelledError());
}

}  // namespace

VideoTransfer::FileChanged::FileChanged()
    : Error(
          "This video changed on the computer since it was last indexed. Open Paxellon on the computer to "
          "bring it "
          "up to date, then try again.",
          "the host's file does not match the cached clip") {}

VideoTransfer::VideoTransfer(Setup setup)
    : totalLength_(setup.totalLength),
      contentType_(std::move(setup.contentType)),
      file_(std::move(setup.file)),
      retryDelay_(setup.retryDelay),
      onChange_(std::move(setup.onChange)),
      onSequential_(std::move(setup.onSequential)),
      fetch_(std::move(setup.fetch)),
      time_(std::move(setup.time)),
      queue_(ExecutionContext::threadPool(&threadPool(Pool::blocking))),
      ranged_(setup.ranged),
      ranges_(std::move(setup.ranges)) {
    // Two handles, so the one given out in a FileSpan can only read. Both are shared pointers:
    // resetting the member leaves the descriptor open until the last write or span using it lets
    // go.
    writer_ = openHandle(file_, O_WRONLY);
    reader_ = openHandle(file_, O_RDONLY);
    lastReported_ = time_.now();
}

std::shared_ptr<VideoTransfer> VideoTransfer::create(Setup setup) {
    return std::make_shared<VideoTransfer>(std::move(setup));
}

VideoTransfer::~VideoTransfer() = default;

ByteRanges VideoTransfer::ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
}

std::exception_ptr VideoTransfer::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool VideoTransfer::isComplete() const {
    std::lock_guard lock(mutex_);
    return isCompleteLocked();
}

bool VideoTransfer::isStopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool VideoTransfer::isRanged() const {
    std::lock_guard lock(mutex_);
    return ranged_;
}

bool VideoTransfer::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::int64_t VideoTransfer::lastRead() const {
    std::lock_guard lock(mutex_);
    return lastRead_;
}

// Takes the lock itself, so code that already holds mutex_ must call nextRangeLocked() instead.
std::optional<ByteSpan> VideoTransfer::nextRange() const {
    std::lock_guard lock(mutex_);
    return nextRangeLocked();
}

bool VideoTransfer::isCompleteLocked() const {
    return ranges_.coversFile(totalLength_);
}

// The oldest read still lacking its byte decides, then the position of the last served read, then
// the first gap in the file. In ranged mode the gap is cut to requestBytes: in a 10,485,760-byte
// clip with nothing present from 6,000,000 on, a read waiting there gives [6,000,000, 10,194,304).
// No result means there is nothing left to ask for.
std::optional<ByteSpan> VideoTransfer::nextRangeLocked() const {
    std::optional<ByteSpan> candidate;
    bool decided = false;
    for (const std::uint64_t id : waitOrder_) {
        const auto waiter = waiters_.find(id);
        if (waiter == waiters_.end() || ranges_.spanContaining(waiter->second.offset)) continue;
        candidate = ranges_.firstMissing(waiter->second.offset, totalLength_);
        if (!candidate) return std::nullopt;
        decided = true;
        break;
    }
    if (!decided) {
        candidate = ranges_.firstMissing(lastRead_, totalLength_);
        if (!candidate) candidate = ranges_.firstMissing(0, totalLength_);
        if (!candidate) return std::nullopt;
    }
    if (ranged_) {
        std::int64_t end = 0;
        if (__builtin_add_overflow(candidate->start, requestBytes, &end))
            end = std::numeric_limits<std::int64_t>::max();
        return ByteSpan{candidate->start, std::min(end, candidate->end)};
    }
    // Without ranges the position of a waiting read does not matter: the request starts at the
    // file's first gap and runs to its end, passing again over bytes already present further on.
    const auto first = ranges_.firstMissing(0, totalLength_);
    if (!first) return std::nullopt;
    return ByteSpan{first->start, totalLength_};
}

// Does nothing while a loop runs, so there is at most one. The object must be owned by a shared
// pointer, as create() arranges, because shared_from_this() throws otherwise.
void VideoTransfer::startLocked() {
    if (running_ || stopped_ || isCompleteLocked()) return;
    failure_ = nullptr;
    running_ = true;
    // Started under the lock, so that a stop() after this sees the loop
    // running in the scope; its first step hops to the queue at once. The
    // child holds the transfer until the loop has ended.
    tasks_.start([self = shared_from_this()] { return self->run(); });
}

void VideoTransfer::startIfNeeded() {
    std::lock_guard lock(mutex_);
    startLocked();
}

// Must be called without mutex_ held: ranges() locks it, and the mutex is not recursive.
void VideoTransfer::report() {
    if (onChange_) onChange_(ranges());
}

// Each pass makes one request and then continues at once, pauses and retries, or ends. The loop
// ends when nothing is missing, on stop(), on a final failure, or when attempts reach
// attemptLimit.
ScopedTask<> VideoTransfer::run() {
    co_await resumeOn(queue_);
    int attempts = 0;
    for (;;) {
        std::optional<ByteSpan> range;
        bool ranged = true;
        std::int64_t before = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) break;
            range = nextRangeLocked();
            if (!range) break;
            ranged = ranged_;
            // Kept to tell after the request whether it brought any new bytes.
            before = ranges_.totalBytes();
        }
        auto sink = std::make_shared<RangeSink>(shared_from_this(), range->start);
        const std::optional<std::int64_t> length =
            ranged ? std::optional<std::int64_t>(range->end - range->start) : std::nullopt;
        std::optional<RemoteLibraryClient::OriginalInfo> info;
        std::exception_ptr error;
        try {
            info = co_await fetch_(range->start, length, sink);
        } catch (...) {
            error = std::current_exception();
        }
        // The fetch may resume this coroutine elsewhere, so it returns to the queue before going
        // on.
        co_await resumeOn(queue_);

        std::exception_ptr recorded;
        if (!error) {
            report();
            if (info && info->totalLength != totalLength_) {
                fail(std::make_exception_ptr(FileChanged()));
                break;
            }
            // New bytes clear the count of failures. A request that succeeds without adding any
            // counts as a failed attempt, otherwise the loop could ask for the same gap forever.
            if (ranges().totalBytes() > before) {
                attempts = 0;
                continue;
            }
            recorded = std::make_exception_ptr(FileChanged());
        } else {
            const auto status = deniedStatus(error);
            // A 501 answer to a ranged request switches to sequential mode for good and costs no
            // attempt. The next pass asks again without a length. A 501 in sequential mode is
            // handled as an ordinary failure.
            if (status == 501 && ranged) {
                {
                    std::lock_guard lock(mutex_);
                    ranged_ = false;
                }
                if (onSequential_) onSequential_();
                continue;
            }
            // Checked before the error is recorded, because stop() makes the sink of a sequential
            // transfer throw CancelledError, and that must not become the transfer's failure.
            if (isStopped()) break;
            recorded = status == 400 ? std::make_exception_ptr(FileChanged()) : error;
            // These answers end the loop at once. A 400 is reported as FileChanged but still goes
            // through the retries below.
            if (status == 404 || status == 401 || status == 403) {
                fail(recorded);
                break;
            }
        }
        if (isStopped()) break;
        const int failed = attempts + 1;
        if (failed >= attemptLimit) {
            fail(recorded);
            break;
        }
        // The pause doubles up to eight times retryDelay_. With 2,000 ms the seven pauses are 2,
        // 4, 8, 16, 16, 16 and 16 seconds, and the eighth consecutive failure ends the loop
        // without another pause.
        const auto pause = retryDelay_ * std::min(1 << (failed - 1), 8);
        try {
            co_await time_.sleep(pause, pauses_.token());
        } catch (const CancelledError&) {
            // stop() ends a pause early.
        }
        co_await resumeOn(queue_);
        attempts = failed;
    }

    std::vector<Waiter> finished;
    std::exception_ptr outcome;
    {
        // Clearing running_, collecting the completion waiters and closing the handles happen
        // under one lock, so a stop() sees either a running loop that will close the file or an
        // ended one whose file it closes itself. Completeness wins over a recorded failure.
        std::lock_guard lock(mutex_);
        running_ = false;
        if (isCompleteLocked() || failure_) {
            outcome = isCompleteLocked() ? nullptr : failure_;
            for (auto& [id, waiter] : completion_) finished.push_back(waiter);
            completion_.clear();
        }
        if (stopped_) {
            writer_.reset();
            reader_.reset();
        }
    }
    report();
    for (const Waiter& waiter : finished) {
        if (outcome) {
            waiter->setError(outcome);
        } else {
            waiter->setValue(Done{});
        }
    }
}

// Releases the waiting reads only; completion waiters are settled at the end of run(). The failure
// is stored in the same locked step that empties the map, so a later read of a missing byte throws
// it instead of waiting.
void VideoTransfer::fail(std::exception_ptr error) {
    std::map<std::uint64_t, ReadWaiter> waiting;
    {
        std::lock_guard lock(mutex_);
        failure_ = error;
        waiting.swap(waiters_);
        waitOrder_.clear();
    }
    for (auto& [id, waiter] : waiting) waiter.continuation->setError(error);
}

// The flag is set before the pause is cancelled, so the woken loop finds it at its next pass and
// leaves. Calling this again finds empty maps and just waits for the loop's end.
QCoro::Task<> VideoTransfer::stop() {
    std::map<std::uint64_t, ReadWaiter> waiting;
    std::map<std::uint64_t, Waiter> completing;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiting.swap(waiters_);
        waitOrder_.clear();
        completing.swap(completion_);
        if (!running_) {
            writer_.reset();
            reader_.reset();
        }
    }
    pauses_.cancel();
    for (auto& [id, waiter] : waiting) waiter.continuation->setError(cancelled());
    for (auto& [id, waiter] : completing) waiter->setError(cancelled());
    // The loop closes the file at its end.
    co_await tasks_.idle();
}

QCoro::Task<> VideoTransfer::waitUntilComplete(CancellationToken token) {
    auto waiter = std::make_shared<Completion<Done>>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // The order matters: a complete file succeeds even after a failure or a stop. An earlier
        // failure is thrown without starting a new loop, so a retry needs startIfNeeded(), which
        // clears it.
        if (isCompleteLocked()) co_return;
        if (failure_) std::rethrow_exception(failure_);
        if (stopped_) throw CancelledError();
        startLocked();
        if (!token.isCancelled()) {
            id = ++nextID_;
            completion_[id] = waiter;
        }
    }
    // Ids start at 1, so 0 means that the token was already cancelled and no waiter was
    // registered. The loop has been started even so.
    if (id == 0) throw CancelledError();
    // The callback holds the transfer weakly, so a registered token does not keep it alive.
    std::weak_ptr<VideoTransfer> weak = weak_from_this();
    const auto registration = token.onCancel([weak, id] {
        if (auto self = weak.lock()) self->cancelCompletion(id);
    });
    co_await waiter->take();
    if (token.isCancelled()) throw CancelledError();
}

void VideoTransfer::cancelCompletion(std::uint64_t id) {
    Waiter waiter;
    {
        std::lock_guard lock(mutex_);
        const auto found = completion_.find(id);
        // A missing entry means another path has taken the waiter and will settle it, so the
        // cancellation has nothing to do.
        if (found == completion_.end()) return;
        waiter = found->second;
        completion_.erase(found);
    }
    waiter->setError(cancelled());
}

void VideoTransfer::cancelWaiter(std::uint64_t id) {
    Waiter waiter;
    {
        std::lock_guard lock(mutex_);
        const auto found = waiters_.find(id);
        if (found == waiters_.end()) return;
        waiter = found->second.continuation;
        waiters_.erase(found);
        // The id must leave waitOrder_ together with its map entry, or the queue would keep ids of
        // reads that are gone.
        waitOrder_.erase(std::remove(waitOrder_.begin(), waitOrder_.end(), id), waitOrder_.end());
    }
    waiter->setError(cancelled());
}

// Removes the reads whose first byte is now present and returns them unsettled, for the caller to
// wake after unlocking. The queue is compacted in a second step because erasing from it inside the
// loop would invalidate the iteration.
std::vector<VideoTransfer::Waiter> VideoTransfer::takeSatisfiedLocked() {
    std::vector<Waiter> ready;
    for (const std::uint64_t id : waitOrder_) {
        const auto found = waiters_.find(id);
        if (found == waiters_.end() || !ranges_.spanContaining(found->second.offset)) continue;
        ready.push_back(found->second.continuation);
        waiters_.erase(found);
    }
    waitOrder_.erase(std::remove_if(waitOrder_.begin(), waitOrder_.end(),
                                    [&](std::uint64_t id) { return !waiters_.contains(id); }),
                     waitOrder_.end());
    return ready;
}

QCoro::Task<std::optional<LoopbackMediaSource::FileSpan>> VideoTransfer::fileSpan(std::int64_t from,
                                                                                  std::int64_t count,
                                                                                  CancellationToken token) {
    std::optional<FileSpan> found;
    // An offset outside the file gives an empty span at once, which read() turns into empty bytes;
    // waiting would never end, as no such byte arrives.
    if (from < 0 || from >= totalLength_) {
        found.emplace();
        co_return found;
    }
    // A woken read goes round again and checks the state afresh under the lock instead of relying
    // on the wake-up.
    for (;;) {
        Waiter waiter;
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) throw CancelledError();
            if (const auto span = ranges_.spanContaining(from)) {
                lastRead_ = from;
                if (!reader_) throw CancelledError();
                // The span stops where the present bytes stop, so it can be shorter than asked. If
                // they end at 5,000, a request for 2,000 bytes at 4,200 gets 800. A negative count
                // becomes 0.
                found.emplace(
                    FileSpan{reader_, std::max<std::int64_t>(std::min(span->end - from, count), 0)});
                co_return found;
            }
            if (failure_) std::rethrow_exception(failure_);
            id = ++nextID_;
            waiter = std::make_shared<Completion<Done>>();
            waiters_[id] = ReadWaiter{from, waiter};
            waitOrder_.push_back(id);
            startLocked();
        }
        std::weak_ptr<VideoTransfer> weak = weak_from_this();
        const auto registration = token.onCancel([weak, id] {
            if (auto self = weak.lock()) self->cancelWaiter(id);
        });
        co_await waiter->take();
    }
}

QCoro::Task<Bytes> VideoTransfer::read(std::int64_t from, std::int64_t count, CancellationToken token) {
    const std::optional<FileSpan> span = co_await fileSpan(from, count, token);
    if (!span || span->count <= 0) co_return Bytes{};
    Bytes bytes(static_cast<std::size_t>(span->count));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so concurrent
        // reads can share one handle. It may return less than asked, hence the loop; if the file
        // ends early, the result is cut to what was read.
        const ssize_t got = ::pread(span->file->get(), bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(from + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            throw FileSystemError("Couldn't read the video's file.", file_.string(), error,
                                  std::strerror(error));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    co_return bytes;
}

QCoro::Task<> VideoTransfer::write(Bytes chunk, std::int64_t offset) {
    std::shared_ptr<UniqueFd> writer;
    std::int64_t end = 0;
    {
        std::lock_guard lock(mutex_);
        // A stopped ranged transfer still stores the rest of the request in
        // flight (at most one range); a sequential one would run to the end.
        if (stopped_ && !ranged_) throw CancelledError();
        if (!writer_) throw CancelledError();
        std::int64_t chunkEnd = 0;
        if (__builtin_add_overflow(offset, static_cast<std::int64_t>(chunk.size()), &chunkEnd))
            chunkEnd = std::numeric_limits<std::int64_t>::max();
        // Bytes past the clip's end are dropped: with a total of 10,000, a chunk of 4,000 at 9,000
        // stores 1,000. An empty chunk, or one starting at or after the end, stores nothing.
        end = std::min(totalLength_, chunkEnd);
        if (end <= offset) co_return;
        // This copy keeps the descriptor open during the write below, even if the member is reset
        // meanwhile.
        writer = writer_;
    }
    const std::filesystem::path& file = file_;
    // The lambda refers to locals of this coroutine, which stay alive because the coroutine waits
    // for it to finish. A write of zero bytes is reported as EIO, as it would otherwise loop
    // forever.
    auto store = [&writer, &chunk, &file, offset, count = static_cast<std::size_t>(end - offset)] {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t wrote = ::pwrite(writer->get(), chunk.data() + done, count - done,
                                           static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                const int error = wrote < 0 ? errno : EIO;
                throw FileSystemError("Couldn't write the video's file.", file.string(), error,
                                      std::strerror(error));
            }
            done += static_cast<std::size_t>(wrote);
        }
    };
    co_await runIn(queue_, store);

    std::vector<Waiter> ready;
    std::optional<ByteRanges> changed;
    {
        std::lock_guard lock(mutex_);
        // Recorded only after the bytes are in the file, so a read never gets a span over bytes
        // not yet written. If the write throws, the range stays missing and can be asked for
        // again.
        ranges_.insert({offset, end});
        ready = takeSatisfiedLocked();
        const auto now = time_.now();
        // Limits reports from chunks to one per reportInterval. The ranges skipped here still
        // reach onChange_ through the report() calls in run().
        if (now - lastReported_ > reportInterval) {
            lastReported_ = now;
            changed = ranges_;
        }
    }
    for (const Waiter& waiter : ready) waiter->setValue(Done{});
    if (changed && onChange_) onChange_(*changed);
}

}  // namespace pax
