/*
 * Runs an indexing pass over an archive and reports its progress. A walk on the blocking pool
 * writes the files it finds to the database, while the thread running the pass fetches pending
 * rows in batches, fans them out to workers, stores previews and records, and finally groups
 * stacks. Files pass between the two sides through the database; discoveryWrites_ and
 * discoveryFinished_, signalled by discovered_, say when to look again. Control flags and progress
 * are shared under mutex_, which the methods ending in Locked expect to be held already. Each pass
 * ends with one terminal progress value.
 */
#include "Indexing/IndexCoordinator.h"
#include "Indexing/IndexCoordinatorProbe.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/SettingKeys.h"
#include "Database/StackGrouping.h"
#include "Database/VideoStack.h"
#include "Indexing/AdaptiveWorkerTuner.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Sources/ArchiveScanner.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScanStream.h"
#include "Sources/ScanWorkspace.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include "Platform/ThreadPools.h"

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/statfs.h>

#include <algorithm>
#include <deque>

namespace pax {

// ---- creation and controls -----------------------------------------------------

IndexCoordinator::IndexCoordinator(std::shared_ptr<AppDatabase> db,
                                   std::shared_ptr<PreviewStore> previewStore,
                                   ScanConfiguration scanConfiguration, PreviewGenerator previewGenerator,
                                   std::int64_t videoFrameCap, IdleBoost idleBoost,
                                   GroupingPolicyProvider groupingPolicy)
    : db_(std::move(db)),
      previewStore_(std::move(previewStore)),
      scanConfiguration_(std::move(scanConfiguration)),
      idleBoost_(std::move(idleBoost)),
      groupingPolicy_(std::move(groupingPolicy)) {
    pipeline_.previewGenerator = previewGenerator;
    pipeline_.ignoreNonCameraImages = scanConfiguration_.ignoreNonCameraImages;
    // Video posters and frames take the same size and JPEG quality as still previews. Four frames
    // a minute is one every 15 seconds, so a ten-minute clip comes to 40 before the cap is
    // considered.
    videoExtractor_.maxPixelSize = previewGenerator.maxPixelSize;
    videoExtractor_.jpegQuality = previewGenerator.jpegQuality;
    videoExtractor_.framesPerMinute = 4.0;
    videoExtractor_.frameCap = videoFrameCap;
    videoExtractor_.perClipTimeout = 20.0;
    videoExtractor_.mediaToolBatchSize = 8;
}

IndexCoordinator::~IndexCoordinator() = default;

void IndexCoordinator::pause() {
    std::lock_guard lock(mutex_);
    pauseLocked();
}

void IndexCoordinator::pauseOnFullDisk() {
    std::lock_guard lock(mutex_);
    // A pause of the user's stays the user's.
    if (isCancelled_ || isPaused_) return;
    // Set before pauseLocked, which emits a snapshot: the flag has to be in the same value that
    // announces the pause.
    progress_.stoppedOnFullDisk = true;
    pauseLocked();
}

// Needs mutex_ held. Files already started keep running; the pause only stops new ones and the
// walk. Does nothing when already paused or cancelled, so a second call emits nothing.
void IndexCoordinator::pauseLocked() {
    if (isCancelled_ || isPaused_) return;
    isPaused_ = true;
    walkPause_->pause();
    // processPending may be asleep waiting for new rows. It has to wake and go round its loop to
    // reach waitWhilePaused, where a pause is held and reported as drained.
    discovered_.notify_all();
    progress_.phase = {IndexPhase::Kind::paused, {}};
    progress_.filesPerSecond = progress_.bytesPerSecond = 0;
    progress_.etaSeconds.reset();
    emitProgressLocked(true);
}

void IndexCoordinator::resume() {
    {
        std::lock_guard lock(mutex_);
        if (!isPaused_) return;
        isPaused_ = false;
        walkPause_->resume();
        progress_.isDrained = false;
        progress_.stoppedOnFullDisk = false;
        // The phase was overwritten by the pause, so it is worked out again: still scanning while
        // the walk has files to find, otherwise processing.
        progress_.phase = {discoveryFinished_ ? IndexPhase::Kind::processing : IndexPhase::Kind::scanning,
                           {}};
        // The paused time must not count as a slow interval.
        double elapsed = elapsedLocked();
        rateMeter_.lastTime = elapsed;
        rateMeter_.lastCount = processedThisRun_;
        rateMeter_.lastBytes = bytesProcessedThisRun_;
        walkMeter_.lastTime = elapsed;
        walkMeter_.lastCount = lastTraversedFiles_;
        walkMeter_.lastBytes = lastTraversedBytes_;
        emitProgressLocked(true);
    }
    // waitWhilePaused sleeps on this. Its predicate reads isPaused_ under the lock, so notifying
    // after the lock is released loses no wakeup.
    resumed_.notify_all();
}

void IndexCoordinator::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (isCancelled_) return;
        // A cancel also ends a pause. Both the processing loop and the walk may be held by one,
        // and each has to wake before it can see that the run is over.
        isPaused_ = false;
        isCancelled_ = true;
        walkPause_->resume();
        resumed_.notify_all();
        discovered_.notify_all();
    }
    // Outside the lock: its handlers wake the walk's waits.
    cancellation_.cancel();
}

// Ends the work of the current run without marking the coordinator cancelled. isCancelled_ stays
// false, so runAtRoot goes on to report the disconnection or failure that led here and not a
// cancellation.
void IndexCoordinator::stopRun() {
    runStop_.cancel();
}

// Taken under the lock because runAtRoot replaces runStop_ for each run; a token belongs to the
// run during which it was fetched.
CancellationToken IndexCoordinator::runStopToken() const {
    std::lock_guard lock(mutex_);
    return runStop_.token();
}

bool IndexCoordinator::isPaused() const {
    std::lock_guard lock(mutex_);
    return isPaused_;
}

bool IndexCoordinator::isCancelled() const {
    std::lock_guard lock(mutex_);
    return isCancelled_;
}

// Called between batches by the processing loop, without mutex_ held. Returns at once when not
// paused or when cancelled, so the caller must check for a cancel itself afterwards.
void IndexCoordinator::waitWhilePaused() {
    std::unique_lock lock(mutex_);
    if (isPaused_ && !isCancelled_ && !progress_.isDrained) {
        // Every file already started has finished (batches end only then): say so, once.
        progress_.isDrained = true;
        emitProgressLocked(true);
    }
    const auto released = [&] { return !isPaused_ || isCancelled_; };
    if (released()) return;
    // Counted under the lock that decides to sleep: whoever reads the count
    // knows this caller is asleep and that only a resume or a cancel wakes it.
    ++pauseHeld_;
    pauseHeldChanged_.notify_all();
    resumed_.wait(lock, released);
    --pauseHeld_;
    pauseHeldChanged_.notify_all();
}

std::size_t IndexCoordinatorProbe::heldByPause(const IndexCoordinator& coordinator) {
    std::lock_guard lock(coordinator.mutex_);
    return coordinator.pauseHeld_;
}

