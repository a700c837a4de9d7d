// The start-up work that follows the opening.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/LibraryIndexing.h"
#include "Store/WalkIDPages.h"

namespace pax {

namespace {

// Brings the store's counts up to date after opening, tidies its files and then decides which
// background jobs to start. The steps of runStartupWork are awaited in order because the last
// decisions read the counts published by the first, while longer upkeep is handed to tasks_.
// Embedding is started directly only when neither a resumed run nor a queued scan has begun.
// requeueMissingPreviews can add work midway, so it refreshes the counts itself. The limit here is
// 12 hours, 12 times 3,600 seconds.
constexpr double scanStalenessSeconds = 43'200;
constexpr std::int64_t reclaimThresholdBytes = 500'000'000;

struct PendingCounts {
    std::int64_t needingEmbedding = 0;
    std::int64_t needingTags = 0;
    std::int64_t videosNeedingTranscript = 0;
    bool hasTranscripts = false;
};

}  // namespace

// Keeps the order of archives_, so the scan queue built from it follows that order too.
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

// The counts are gathered locally and published only after the last read. One failure resets them
// together: if 40 photos need embedding but the tag count then fails, both show as 0.
ScopedTask<> LibraryStore::refreshPendingWorkCounts() {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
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
    setPhotosNeedingEmbedding(counts.needingEmbedding);
    setPhotosNeedingTags(counts.needingTags);
    setVideosNeedingTranscription(counts.videosNeedingTranscript);
    setHasTranscripts(counts.hasTranscripts);
    co_await refreshFailedBRAWCount(false);
    co_await refreshVideoStackMaps();
}

ScopedTask<> LibraryStore::runStartupWork() {
    assertMainThread();
    co_await runTagBackfillIfNeeded();
    co_await refreshPendingWorkCounts();
    // The refresh above has already set this count, but with prompting off. This call may show the
    // support prompt.
    co_await refreshFailedBRAWCount(true);

    // Upkeep that runs on beside the rest of the opening; idle() waits for it.
    tasks_.start([this] { return refreshTotalsOfUnfinishedArchives(); });
    tasks_.start([this] { return backfillFolderRepresentativesIfNeeded(); });
    co_await requeueMissingPreviews();

    // Previews of archives that no longer exist.
    if (!archives_.empty() && previewStore_) {
        // With no archives in the list nothing could be kept, so the removal is skipped entirely
        // in that case.
        std::vector<std::int64_t> keep;
        for (const auto& archive : archives_)
            if (archive.id) keep.push_back(*archive.id);
        const auto previews = previewStore_;
        try {
            co_await previews->deleteOrphansAsync(keep);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "removing orphan previews failed:" << error.what();
        }
    }
    co_await reclaimDiskSpace(reclaimThresholdBytes);

    bool runStarted = false;
    if (settings_.autoResumeOnOpen()) {
        runStarted = co_await resumeInterruptedIndexing();
    }

    if (settings_.autoScanNewOnOpen()) {
        // Taken once, so that all archives are measured against the same moment.
        const Date current = now();
        IDList queue;
        for (const auto id : availableArchiveIDs()) {
            const auto archive = std::find_if(archives_.begin(), archives_.end(),
                                              [&](const Archive& a) { return a.id == id; });
            // An archive that was never indexed is always due. One indexed 13 hours ago (46,800
            // seconds) is queued; one indexed 11 hours ago (39,600) is not.
            if (archive == archives_.end() || !archive->lastIndexedAt ||
                secondsSince1970(current) - secondsSince1970(*archive->lastIndexedAt) > scanStalenessSeconds)
                queue.push_back(id);
        }
        libraryIndexing_->queueForScan(queue);
        // A limited grant scans only when asked.
        if (photosLibraryArchive() && photosAuthorization_ == PhotosAuthorization::authorized) {
            tasks_.start([this] { return scanPhotosLibrary(); });
        }
    }

    // The version is read here, when the task is created, so a later change of the stored setting
    // does not alter what is passed on.
    tasks_.start([this, version = settings_.defaults().integerValue("stackAlgorithmVersion", 0)] {
        return resumeStackRegrouping(version);
    });

    // Tried only when no interrupted run was resumed, so start-up does not begin a second run
    // beside it.
    if (!runStarted) runStarted = processScanNewQueue();
    if (!runStarted) {
        if (photosNeedingEmbedding_ > 0) {
            startEmbedding();
        } else if (photosNeedingTags_ < 1) {
            // Nothing waits for an embedding or a tag: tidy the query planner's statistics.
            if (const auto database = db_) {
                tasks_.start([database]() -> ScopedTask<> {
                    try {
                        co_await database->optimizeAsync();
                    } catch (const std::exception& error) {
                        qCWarning(lcStore) << "optimising the library database failed:" << error.what();
                    }
                });
            }
        } else {
            // The embedding pass also tags.
            startEmbedding();
        }
    }
    startTranscription();
    schedulePreviewUpgrade(false);
}

// One quota covers all archives. What earlier walks requeued is subtracted from the limit of the
// next, so with 300 done the second archive gets the quota less 300.
ScopedTask<> LibraryStore::requeueMissingPreviews(CancellationToken cancellation) {
    assertMainThread();
    if (!db_ || !previewStore_) co_return;
    constexpr std::int64_t pageSize = 2048;
    std::int64_t done = 0;
    // A copy, because archives_ may change while a walk is awaited.
    const ArchiveList list = archives_;
    for (const auto& archive : list) {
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
        if (cancellation.isCancelled() || done >= missingPreviewLaunchQuota) break;
    }
    // Runs after a cancelled walk as well, since photos requeued before the stop already changed
    // the counts.
    if (done > 0) co_await refreshPendingWorkCounts();
}

}  // namespace pax
