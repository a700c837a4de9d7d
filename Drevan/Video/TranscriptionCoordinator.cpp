/*
 * Transcribes the videos that still need it, archive by archive and in batches, and publishes
 * progress as files start and end. run() puts the work on the executor; transcribeArchive fetches
 * batches and transcribeBatch keeps a limited number of files going. The file tasks touch no
 * coordinator state: each posts one outcome to the batch's Mailbox, and the batch loop alone
 * passes it to handle(), which writes to the database and updates the counters. Each path that
 * ends a run normally publishes a last state and finishes the stream.
 */
#include "Video/TranscriptionCoordinator.h"

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Platform/TaskGroup.h"
#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"
#include "Sources/FilesystemReachabilityProbe.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

namespace pax {

// Outcomes of the files of one batch, taken one at a time by the coordinator.
class TranscriptionCoordinator::Mailbox {
public:
    // Queues an outcome and wakes the waiting coroutine, if there is one, in the context it was
    // suspended in.
    void post(FileOutcome outcome) {
        std::coroutine_handle<> waiter;
        std::optional<ExecutionContext> context;
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
            // Taking the handle out under the lock makes sure it is resumed once, even if a second
            // outcome is posted before the waiter has run.
            waiter = std::exchange(waiter_, nullptr);
            context = waiterContext_;
        }
        // Resumed after the lock is released, because await_resume takes the same mutex. The
        // context is set whenever the handle is, since await_suspend stores both under one lock.
        if (waiter) context->resume(waiter);
    }

    class Next {
    public:
        explicit Next(Mailbox& box) : box_(box) {}
        bool await_ready() {
            std::lock_guard lock(box_.mutex_);
            return !box_.outcomes_.empty();
        }
        // An outcome may arrive between await_ready and this call, so the queue is checked again
        // under the lock that stores the handle. Returning false carries on without suspending;
        // otherwise that outcome would wake nobody. There is room for one waiter only.
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(box_.mutex_);
            if (!box_.outcomes_.empty()) return false;
            box_.waiter_ = handle;
            box_.waiterContext_ = ExecutionContext::current();
            return true;
        }
        // The queue can't be empty here as long as a single coroutine takes outcomes: each way in
        // follows a queued outcome.
        FileOutcome await_resume() {
            std::lock_guard lock(box_.mutex_);
            FileOutcome outcome = std::move(box_.outcomes_.front());
            box_.outcomes_.pop_front();
            return outcome;
        }

    private:
        Mailbox& box_;
    };
    Next next() { return Next(*this); }

private:
    std::mutex mutex_;
    std::deque<FileOutcome> outcomes_;
    std::coroutine_handle<> waiter_;
    std::optional<ExecutionContext> waiterContext_;
};

TranscriptionCoordinator::TranscriptionCoordinator(std::shared_ptr<AppDatabase> db,
                                                   std::shared_ptr<Transcriber> transcriber)
    : db_(std::move(db)), transcriber_(std::move(transcriber)), executor_(&threadPool(Pool::engines)) {
    // Default check. The probe holds its own copy of the path and reports file system errors as
    // false instead of throwing. No answer counts as unreachable.
    reachable_ = [](const std::string& root) {
        auto probe = [root] {
            std::error_code error;
            return std::filesystem::is_directory(root, error);
        };
        return FilesystemReachabilityProbe::shared().checkAndWait({root}, 5.0, probe).value_or(false);
    };
}

TranscriptionCoordinator::~TranscriptionCoordinator() = default;

// Twice the running time, but never less than the minimum. With a minimum of 600 s, a clip of 3600
// s gets 7200 s and one of 60 s gets 600 s. A missing, non-finite, zero or negative duration gives
// the minimum.
std::chrono::duration<double> TranscriptionCoordinator::fileTimeout(std::chrono::duration<double> minimum,
                                                                    std::optional<double> durationSeconds) {
    // Recognition runs at a fraction of real time per core; a fixed limit
    // would give up every long video for good after three tries.
    if (durationSeconds && std::isfinite(*durationSeconds) && *durationSeconds > 0)
        return std::max(minimum, std::chrono::duration<double>(2 * *durationSeconds));
    return minimum;
}

QCoro::Task<> TranscriptionCoordinator::run() {
    // Kept as a local so that the lambda lives in this coroutine's frame until the awaited work
    // has ended.
    auto body = [this] { return runOnExecutor(); };
    co_await executor_.run(body);
}

void TranscriptionCoordinator::publish() {
    progressStream_.yield(progress_);
}

