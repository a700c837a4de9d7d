#pragma once

// LibraryArchives: the archives of the library as places on disk. Their list
// and tree, whether each can be reached now (access checks, reconnection,
// mounted volumes and the drive watch), adding and linking locations,
// relinking, the folders a walk skips, rebuilding and removing an archive, and
// clearing everything.
//
// Main thread, like the store that owns it. Its coroutines belong to its task
// scope: once it is gone (with the store) they end at their next wait. Only
// the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

#include "Platform/TaskScope.h"

namespace pax {

class LibraryArchives {
public:
    using DriveConnection = LibraryStore::DriveConnection;
    using ReconnectOutcome = LibraryStore::ReconnectOutcome;
    using RelinkOutcome = LibraryStore::RelinkOutcome;
    using ArchiveOverlap = LibraryStore::ArchiveOverlap;
    using VolumeRoots = LibraryStore::VolumeRoots;
    using AccessProbe = LibraryStore::AccessProbe;

    // What the archives read and write of the store beyond the shared context.
    struct Links {
        store::Observed<ArchiveList> archives;
        store::Observed<LibraryPhase> phase;
        store::Observed<OptionalID> selectedArchiveID;
        store::Observed<bool> isMutatingArchives;
        store::Observed<qint64> photosFailedCount;
        store::Observed<IDSet> offlineArchiveIDs;
        store::Observed<IDSet> playbackReachableArchiveIDs;
        store::Observed<IDSet> needsRelinkArchiveIDs;
        store::Observed<IDMap> reachabilityMisses;
        store::Observed<TextList> localVolumePaths;
        store::Observed<BookmarkMap> verifiedAccessBookmarks;
        store::Observed<IDDateMap> accessCheckDates;
        store::Observed<IDSet> unavailableAccessIDs;
        store::Observed<IDSet> accessChecksInFlight;
        store::Observed<OptionalTask> driveObserver;
        store::Observed<OptionalTask> reachabilityTask;
        store::Observed<OptionalText> rebuildBlockedMessage;
        store::Watched<IndexingRef> indexing;
        store::Watched<FolderCounts> folderCountsByArchive;
        store::Watched<bool> networkIsWired;
        store::Watched<bool> networkIsWireless;
        store::Watched<PhotosControlRef> photosControl;
        store::Watched<SearchServiceRef> searchService;
        store::Watched<TranscriptionProgress> transcriptionProgress;
        store::Watched<TranscriptionCoordinatorRef> transcriptionCoordinator;
        store::Watched<OptionalTask> exportTask;
        store::Watched<OptionalTask> exportSourceTask;
        store::Watched<PanelPresenter*> panelPresenter;
        // The tree and the sidebar built from the list; the store drops them
        // whenever the list or the folder counts change.
        std::shared_ptr<const std::vector<ArchiveTreeNode>>& cachedArchiveTree;
        std::shared_ptr<const std::vector<SidebarNode>>& cachedSidebarNodes;
        // The store's seams: the mount list read, the access check, the relink
        // probe's patience and what a returning drive runs.
        store::Watched<std::string> mountInfoPath;
        store::Watched<AccessProbe> accessProbe;
        store::Watched<double> relinkProbeTimeoutSeconds;
        store::Watched<std::function<QCoro::Task<bool>()>> refreshArchiveAvailabilityHook;
        // Returns at the next change of accessChecksInFlight; the token ends the wait.
        std::function<QCoro::Task<>(CancellationToken)> accessChecksInFlightChange;
        // What the indexing concern, which owns the run and the scan queue,
        // does for an archive change: the run stopped and taken off the
        // screen, an archive taken out of the queue.
        std::function<QCoro::Task<>(IndexingRef)> stopRunForChange;
        std::function<void()> dismissIndexingRun;
        std::function<void(std::int64_t archiveID)> forgetQueuedArchive;
        // Work of the other concerns that an archive change starts or waits for.
        std::function<void(const Archive&, DatabaseRef, PreviewStoreRef, bool skipDiscovery,
                           std::optional<std::string> subpath)>
            startIndexing;
        std::function<void(const Archive&, bool retryFailed)> scanForNewFiles;
        std::function<QCoro::Task<>()> scanPhotosLibrary;
        std::function<QCoro::Task<>()> refreshPendingWorkCounts;
        std::function<QCoro::Task<>()> reloadFolderCounts;
        std::function<void()> clearFolderCounts;
        std::function<QCoro::Task<>()> reloadCollections;
        std::function<QCoro::Task<>(std::function<QCoro::Task<>()>)> enqueueEmbeddingIndexMutation;
        std::function<QCoro::Task<>()> discardSearchIndex;
        // What the owners of the index and of the embedding pass do for an
        // archive change: searches stop using the index at once, and a pass
        // is stopped, its progress cleared once the change is done.
        std::function<void()> forgetEmbeddingIndex;
        std::function<void()> stopEmbeddingPass;
        std::function<void()> resetEmbeddingProgress;
        std::function<QCoro::Task<>()> beginPreviewUpgradeMutation;
        std::function<void()> endPreviewUpgradeMutation;
        std::function<void()> previewUpgradeSourcesChanged;
        std::function<QCoro::Task<>(std::int64_t threshold)> reclaimDiskSpace;
        std::function<void()> releaseShareAccesses;
        std::function<void()> updateWorkPower;
        std::function<void(bool)> setTranscribeVideo;
        // Clearing everything turns the agent service off and empties the
        // remote host's storage.
        std::function<void()> stopAgentAccess;
        std::function<store::RemoteHost*()> remoteHost;
    };

