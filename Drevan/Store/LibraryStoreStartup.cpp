// The start-up work that follows the opening.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/WalkIDPages.h"

namespace pax {

namespace {

constexpr double scanStalenessSeconds = 43'200;
constexpr std::int64_t reclaimThresholdBytes = 500'000'000;

struct PendingCounts {
    std::int64_t needingEmbedding = 0;
    std::int64_t needingTags = 0;
    std::int64_t videosNeedingTranscript = 0;
    bool hasTranscripts = false;
};

}  // namespace

IDList LibraryStore::availableArchiveIDs() const {
    assertMainThread();
    IDList ids;
    for (const auto& archive : archives_) {
        if (!archive.id || archive.kind != ArchiveKind::fileSystem) continue;
        if (offlineArchiveIDs_.contains(*archive.id) || needsRelinkArchiveIDs_.contains(*archive.id))
            continue;
        ids.push_back(*archive.id);
    }
    return ids;
}

QCoro::Task<> LibraryStore::refreshPendingWorkCounts() {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
    QPointer<LibraryStore> self(this);
    PendingCounts counts;
    try {
        counts.needingEmbedding = co_await database->countPhotosNeedingEmbeddingAsync();
        counts.needingTags = co_await database->countPhotosNeedingTagsAsync();
        counts.hasTranscripts = co_await database->hasTranscriptsAsync();
        counts.videosNeedingTranscript = co_await database->countVideosNeedingTranscriptAsync();
    } catch (const std::exception& error) {
        // Unreadable counts show as nothing waiting; the other refreshes go on.
        qCWarning(lcStore) << "counting pending work failed:" << error.what();
        counts = PendingCounts{};
    }
    if (!self) co_return;
    setPhotosNeedingEmbedding(counts.needingEmbedding);
    setPhotosNeedingTags(counts.needingTags);
    setVideosNeedingTranscription(counts.videosNeedingTranscript);
    setHasTranscripts(counts.hasTranscripts);
    co_await refreshFailedBRAWCount(false);
    if (!self) co_return;
    co_await refreshVideoStackMaps();
}

QCoro::Task<> LibraryStore::runStartupWork() {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    co_await runTagBackfillIfNeeded();
    if (!self) co_return;
    co_await refreshPendingWorkCounts();
    if (!self) co_return;
    co_await refreshFailedBRAWCount(true);
    if (!self) co_return;

    [](QPointer<LibraryStore> store) -> QCoro::Task<> {
        if (store) co_await store->refreshTotalsOfUnfinishedArchives();
    }(self);
    [](QPointer<LibraryStore> store) -> QCoro::Task<> {
        if (store) co_await store->backfillFolderRepresentativesIfNeeded();
    }(self);
    co_await requeueMissingPreviews();
    if (!self) co_return;

    // Previews of archives that no longer exist.
    if (!archives_.empty() && previewStore_) {
        std::vector<std::int64_t> keep;
        for (const auto& archive : archives_)
            if (archive.id) keep.push_back(*archive.id);
        const auto previews = previewStore_;
        try {
            co_await previews->deleteOrphansAsync(keep);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "removing orphan previews failed:" << error.what();
        }
        if (!self) co_return;
    }
    co_await reclaimDiskSpace(reclaimThresholdBytes);
    if (!self) co_return;

    bool runStarted = false;
    if (settings_.autoResumeOnOpen()) {
        runStarted = co_await resumeInterruptedIndexing();
        if (!self) co_return;
    }

    if (settings_.autoScanNewOnOpen()) {
        const Date current = now();
        IDList queue;
        for (const auto id : availableArchiveIDs()) {
            const auto archive = std::find_if(archives_.begin(), archives_.end(),
                                              [&](const Archive& a) { return a.id == id; });
            if (archive == archives_.end() || !archive->lastIndexedAt ||
                secondsSince1970(current) - secondsSince1970(*archive->lastIndexedAt) > scanStalenessSeconds)
                queue.push_back(id);
        }
        setScanNewQueue(queue);
        // A limited grant scans only when asked.
        if (photosLibraryArchive() && photosAuthorization_ == PhotosAuthorization::authorized) {
            [](QPointer<LibraryStore> store) -> QCoro::Task<> {
                if (store) co_await store->scanPhotosLibrary();
            }(self);
        }
    }

    [](QPointer<LibraryStore> store, std::int64_t version) -> QCoro::Task<> {
        if (store) co_await store->resumeStackRegrouping(version);
    }(self, settings_.defaults().integerValue("stackAlgorithmVersion", 0));

    if (!runStarted) runStarted = processScanNewQueue();
    if (!runStarted) {
        if (photosNeedingEmbedding_ > 0) {
            startEmbedding();
        } else if (photosNeedingTags_ < 1) {
            // Nothing waits for an embedding or a tag: tidy the query planner's statistics.
            if (const auto database = db_) {
                [](std::shared_ptr<AppDatabase> database) -> QCoro::Task<> {
                    try {
                        co_await database->optimizeAsync();
                    } catch (const std::exception& error) {
                        qCWarning(lcStore) << "optimising the library database failed:" << error.what();
                    }
                }(database);
            }
        } else {
            // The embedding pass also tags.
            startEmbedding();
        }
    }
    startTranscription();
    schedulePreviewUpgrade(false);
}

QCoro::Task<> LibraryStore::requeueMissingPreviews(CancellationToken cancellation) {
    assertMainThread();
    if (!db_ || !previewStore_) co_return;
    QPointer<LibraryStore> self(this);
    constexpr std::int64_t pageSize = 2048;
    std::int64_t done = 0;
    const ArchiveList list = archives_;
    for (const auto& archive : list) {
        if (!self) co_return;
        if (!archive.id || archive.kind != ArchiveKind::fileSystem ||
            offlineArchiveIDs_.contains(*archive.id))
            continue;
        if (cancellation.isCancelled()) break;
        const IDPageLoader loader = completePhotoIDsPage(*archive.id);
        const IDPageFilter filter = idsMissingPreview();
        const IDPageConsumer consumer = requeuePhotos();
        auto walking =
            walkIDPages(missingPreviewLaunchQuota - done, pageSize, loader, filter, consumer, cancellation);
        done += co_await walking;
        if (!self) co_return;
        if (cancellation.isCancelled() || done >= missingPreviewLaunchQuota) break;
    }
    if (done > 0) co_await refreshPendingWorkCounts();
}

}  // namespace pax