bool IndexCoordinatorProbe::waitForHeldByPause(const IndexCoordinator& coordinator, std::size_t count,
                                               std::chrono::milliseconds limit) {
    // Waits for exactly this count, not for at least it, and returns false if the limit passes
    // first. pauseHeldChanged_ is notified both when a caller falls asleep and when it wakes, so
    // waiting for zero works too.
    std::unique_lock lock(coordinator.mutex_);
    return coordinator.pauseHeldChanged_.wait_for(lock, limit,
                                                  [&] { return coordinator.pauseHeld_ == count; });
}

// Clears a pause left from before the run but not a cancel: a cancelled coordinator stays
// cancelled, and a run begun on it ends in the cancelled phase.
void IndexCoordinator::beginRun() {
    std::lock_guard lock(mutex_);
    isPaused_ = false;
    walkPause_->resume();
}

QCoro::Task<> IndexCoordinator::runAsync(Archive archive, bool skipDiscovery,
                                         std::optional<std::string> subpath) {
    // Here, not on the worker: the hop runs later, and a pause asked for once
    // this has returned must hold.
    beginRun();
    // The archive and subpath are moved into the closure, since the pool may run it after the
    // caller's own objects are gone. It calls runBegun and not run, because run would call
    // beginRun again and wipe out a pause made in between.
    auto work = [this, archive = std::move(archive), skipDiscovery, subpath = std::move(subpath)] {
        runBegun(archive, skipDiscovery, subpath);
    };
    return runOnPool(Pool::blocking, work);
}

// ---- progress -------------------------------------------------------------------

double IndexCoordinator::elapsedLocked() const {
    if (!startInstant_) return 0;
    return std::chrono::duration<double>(Clock::now() - *startInstant_).count();
}

// While the walk is going the rates are those of the walk and there is no ETA, as the total is
// still growing. Afterwards the ETA is what is left divided by the processing rate: with 10,000 MB
// discovered, 2,000 already covered, 3,000 processed and 100 MB/s, it is 5,000 / 100 = 50 seconds.
// The clamp to zero covers files that turn out larger than the walk counted.
void IndexCoordinator::refreshEstimatesLocked() {
    if (isPaused_) {
        progress_.filesPerSecond = progress_.bytesPerSecond = 0;
        progress_.etaSeconds.reset();
    } else if (discoveryFinished_) {
        progress_.filesPerSecond = rateMeter_.filesPerSecond;
        progress_.bytesPerSecond = rateMeter_.bytesPerSecond;
        // No measured rate means no ETA, which also keeps the division away from zero.
        if (progress_.bytesPerSecond > 0) {
            double remaining = static_cast<double>(progress_.bytesDiscovered -
                                                   (alreadyCoveredBytes_ + bytesProcessedThisRun_));
            progress_.etaSeconds = std::max(0.0, remaining) / progress_.bytesPerSecond;
        } else {
            progress_.etaSeconds.reset();
        }
    } else {
        progress_.filesPerSecond = walkMeter_.filesPerSecond;
        progress_.bytesPerSecond = walkMeter_.bytesPerSecond;
        progress_.etaSeconds.reset();
    }
}

void IndexCoordinator::updateRatesLocked() {
    rateMeter_.sample(processedThisRun_, bytesProcessedThisRun_, elapsedLocked());
    refreshEstimatesLocked();
}

void IndexCoordinator::emitProgressLocked(bool force) {
    auto now = Clock::now();
    // Unforced updates are dropped within 150 ms of the last one, so a walk over many small files
    // does not flood the stream. State changes pass force, because a dropped one might have no
    // successor to carry it.
    if (!force && lastEmitInstant_ && now - *lastEmitInstant_ < std::chrono::milliseconds(150)) return;
    lastEmitInstant_ = now;
    if (!streamFinished_) progressStream_.yield(progress_);
}

// The last value has to go out before streamFinished_ is set, as emitProgressLocked yields nothing
// once it is. Later emissions are then ignored.
void IndexCoordinator::terminalEmissionLocked() {
    emitProgressLocked(true);
    streamFinished_ = true;
    progressStream_.finish();
}

void IndexCoordinator::fail(const std::string& message) {
    std::lock_guard lock(mutex_);
    progress_.phase = IndexPhase::failed(message);
    terminalEmissionLocked();
}

// ---- the run -------------------------------------------------------------------

namespace {

std::filesystem::path pathOfURL(const std::string& url) {
    if (url.rfind("file://", 0) == 0) return std::filesystem::path(url.substr(7));
    return std::filesystem::path(url);
}

bool rootIsPresent(const std::filesystem::path& root) {
    // The error_code overload does not throw on a file system error: a drive that cannot be
    // queried simply counts as absent.
    std::error_code error;
    return std::filesystem::is_directory(root, error);
}

// For steps whose failure must not end the run: the error is logged and the fallback stands in for
// the result. The overload further down does the same for bodies that return nothing. Exceptions
// not derived from std::exception still pass through.
template <class F>
auto ignoringErrors(F&& body, decltype(body()) fallback) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        qCWarning(lcIndexing) << "ignored:" << error.what();
        return fallback;
    }
}

// The text of the exception being handled, for a failed run's message.
std::string describeException() {
    try {
        throw;
    } catch (const Error& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

void ignoringErrors(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        qCWarning(lcIndexing) << "ignored:" << error.what();
    }
}

}  // namespace

// The blocking form: the whole pass happens on the calling thread, except for the walk and the
// per-file work.
void IndexCoordinator::run(const Archive& archive, bool skipDiscovery, std::optional<std::string> subpath) {
    beginRun();
    runBegun(archive, skipDiscovery, std::move(subpath));
}

// Expects beginRun to have been called. Checks what a run needs, from identifier to bookmark to
// mounted root, and each failed check ends the stream with a message through fail. Only then does
// runAtRoot start.
void IndexCoordinator::runBegun(const Archive& archive, bool skipDiscovery,
                                std::optional<std::string> subpath) {
    if (!archive.id) return fail("This archive is missing its identifier.");
    if (!archive.rootBookmark) return fail("This archive has no saved access.");
    SecurityScopedBookmarkStore::Resolution resolution;
    try {
        resolution = SecurityScopedBookmarkStore::resolve(*archive.rootBookmark, false);
    } catch (const std::exception&) {
        {
            std::lock_guard lock(mutex_);
            // Set before fail, whose terminal value is the last one the consumer gets and so the
            // one that has to carry the flag.
            progress_.needsRelink = true;
        }
        return fail("Lost access to " + archive.name + ". Relink the drive to restore it.");
    }
    if (resolution.refreshedBookmark) {
        Archive updated = archive;
        updated.rootBookmark = resolution.refreshedBookmark;
        updated.updatedAt = pax::now();
        // Saving the refreshed bookmark is best effort. The resolution in hand still serves this
        // run if the write fails.
        ignoringErrors([&] { db_->saveArchive(updated); });
    }
    try {
        ScopedAccess access(resolution.url);
        std::filesystem::path root = pathOfURL(resolution.url);
        if (!rootIsPresent(root)) {
            fail("That drive isn't connected. Reconnect it and try again.");
            access.stop();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Remembered here and handed to the scanner as the expected root identity when
            // discover builds its request.
            resolvedRootIdentity_ = ArchiveScanner::fileIdentity(root.string());
        }
        runAtRoot(*archive.id, root, skipDiscovery, std::move(subpath));
        access.stop();
    } catch (...) {
        // The consumer waits for a terminal value: it always gets one.
        fail("Indexing stopped unexpectedly: " + describeException());
    }
}