    LibraryArchives(store::Context context, Links links);
    ~LibraryArchives();
    LibraryArchives(const LibraryArchives&) = delete;
    LibraryArchives& operator=(const LibraryArchives&) = delete;

    // The checks, reconnections, the drive watch's loop and the archive changes.
    TaskScope& taskScope() const { return tasks_; }

    // ---- the list and the tree ----
    ScopedTask<> reloadArchives();
    // Raises the archive's counts to a run's indexed files; never lowers them.
    void updateArchiveProgressCounts(std::int64_t archiveID, std::int64_t filesIndexed);
    void selectArchive(OptionalID archiveID);
    void moveArchives(const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset);
    static std::vector<std::string> slashTrimmedPaths(const std::set<std::string>& paths);
    static std::vector<std::string> parentFolderPaths(const std::set<std::string>& paths);
    const std::vector<ArchiveTreeNode>& archiveTree();
    static std::vector<ArchiveTreeNode> buildArchiveTree(const ArchiveList& archives);
    const std::vector<SidebarNode>& sidebarNodes();
    bool hasPhotosLibraryArchive() const;
    IDList rootArchiveIDs();
    IDList browseRootArchiveIDs();
    std::optional<IDList> browseArchiveRestriction(OptionalID archiveID);

    // ---- mounted volumes and drives ----
    static VolumeRoots mountedVolumeRoots(const std::string& mountInfoPath);
    static bool pathIsOnMountedVolume(const QString& path, const TextList& roots);
    static bool isArchiveOnVolume(const Archive& archive, const QString& volumePath,
                                  const std::optional<std::string>& volumeUUID);
    bool pathIsOnLocalVolume(const QString& path) const;
    DriveConnection driveConnection(const Archive& archive) const;
    void recomputeMountedArchives();
    ScopedTask<> refreshReachability();
    ScopedTask<> prepareForVolumeUnmount(std::optional<QString> volumePath,
                                         std::optional<std::string> volumeUUID);
    void cancelIndexingOfOfflineArchive();
    void publishReachability(const IDSet& reachable, const IDSet& offline);
    void startDriveObservation();
    void noteMountTableChanged();

    // ---- the availability sets, as the other concerns find an archive ----
    // Not reachable where it was: offline, its missed checks counted afresh.
    void markArchiveOffline(std::int64_t archiveID);
    void setNeedsRelink(std::int64_t archiveID, bool needs);
    void setPlaybackReachable(std::int64_t archiveID, bool reachable);

    // ---- access and reconnection ----
    ScopedTask<bool> verifyArchiveAccess(Archive archive, bool force);
    ScopedTask<> handleVolumeMounted(std::optional<QString> volumePath);
    ScopedTask<ReconnectOutcome> attemptReconnect(Archive archive);

    // ---- locations ----
    static std::string standardizedPath(const std::string& path);
    ScopedTask<std::optional<std::string>> chooseLocation();
    static std::optional<QString> refuseTooBroadLocation(const std::string& location);
    ArchiveOverlap checkOverlap(const std::string& location) const;
    ArchiveOverlap checkOverlap(const std::string& location,
                                const std::optional<std::string>& volumeUUID) const;
    ArchiveList archivesInside(const std::string& location) const;
    ScopedTask<> addLocation(std::string location, QString name, std::vector<std::string> excludedPaths);
    ScopedTask<> linkLocation(std::string location, QString name);

    // ---- relinking, exclusions and rebuilds ----
    ScopedTask<RelinkOutcome> relinkArchive(Archive archive);
    ScopedTask<> saveExclusions(std::int64_t archiveID, std::set<std::string> folders);
    void rebuildIndex(const Archive& archive);
    static QCoro::Task<bool> checkPathReachable(std::string path, double timeoutSeconds);
    static QCoro::Task<std::optional<bool>> probePaths(std::vector<std::string> paths, double timeoutSeconds);
    static bool pathsExist(const std::vector<std::string>& paths);

    // ---- removal ----
    ScopedTask<> removeArchive(Archive archive);
    ScopedTask<> deleteArchiveData(Archive archive);
    ScopedTask<> clearEverything();

private:
    struct MountEvent {
        bool mounted = false;
        QString path;
        std::optional<std::string> uuid;
    };

    ScopedTask<> drainMountEvents();
    ScopedTask<std::optional<Archive>> insertLocation(std::string location, QString name,
                                                      std::vector<std::string> excludedPaths);
    ScopedTask<> discardSearchIndexAfterArchiveChange();
    ScopedTask<> rebuild(Archive archive, DatabaseRef database, PreviewStoreRef previews);
    QString activeRunRefusal() const;
    DatabaseRef db() const { return *context_.db; }
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
    // The drive watch: the mounts seen last, and the comings and goings not yet handled.
    std::vector<MountedVolume> knownMounts_;
    std::vector<MountEvent> pendingMountEvents_;
    bool drainingMountEvents_ = false;
    QObject* mountWatch_ = nullptr;
    // Last: it goes first, so that no coroutine of this concern outlives it.
    mutable TaskScope tasks_;
};

}  // namespace pax
