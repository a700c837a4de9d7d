// While an indexing run lasts: counts and grids kept current, the archive's
// totals written now and then, embedding alongside an idle user, and the run
// paused at the storage limit or when the data volume runs low.

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Indexing/IdleGovernor.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Date.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <sys/statvfs.h>

#include <limits>

namespace pax {

// Replaces any earlier refresh loop with a new one. The loop is a lambda that captures nothing:
// its values are parameters, copied into the coroutine's frame, because the closure itself is gone
// once this statement ends. The store is held only through a QPointer, so it has to be checked
// again after each wait before it is used.
void LibraryStore::startLiveRefresh(std::int64_t archiveID) {
    assertMainThread();
    if (liveRefreshTask_) liveRefreshTask_->cancel();
    TaskHandle task;
    setLiveRefreshTask(task);
    [](QPointer<LibraryStore> self, std::int64_t archiveID, TaskHandle task) -> QCoro::Task<> {
        if (!self) co_return;
        const auto timing = self->liveRefreshTiming;
        auto lastFull = std::chrono::system_clock::now();
        while (true) {
            try {
                co_await sleepFor(timing.pass, task.token());
            } catch (const std::exception&) {
                co_return;
            }
            if (task.isCancelled() || !self) co_return;
            const IndexingRef run = self->indexing();
            if (!isActiveRun(run)) co_return;
            self->updateArchiveProgressCounts(archiveID, run->progress().filesIndexed);
            // The in-memory count moves on each pass, but the database totals only once
            // timing.full has gone by, first a whole interval after the start. lastFull is set
            // before the waits, so the time the refresh takes counts towards the next interval.
            if (std::chrono::system_clock::now() - lastFull >= timing.full) {
                lastFull = std::chrono::system_clock::now();
                if (const auto database = self->db()) {
                    try {
                        co_await database->refreshArchiveTotalsAsync(archiveID);
                    } catch (const std::exception&) {
                    }
                    if (!self) co_return;
                }
                co_await self->reloadArchives();
                if (!self) co_return;
                co_await self->startEmbeddingAlongsideIfIdle();
                if (!self) co_return;
            }
            // Checked on each pass, not just the full ones, so embedding gives way soon after the
            // user returns.
            if (!self->idleGovernor().isIdle() && self->embeddingOverlapActive()) {
                self->setEmbeddingOverlapActive(false);
                self->stopOverlappingEmbedding();
            }
            if (self->indexing() && self->indexing()->progress().phase.kind != IndexPhase::Kind::paused)
                self->setLibraryRevision(self->libraryRevision() + 1);
            // Called for a paused run too, since applyStorageGuard is also what resumes a run it
            // paused earlier.
            co_await self->guardStorageDuringIndexing(self->indexing());
            if (!self) co_return;
        }
    }(QPointer<LibraryStore>(this), archiveID, task);
}

// Only ever raises the total, and only in memory. With 100 photos, 20 videos and 150 files
// indexed, 120 is below 150, so photos become 130 and the sum 150. New files all count as photos
// until the archives are reloaded.
void LibraryStore::updateArchiveProgressCounts(std::int64_t archiveID, std::int64_t filesIndexed) {
    assertMainThread();
    if (filesIndexed < 1) return;
    auto list = archives_;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const Archive& archive) { return archive.id == archiveID; });
    if (found == list.end()) return;
    if (found->totalPhotos + found->totalVideos >= filesIndexed) return;
    found->totalPhotos = filesIndexed - found->totalVideos;
    setArchives(list);
}

// Starts nothing if the user is active, a pass already exists, the count fails, or fewer photos
// wait than overlapEmbeddingThreshold.
QCoro::Task<> LibraryStore::startEmbeddingAlongsideIfIdle() {
    assertMainThread();
    const auto database = db_;
    if (!idleGovernor().isIdle() || embeddingTask_ || !database) co_return;
    QPointer<LibraryStore> self(this);
    std::int64_t waiting = 0;
    try {
        waiting = co_await database->countPhotosNeedingEmbeddingAsync();
    } catch (const std::exception&) {
        co_return;
    }
    if (!self || waiting < overlapEmbeddingThreshold) co_return;
    setEmbeddingOverlapActive(true);
    startEmbedding();
}

// Only asks for the stop. The task and coordinator stay set until the pass reaches its end, where
// finishEmbeddingPass clears them.
void LibraryStore::stopOverlappingEmbedding() {
    if (const auto coordinator = embeddingCoordinator_) store::cancelEmbeddingPass(coordinator);
}

// pausedForStorage_ records that the pause came from here. A run that was already paused when
// space ran short does not set it, so freed space will not resume that run.
void LibraryStore::applyStorageGuard(const IndexingRef& run, std::int64_t usedBytes, std::int64_t freeBytes) {
    assertMainThread();
    // Decimal gigabytes: a setting of 50 gives 50,000,000,000 bytes, and reaching exactly that
    // already counts as the limit.
    const std::int64_t limit = settings_.storageLimitGB() * 1'000'000'000LL;
    setStorageLimitReached(usedBytes >= limit);
    setDiskSpaceLow(freeBytes < lowFreeSpaceBytes);
    const bool paused = run && run->progress().phase.kind == IndexPhase::Kind::paused;
    if (storageLimitReached_ || diskSpaceLow_) {
        if (!paused) {
            if (run && run->coordinator()) {
                auto coordinator = run->coordinator();
                QMetaObject::invokeMethod(
                    this, [coordinator] { coordinator->pause(); }, Qt::QueuedConnection);
            }
            setPausedForStorage(true);
        }
    } else if (pausedForStorage_) {
        setPausedForStorage(false);
        if (paused && run->coordinator()) {
            auto coordinator = run->coordinator();
            QMetaObject::invokeMethod(
                this, [coordinator] { coordinator->resume(); }, Qt::QueuedConnection);
        }
    }
}

QCoro::Task<> LibraryStore::guardStorageDuringIndexing(IndexingRef run) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    const std::int64_t used = co_await appDataUsageBytes();
    const std::int64_t available = co_await dataVolumeFreeBytes();
    if (!self) co_return;
    applyStorageGuard(run, used, available);
}

// A folder that is empty or can't be measured reports the largest value, so a failed measurement
// never pauses a run.
std::int64_t LibraryStore::freeBytesAt(const std::filesystem::path& folder) {
    struct statvfs status {};
    if (folder.empty() || ::statvfs(folder.c_str(), &status) != 0)
        return std::numeric_limits<std::int64_t>::max();
    // Multiplied in 128 bits because the product may not fit in 64; 1,000,000 blocks of 4,096
    // bytes give 4,096,000,000. Anything above the signed range is capped.
    const auto bytes = static_cast<unsigned __int128>(status.f_bavail) * status.f_frsize;
    if (bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

// Measured on the background pool, as file system calls can block. If the directory lookup throws,
// the folder stays empty and freeBytesAt reports the maximum.
QCoro::Task<std::int64_t> LibraryStore::dataVolumeFreeBytes() {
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