// Resets the per-run state, seeds progress from what the database already holds, then runs
// discovery and processing side by side and turns their flags into one outcome. Disconnection
// outranks cancellation, which outranks a failure, because a lost drive also makes other work
// fail.
void IndexCoordinator::runAtRoot(std::int64_t archiveId, const std::filesystem::path& root,
                                 bool skipDiscovery, std::optional<std::string> subpath) {
    {
        std::lock_guard lock(mutex_);
        // The new source is built on the coordinator's own token, so cancel() reaches this run
        // too, while stopRun ends this run alone.
        runStop_ = CancellationSource(cancellation_.token());
        discoveryWrites_ = 0;
        // With discovery skipped there is no walk to set this later, and processPending would wait
        // for ever once the pending rows ran out.
        discoveryFinished_ = skipDiscovery;
        disconnected_ = false;
        discoveryFailure_.reset();
        processingFailure_.reset();
        processedThisRun_ = bytesProcessedThisRun_ = alreadyCoveredBytes_ = 0;
        lastTraversedFiles_ = lastTraversedBytes_ = 0;
        rateMeter_ = ThroughputMeter{};
        walkMeter_ = ThroughputMeter{};
        recordingFailures_.clear();
        givenUp_.clear();
        startInstant_ = Clock::now();
        lastEmitInstant_.reset();
    }
    std::int64_t indexed = ignoringErrors(
        [&] {
            return db_->dbWriter().read(
                [&](Connection& c) { return AppDatabase::countCompletedFiles(c, archiveId); });
        },
        std::int64_t{0});
    std::int64_t duplicates =
        ignoringErrors([&] { return db_->countDuplicates(archiveId); }, std::int64_t{0});
    std::int64_t previewBytes =
        ignoringErrors([&] { return previewStore_->totalBytes(archiveId); }, std::int64_t{0});
    // Falls back to the completed count and not to zero, so the display does not start with more
    // files processed than discovered.
    std::int64_t discovered = ignoringErrors(
        [&] {
            return db_->dbWriter().read(
                [&](Connection& c) { return AppDatabase::countRecordedFiles(c, archiveId); });
        },
        indexed);
    {
        std::lock_guard lock(mutex_);
        IndexProgress fresh;
        // A pause may have arrived since beginRun. Replacing the progress must not hide it, and
        // the processing loop will stop at waitWhilePaused anyway.
        if (isPaused_)
            fresh.phase = {IndexPhase::Kind::paused, {}};
        else
            fresh.phase = {skipDiscovery ? IndexPhase::Kind::processing : IndexPhase::Kind::scanning, {}};
        fresh.isDiscovering = !skipDiscovery;
        // Counting starts from files completed in earlier runs: with 900 of 1,000 recorded files
        // done, progress opens at 900 of 1,000. filesIndexedAtStart keeps that baseline for
        // finalizeStacks to compare against.
        fresh.filesIndexed = fresh.filesIndexedAtStart = fresh.filesProcessed = indexed;
        fresh.duplicatesFound = duplicates;
        fresh.previewBytes = previewBytes;
        fresh.filesDiscovered = discovered;
        fresh.needsRelink = progress_.needsRelink;
        progress_ = fresh;
        emitProgressLocked(true);
    }

    std::optional<bool> local = volumeIsLocal(root);
    // A volume whose type cannot be read is treated as local, here and in workerCount.
    bool isLocal = local.value_or(true);
    pipeline_.sequentialRead = !isLocal;
    std::int64_t workers = workerCount(root);
    // On a local disk the maximum equals the starting count, so the tuner has no room to grow. On
    // a network volume it may climb to 24, since waiting for the server leaves the cores idle.
    std::int64_t maximum = isLocal ? workers : 24;

    if (skipDiscovery) {
        processPendingGuarded(archiveId, root, workers, maximum, workers);
    } else {
        // Cleared before a walk of the whole archive and set again only when such a walk
        // completes, so an interrupted one leaves it false. A subpath walk leaves the flag as it
        // was.
        if (!subpath)
            ignoringErrors(
                [&] { db_->setSettingFlag(SettingKey::discoveryComplete(archiveId), false); });
        auto discoverAll = [&] {
            try {
                discover(archiveId, root, subpath);
            } catch (...) {
                // Processing waits for discovery to finish; it must hear of it.
                std::lock_guard lock(mutex_);
                if (!discoveryFailure_ && !isCancelled_ && !disconnected_)
                    discoveryFailure_ = "Discovery could not finish: " + describeException();
                discoveryFinished_ = true;
                progress_.isDiscovering = false;
                discovered_.notify_all();
            }
        };
        // discoverAll borrows this frame's locals by reference, so the wait below has to be
        // reached before returning. That is why processing runs through the guarded form, which
        // turns exceptions into processingFailure_.
        QFuture<void> discovery = QtConcurrent::run(&threadPool(Pool::blocking), discoverAll);
        processPendingGuarded(archiveId, root, workers, maximum, workers);
        discovery.waitForFinished();
    }

    bool disconnected, cancelled;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        disconnected = disconnected_;
        cancelled = isCancelled_;
        // When both sides failed, the processing failure is the one reported.
        failure = processingFailure_ ? processingFailure_ : discoveryFailure_;
    }
    if (disconnected) {
        ignoringErrors([&] { db_->refreshArchiveTotals(archiveId); });
        std::lock_guard lock(mutex_);
        progress_.phase = IndexPhase::failed(
            "The drive disconnected during indexing. Reconnect it, then run Scan for New Files to finish.");
        terminalEmissionLocked();
    } else if (cancelled) {
        ignoringErrors([&] { db_->updateArchiveTotals(archiveId); });
        std::lock_guard lock(mutex_);
        progress_.phase = {IndexPhase::Kind::cancelled, {}};
        terminalEmissionLocked();
    } else if (failure) {
        ignoringErrors([&] { db_->refreshArchiveTotals(archiveId); });
        std::lock_guard lock(mutex_);
        progress_.phase = IndexPhase::failed(*failure);
        terminalEmissionLocked();
    } else {
        finalizeStacks(archiveId);
        std::lock_guard lock(mutex_);
        progress_.phase = {IndexPhase::Kind::completed, {}};
        terminalEmissionLocked();
    }
}

