#pragma once

// LibraryIndexing: bringing files into the library. Starting indexing runs
// and the scan requests around them, the queue of archives waiting for a scan,
// resuming interrupted runs, the loop that keeps counts current and guards
// storage while a run lasts, the record a finished run leaves and the work
// that waited for it, and the pass over the Photos library.
//
// Main thread, like the store that owns it; its tasks end quietly once the
// store is gone. Only the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

namespace pax {

class LibraryIndexing {
public:
    using RunRecord = LibraryStore::RunRecord;
    using LiveRefreshTiming = LibraryStore::LiveRefreshTiming;

    // What indexing reads and writes of the store beyond the shared context.
    struct Links {
        store::Observed<ArchiveList> archives;
        store::Observed<qint64> libraryRevision;
        store::Observed<OptionalID> selectedArchiveID;
        store::Observed<IndexingRef> indexing;
        store::Observed<bool> isIndexingExpanded;
        store::Observed<OptionalTask> liveRefreshTask;
        store::Observed<IDList> scanNewQueue;
        store::Observed<bool> suppressCancelRecord;
        store::Observed<IDSet> offlineArchiveIDs;
        store::Observed<IDSet> needsRelinkArchiveIDs;
        store::Observed<IDMap> reachabilityMisses;
        store::Observed<PhotosAuthorization> photosAuthorization;
        store::Observed<OptionalPhotosIndexProgress> photosIndexProgress;
        store::Observed<bool> isConnectingPhotos;
        store::Observed<bool> isPhotosPaused;
        store::Observed<PhotosControlRef> photosControl;
        store::Observed<qint64> photosRefreshBucket;
        store::Observed<bool> embeddingOverlapActive;
        store::Observed<bool> storageLimitReached;
        store::Observed<bool> diskSpaceLow;
        store::Observed<bool> pausedForStorage;
        store::Watched<IDList> queuedScanIDs;
        store::Watched<OptionalTask> embeddingTask;
        store::Watched<EmbeddingCoordinatorRef> embeddingCoordinator;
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
        // Work of the other concerns that a run starts, waits for or ends in.
        std::function<QCoro::Task<>()> reloadArchives;
        std::function<QCoro::Task<>()> refreshReachability;
        std::function<LibraryStore::DriveConnection(const Archive&)> driveConnection;
        std::function<IDList()> availableArchiveIDs;
        std::function<bool()> userIsIdle;
        std::function<void()> updateWorkPower;
        std::function<void()> startEmbedding;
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

    // ---- runs and scan requests ----
    static bool isActiveRun(const IndexingRef& run);
    ScanConfiguration scanConfiguration(const Archive& archive) const;
    void startIndexing(const Archive& archive, DatabaseRef database, PreviewStoreRef previews,
                       bool skipDiscovery, std::optional<std::string> subpath);
    void scanForNewFiles(const Archive& archive, bool retryFailed);
    void scanFolder(std::int64_t archiveID, const QString& folderPath);
    void rescanAllArchives();
    QCoro::Task<> rescanPhotosLibrary(Archive archive);
    IDPageLoader completePhotoIDsPage(std::int64_t archiveID) const;
    IDPageFilter idsMissingPreview() const;
    IDPageConsumer requeuePhotos() const;

    // ---- resuming runs and the scan-new queue ----
    QCoro::Task<bool> resumeInterruptedIndexing();
    QCoro::Task<bool> refreshArchiveAvailability();
    bool processScanNewQueue();
    void endIndexingRun();
    std::vector<Archive> queuedScanArchives() const;
    void removeFromScanNewQueue(std::int64_t archiveID);

    // ---- while a run lasts ----
    void startLiveRefresh(std::int64_t archiveID);
    void updateArchiveProgressCounts(std::int64_t archiveID, std::int64_t filesIndexed);
    QCoro::Task<> guardStorageDuringIndexing(IndexingRef run);
    void applyStorageGuard(const IndexingRef& run, std::int64_t usedBytes, std::int64_t freeBytes);
    static QCoro::Task<std::int64_t> dataVolumeFreeBytes();
    static std::int64_t freeBytesAt(const std::filesystem::path& folder);

    // ---- the end of a run ----
    QCoro::Task<> indexingRunFinished();
    static std::optional<RunRecord> runRecord(const IndexProgress& progress, const QString& name,
                                              bool accessLost);

    // ---- the Photos library ----
    QCoro::Task<> scanPhotosLibrary();
    PhotosIndexer photosIndexer() const;
    std::optional<Archive> photosLibraryArchive() const;
    bool reportPhotosIndexProgress(std::int64_t done, std::int64_t total);
    void pausePhotosScan();
    void resumePhotosScan();

private:
    void queueBehindRun(const Archive& archive);
    QCoro::Task<> startEmbeddingAlongsideIfIdle();
    void stopOverlappingEmbedding();
    DatabaseRef db() const { return *context_.db; }
    PreviewStoreRef previewStore() const { return *context_.previewStore; }
    void notice(const QString& text) const { context_.noticeMessage.set(text); }
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
};

}  // namespace pax