QCoro::Task<> TranscriptionCoordinator::runOnExecutor() {
    std::int64_t count = 0;
    try {
        // If the count can't be read, the run ends as completed with empty progress, and the
        // stream is still finished so that its readers don't wait on.
        count = db_->countVideosNeedingTranscript();
    } catch (...) {
        progress_ = TranscriptionProgress{};
        progress_.phase = TranscriptionProgress::Phase::completed;
        publish();
        progressStream_.finish();
        co_return;
    }
    progress_ = TranscriptionProgress{};
    progress_.total = count;
    if (count == 0) {
        progress_.phase = TranscriptionProgress::Phase::completed;
        publish();
        progressStream_.finish();
        co_return;
    }
    progress_.phase = TranscriptionProgress::Phase::transcribing;
    // updateRate does nothing until this is set.
    startInstant_ = ContinuousClock::now();
    publish();
    std::vector<std::int64_t> archives;
    try {
        archives = db_->archivesNeedingTranscripts();
    } catch (...) {
        // With no list the loop is skipped and the run ends as completed, with the total still
        // shown.
        archives.clear();
    }
    for (std::int64_t archiveId : archives) {
        if (stopped()) break;
        co_await transcribeArchive(archiveId);
    }
    // Only missing authorisation makes the run failed. Other failures show up in the deferred and
    // skipped counts.
    if (unauthorized_) {
        progress_.phase = TranscriptionProgress::Phase::failed;
        progress_.failureMessage = notAuthorizedMessage;
    } else {
        progress_.phase = TranscriptionProgress::Phase::completed;
    }
    publish();
    progressStream_.finish();
}

QCoro::Task<bool> TranscriptionCoordinator::isReachable(std::string root) {
    // The check may wait on a dead mount: never on the executor's thread.
    auto check = [this, &root] { return reachable_ ? reachable_(root) : true; };
    const ExecutionContext pool = ExecutionContext::threadPool(&threadPool(Pool::probes));
    co_return co_await runIn(pool, check);
}

QCoro::Task<> TranscriptionCoordinator::transcribeArchive(std::int64_t archiveId) {
    std::optional<Archive> archive;
    try {
        archive = db_->archiveWithID(archiveId);
    } catch (...) {
        co_return;
    }
    // An archive without a bookmark, or with one that doesn't resolve, is passed over without
    // touching the progress.
    if (!archive || !archive->rootBookmark) co_return;
    std::string root;
    try {
        root = SecurityScopedBookmarkStore::resolve(*archive->rootBookmark, false).url;
    } catch (...) {
        co_return;
    }
    // Access is held across all batches, since the file tasks read below this root.
    ScopedAccess access(root);
    if (!co_await isReachable(root)) {
        access.stop();
        co_return;
    }
    // Files that failed in this pass. Without it the query could return the same failed file again
    // and the loop might never end. If 7 and 8 are fetched and 7 fails, the next query leaves out
    // 7.
    std::vector<std::int64_t> leaveOut;
    while (true) {
        if (stopped()) break;
        std::vector<std::pair<std::int64_t, std::string>> batch;
        try {
            batch = db_->videosNeedingTranscript(archiveId, batchSize, leaveOut);
        } catch (...) {
            batch.clear();
        }
        if (batch.empty()) break;
        std::vector<std::int64_t> failed = co_await transcribeBatch(root, std::move(batch));
        leaveOut.insert(leaveOut.end(), failed.begin(), failed.end());
        // Asked after every batch, so that a drive that has gone away ends the archive instead of
        // costing each remaining file one of its tries.
        if (!co_await isReachable(root)) break;
    }
    access.stop();
}

QCoro::Task<std::vector<std::int64_t>> TranscriptionCoordinator::transcribeBatch(
    const std::string& root, std::vector<std::pair<std::int64_t, std::string>> batch) {
    // Running times from the records, for each file's time limit.
    std::vector<std::int64_t> ids;
    for (const auto& entry : batch) ids.push_back(entry.first);
    std::map<std::int64_t, double> durations;
    // Durations only raise time limits, so a failed read is ignored and the files concerned get
    // the minimum.
    try {
        for (const Photo& photo : db_->photosWithIDs(ids)) {
            if (!photo.id || !photo.metadataJSON) continue;
            // With exceptions turned off, bad JSON gives a discarded value, which is_object()
            // rejects.
            auto json = nlohmann::json::parse(*photo.metadataJSON, nullptr, false);
            if (json.is_object() && json.contains("durationSeconds") && json["durationSeconds"].is_number())
                durations[*photo.id] = json["durationSeconds"].get<double>();
        }
    } catch (...) {
    }
    // Shared with the file tasks, each of which holds its own reference until it has posted.
    auto mailbox = std::make_shared<Mailbox>();
    TaskGroup group;
    std::size_t next = 0, running = 0;
    // Starts the next file of the batch. The caller must check that `next` is still in range.
    auto start = [&] {
        const auto& [id, relativePath] = batch[next++];
        // relative_path() strips a leading slash. Joining "/media" with "/a/b.mov" would otherwise
        // give "/a/b.mov" and lose the root.
        std::filesystem::path url =
            std::filesystem::path(root) / std::filesystem::path(relativePath).relative_path();
        std::optional<double> duration;
        if (auto it = durations.find(id); it != durations.end()) duration = it->second;
        ++progress_.active;
        publish();
        ++running;
        // Everything is captured by copy and passed to by-value parameters, so the task doesn't
        // depend on locals of `start`.
        auto child = [transcriber = transcriber_, url, id,
                      timeout = fileTimeout(minimumFileTimeout_, duration),
                      mailbox]() { return transcribeFile(transcriber, url, id, timeout, mailbox); };
        group.start(child);
    };
    while (next < batch.size() && next < static_cast<std::size_t>(workers)) start();
    std::vector<std::int64_t> failed;
    // `running` counts files started whose outcome hasn't been taken. With two workers and five
    // files, two start at once and each outcome lets one more begin. After a stop no new file
    // starts, but those under way are still waited for.
    while (running > 0) {
        FileOutcome outcome = co_await mailbox->next();
        --running;
        // Handled before the next file starts, so that a file reporting missing
        // authorisation stops the batch and `active` never counts a third file.
        handle(std::move(outcome), failed);
        if (next < batch.size() && !stopped()) start();
    }
    // A task posts just before it ends, so the last ones may still be finishing; the group must
    // not go away before them.
    co_await group.wait();
    co_return failed;
}

