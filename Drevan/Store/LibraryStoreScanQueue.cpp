// Resuming interrupted indexing runs and the queue of archives waiting for a
// scan for new files.

#include "Database/AppDatabase.h"
#include "Database/SettingKeys.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <algorithm>

namespace pax {

namespace {

// Starts the next indexing run, at most one per call. resumeInterruptedIndexing picks the first
// reachable archive that still has pending records, while processScanNewQueue takes ids off the
// front of scanNewQueue_; both report whether they started something and pass over the Photos
// library. endIndexingRun clears the current run and, after a failed one, posts a task that tries
// a repair and then the queue. The constant is the time in seconds given to one path check.
constexpr double resumeReachabilitySeconds = 3.0;

}  // namespace

QCoro::Task<bool> LibraryStore::resumeInterruptedIndexing() {
    assertMainThread();
    if (!db_ || !previewStore_) co_return false;
    QPointer<LibraryStore> self(this);
    const ArchiveList list = archives_;
    // With A at 0 pending, B at 12 but unreachable and C at 5, A is passed over, B is marked
    // offline and C is started; later archives wait for another call.
    for (const auto& archive : list) {
        if (!self || !db_ || !previewStore_) co_return false;
        if (!archive.id || archive.kind == ArchiveKind::photosLibrary) continue;
        const std::int64_t id = *archive.id;
        if (offlineArchiveIDs_.contains(id) || needsRelinkArchiveIDs_.contains(id)) continue;

        const auto database = db_;
        std::int64_t pending = 0;
        try {
            pending = co_await database->countPendingAsync(id);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "counting unfinished records failed:" << error.what();
            pending = 0;
        }
        if (!self) co_return false;
        if (pending == 0) continue;

        // Probed only once pending work is known, so archives with nothing to do cost no wait.
        const bool reachable = co_await checkPathReachable(archive.lastResolvedPath.value_or(std::string()),
                                                           resumeReachabilitySeconds);
        if (!self) co_return false;
        if (!reachable) {
            IDSet offline = offlineArchiveIDs_;
            offline.insert(id);
            setOfflineArchiveIDs(offline);
            IDMap misses = reachabilityMisses_;
            misses[id] = 0;
            setReachabilityMisses(misses);
            continue;
        }

        bool skipDiscovery = false;
        try {
            const std::string key = SettingKey::discoveryComplete(id);
            skipDiscovery = co_await database->settingValueAsync(key);
        } catch (const std::exception&) {
            // If the setting can't be read, discovery runs again rather than being skipped on a
            // guess.
            skipDiscovery = false;
        }
        if (!self || !db_ || !previewStore_) co_return false;
        startIndexing(archive, db_, previewStore_, skipDiscovery, std::nullopt);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> LibraryStore::refreshArchiveAvailability() {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    // Has to finish first, as the resume skips ids found in offlineArchiveIDs_.
    co_await refreshReachability();
    if (!self) co_return false;
    co_return co_await resumeInterruptedIndexing();
}

bool LibraryStore::processScanNewQueue() {
    assertMainThread();
    if (!db_ || !previewStore_) return false;
    while (!scanNewQueue_.empty()) {
        IDList queue = scanNewQueue_;
        const std::int64_t id = queue.front();
        queue.erase(queue.begin());
        // Stored before the checks, so a skipped id does not return to the queue: with [7, 9] and
        // 7 offline, 7 is dropped, 9 starts and the queue is left empty.
        setScanNewQueue(queue);
        const Archive* archive = archiveWithID(id);
        if (!archive || archive->kind == ArchiveKind::photosLibrary || offlineArchiveIDs_.contains(id))
            continue;
        startIndexing(*archive, db_, previewStore_, false, std::nullopt);
        return true;
    }
    return false;
}

void LibraryStore::endIndexingRun() {
    assertMainThread();
    // Read before setIndexing(nullptr), which lets go of the run that holds the progress.
    const bool failed = indexing_ && indexing_->progress().phase.kind == IndexPhase::Kind::failed;
    if (liveRefreshTask_) liveRefreshTask_->cancel();
    setIndexing(nullptr);
    setIsIndexingExpanded(false);
    if (!failed) return;
    // After a failed run the queued work goes on: a waiting repair first.
    QPointer<LibraryStore> self(this);
    // Posted, so the next run is not started from inside this call; the store may go in between,
    // hence the new test.
    ExecutionContext::mainThread().post([self] {
        if (!self) return;
        [](QPointer<LibraryStore> store) -> QCoro::Task<> {
            if (!store) co_return;
            const bool repairing = co_await store->startNextBRAWRepair();
            if (store && !repairing) store->processScanNewQueue();
        }(self);
    });
}

std::vector<Archive> LibraryStore::queuedScanArchives() const {
    assertMainThread();
    std::vector<Archive> queued;
    // Ids whose archive is no longer known are left out, so the list can be shorter than
    // queuedScanIDs_.
    for (const auto id : queuedScanIDs_)
        if (const Archive* archive = archiveWithID(id)) queued.push_back(*archive);
    return queued;
}

void LibraryStore::removeFromScanNewQueue(std::int64_t archiveID) {
    assertMainThread();
    IDList queue = scanNewQueue_;
    std::erase(queue, archiveID);
    // Observers hear of it even when the id was not queued.
    scanNewQueue_ = queue;
    Q_EMIT scanNewQueueChanged();
    setQueuedScanIDs(scanNewQueue_);
}

}  // namespace pax
