// While an indexing run lasts: counts and grids kept current, the archive's
// totals written now and then, embedding alongside an idle user, and the run
// paused at the storage limit or when the data volume runs low.

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Date.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryIndexing.h"
#include "Store/StoreTasks.h"

#include <sys/statvfs.h>

#include <limits>

namespace pax {

// Keeps one loop at a time by cancelling the previous one before storing the new handle. The loop
// ends when its handle is cancelled or when a pass finds no active run.
void LibraryIndexing::startLiveRefresh(std::int64_t archiveID) {
    assertMainThread();
    if (*links_.liveRefreshTask) (*links_.liveRefreshTask)->cancel();
    const TaskHandle task(tasks_.token());
    links_.liveRefreshTask.set(task);
    store::runHandled(tasks_, task, [this, archiveID](TaskHandle task) -> ScopedTask<> {
        const auto timing = *links_.liveRefreshTiming;
        // Starting from now puts off the first full refresh until timing.full has gone by; until
        // then passes do only the cheap work.
        auto lastFull = std::chrono::system_clock::now();
        // The grid reads the library again once a pause has let the last
        // files finish, so what the run saved shows for as long as it waits.
        bool shownSincePause = false;
        while (true) {
            try {
                co_await sleepFor(timing.pass, task.token());
            } catch (const std::exception&) {
                co_return;
            }
            if (task.isCancelled()) co_return;
            // Read anew after each sleep, since the run may have ended or been replaced meanwhile.
            const IndexingRef run = *links_.indexing;
            if (!isActiveRun(run)) co_return;
            links_.updateArchiveProgressCounts(archiveID, run->progress().filesIndexed);
            // The costly part runs at its own pace: with a pass of 5 seconds and a full interval
            // of 30, about every sixth pass. Totals are written before the list is reloaded so
            // that the reload can pick them up, and a failed write doesn't stop the loop.
            if (std::chrono::system_clock::now() - lastFull >= timing.full) {
                lastFull = std::chrono::system_clock::now();
                if (const auto database = db()) {
                    try {
                        co_await database->refreshArchiveTotalsAsync(archiveID);
                    } catch (const std::exception&) {
                    }
                }
                co_await links_.reloadArchives();
                co_await startEmbeddingAlongsideIfIdle();
            }
            if (!links_.userIsIdle() && *links_.embeddingOverlapActive) links_.stopEmbeddingAlongsideRun();
            // The waits above may have let the run change, so it is fetched again and may be null.
            const IndexingRef shown = *links_.indexing;
            if (shown) {
                const auto& progress = shown->progress();
                // A working run refreshes the grid at every pass. A paused one does so once, after
                // it has drained, and the flag is rearmed when it leaves the pause.
                if (progress.phase.kind != IndexPhase::Kind::paused) {
                    shownSincePause = false;
                    context_.moveLibraryRevision();
                } else if (progress.isDrained && !shownSincePause) {
                    shownSincePause = true;
                    context_.moveLibraryRevision();
                }
            }
            co_await guardStorageDuringIndexing(*links_.indexing);
        }
    });
}

ScopedTask<> LibraryIndexing::startEmbeddingAlongsideIfIdle() {
    assertMainThread();
    const auto database = db();
    // Cheap tests come first, so the count is queried only for an idle user with no embedding task
    // under way. A failed count means no pass this time.
    if (!links_.userIsIdle() || *links_.embeddingTask || !database) co_return;
    std::int64_t waiting = 0;
    try {
        waiting = co_await database->countPhotosNeedingEmbeddingAsync();
    } catch (const std::exception&) {
        co_return;
    }
    if (waiting < LibraryStore::overlapEmbeddingThreshold) co_return;
    links_.startEmbeddingAlongsideRun();
}

// Sets both storage flags from the measurements, then pauses or resumes the run to match.
// pausedForStorage marks the pauses that this guard may lift; a pause made by anyone else leaves
// it false and is never resumed here.
void LibraryIndexing::applyStorageGuard(const IndexingRef& run, std::int64_t usedBytes,
                                        std::int64_t freeBytes) {
    assertMainThread();
    // Decimal gigabytes: a setting of 50 gives 50,000,000,000 bytes, and usage equal to the limit
    // already counts as reached.
    const std::int64_t limit = context_.settings->storageLimitGB() * 1'000'000'000LL;
    const bool paused = run && run->progress().phase.kind == IndexPhase::Kind::paused;
    // The run stopped itself when its results found no room: a pause of this
    // guard's, to be lifted once there is space. A quota can refuse writes
    // on a volume with free space: after one pass the free space decides.
    const bool stoppedOnFullDisk = paused && run->progress().stoppedOnFullDisk && !*links_.pausedForStorage;
    links_.storageLimitReached.set(usedBytes >= limit);
    links_.diskSpaceLow.set(freeBytes < LibraryStore::lowFreeSpaceBytes || stoppedOnFullDisk);
    if (*links_.storageLimitReached || *links_.diskSpaceLow) {
        if (stoppedOnFullDisk) {
            links_.pausedForStorage.set(true);
        } else if (!paused) {
            if (run && run->coordinator()) {
                auto coordinator = run->coordinator();
                QMetaObject::invokeMethod(
                    context_.owner, [coordinator] { coordinator->pause(); }, Qt::QueuedConnection);
            }
            links_.pausedForStorage.set(true);
        }
    } else if (*links_.pausedForStorage) {
        // Cleared even if the run is gone or was resumed by other means, so a later pause isn't
        // mistaken for this guard's.
        links_.pausedForStorage.set(false);
        if (paused && run->coordinator()) {
            auto coordinator = run->coordinator();
            QMetaObject::invokeMethod(
                context_.owner, [coordinator] { coordinator->resume(); }, Qt::QueuedConnection);
        }
    }
}

// Holds the run by value across both measurements, then applies them together without a further
// wait in between.
ScopedTask<> LibraryIndexing::guardStorageDuringIndexing(IndexingRef run) {
    assertMainThread();
    const std::int64_t used = co_await LibraryStore::appDataUsageBytes();
    const std::int64_t available = co_await dataVolumeFreeBytes();
    applyStorageGuard(run, used, available);
}

// An unknown folder or a failed query gives the largest value, so a measurement that can't be made
// never pauses a run for lack of space.
std::int64_t LibraryIndexing::freeBytesAt(const std::filesystem::path& folder) {
    struct statvfs status {};
    if (folder.empty() || ::statvfs(folder.c_str(), &status) != 0)
        return std::numeric_limits<std::int64_t>::max();
    // Blocks open to ordinary users times the fragment size: 1,000,000 blocks of 4,096 bytes are
    // 4,096,000,000 bytes. The 128-bit product can't overflow, and anything too large for the
    // result is capped.
    const auto bytes = static_cast<unsigned __int128>(status.f_bavail) * status.f_frsize;
    if (bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

QCoro::Task<std::int64_t> LibraryIndexing::dataVolumeFreeBytes() {
    // Captures nothing, so the pool thread touches no state of the store. If the folder lookup
    // throws, the path stays empty and freeBytesAt answers with its maximum.
    auto measure = [] {
        std::filesystem::path folder;
        try {
            folder = applicationDataDirectory();
        } catch (const std::exception&) {
        }
        return freeBytesAt(folder);
    };
    co_return co_await runOnPool(Pool::background, measure);
}

}  // namespace pax
