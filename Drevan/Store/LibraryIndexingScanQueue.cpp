// Resuming interrupted indexing runs and the queue of archives waiting for a
// scan for new files.

#include "Database/AppDatabase.h"
#include "Database/SettingKeys.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryIndexing.h"
#include "Store/StoreTasks.h"

#include <algorithm>

namespace pax {

namespace {

// Finds the next archive to index and starts it, either by resuming one with unfinished records or
// by taking the next id from the scan queue. Both paths start at most one run per call and return
// whether they did; indexingRunFinished calls them again when a run ends, so the archives are
// worked through one after another. The remaining methods edit the queue, or close or stop the
// current run. The queue is changed by copying it, editing the copy and storing it back through
// links_.
constexpr double resumeReachabilitySeconds = 3.0;

}  // namespace

// Goes through the archives in list order and starts the first one that has unfinished records and
// can be reached. It returns true only after startIndexing was called.
ScopedTask<bool> LibraryIndexing::resumeInterruptedIndexing() {
    assertMainThread();
    if (!db() || !previewStore()) co_return false;
    // A copy, because the loop suspends and the shared list may be replaced meanwhile.
    const ArchiveList list = *context_.archives;
    for (const auto& archive : list) {
        // Checked on each round and once more before the start, as the database or preview store
        // can go away during an await.
        if (!db() || !previewStore()) co_return false;
        if (!archive.id || archive.kind == ArchiveKind::photosLibrary) continue;
        const std::int64_t id = *archive.id;
        if (links_.offlineArchiveIDs->contains(id) || links_.needsRelinkArchiveIDs->contains(id)) continue;

        const auto database = db();
        std::int64_t pending = 0;
        try {
            pending = co_await database->countPendingAsync(id);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "counting unfinished records failed:" << error.what();
            // An archive whose count fails is treated as having nothing to resume, so one failed
            // query does not keep the others from their turn.
            pending = 0;
        }
        if (pending == 0) continue;

        // The check is given a limit of 3 seconds, so a silent drive does not hold up the search
        // for long. An archive with no resolved path is checked with an empty one.
        const bool reachable = co_await LibraryStore::checkPathReachable(
            archive.lastResolvedPath.value_or(std::string()), resumeReachabilitySeconds);
        if (!reachable) {
            links_.markArchiveOffline(id);
            continue;
        }

        bool skipDiscovery = false;
        try {
            const std::string key = SettingKey::discoveryComplete(id);
            skipDiscovery = co_await database->settingValueAsync(key);
        } catch (const std::exception&) {
            // If the marker cannot be read, discovery runs again rather than being skipped on a
            // guess.
            skipDiscovery = false;
        }
        if (!db() || !previewStore()) co_return false;
        startIndexing(archive, db(), previewStore(), skipDiscovery, std::nullopt);
        co_return true;
    }
    co_return false;
}

ScopedTask<bool> LibraryIndexing::refreshArchiveAvailability() {
    assertMainThread();
    co_await links_.refreshReachability();
    co_return co_await resumeInterruptedIndexing();
}

// Takes ids from the front until one can be started. With the queue 4, 7, 9 and archive 4 offline,
// 4 is dropped, 7 starts and 9 stays for the next call. With no database or preview store the
// queue is left as it is.
bool LibraryIndexing::processScanNewQueue() {
    assertMainThread();
    if (!db() || !previewStore()) return false;
    while (!links_.scanNewQueue->empty()) {
        IDList queue = *links_.scanNewQueue;
        const std::int64_t id = queue.front();
        queue.erase(queue.begin());
        // The shortened queue is stored before the start, so an id that is passed over or started
        // is not met again.
        links_.scanNewQueue.set(queue);
        const Archive* archive = context_.archiveWithID(id);
        if (!archive || archive->kind == ArchiveKind::photosLibrary || links_.offlineArchiveIDs->contains(id))
            continue;
        startIndexing(*archive, db(), previewStore(), false, std::nullopt);
        return true;
    }
    return false;
}

// Closes the run on screen. Only after a failed run does it continue the queue, since
// indexingRunFinished left that undone while the run was expanded.
void LibraryIndexing::endIndexingRun() {
    assertMainThread();
    // Has to be read before links_.indexing is cleared below.
    const bool failed =
        *links_.indexing && (*links_.indexing)->progress().phase.kind == IndexPhase::Kind::failed;
    if (*links_.liveRefreshTask) (*links_.liveRefreshTask)->cancel();
    links_.indexing.set(nullptr);
    links_.isIndexingExpanded.set(false);
    if (!failed) return;
    // After a failed run the queued work goes on: a waiting repair first.
    tasks_.post([this]() -> ScopedTask<> {
        const bool repairing = co_await links_.startNextBRAWRepair();
        if (!repairing) processScanNewQueue();
    });
}

// Replaces the whole queue: with 3 and 5 waiting, a call with 8 leaves only 8.
void LibraryIndexing::queueForScan(const IDList& archiveIDs) {
    assertMainThread();
    links_.scanNewQueue.set(archiveIDs);
}

void LibraryIndexing::forgetQueuedArchive(std::int64_t archiveID) {
    assertMainThread();
    IDList queue = *links_.scanNewQueue;
    std::erase(queue, archiveID);
    links_.scanNewQueue.set(queue);
}

// Returns once the run is no longer active, so the caller can then change the archive. The
// suppress flag is set before the cancel is sent, because the end of the run reads it.
ScopedTask<> LibraryIndexing::stopRunForChange(IndexingRef run) {
    assertMainThread();
    links_.suppressCancelRecord.set(true);
    if (auto coordinator = run ? run->coordinator() : nullptr)
        QMetaObject::invokeMethod(
            context_.owner, [coordinator] { coordinator->cancel(); }, Qt::QueuedConnection);
    // The change that follows must not race the walk: it waits for the run's
    // end itself, which each progress change may bring, however long it takes.
    while (LibraryStore::isActiveRun(run)) {
        co_await store::nextEmission(run.get(), &IndexingViewModel::progressChanged, tasks_.token());
    }
}

// Takes the run off the screen whatever its phase, and unlike endIndexingRun it does not continue
// the queue.
void LibraryIndexing::dismissIndexingRun() {
    assertMainThread();
    if (*links_.liveRefreshTask) {
        (*links_.liveRefreshTask)->cancel();
        links_.liveRefreshTask.set(std::nullopt);
    }
    links_.indexing.set(nullptr);
    links_.isIndexingExpanded.set(false);
}

// Keeps the order of the queued ids and leaves out those that no longer match an archive.
std::vector<Archive> LibraryIndexing::queuedScanArchives() const {
    assertMainThread();
    std::vector<Archive> queued;
    for (const auto id : *links_.queuedScanIDs)
        if (const Archive* archive = context_.archiveWithID(id)) queued.push_back(*archive);
    return queued;
}

void LibraryIndexing::removeFromScanNewQueue(std::int64_t archiveID) {
    assertMainThread();
    IDList queue = *links_.scanNewQueue;
    std::erase(queue, archiveID);
    // Observers hear of it even when the id was not queued.
    links_.replaceScanNewQueue(queue);
}

}  // namespace pax