// Tells local from network file systems by the type number statfs returns. A type not in the list
// counts as local; nullopt means the query itself failed, and the callers decide what that means.
std::optional<bool> IndexCoordinator::volumeIsLocal(const std::filesystem::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE (sshfs, rclone, ...)
        case 0x01021997UL:  // 9P
        case 0x5346414FUL:  // AFS
        case 0x73757245UL:  // CODA
        case 0x00C36400UL:  // Ceph
            return false;
        default:
            return true;
    }
}

// Starting number of workers. Locally two cores are left free within the bounds 2 and 6: 4 cores
// give 2, 8 give 6, 16 still give 6. On a network volume 12 or more cores give 6, 6 to 11 give
// half (7 gives 3), and fewer give 3. The max with 1 covers a core count that could not be
// determined.
std::int64_t IndexCoordinator::workerCount(const std::filesystem::path& root) {
    std::int64_t cores = std::max(1, QThread::idealThreadCount());
    if (volumeIsLocal(root).value_or(true)) return std::clamp<std::int64_t>(cores - 2, 2, 6);
    if (cores > 11) return 6;
    if (cores >= 6) return cores / 2;
    return 3;
}

// ---- discovery -------------------------------------------------------------------

void IndexCoordinator::discover(std::int64_t archiveId, const std::filesystem::path& root,
                                std::optional<std::string> subpath) {
    // Walks the archive or one subpath and writes new files in batches. Afterwards, depending on
    // how far the walk got, it marks unseen paths missing and stores folder states. Each normal
    // way out sets discoveryFinished_ and notifies; an exception is handled by the caller's catch,
    // which does the same.
    const std::string couldNotSave =
        "Some discovered files could not be saved. Run Scan for New Files again to finish.";
    // Called last, after the final batch is written. Were discoveryFinished_ set earlier,
    // processPending could find no pending rows and leave while some were still to come.
    auto ending = [&] {
        std::lock_guard lock(mutex_);
        discoveryFinished_ = true;
        discovered_.notify_all();
        progress_.isDiscovering = false;
        refreshEstimatesLocked();
        emitProgressLocked(true);
    };
    std::vector<ScannedFile> batch;
    batch.reserve(static_cast<std::size_t>(insertBatchSize));
    std::shared_ptr<ScanWorkspace> workspace;
    try {
        workspace = std::make_shared<ScanWorkspace>(db_, archiveId, subpath);
    } catch (const std::exception& error) {
        const auto* pax = dynamic_cast<const Error*>(&error);
        std::lock_guard lock(mutex_);
        discoveryFinished_ = true;
        discovered_.notify_all();
        progress_.isDiscovering = false;
        discoveryFailure_ =
            "Could not prepare discovery: " + (pax ? pax->userMessage() : std::string(error.what()));
        emitProgressLocked(true);
        return;
    }
    const std::string fingerprint = ArchiveScanner::configurationFingerprint(scanConfiguration_);
    std::optional<std::string> stored = ignoringErrors(
        [&] {
            return db_->dbWriter().read(
                [&](Connection& c) { return AppDatabase::scanConfigurationFingerprint(c, archiveId); });
        },
        std::optional<std::string>{});
    // Files may be included or left out differently under a changed configuration, so stacks are
    // marked for regrouping. A fingerprint that is absent or could not be read also counts as
    // changed.
    if (stored != fingerprint) ignoringErrors([&] { db_->markArchiveStacksDirty(archiveId); });
    std::unordered_map<std::string, double> knownFolders;
    // Folder states from an earlier walk are offered to the scanner only if they were gathered
    // under the same configuration and the whole archive is walked. Otherwise the map stays empty
    // and the scanner knows no folder beforehand.
    if (stored == fingerprint && !subpath)
        knownFolders = ignoringErrors(
            [&] {
                return db_->dbWriter().read(
                    [&](Connection& c) { return AppDatabase::folderStates(c, archiveId); });
            },
            std::unordered_map<std::string, double>{});

    auto observations = std::make_shared<FolderObservations>();
    bool walkComplete = false, walkUsable = false, batchFailed = false;
    // Takes mutex_ itself, so it must be called without it. The counter is raised only after the
    // write has returned, so a woken processPending finds the rows. A failed write does not stop
    // the walk, but batchFailed later prevents paths from being marked missing.
    auto writeBatch = [&] {
        if (batch.empty()) return;
        try {
            Date now = pax::now();
            db_->dbWriter().write(
                [&](Connection& c) { return AppDatabase::resetForRescan(c, batch, archiveId, now); });
            std::lock_guard lock(mutex_);
            ++discoveryWrites_;
            discovered_.notify_all();
        } catch (const std::exception& error) {
            qCWarning(lcIndexing) << "discovered files not saved:" << error.what();
            batchFailed = true;
        }
        batch.clear();
    };
    // Also locks mutex_, so it must not be called with the lock held. It covers a failure or
    // disconnection found by the processing side as well as a cancel.
    auto stopped = [&] {
        std::lock_guard lock(mutex_);
        return isCancelled_ || disconnected_ || processingFailure_.has_value();
    };
    {
        ScanStream stream(4096);
        ArchiveScanner scanner;
        scanner.configuration = scanConfiguration_;
        ScanRequest request;
        request.subpath = subpath;
        request.root = root;
        request.workspace = workspace;
        request.observations = observations;
        request.pause = walkPause_;
        request.knownFolders = std::move(knownFolders);
        {
            std::lock_guard lock(mutex_);
            request.expectedRootIdentity = resolvedRootIdentity_;
            request.cancellation = runStop_.token();
        }
        scanner.scan(stream, std::move(request));
        try {
            while (true) {
                // Leaving here keeps walkComplete and walkUsable false, so nothing is marked
                // missing and no folder state is stored from a walk that was cut short.
                if (stopped()) {
                    stream.terminate();
                    break;
                }
                std::optional<ScannedFile> element = stream.next();
                if (!element) {
                    // An empty element is the stream's normal end. Only this path proves that each
                    // file was visited, which marking paths missing relies on.
                    walkComplete = walkUsable = true;
                    break;
                }
                bool full = false;
                {
                    std::lock_guard lock(mutex_);
                    lastTraversedFiles_ = element->filesTraversed;
                    lastTraversedBytes_ = element->bytesTraversed;
                    walkMeter_.sample(element->filesTraversed, element->bytesTraversed, elapsedLocked());
                    if (element->isIndexable) {
                        // Already indexed files add to both totals and so cancel out in the ETA: a
                        // 30 MB file raises bytesDiscovered and alreadyCoveredBytes_ by 30 MB
                        // each, leaving the remainder unchanged.
                        progress_.bytesDiscovered += element->fileSize;
                        if (element->alreadyIndexed) {
                            alreadyCoveredBytes_ += element->fileSize;
                        } else {
                            ++progress_.filesDiscovered;
                            batch.push_back(std::move(*element));
                            full = static_cast<std::int64_t>(batch.size()) >= insertBatchSize;
                        }
                    }
                }
                // Written outside the block above because writeBatch locks mutex_, and so that a
                // slow database write does not hold up pause, cancel or the processing loop.
                if (full) writeBatch();
                std::lock_guard lock(mutex_);
                refreshEstimatesLocked();
                emitProgressLocked(false);
            }
        } catch (const ScanIncomplete& incomplete) {
            // Some folders could not be read. The walk still tells which folder states to remove,
            // but a file it did not see may just lie in a skipped folder, so it is no proof of
            // absence.
            walkUsable = true;
            std::lock_guard lock(mutex_);
            progress_.skippedFolders = incomplete.skippedFolders;
        } catch (const ScanCancelled&) {
        } catch (const std::exception& error) {
            std::lock_guard lock(mutex_);
            if (!isCancelled_ && !disconnected_) {
                const auto* pax = dynamic_cast<const Error*>(&error);
                discoveryFailure_ =
                    "Discovery could not finish: " + (pax ? pax->userMessage() : std::string(error.what()));
            }
        }
    }
    // Stores the rest, fewer than a full batch. This also happens after a stop or an error: files
    // already found are worth keeping as pending rows.
    writeBatch();

    bool storeStates = false;
    if (batchFailed) {
        std::lock_guard lock(mutex_);
        discoveryFailure_ = couldNotSave;
    } else if (walkComplete && !stopped()) {
        // Marks in pages the paths that the workspace reports missing. The last path of a page
        // becomes the cursor for the next, and an empty page ends the loop. A stop is checked
        // between pages, so a long clean-up does not delay a cancel.
        std::string cursor;
        bool failed = false, interrupted = false;
        while (true) {
            std::vector<std::string> page;
            try {
                page = workspace->missingPaths(cursor, 1024);
                if (page.empty()) break;
                db_->markPathsMissing(archiveId, page);
            } catch (const std::exception&) {
                failed = true;
                break;
            }
            cursor = page.back();
            if (stopped()) {
                interrupted = true;
                break;
            }
        }
        if (failed) {
            std::lock_guard lock(mutex_);
            discoveryFailure_ = couldNotSave;
        } else if (!interrupted && !stopped()) {
            storeStates = true;
        }
    } else if (walkUsable && !walkComplete && !stopped()) {
        storeStates = true;
    }
    if (storeStates) {
        std::unordered_map<std::string, double> observed;
        std::vector<std::string> removed;
        {
            // The observations are shared with the walk and have their own lock. Observed states
            // are taken only from a complete walk, while removed folders are dropped after an
            // incomplete one too.
            std::lock_guard lock(observations->lock);
            if (walkComplete) observed.insert(observations->observed.begin(), observations->observed.end());
            removed = observations->removed;
        }
        ignoringErrors([&] { db_->updateFolderStates(archiveId, observed, removed, {}); });
        // Flag and fingerprint speak for the archive as a whole, so a subpath walk sets neither.
        // Storing the fingerprint is what lets the next full walk use the folder states saved just
        // above.
        if (walkComplete && !stopped() && !subpath) {
            ignoringErrors(
                [&] { db_->setSettingFlag(SettingKey::discoveryComplete(archiveId), true); });
            ignoringErrors([&] {
                db_->dbWriter().write([&](Connection& c) {
                    AppDatabase::saveScanConfigurationFingerprint(c, archiveId, fingerprint);
                });
            });
        }
    }
    workspace.reset();
    ending();
}

