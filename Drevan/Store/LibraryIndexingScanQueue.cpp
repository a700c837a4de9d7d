// Resuming interrupted indexing runs and the queue of archives waiting for a
// scan for new files.

#include "Database/AppDatabase.h"
#include "Database/SettingKeys.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryIndexing.h"

#include <algorithm>

namespace pax {

namespace {

constexpr double resumeReachabilitySeconds = 3.0;

}  // namespace

QCoro::Task<bool> LibraryIndexing::resumeInterruptedIndexing() {
    assertMainThread();
    if (!db() || !previewStore()) co_return false;
    QPointer<QObject> self(context_.owner);
    const ArchiveList list = *links_.archives;
    for (const auto& archive : list) {
        if (!self || !db() || !previewStore()) co_return false;
        if (!archive.id || archive.kind == ArchiveKind::photosLibrary) continue;
        const std::int64_t id = *archive.id;
        if (links_.offlineArchiveIDs->contains(id) || links_.needsRelinkArchiveIDs->contains(id)) continue;

        const auto database = db();
        std::int64_t pending = 0;
        try {
            pending = co_await database->countPendingAsync(id);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "counting unfinished records failed:" << error.what();
            pending = 0;
        }
        if (!self) co_return false;
        if (pending == 0) continue;

        const bool reachable = co_await LibraryStore::checkPathReachable(
            archive.lastResolvedPath.value_or(std::string()), resumeReachabilitySeconds);
        if (!self) co_return false;
        if (!reachable) {
            IDSet offline = *links_.offlineArchiveIDs;
            offline.insert(id);
            links_.offlineArchiveIDs.set(offline);
            IDMap misses = *links_.reachabilityMisses;
            misses[id] = 0;
            links_.reachabilityMisses.set(misses);
            continue;
        }

        bool skipDiscovery = false;
        try {
            const std::string key = SettingKey::discoveryComplete(id);
            skipDiscovery = co_await database->settingValueAsync(key);
        } catch (const std::exception&) {
            skipDiscovery = false;
        }
        if (!self || !db() || !previewStore()) co_return false;
        startIndexing(archive, db(), previewStore(), skipDiscovery, std::nullopt);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> LibraryIndexing::refreshArchiveAvailability() {
    assertMainThread();
    QPointer<QObject> self(context_.owner);
    co_await links_.refreshReachability();
    if (!self) co_return false;
    co_return co_await resumeInterruptedIndexing();
}

bool LibraryIndexing::processScanNewQueue() {
    assertMainThread();
    if (!db() || !previewStore()) return false;
    while (!links_.scanNewQueue->empty()) {
        IDList queue = *links_.scanNewQueue;
        const std::int64_t id = queue.front();
        queue.erase(queue.begin());
        links_.scanNewQueue.set(queue);
        const Archive* archive = context_.archiveWithID(id);
        if (!archive || archive->kind == ArchiveKind::photosLibrary || links_.offlineArchiveIDs->contains(id))
            continue;
        startIndexing(*archive, db(), previewStore(), false, std::nullopt);
        return true;
    }
    return false;
}

void LibraryIndexing::endIndexingRun() {
    assertMainThread();
    const bool failed =
        *links_.indexing && (*links_.indexing)->progress().phase.kind == IndexPhase::Kind::failed;
    if (*links_.liveRefreshTask) (*links_.liveRefreshTask)->cancel();
    links_.indexing.set(nullptr);
    links_.isIndexingExpanded.set(false);
    if (!failed) return;
    // After a failed run the queued work goes on: a waiting repair first.
    QPointer<QObject> self(context_.owner);
    ExecutionContext::mainThread().post([self, this] {
        if (!self) return;
        [](QPointer<QObject> owner, LibraryIndexing* self) -> QCoro::Task<> {
            if (!owner) co_return;
            const bool repairing = co_await self->links_.startNextBRAWRepair();
            if (owner && !repairing) self->processScanNewQueue();
        }(self, this);
    });
}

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