// Turns every way a transcription can end into one posted outcome. The batch loop relies on this:
// an exception that left here without a post would keep it waiting.
QCoro::Task<> TranscriptionCoordinator::transcribeFile(std::shared_ptr<Transcriber> transcriber,
                                                       std::filesystem::path url, std::int64_t id,
                                                       std::chrono::duration<double> timeout,
                                                       std::shared_ptr<Mailbox> mailbox) {
    FileOutcome outcome;
    outcome.id = id;
    try {
        // The references point into this coroutine's frame, which stays alive while withTimeout is
        // awaited.
        auto work = [&transcriber, &url](CancellationToken token) {
            return transcriber->transcribe(url, token);
        };
        outcome.result = co_await withTimeout<ContinuousClock>(timeout, work);
        outcome.kind = OutcomeKind::done;
    } catch (const TranscriptionError& error) {
        switch (error.code()) {
            case TranscriptionError::Code::noAudioTrack:
            case TranscriptionError::Code::localeNotSupported:
                // Trying again wouldn't help these files, so they are stored with an empty
                // transcript and count as done.
                outcome.kind = OutcomeKind::doneEmpty;
                break;
            case TranscriptionError::Code::notAuthorized:
                outcome.kind = OutcomeKind::unauthorized;
                break;
            case TranscriptionError::Code::exportFailed:
                outcome.kind = OutcomeKind::transient;
                break;
        }
    } catch (...) {
        // Whatever else is thrown counts as a failure of this one try.
        outcome.kind = OutcomeKind::transient;
    }
    mailbox->post(std::move(outcome));
}

void TranscriptionCoordinator::handle(FileOutcome outcome, std::vector<std::int64_t>& failed) {
    // Charges one failed try to the file. The id is noted before the database is asked, so the
    // file is left out of later batches even if recording throws. Counts 1 and 2 defer the file;
    // the third gives it up. If the count can't be recorded, the file is only deferred.
    auto chargeFailure = [&] {
        failed.push_back(outcome.id);
        try {
            std::int64_t count = db_->recordTranscriptionFailure(outcome.id);
            recordFailure(count > 2);
        } catch (...) {
            recordFailure(false);
        }
    };
    switch (outcome.kind) {
        case OutcomeKind::done:
        case OutcomeKind::doneEmpty: {
            VideoTranscriptEntry entry;
            entry.photoId = outcome.id;
            // For doneEmpty the entry keeps its default text, language and words.
            if (outcome.kind == OutcomeKind::done) {
                entry.text = outcome.result.text;
                entry.language = outcome.result.language;
                entry.words = storedTranscriptWords(outcome.result.words);
            }
            try {
                // A result that can't be saved is charged like a failed recognition. The early
                // return matters, because recordFailure has already lowered `active`.
                db_->saveTranscripts({entry});
            } catch (...) {
                chargeFailure();
                return;
            }
            progress_.active = std::max<std::int64_t>(0, progress_.active - 1);
            ++processedThisRun_;
            ++progress_.done;
            updateRate();
            publish();
            return;
        }
        case OutcomeKind::transient:
            chargeFailure();
            return;
        case OutcomeKind::unauthorized:
            // Not charged to the file: no failure is recorded, so missing authorisation doesn't
            // use up its tries.
            unauthorized_ = true;
            progress_.active = std::max<std::int64_t>(0, progress_.active - 1);
            ++progress_.deferred;
            updateRate();
            publish();
            return;
    }
}

// A file given up counts in both `done` and `skipped`, so `done` includes files without a
// transcript. A deferred file counts in neither.
void TranscriptionCoordinator::recordFailure(bool givenUp) {
    progress_.active = std::max<std::int64_t>(0, progress_.active - 1);
    if (givenUp) {
        ++processedThisRun_;
        ++progress_.done;
        ++progress_.skipped;
    } else {
        ++progress_.deferred;
    }
    updateRate();
    publish();
}

// Files finished or given up per second since the start, so 12 files in 60 s give 0.2; deferred
// files don't count. In the first millisecond the old value stays, which avoids dividing by almost
// nothing.
void TranscriptionCoordinator::updateRate() {
    if (!startInstant_) return;
    const double seconds = std::chrono::duration<double>(ContinuousClock::now() - *startInstant_).count();
    if (seconds > 0.001) progress_.perSecond = static_cast<double>(processedThisRun_) / seconds;
}

}  // namespace pax