// ---- processing ------------------------------------------------------------------

void IndexCoordinator::processPendingGuarded(std::int64_t archiveId, const std::filesystem::path& root,
                                             std::int64_t workers, std::int64_t maximumWorkers,
                                             std::int64_t baselineWorkers) {
    try {
        processPending(archiveId, root, workers, maximumWorkers, baselineWorkers);
    } catch (...) {
        // The run never throws and never leaves discovery walking: stop it and
        // let the outcome report the failure.
        std::string message = "Indexing stopped unexpectedly: " + describeException();
        qCWarning(lcIndexing) << "processing failed:" << QString::fromStdString(message);
        {
            std::lock_guard lock(mutex_);
            // Recorded before stopRun, so that discovery finds a reason in stopped() and runAtRoot
            // finds the message once the walk has ended.
            processingFailure_ = std::move(message);
        }
        stopRun();
    }
}

void IndexCoordinator::processPending(std::int64_t archiveId, const std::filesystem::path& root,
                                      std::int64_t workers, std::int64_t maximumWorkers,
                                      std::int64_t baselineWorkers) {
    // Loops over batches of pending rows: fetch, process, store previews and records, count. Ends
    // when a fetch finds nothing after discovery has finished, on a cancel, or when the drive is
    // gone. It holds mutex_ only for short looks at shared state, never across a fetch or a batch.
    AdaptiveWorkerTuner tuner = AdaptiveWorkerTuner::make(workers, maximumWorkers);
    bool previousBoost = false;
    {
        std::lock_guard lock(mutex_);
        if (isCancelled_) return;
    }
    while (true) {
        waitWhilePaused();
        std::set<std::int64_t> excluded;
        bool finished;
        {
            std::lock_guard lock(mutex_);
            if (isCancelled_) return;
            excluded = givenUp_;
            // Read before the fetch: discovery may write its last rows and finish
            // while the fetch runs, and those rows must not be left behind.
            finished = discoveryFinished_;
        }
        std::uint64_t writesSeen;
        {
            std::lock_guard lock(mutex_);
            // Read before the fetch as well. If discovery writes between an empty fetch and the
            // wait below, the counter has moved from, say, 5 to 6, the predicate is true at once
            // and the wakeup is not missed.
            writesSeen = discoveryWrites_;
        }
        std::vector<Photo> batch;
        try {
            // Rows given up on in this run stay pending or failed in the table;
            // fetch past them so they never block the rest.
            batch =
                db_->pendingPhotos(archiveId, processBatchSize + static_cast<std::int64_t>(excluded.size()));
        } catch (const std::exception& error) {
            qCWarning(lcIndexing) << "pending rows not read:" << error.what();
            batch.clear();
        }
        // The fetch asked for extra rows to make up for those removed here. With a batch size of
        // 100 and 3 rows given up, 103 are requested and at least 100 can remain; if the 3 were
        // not among them, the resize trims the surplus.
        std::erase_if(batch, [&](const Photo& p) { return p.id && excluded.count(*p.id); });
        if (static_cast<std::int64_t>(batch.size()) > processBatchSize) batch.resize(processBatchSize);
        if (batch.empty()) {
            if (finished) return;
            // Wait for discovery to write more rows, or to end.
            std::unique_lock lock(mutex_);
            // A pause ends this wait too, and the loop then goes back to waitWhilePaused.
            discovered_.wait(lock, [&] {
                return discoveryWrites_ != writesSeen || discoveryFinished_ || isCancelled_ || isPaused_;
            });
            if (isCancelled_) return;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Only scanning is replaced. A pause that came in since the top of the loop keeps its
            // phase.
            if (progress_.phase.kind == IndexPhase::Kind::scanning)
                progress_.phase.kind = IndexPhase::Kind::processing;
        }
        bool boosted = idleBoost_ ? idleBoost_() : false;
        Date now = pax::now();
        auto batchStart = Clock::now();
        std::vector<ProcessedResult> results =
            processBatch(batch, root, tuner.current, std::min(baselineWorkers, tuner.current), boosted, now);
        // Kept now because results shrinks below. The tuner measures files worked on, whether or
        // not they could be stored.
        const std::size_t returned = results.size();
        const auto processedAt = Clock::now();
        {
            std::lock_guard lock(mutex_);
            // A batch finished under a cancel is thrown away unstored; its rows keep the state
            // they had and can be fetched by a later run.
            if (isCancelled_) return;
        }

        bool anySucceeded = std::any_of(results.begin(), results.end(), [](auto& r) { return r.didSucceed; });
        bool anyFailed = std::any_of(results.begin(), results.end(), [](auto& r) { return !r.didSucceed; });
        // When nothing succeeded and the root is gone, the failures are the drive's and not the
        // files', so nothing is recorded and the run stops.
        if (!anySucceeded && !rootIsPresent(root)) {
            {
                std::lock_guard lock(mutex_);
                disconnected_ = true;
            }
            stopRun();
            return;
        }
        // The drive vanished partway through the batch. The successes are kept, the failures are
        // dropped so that no file is marked failed for it, and the next batch will then meet the
        // disconnection check.
        if (anyFailed && !rootIsPresent(root))
            std::erase_if(results, [](const ProcessedResult& r) { return !r.didSucceed; });

        // These point into results, which therefore must not be resized or erased from until the
        // videos' previews are stored. A result counts as a video here only if it carries frames,
        // so a failed video travels with the stills and is saved as an ordinary record.
        std::vector<ProcessedResult*> stills, videos;
        for (auto& r : results) (r.videoFrames ? videos : stills).push_back(&r);

        // Still previews first: a record turns complete only with its preview stored.
        std::vector<PreviewRecord> rows;
        for (auto* r : stills)
            if (r->photo.id && r->previewJPEG)
                rows.push_back({*r->photo.id, r->photo.archiveId, *r->previewJPEG});
        std::vector<Photo> recordingFailed;
        std::string recordingFailure;
        // A disk with no room is nobody's file's fault: no attempt is counted
        // against the files, and the run waits for space.
        bool diskFull = false;
        if (!rows.empty()) {
            try {
                previewStore_->savePreviews(rows);
            } catch (const std::exception& error) {
                diskFull = diskFull || isDiskFull(error);
                recordingFailure = error.what();
                for (auto* r : stills)
                    if (r->photo.id && r->previewJPEG) {
                        // The preview is not stored, so the record must not be saved as complete.
                        // As pending it is picked up again by a later fetch. The previews go in
                        // with one call, so its failure affects each still that had one.
                        r->photo.processingState = ProcessingState::pending;
                        recordingFailed.push_back(r->photo);
                    }
            }
        }
        std::vector<Photo> photos;
        for (auto* r : stills) photos.push_back(r->photo);
        std::vector<VideoStackRequest> requests;
        for (auto* r : videos) requests.push_back(videoStackRequest(*r));
        std::vector<VideoStackOutcome> outcomes;
        bool recordsWritten = true;
        try {
            // Outcomes are matched to videos by position further down, so requests has to keep the
            // order of videos.
            outcomes = db_->saveProcessedPhotos(photos, requests, now);
        } catch (const std::exception& error) {
            diskFull = diskFull || isDiskFull(error);
            recordsWritten = false;
            recordingFailure = error.what();
            for (auto& r : results) recordingFailed.push_back(r.photo);
        }
        if (recordsWritten) {
            std::vector<std::int64_t> orphans;
            for (const auto& o : outcomes)
                orphans.insert(orphans.end(), o.orphanedIds.begin(), o.orphanedIds.end());
            // Previews of rows the new stacks left orphaned. Failing to delete them costs nothing
            // but space, so the error is only logged.
            if (!orphans.empty()) ignoringErrors([&] { previewStore_->deletePreviews(orphans); });
            std::vector<PreviewRecord> videoRows;
            std::vector<std::int64_t> completed;
            for (std::size_t i = 0; i < videos.size() && i < outcomes.size(); ++i) {
                const VideoStackOutcome& o = outcomes[i];
                if (!o.inserted) {
                    recordingFailed.push_back(videos[i]->photo);
                    recordingFailure = "the video's frames could not be stored";
                    continue;
                }
                ProcessedResult& r = *videos[i];
                // A poster that had a row keeps its id; otherwise the one given by the insert is
                // used.
                std::optional<std::int64_t> posterId = r.photo.id ? r.photo.id : o.posterId;
                if (posterId && r.previewJPEG) {
                    videoRows.push_back({*posterId, r.photo.archiveId, *r.previewJPEG});
                    completed.push_back(*posterId);
                }
                for (std::size_t k = 0; k < o.frameIds.size() && k < r.videoFrames->size(); ++k)
                    videoRows.push_back({o.frameIds[k], r.photo.archiveId, (*r.videoFrames)[k].jpeg});
            }
            bool videoPreviewsStored = true;
            if (!videoRows.empty()) {
                try {
                    previewStore_->savePreviews(videoRows);
                } catch (const std::exception& error) {
                    diskFull = diskFull || isDiskFull(error);
                    videoPreviewsStored = false;
                    recordingFailure = error.what();
                    for (auto* r : videos) recordingFailed.push_back(r->photo);
                }
            }
            // The posters were saved as pending by videoStackRequest. Their state is updated only
            // now that their previews are stored, so a failure in between leaves them to be
            // fetched again rather than complete without a preview.
            if (videoPreviewsStored && !completed.empty())
                ignoringErrors([&] {
                    db_->dbWriter().write(
                        [&](Connection& c) { AppDatabase::setProcessingState(c, completed); });
                });
        }
        qCDebug(lcIndexing) << "batch of" << returned << "files: processing_ms"
                            << std::chrono::duration<double, std::milli>(processedAt - batchStart).count()
                            << "recording_ms"
                            << std::chrono::duration<double, std::milli>(Clock::now() - processedAt).count();
        if (!recordingFailed.empty()) {
            // Files whose results were not stored count once, when they are
            // finally stored or given up, never once per attempt.
            std::set<std::int64_t> notRecorded;
            for (const Photo& p : recordingFailed)
                if (p.id) notRecorded.insert(*p.id);
            // What remains is what was really stored, and only that is counted below. The pointers
            // in stills and videos are no longer valid from here on.
            std::erase_if(results, [&](const ProcessedResult& r) {
                return r.photo.id && notRecorded.count(*r.photo.id);
            });
            if (diskFull) {
                qCWarning(lcIndexing)
                    << "results not saved, the disk is full:" << QString::fromStdString(recordingFailure);
                // The loop comes back to waitWhilePaused and stays there until the run is resumed.
                // The rows that were not stored are then still pending and are processed again.
                pauseOnFullDisk();
            } else {
                std::vector<Photo> exhausted = noteRecordingFailure(recordingFailed, recordingFailure);
                if (!exhausted.empty()) giveUp(archiveId, std::move(exhausted), recordingFailure, now);
            }
        }
        {
            std::lock_guard lock(mutex_);
            recordResultsLocked(results);
            updateRatesLocked();
        }
        double elapsed = std::chrono::duration<double>(Clock::now() - batchStart).count();
        // The rate includes storing: 40 files in 8 seconds are 5 per second. The first batch after
        // the boost switched is not shown to the tuner, since the change in speed would come from
        // the boost and not from the worker count.
        if (elapsed > 0 && boosted == previousBoost) tuner.observe(static_cast<double>(returned) / elapsed);
        {
            std::lock_guard lock(mutex_);
            emitProgressLocked(false);
            if (isCancelled_) return;
        }
        previousBoost = boosted;
    }
}

