#pragma once

// LibraryIndexing: bringing files into the library. Starting indexing runs
// and the scan requests around them, the queue of archives waiting for a scan,
// resuming interrupted runs, the loop that keeps counts current and guards
// storage while a run lasts, the record a finished run leaves and the work
// that waited for it, and the pass over the Photos library.
//
// Main thread, like the store that owns it. Its coroutines belong to its task
// scope: once it is gone (with the store) they end at their next wait, and a
// Photos pass stops. Only the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

#include "Platform/TaskScope.h"

namespace pax {

class LibraryIndexing {
public:
    using RunRecord = LibraryStore::RunRecord;
    using LiveRefreshTiming = LibraryStore::LiveRefreshTiming;

    // What indexing reads and writes of the store beyond the shared context.
    struct Links {
        store::Observed<IndexingRef> indexing;
        store::Observed<bool> isIndexingExpanded;
        store::Observed<OptionalTask> liveRefreshTask;
        store::Observed<IDList> scanNewQueue;
        store::Observed<bool> suppressCancelRecord;
        store::Observed<PhotosAuthorization> photosAuthorization;
        store::Observed<OptionalPhotosIndexProgress> photosIndexProgress;
        store::Observed<bool> isConnectingPhotos;
        store::Observed<bool> isPhotosPaused;
        store::Observed<PhotosControlRef> photosControl;
        store::Observed<qint64> photosRefreshBucket;
        store::Observed<bool> storageLimitReached;
        store::Observed<bool> diskSpaceLow;
        store::Observed<bool> pausedForStorage;
        store::Watched<IDSet> offlineArchiveIDs;
        store::Watched<IDSet> needsRelinkArchiveIDs;
        store::Watched<IDList> queuedScanIDs;
        store::Watched<OptionalTask> embeddingTask;
        store::Watched<bool> embeddingOverlapActive;
        store::Watched<qint64> photosNeedingEmbedding;
        store::Watched<IDList> deferredEmbedIDs;
        store::Watched<bool> deferredEmbedOverflow;
        store::Watched<std::filesystem::path> photosLibraryFile;
        // The store's seams: how a run starts, what stands in for the Photos
        // scan, and the live refresh's pace.
        store::Watched<std::function<void(IndexingViewModel&)>> startRunHook;
        store::Watched<std::function<QCoro::Task<>()>> scanPhotosLibraryHook;
        store::Watched<LiveRefreshTiming> liveRefreshTiming;
        // Writes the queue and tells its observers even when it is unchanged.
        std::function<void(const IDList&)> replaceScanNewQueue;
        // What the archives' owner does when a run finds out about an archive.
        std::function<void(std::int64_t archiveID, std::int64_t filesIndexed)> updateArchiveProgressCounts;
        std::function<void(OptionalID)> selectArchive;
        std::function<void(std::int64_t)> markArchiveOffline;
        std::function<void(std::int64_t, bool needs)> setNeedsRelink;
        // Work of the other concerns that a run starts, waits for or ends in.
        std::function<QCoro::Task<>()> reloadArchives;
        std::function<QCoro::Task<>()> refreshReachability;
        std::function<LibraryStore::DriveConnection(const Archive&)> driveConnection;
        std::function<IDList()> availableArchiveIDs;
        std::function<bool()> userIsIdle;
        std::function<void()> updateWorkPower;
        std::function<void()> startEmbedding;
        // The embedding pass's owner starts a pass beside the run while the
        // user is away, and stops it again once the user is back.
        std::function<void()> startEmbeddingAlongsideRun;
        std::function<void()> stopEmbeddingAlongsideRun;
        std::function<void()> startTranscription;
        std::function<QCoro::Task<>()> refreshPendingWorkCounts;
        std::function<QCoro::Task<>()> publishDeferredEmbeddings;
        std::function<QCoro::Task<>(bool mayPrompt)> refreshFailedBRAWCount;
        std::function<QCoro::Task<bool>()> startNextBRAWRepair;
        std::function<void()> notePreviewUpgradeTailChange;
    };

    LibraryIndexing(store::Context context, Links links);
    ~LibraryIndexing();
    LibraryIndexing(const LibraryIndexing&) = delete;
    LibraryIndexing& operator=(const LibraryIndexing&) = delete;

    // The scan requests, the live refresh, the run's end and the Photos pass.
    TaskScope& taskScope() const { return tasks_; }

    // ---- runs and scan requests ----
    static bool isActiveRun(const IndexingRef& run);
    ScanConfiguration scanConfiguration(const Archive& archive) const;
    void startIndexing(const Archive& archive, DatabaseRef database, PreviewStoreRef previews,
                       bool skipDiscovery, std::optional<std::string> subpath);
    void scanForNewFiles(const Archive& archive, bool retryFailed);
    void scanFolder(std::int64_t archiveID, const QString& folderPath);
    void rescanAllArchives();
    ScopedTask<> rescanPhotosLibrary(Archive archive);
    IDPageLoader completePhotoIDsPage(std::int64_t archiveID) const;
    IDPageFilter idsMissingPreview() const;
    IDPageConsumer requeuePhotos() const;

    // ---- resuming runs and the scan-new queue ----
    ScopedTask<bool> resumeInterruptedIndexing();
    ScopedTask<bool> refreshArchiveAvailability();
    bool processScanNewQueue();
    void endIndexingRun();
    // The queue becomes these archives, in order.
    void queueForScan(const IDList& archiveIDs);
    // An archive that leaves the library leaves the queue.
    void forgetQueuedArchive(std::int64_t archiveID);

    // ---- a change of the library that must not overlap a run ----
    // Cancels the run, without an activity record, and returns once it has ended.
    ScopedTask<> stopRunForChange(IndexingRef run);
    // Takes the run off the screen, with its live refresh.
    void dismissIndexingRun();
    std::vector<Archive> queuedScanArchives() const;
    void removeFromScanNewQueue(std::int64_t archiveID);

    // ---- while a run lasts ----
    void startLiveRefresh(std::int64_t archiveID);
    ScopedTask<> guardStorageDuringIndexing(IndexingRef run);
    void applyStorageGuard(const IndexingRef& run, std::int64_t usedBytes, std::int64_t freeBytes);
    static QCoro::Task<std::int64_t> dataVolumeFreeBytes();
    static std::int64_t freeBytesAt(const std::filesystem::path& folder);

    // ---- the end of a run ----
    ScopedTask<> indexingRunFinished();
    static std::optional<RunRecord> runRecord(const IndexProgress& progress, const QString& name,
                                              bool accessLost);

    // ---- the Photos library ----
    ScopedTask<> scanPhotosLibrary();
    PhotosIndexer photosIndexer() const;
    std::optional<Archive> photosLibraryArchive() const;
    bool reportPhotosIndexProgress(std::int64_t done, std::int64_t total);
    void pausePhotosScan();
    void resumePhotosScan();

private:
    void queueBehindRun(const Archive& archive);
    ScopedTask<> startEmbeddingAlongsideIfIdle();
    DatabaseRef db() const { return *context_.db; }
    PreviewStoreRef previewStore() const { return *context_.previewStore; }
    void notice(const QString& text) const { context_.noticeMessage.set(text); }
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
    // Last: it goes first, so that no coroutine of this concern outlives it.
    mutable TaskScope tasks_;
};

}  // namespace pax