// Counts failed attempts per row over the run and returns the photos that have reached the limit.
// With a limit of 3, the first two failures of a row return nothing and the third returns it for
// giveUp. Photos without an id cannot be tracked and are passed over.
std::vector<Photo> IndexCoordinator::noteRecordingFailure(const std::vector<Photo>& photos,
                                                          const std::string&) {
    std::vector<Photo> exhausted;
    std::lock_guard lock(mutex_);
    for (const Photo& p : photos) {
        if (!p.id) continue;
        if (++recordingFailures_[*p.id] >= maximumRecordingAttempts) exhausted.push_back(p);
    }
    return exhausted;
}

// Each photo must have an id, which noteRecordingFailure guarantees for what it returns. Once in
// givenUp_, a row is filtered out of later fetches of this run; without that, a row that cannot be
// saved would come back in each batch.
void IndexCoordinator::giveUp(std::int64_t, std::vector<Photo> photos, const std::string& reason, Date now) {
    for (Photo& p : photos) {
        p.processingState = ProcessingState::failed;
        p.errorMessage = "The results for this file could not be saved: " + reason;
        p.updatedAt = now;
    }
    // Even when this write fails too, the run leaves these rows alone; only a
    // failure that was saved counts as a file processed.
    const bool saved = ignoringErrors(
        [&] {
            db_->saveProcessedPhotos(photos, {}, now);
            return true;
        },
        false);
    std::lock_guard lock(mutex_);
    for (const Photo& p : photos) {
        givenUp_.insert(*p.id);
        if (!saved) continue;
        ++processedThisRun_;
        bytesProcessedThisRun_ += p.fileSize;
        ++progress_.filesProcessed;
        ++progress_.filesFailed;
        progress_.recordFailure(*p.errorMessage);
    }
}

// Works through the photos with a sliding window: a new file starts whenever one ends. Results
// come back in order of completion, not of input, and there are fewer than photos if a pause or
// cancel intervened; files not started stay pending. Must be called without mutex_ held.
std::vector<ProcessedResult> IndexCoordinator::processBatch(const std::vector<Photo>& photos,
                                                            const std::filesystem::path& root,
                                                            std::int64_t boostLimit, std::int64_t normalLimit,
                                                            bool boosted, Date now) {
    std::vector<ProcessedResult> results;
    if (photos.empty()) return results;
    struct Completions {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<ProcessedResult> queue;
        std::int64_t started = 0;
        std::int64_t delivered = 0;
    };
    // Shared ownership, because every work item holds a copy of deliver and may still be notifying
    // after this function has taken its result and returned.
    auto completions = std::make_shared<Completions>();
    auto deliver = [completions](ProcessedResult result) {
        {
            std::lock_guard lock(completions->mutex);
            completions->queue.push_back(std::move(result));
            ++completions->delivered;
        }
        completions->arrived.notify_all();
    };
    // Work items use this coordinator: however this function is left, none may
    // still be running afterwards.
    struct AwaitStarted {
        // Declared after completions, hence destroyed before it, so the reference is good
        // throughout the wait. The destructor also runs when an exception leaves the function.
        Completions& c;
        ~AwaitStarted() {
            std::unique_lock lock(c.mutex);
            c.arrived.wait(lock, [&] { return c.delivered >= c.started; });
        }
    } awaitStarted{*completions};
    // At least one, whatever the arguments: with a limit of zero nothing would start and the batch
    // would come back empty.
    auto limitFor = [&](bool boost) { return std::max<std::int64_t>(1, boost ? boostLimit : normalLimit); };
    std::int64_t limit = limitFor(boosted);
    std::size_t next = 0;
    // running counts files started whose result has not been taken from the queue yet, so it
    // includes those already finished and waiting there.
    std::int64_t running = 0, completed = 0;
    auto start = [&](const Photo& photo) {
        ++running;
        const std::string extension = MediaFileTypes::lowercasedExtension(photo.fileName);
        if (MediaFileTypes::videoExtensions().count(extension)) {
            threadPool(Pool::video).start([this, photo, root, now, deliver] {
                ProcessedResult result;
                try {
                    result = processVideo(photo, root, now);
                } catch (...) {
                    // Something has to be delivered whatever went wrong. Without a result, the
                    // loop below and AwaitStarted would wait for this file for ever.
                    result = ProcessedResult{};
                    result.photo = photo;
                    result.photo.processingState = ProcessingState::failed;
                    result.photo.errorMessage = describeException();
                    result.photo.updatedAt = now;
                }
                deliver(std::move(result));
            });
        } else {
            // Each submission gets its own copy, so the boost flag can differ between files of a
            // batch while pipeline_ stays unchanged.
            ProcessingPipeline copy = pipeline_;
            copy.boosted = boosted;
            copy.submit(deliver, photo, root, now);
        }
        std::lock_guard lock(completions->mutex);
        // Counted only once the item is handed over, so a submission that throws is not waited
        // for. A quick item may be delivered before this line, giving delivered 1 and started 0
        // for a moment, which is why the wait compares with >=.
        ++completions->started;
    };
    while (next < photos.size() && static_cast<std::int64_t>(next) < limit) start(photos[next++]);
    while (running > 0) {
        ProcessedResult result;
        {
            std::unique_lock lock(completions->mutex);
            completions->arrived.wait(lock, [&] { return !completions->queue.empty(); });
            result = std::move(completions->queue.front());
            completions->queue.pop_front();
        }
        --running;
        ++completed;
        results.push_back(std::move(result));
        bool paused, cancelled;
        {
            std::lock_guard lock(mutex_);
            // While paused no new file starts, so running falls to zero and the loop ends. That is
            // what lets waitWhilePaused call the run drained.
            paused = isPaused_;
            cancelled = isCancelled_;
        }
        if (cancelled) {
            // Running files finish on their own (videos notice the flag); their
            // results are dropped.
            std::unique_lock lock(completions->mutex);
            // running was already reduced for the result just taken, so it is exactly how many are
            // still to arrive. With 4 running and 1 in the queue, this waits for the other 3.
            completions->arrived.wait(
                lock, [&] { return static_cast<std::int64_t>(completions->queue.size()) >= running; });
            return results;
        }
        // Asks again after 8, 16, 24 results and so on, letting a long batch follow a change of
        // the idle state. A lower limit interrupts nothing: going from 6 to 2, no file starts
        // until fewer than 2 are running.
        if (completed % 8 == 0 && idleBoost_) {
            bool answer = idleBoost_();
            if (answer != boosted) {
                boosted = answer;
                limit = limitFor(boosted);
            }
        }
        while (!paused && running < limit && next < photos.size()) start(photos[next++]);
    }
    return results;
}

ProcessedResult IndexCoordinator::processVideo(const Photo& photo, const std::filesystem::path& root,
                                               Date now) {
    // Held until the result is built, on every path out.
    VideoExtractionGate::Slot slot = videoGate_.slotBlocking();
    ProcessedResult result;
    result.photo = photo;
    const CancellationToken cancellation = runStopToken();
    // The run may have stopped while this waited for its slot. The photo goes back unchanged, with
    // no preview or frames.
    if (cancellation.isCancelled()) return result;
    try {
        VideoExtraction extraction = videoExtractor_.extractFromURL(root / photo.relativePath, cancellation);
        VideoFrameRows rows = videoFrameRows(photo, extraction, photo.fileModifiedAt, now);
        // result.photo is replaced only after extraction and row building have both succeeded, so
        // the handler below still finds the photo as it was passed in.
        result.photo = std::move(rows.video);
        result.previewJPEG = std::move(rows.posterJPEG);
        result.didSucceed = true;
        result.videoFrames = std::move(rows.frames);
    } catch (const std::exception& error) {
        const auto* extract = dynamic_cast<const VideoExtractError*>(&error);
        const auto* pax = dynamic_cast<const Error*>(&error);
        // A video without usable frames is marked skipped, not failed; recordResultsLocked then
        // counts it as processed but not among the failures.
        result.photo.processingState = extract && extract->code() == VideoExtractError::Code::noFrames
                                           ? ProcessingState::skipped
                                           : ProcessingState::failed;
        result.photo.errorMessage = pax ? pax->userMessage() : std::string(error.what());
        result.photo.updatedAt = now;
    }
    return result;
}

// Needs mutex_ held and expects only results that were stored. Every file adds to the processed
// totals, then to failed or indexed by its state; a skipped one adds to neither.
void IndexCoordinator::recordResultsLocked(const std::vector<ProcessedResult>& results) {
    for (const ProcessedResult& r : results) {
        ++processedThisRun_;
        bytesProcessedThisRun_ += r.photo.fileSize;
        ++progress_.filesProcessed;
        if (r.photo.processingState == ProcessingState::failed) {
            ++progress_.filesFailed;
            if (r.photo.errorMessage) {
                progress_.recordFailure(*r.photo.errorMessage);
                const std::string extension = MediaFileTypes::lowercasedExtension(r.photo.fileName);
                // Tells a missing decoder apart from a damaged clip by comparing with the exact
                // text of that error, which processVideo stored as the message.
                if (extension == "braw" &&
                    *r.photo.errorMessage ==
                        VideoExtractError::description(VideoExtractError::Code::brawDecoderUnavailable))
                    progress_.brawDecoderUnavailable = true;
            }
        } else if (r.photo.processingState == ProcessingState::complete) {
            ++progress_.filesIndexed;
        }
        // A running sum of stills and posters; the previews of further video frames are not in it.
        // finalizeStacks replaces it with the store's own total.
        if (r.previewJPEG) progress_.previewBytes += static_cast<std::int64_t>(r.previewJPEG->size());
    }
    if (results.empty())
        progress_.currentFileName.reset();
    else
        progress_.currentFileName = results.back().photo.fileName;
}

VideoStackRequest IndexCoordinator::videoStackRequest(const ProcessedResult& result) const {
    VideoStackRequest request;
    request.poster = result.photo;
    // A poster with a preview is saved as pending first; processPending updates its state after
    // the preview is stored. The siblings keep the order of videoFrames, so that returned frame
    // ids can be paired with frames by index.
    if (result.previewJPEG) request.poster.processingState = ProcessingState::pending;
    if (result.videoFrames)
        for (const VideoFrameRow& row : *result.videoFrames) request.siblings.push_back(row.photo);
    return request;
}

// ---- stacks ------------------------------------------------------------------------

void IndexCoordinator::finalizeStacks(std::int64_t archiveId) {
    // Last step of a successful run: regroups stacks if needed and refreshes the totals. Nothing
    // here turns the run into a failure; errors that derive from std::exception are logged or
    // passed over and the earlier figures stay.
    std::int64_t indexedAtStart, indexed;
    {
        std::lock_guard lock(mutex_);
        progress_.phase = {IndexPhase::Kind::finalizing, {}};
        emitProgressLocked(true);
        indexedAtStart = progress_.filesIndexedAtStart;
        indexed = progress_.filesIndexed;
    }
    Date now = pax::now();
    const std::string key = SettingKey::stacksDirty(archiveId);
    bool dirty = ignoringErrors([&] { return db_->settingValue(key); }, false);
    // Grouping is skipped when there is nothing new. Starting at 500 indexed files and ending at
    // 500, it runs only if the archive is marked dirty; ending at 501, it runs in any case.
    if (indexedAtStart < indexed || dirty) {
        // The default policy applies when no provider was given, or when it failed or returned
        // nothing. supplied tells groupStacks which case it is.
        GroupingPolicy policy = GroupingPolicy::defaultPolicy();
        bool supplied = false;
        if (groupingPolicy_) {
            std::optional<GroupingPolicy> given =
                ignoringErrors([&] { return groupingPolicy_(); }, std::optional<GroupingPolicy>{});
            if (given) {
                policy = *given;
                supplied = true;
            }
        }
        try {
            StackGroupingReport report =
                db_->groupStacks(archiveId, supplied, std::nullopt, policy.groupBursts, now,
                                 policy.cosineThreshold, policy.timeWindowSeconds);
            std::lock_guard lock(mutex_);
            progress_.duplicatesFound = report.duplicates;
        } catch (const std::exception& error) {
            qCWarning(lcIndexing) << "stack grouping failed:" << error.what();
        }
    }
    qCDebug(lcIndexing) << "stack grouping elapsed_ms"
                        << std::chrono::duration<double, std::milli>(pax::now() - now).count();
    ignoringErrors([&] { db_->updateArchiveTotals(archiveId); });
    try {
        // Queried before taking the lock, so progress is not blocked by the store. If it throws,
        // the running sum remains.
        std::int64_t bytes = previewStore_->totalBytes(archiveId);
        std::lock_guard lock(mutex_);
        progress_.previewBytes = bytes;
    } catch (const std::exception&) {
    }
}

}  // namespace pax
