#pragma once

// LibraryStore: the one model of the local library. It owns the library's
// services and the handles of the background work it starts, and every view,
// the agent service and the remote host read and change the library through it.
//
// Main thread only: every accessor checks the calling thread. The store and
// each of its concerns start their work through a task scope of their own:
// when the store goes, that work ends at its next wait, and idle() tells when
// none of it runs.
//
// Observed properties are Q_PROPERTYs with a NOTIFY signal each, readable and
// writable by name through QMetaProperty. A write of an equal value is stored
// silently; service references and the composite values without a meaningful
// equality (progress of a Photos scan or an export, the export plan, share
// accesses, caches, route loads) notify on every write. Five setters run a
// follow-up on every write (archives, scanNewQueue, folderCountsByArchive,
// playbackReachableArchiveIDs, embeddingIndex).
//
// A property declared PAX_STORE_OWNED_PROPERTY has one writer, its owner: the
// embedding pass (embeddingTask, embeddingProgress, embeddingOverlapActive)
// and the index chain (embeddingIndex) of the store itself, LibrarySearch
// (routeCache) and LibraryBackgroundWork (previewUpgradeStatus). Its setter is
// private: the owner alone is handed it, and everyone else asks the owner.

#include "Database/MediaFilter.h"
#include "Database/SearchTypes.h"
#include "Platform/Error.h"
#include "Platform/TaskScope.h"
#include "Search/SearchSessionStore.h"
#include "Sources/ArchiveAccessProbe.h"
#include "Sources/Bookmark.h"
#include "Sources/PhotosLibraryService.h"
#include "Sources/ScanConfiguration.h"
#include "Store/LibraryReadKeys.h"
#include "Store/RevisionReadCache.h"
#include "Store/SidebarNodes.h"
#include "Store/StoreRecords.h"
#include "Store/StoreServices.h"
#include "Store/WalkIDPages.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class AppSettings;
struct BrowseQuery;
class PanelPresenter;
class PhotosIndexer;
class PreviewUpgradeActivityRowModel;
class PreviewUpgradeActivitySource;
class PreviewUpgradeIdleActivity;
class PreviewUpgradeOutputContext;
class EmbeddingIndex;
class GridQualityPreviews;
class IdleGovernor;
class IndexingViewModel;
class LibraryActivity;
class LibraryArchives;
class LibraryBackgroundWork;
class LibraryIndexing;
class LibraryOriginals;
class LibrarySearch;
struct IndexProgress;
struct PreviewImage;
class ProfessionalPlaybackProxyCache;
class VideoPlayback;
class ScopedAccess;
class ThumbnailCache;
class WorkPowerManager;

using DatabaseRef = std::shared_ptr<AppDatabase>;
using PreviewStoreRef = std::shared_ptr<PreviewStore>;
using IndexingRef = std::shared_ptr<IndexingViewModel>;
using EmbedderRef = std::shared_ptr<PhotoEmbedder>;
using SearchServiceRef = std::shared_ptr<SearchService>;
using EmbeddingIndexRef = std::shared_ptr<pax::EmbeddingIndex>;
using IndexPersistenceRef = std::shared_ptr<SearchIndexPersistence>;
using EmbeddingCoordinatorRef = std::shared_ptr<EmbeddingCoordinator>;
using TranscriptionCoordinatorRef = std::shared_ptr<TranscriptionCoordinator>;
using NetworkMonitorRef = std::shared_ptr<QObject>;
using PhotosControlRef = std::shared_ptr<PhotosIndexControl>;
using ShareAccessList = std::vector<std::shared_ptr<ScopedAccess>>;
using ViewerContextRef = std::shared_ptr<const ViewerContext>;

// A visual search's route: the on-disk index, the in-memory matrix, or none.
enum class SearchRouteKind { ann, resident, unavailable };
struct SearchRoute {
    SearchRouteKind kind = SearchRouteKind::unavailable;
    // ann only: the embedded records the scope covers, and whether hits must be
    // limited to them (false: the scope is the whole indexed library).
    std::shared_ptr<const SearchProjection> projection;
    bool restricted = false;

    SearchRoute() = default;
    SearchRoute(SearchRouteKind routeKind) : kind(routeKind) {}  // NOLINT: a case without payload
    static SearchRoute ann(std::shared_ptr<const SearchProjection> projection, bool restricted) {
        SearchRoute route(SearchRouteKind::ann);
        route.projection = std::move(projection);
        route.restricted = restricted;
        return route;
    }
};
struct RouteCacheEntry {
    QString key;
    SearchRoute route;
    std::optional<SearchProjectionRevision> token;
};
using OptionalRouteCache = std::optional<RouteCacheEntry>;
// A route load in flight: its answer is set before its task finishes.
struct RouteLoad {
    QUuid id;
    std::uint64_t revision = 0;
    // Cancelling it also stops the load's database reads.
    TaskHandle task;
    std::shared_ptr<std::optional<SearchRoute>> result;
};
// In the order the loads started.
using RouteLoads = std::vector<std::pair<QString, RouteLoad>>;

// The reads a route depends on; tests replace them to hold a load open.
struct SearchRouteReads {
    std::function<QCoro::Task<std::optional<SearchProjectionRevision>>(DatabaseRef)> token;
    // Fails by throwing.
    std::function<QCoro::Task<std::int64_t>(DatabaseRef, OptionalID archiveID,
                                            std::optional<std::string> folder, bool excludePhotos)>
        countEmbedded;
    std::function<QCoro::Task<SearchProjection>(DatabaseRef, OptionalID archiveID,
                                                std::optional<std::string> folder, bool showAll,
                                                bool excludePhotos, CancellationToken cancellation)>
        projection;
    static SearchRouteReads database();
};

// What an observed property shows: the property, its getter and its NOTIFY signal.
#define PAX_STORE_OBSERVED_(Type, name, Name)                            \
    Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed) \
public:                                                                  \
    const Type& name() const {                                           \
        assertMainThread();                                              \
        return name##_;                                                  \
    }                                                                    \
    Q_SIGNAL void name##Changed();

// An observed property: getter, setter, NOTIFY signal and storage.
#define PAX_STORE_PROPERTY(Type, name, Name, ...) \
    PAX_STORE_OBSERVED_(Type, name, Name)         \
    void set##Name(const Type& value);            \
                                                  \
private:                                          \
    Type name##_{__VA_ARGS__};

// An observed property with one writer: the same, but the setter is private,
// reached by the owner and by the meta-object's write by name.
#define PAX_STORE_OWNED_PROPERTY(Type, name, Name, ...) \
    PAX_STORE_OBSERVED_(Type, name, Name)               \
                                                        \
private:                                                \
    void set##Name(const Type& value);                  \
    Type name##_{__VA_ARGS__};

// A plain field: no notification, not a property.
#define PAX_STORE_PLAIN(Type, name, Name, ...) \
public:                                        \
    const Type& name() const {                 \
        assertMainThread();                    \
        return name##_;                        \
    }                                          \
    void set##Name(const Type& value) {        \
        assertMainThread();                    \
        name##_ = value;                       \
    }                                          \
                                               \
private:                                       \
    Type name##_{__VA_ARGS__};

// A library operation asked for before the library is open.
class LibraryNotReadyError : public Error {
public:
    LibraryNotReadyError();
};

class LibraryStore final : public QObject, public SearchSessionStore {
    Q_OBJECT

public:
    using Phase = LibraryPhase;

    struct Options {
        // A test host opens nothing; tests of the opening turn this on.
        bool openUnderTestHost;
    };

    // Opens nothing: the caches, the idle detector, the agent service and, last,
    // the remote host model are made here.
    explicit LibraryStore(AppSettings& settings, store::Services services = {}, Options options = {false},
                          QObject* parent = nullptr);
    ~LibraryStore() override;

    // ---- group 1: library state ----
    PAX_STORE_PROPERTY(Phase, phase, Phase, Phase::launching())
    PAX_STORE_PROPERTY(ArchiveList, archives, Archives)
    PAX_STORE_PROPERTY(IndexingRef, indexing, Indexing)
    PAX_STORE_PROPERTY(bool, isIndexingExpanded, IsIndexingExpanded, false)
    PAX_STORE_PROPERTY(OptionalID, selectedArchiveID, SelectedArchiveID)
    PAX_STORE_PROPERTY(qint64, libraryRevision, LibraryRevision, 0)
    PAX_STORE_PROPERTY(bool, isMutatingArchives, IsMutatingArchives, false)
    PAX_STORE_PROPERTY(OptionalTask, liveRefreshTask, LiveRefreshTask)

    // ---- group 2: services ----
    PAX_STORE_PROPERTY(DatabaseRef, db, Db)
    PAX_STORE_PROPERTY(PreviewStoreRef, previewStore, PreviewStore)
    PAX_STORE_PROPERTY(EmbedderRef, embedder, Embedder)
    PAX_STORE_PROPERTY(SearchServiceRef, searchService, SearchService)
    PAX_STORE_OWNED_PROPERTY(EmbeddingIndexRef, embeddingIndex, EmbeddingIndex)
    PAX_STORE_PROPERTY(IndexPersistenceRef, indexPersistence, IndexPersistence)
    PAX_STORE_PROPERTY(OptionalIndexMutationLink, embeddingIndexMutation, EmbeddingIndexMutation)
    PAX_STORE_PROPERTY(EmbeddingCoordinatorRef, embeddingCoordinator, EmbeddingCoordinator)
    PAX_STORE_PROPERTY(TranscriptionCoordinatorRef, transcriptionCoordinator, TranscriptionCoordinator)
    PAX_STORE_PROPERTY(NetworkMonitorRef, networkMonitor, NetworkMonitor)
    PAX_STORE_PROPERTY(bool, networkIsWired, NetworkIsWired, false)
    PAX_STORE_PROPERTY(bool, networkIsWireless, NetworkIsWireless, false)

    // ---- group 3: background jobs ----
    PAX_STORE_OWNED_PROPERTY(EmbeddingProgress, embeddingProgress, EmbeddingProgress)
    PAX_STORE_PROPERTY(qint64, photosNeedingEmbedding, PhotosNeedingEmbedding, 0)
    PAX_STORE_PROPERTY(qint64, photosNeedingTags, PhotosNeedingTags, 0)
    PAX_STORE_PROPERTY(TranscriptionProgress, transcriptionProgress, TranscriptionProgress)
    PAX_STORE_PROPERTY(qint64, videosNeedingTranscription, VideosNeedingTranscription, 0)
    PAX_STORE_PROPERTY(bool, hasTranscripts, HasTranscripts, false)
    PAX_STORE_PROPERTY(qint64, failedBRAWCount, FailedBRAWCount, 0)
    PAX_STORE_PROPERTY(bool, brawSDKAvailable, BrawSDKAvailable, false)
    PAX_STORE_OWNED_PROPERTY(OptionalTask, embeddingTask, EmbeddingTask)
    PAX_STORE_PROPERTY(OptionalTask, transcriptionTask, TranscriptionTask)
    PAX_STORE_PROPERTY(bool, transcriptionSuspendedThisSession, TranscriptionSuspendedThisSession, false)
    PAX_STORE_OWNED_PROPERTY(bool, embeddingOverlapActive, EmbeddingOverlapActive, false)
    PAX_STORE_PROPERTY(IDList, deferredEmbedIDs, DeferredEmbedIDs)
    PAX_STORE_PROPERTY(bool, deferredEmbedOverflow, DeferredEmbedOverflow, false)
    PAX_STORE_PROPERTY(bool, isRestacking, IsRestacking, false)
    PAX_STORE_PROPERTY(bool, regroupAgainRequested, RegroupAgainRequested, false)

    // ---- group 4: Photos library ----
    PAX_STORE_PROPERTY(PhotosAuthorization, photosAuthorization, PhotosAuthorization,
                       PhotosAuthorization::notDetermined)
    PAX_STORE_PROPERTY(OptionalPhotosIndexProgress, photosIndexProgress, PhotosIndexProgress)
    PAX_STORE_PROPERTY(bool, isConnectingPhotos, IsConnectingPhotos, false)
    PAX_STORE_PROPERTY(bool, isPhotosPaused, IsPhotosPaused, false)
    PAX_STORE_PROPERTY(PhotosControlRef, photosControl, PhotosControl)
    PAX_STORE_PROPERTY(qint64, photosRefreshBucket, PhotosRefreshBucket, 0)
    PAX_STORE_PROPERTY(qint64, photosFailedCount, PhotosFailedCount, 0)

    // ---- group 5: work queues ----
    PAX_STORE_PROPERTY(IDList, scanNewQueue, ScanNewQueue)
    PAX_STORE_PROPERTY(IDList, queuedScanIDs, QueuedScanIDs)
    PAX_STORE_PROPERTY(IDList, brawRepairQueue, BrawRepairQueue)

    // ---- group 6: collections, sharing, export, activity ----
    PAX_STORE_PROPERTY(CollectionList, collections, Collections)
    PAX_STORE_PROPERTY(qint64, collectionsRevision, CollectionsRevision, 0)
    PAX_STORE_PROPERTY(ShareAccessList, shareAccesses, ShareAccesses)
    PAX_STORE_PROPERTY(OptionalExportProgress, exportProgress, ExportProgress)
    PAX_STORE_PROPERTY(OptionalTask, exportTask, ExportTask)
    PAX_STORE_PROPERTY(OptionalCollectionExportPlan, collectionExportPlan, CollectionExportPlan)
    PAX_STORE_PROPERTY(OptionalTask, exportSourceTask, ExportSourceTask)
    PAX_STORE_PROPERTY(ActivityList, recentActivity, RecentActivity)

    // ---- group 7: read caches ----
    PAX_STORE_PROPERTY(StorageInfoCache, storageInfoCache, StorageInfoCache)
    PAX_STORE_PROPERTY(FolderCounts, folderCountsByArchive, FolderCountsByArchive)
    PAX_STORE_PROPERTY(OptionalDate, lastFolderReload, LastFolderReload)
    PAX_STORE_PROPERTY(bool, folderReloadInFlight, FolderReloadInFlight, false)
    PAX_STORE_PROPERTY(IDMap, videoFrameToRep, VideoFrameToRep)
    PAX_STORE_PROPERTY(IDSet, videoRepIDs, VideoRepIDs)
    PAX_STORE_PROPERTY(OptionalKeywordVectors, candidateKeywordVectors, CandidateKeywordVectors)
    using ArchiveTreeCache = std::shared_ptr<const std::vector<ArchiveTreeNode>>;
    using SidebarCache = std::shared_ptr<const std::vector<SidebarNode>>;
    PAX_STORE_PLAIN(ArchiveTreeCache, cachedArchiveTree, CachedArchiveTree)
    PAX_STORE_PLAIN(SidebarCache, cachedSidebarNodes, CachedSidebarNodes)

    // ---- group 8: search routing ----
    PAX_STORE_PROPERTY(qint64, searchIndexGeneration, SearchIndexGeneration, 0)
    PAX_STORE_PROPERTY(RouteLoads, routeLoads, RouteLoads)
    PAX_STORE_PROPERTY(quint64, searchProjectionRevision, SearchProjectionRevision, 0)
    PAX_STORE_OWNED_PROPERTY(OptionalRouteCache, routeCache, RouteCache)
    PAX_STORE_PLAIN(OptionalTask, searchRouteRetryTask, SearchRouteRetryTask)

    // ---- group 9: archive availability and access ----
    PAX_STORE_PROPERTY(IDSet, offlineArchiveIDs, OfflineArchiveIDs)
    PAX_STORE_PROPERTY(IDSet, playbackReachableArchiveIDs, PlaybackReachableArchiveIDs)
    PAX_STORE_PROPERTY(IDSet, needsRelinkArchiveIDs, NeedsRelinkArchiveIDs)
    PAX_STORE_PROPERTY(IDSet, playbackPreparationArchiveIDs, PlaybackPreparationArchiveIDs)
    PAX_STORE_PROPERTY(TextList, localVolumePaths, LocalVolumePaths, TextList{QStringLiteral("/")})
    PAX_STORE_PROPERTY(BookmarkMap, verifiedAccessBookmarks, VerifiedAccessBookmarks)
    PAX_STORE_PROPERTY(IDDateMap, accessCheckDates, AccessCheckDates)
    PAX_STORE_PROPERTY(IDSet, unavailableAccessIDs, UnavailableAccessIDs)
    PAX_STORE_PROPERTY(IDSet, accessChecksInFlight, AccessChecksInFlight)
    PAX_STORE_PROPERTY(IDMap, reachabilityMisses, ReachabilityMisses)
    PAX_STORE_PROPERTY(OptionalTask, driveObserver, DriveObserver)
    PAX_STORE_PROPERTY(OptionalTask, reachabilityTask, ReachabilityTask)

    // ---- group 10: messages and presentation ----
    PAX_STORE_PROPERTY(OptionalText, busyMessage, BusyMessage)
    PAX_STORE_PROPERTY(OptionalText, noticeMessage, NoticeMessage)
    PAX_STORE_PROPERTY(OptionalText, rebuildBlockedMessage, RebuildBlockedMessage)
    PAX_STORE_PROPERTY(OptionalText, requestedSettingsTab, RequestedSettingsTab)
    PAX_STORE_PROPERTY(bool, isViewerPresented, IsViewerPresented, false)
    PAX_STORE_PROPERTY(ViewerContextRef, presentedViewer, PresentedViewer)
    PAX_STORE_PROPERTY(bool, showBRAWSupportPrompt, ShowBRAWSupportPrompt, false)
    PAX_STORE_PLAIN(bool, didShowBRAWSupportPromptThisSession, DidShowBRAWSupportPromptThisSession, false)
    PAX_STORE_PROPERTY(bool, suppressCancelRecord, SuppressCancelRecord, false)
    PAX_STORE_PROPERTY(bool, isOpeningCameraRaw, IsOpeningCameraRaw, false)

    // ---- group 11: storage flags ----
    PAX_STORE_PROPERTY(bool, storageLimitReached, StorageLimitReached, false)
    PAX_STORE_PROPERTY(bool, diskSpaceLow, DiskSpaceLow, false)
    PAX_STORE_PROPERTY(bool, pausedForStorage, PausedForStorage, false)

    // ---- group 12: idle preview upgrade ----
    PAX_STORE_OWNED_PROPERTY(OptionalPreviewUpgradeStatus, previewUpgradeStatus, PreviewUpgradeStatus)
    PAX_STORE_PLAIN(OptionalTask, previewUpgradeTask, PreviewUpgradeTask)
    using PreviewUpgradeCoordinatorRef = std::shared_ptr<PreviewUpgradeCoordinator>;
    PAX_STORE_PLAIN(PreviewUpgradeCoordinatorRef, previewUpgradeCoordinator, PreviewUpgradeCoordinator)
    PAX_STORE_PLAIN(qint64, previewUpgradeSearches, PreviewUpgradeSearches, 0)
    PAX_STORE_PLAIN(qint64, previewUpgradeGeneration, PreviewUpgradeGeneration, 0)
    PAX_STORE_PLAIN(bool, previewUpgradeSourceChanged, PreviewUpgradeSourceChanged, false)
    PAX_STORE_PLAIN(bool, previewUpgradeTailChanged, PreviewUpgradeTailChanged, false)
    PAX_STORE_PLAIN(qint64, previewUpgradeMutationDepth, PreviewUpgradeMutationDepth, 0)
    PAX_STORE_PLAIN(qint64, previewUpgradePolicyObservationID, PreviewUpgradePolicyObservationID, 0)

public:
    // ---- the store's work ----
    // What the store itself starts; each concern has a scope of its own.
    TaskScope& taskScope() const { return tasks_; }
    // Ends once nothing the store or a concern started runs: passes, loads,
    // the upkeep the opening leaves running, the indexing run's end.
    QCoro::Task<> idle() const;
    // Cancels all of the store's work and returns once it has ended; the store
    // starts nothing afterwards.
    QCoro::Task<> close();

    // ---- constants of the store ----
    AppSettings& settings() const { return settings_; }
    ThumbnailCache& thumbnailCache() const { return *thumbnailCache_; }
    GridQualityPreviews& gridQualityPreviews() const { return *gridQualityPreviews_; }
    store::AgentService* agentAccess() const { return agentAccess_.get(); }
    store::RemoteHost* remoteHost() const { return remoteHost_.get(); }
    IdleGovernor& idleGovernor();
    WorkPowerManager& workPower();

    // ---- read caches: counts and filter choices per library revision ----
    using CountReadCache = RevisionReadCache<LibraryCountReadKey, std::int64_t>;
    using NativeCatalogReadCache = RevisionReadCache<LibraryCatalogReadKey, std::vector<QString>>;
    using RemoteCatalogReadCache = RevisionReadCache<LibraryCatalogReadKey, LibraryFilterCatalog>;
    static constexpr std::int64_t readCacheMaxEntries = 64;
    static constexpr std::int64_t readCacheMaxBytes = 2'097'152;
    static constexpr std::int64_t readCacheMaxFlights = 4;
    CountReadCache& countReads() const;
    NativeCatalogReadCache& nativeCatalogReads() const;
    RemoteCatalogReadCache& remoteCatalogReads() const;

    // ---- the remote host's face ----
    // What the remote host model calls. Host code reaches the library only
    // through these and the store's other public operations, opens archive
    // folders only through openArchiveFolder, and changes the library only
    // through store operations (so the revision, the caches and the notices
    // follow). It follows three NOTIFY signals: libraryRevisionChanged,
    // collectionsRevisionChanged and searchIndexGenerationChanged. The
    // model is made by store::Services::makeRemoteHost. Besides what is
    // declared here it calls the read caches above (countReads,
    // remoteCatalogReads, nativeCatalogReads), exportPhotosItemToTemp, the
    // collection operations (createCollection, renameCollection,
    // deleteCollection, reorderCollections, addPhotosToCollection,
    // removePhotosFromCollection, photoIDsInCollection), stackMembers,
    // photos, searchByText, browseTotal and the requestedSettingsTab property.

    // Rows query.offset ..< offset + limit of the browse list: the complete
    // photos of the query in its order, then (without a collection) those still
    // being processed. Embeddings are cleared. Empty without a database; a
    // failed read counts as empty.
    ScopedTask<std::vector<Photo>> browsePage(BrowseQuery query);
    QCoro::Task<std::optional<std::vector<ScoredID>>> searchSimilarToPhoto(
        Photo photo, OptionalID archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation = {}) override;
    QCoro::Task<std::optional<std::vector<ScoredID>>> searchSimilarToImageFile(
        QUrl url, OptionalID archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation = {}) override;
    // Up to `limit` words of the fixed vocabulary nearest the scope's centroid.
    ScopedTask<std::vector<QString>> rankKeywordSuggestions(OptionalID archiveID,
                                                            std::optional<std::string> folderPath,
                                                            std::int64_t limit);
    // The viewer's image as JPEG at quality 0.85, for the remote host.
    ScopedTask<std::optional<Blob>> highResJPEG(Photo photo, int maxPixel, CancellationToken token = {});
    // Whether an archive of the Photos library kind is in the list.
    bool hasPhotosLibraryArchive() const;
    // Up to `limit` words of the fixed vocabulary nearest the scope's centroid;
    // a whole-library scope leaves the Photos library out unless
    // `includePhotosLibrary` (the host decides it per device).
    ScopedTask<std::vector<QString>> rankKeywordSuggestions(OptionalID archiveID,
                                                            std::optional<std::string> folderPath,
                                                            std::int64_t limit, bool includePhotosLibrary);
    // The distinct extensions, cameras, lenses and tags of the complete photos
    // of `roots` narrowed to the scope and folder, or to the collection, read
    // once per library revision through remoteCatalogReads. Four empty lists
    // without a database; a failed cached read (an overloaded cache, a failed
    // load) is thrown.
    ScopedTask<LibraryFilterCatalog> remoteFilterCatalog(IDSet roots, OptionalID scope,
                                                         std::optional<std::string> folderPath,
                                                         OptionalID collection);

    // Called after every write of playbackReachableArchiveIDs with the previous set.
    void notePreviewUpgradeSourceChange(const IDSet& previous);
    // Told of every request for a preview-upgrade pass, with its sourceChanged (tests watch it).
    std::function<void(bool sourceChanged)> schedulePreviewUpgradeHook;

    // ---- idle preview upgrade: scheduling, gate, status line, pause ----
    // What the gate reads of the machine, and the wait between gate checks
    // (tests replace them).
    struct PreviewUpgradeEnvironment {
        std::function<bool()> lowPowerMode;
        // Serious or critical heat.
        std::function<bool()> thermalPressure;
        std::function<QCoro::Task<>(CancellationToken)> waitBeforeNextCheck;
        // The data volume's available bytes (dataVolumeFreeBytes).
        std::function<QCoro::Task<std::int64_t>()> freeSpace;
    };
    PreviewUpgradeEnvironment& previewUpgradeEnvironment() { return previewUpgradeEnvironment_; }
    const std::filesystem::path& photosLibraryFile() const { return photosLibraryFile_; }
    PreviewUpgradeIdleActivity& previewUpgradeIdle() const { return *previewUpgradeIdle_; }
    void setPreviewUpgradeIdleForTesting(std::shared_ptr<PreviewUpgradeIdleActivity> idle);
    // A test host upgrades no previews unless its tests turn this on.
    void setUpgradesPreviewsUnderTestHost(bool on) { upgradesPreviewsUnderTestHost_ = on; }
    // The row of the activity centre.
    PreviewUpgradeActivityRowModel& previewUpgradeActivityRow();
    // Whether the upgrade may run now: the user idle and nothing else busy.
    bool canRunPreviewUpgrade() const;
    QString previewUpgradeStatusText() const;
    void togglePreviewUpgradePaused();
    // Tests of what shows the upgrade put up the status a pass would publish.
    void showPreviewUpgradeStatusForTesting(OptionalPreviewUpgradeStatus status);
    // Starts a pass unless one runs, the library is being changed or nothing is open.
    void schedulePreviewUpgrade(bool sourceChanged);
    // An indexing or scanning run was recorded: new previews may wait.
    void notePreviewUpgradeTailChange();
    // Searches in flight hold the upgrade off.
    void beginPreviewUpgradeSearch();
    void endPreviewUpgradeSearch();
    bool isEmbeddingRunning() const;

    // ---- opening ----
    // Opens the library once; the outcome is in phase(). Never fails outward.
    ScopedTask<> open();
    PhotosAuthorization refreshPhotosAuthorization();
    // This run's private folder for temporary copies of Photos-library
    // originals, made on first use.
    std::string photosTemporaryFolder();
    // Removes this user's temporary Photos folders of earlier runs.
    void clearPhotosTemporaryFolder();
    // Where the Photos library lives (tests point it elsewhere).
    void setPhotosLibraryFileForTesting(std::filesystem::path file) { photosLibraryFile_ = std::move(file); }

    // How an archive can be reached now.
    enum class DriveConnection {
        offline,
        checking,
        needsAccess,
        unavailable,
        local,
        networkWired,
        networkWireless,
        network
    };
    DriveConnection driveConnection(const Archive& archive) const;
    // The mount list read for the local-volume test (tests point it elsewhere).
    void setMountInfoPathForTesting(std::string path) { mountInfoPath_ = std::move(path); }

    // The start-up work that follows the opening: counts, orphan previews,
    // the new-files scan queue, database optimisation.
    ScopedTask<> runStartupWork();
    // Puts complete records without a stored preview back to pending, at most
    // 50,000 per launch.
    ScopedTask<> requeueMissingPreviews(CancellationToken cancellation = {});
    static constexpr std::int64_t missingPreviewLaunchQuota = 50'000;
    ScopedTask<> refreshPendingWorkCounts();
    // The background jobs: one embedding pass and one transcription pass at a
    // time; a transcription pass never runs beside embedding or an indexing run.
    void startEmbedding();
    ScopedTask<> runEmbeddingJob(EmbeddingCoordinatorRef coordinator, TaskHandle task);
    // Tests of what follows an embedding pass (the activity centre, the rules
    // that wait for a pass) show one without running it: the handle of a task
    // that never runs, or none, and the progress a pass would show.
    void showEmbeddingPassForTesting(OptionalTask task, EmbeddingProgress progress = {});
    void startTranscription();
    // Tests hold the crash sentinel writes a test host otherwise leaves out.
    void setWritesCrashSentinelsUnderTestHost(bool on) { writesCrashSentinelsUnderTestHost_ = on; }
    bool writesCrashSentinels() const;
    // File-system archives neither offline nor waiting for a relink, in order.
    IDList availableArchiveIDs() const;

    // ---- maintenance ----
    struct StackGroupingPolicy {
        float cosineThreshold;
        double timeWindowSeconds;
        bool groupBursts;
    };
    static StackGroupingPolicy groupingPolicy(double leniency);
    // Resets every AI tag once per tag algorithm version.
    ScopedTask<> runTagBackfillIfNeeded();
    // A regroup of every stack; requests during a pass fold into one more pass.
    void requestRestack();
    ScopedTask<> regroupStacks(bool force, std::optional<IDSet> archiveIDs, std::optional<IDList> photoIDs);
    // At start-up, with the stack algorithm version stored last: regroups
    // everything after an algorithm change, else the archives marked dirty.
    ScopedTask<> resumeStackRegrouping(std::int64_t storedVersion);
    ScopedTask<> refreshTotalsOfUnfinishedArchives();
    ScopedTask<> backfillFolderRepresentativesIfNeeded();
    // Compacts both databases when their free pages reach `threshold` bytes.
    ScopedTask<> reclaimDiskSpace(std::int64_t threshold);

    // ---- state kept in step with the database ----
    ScopedTask<> reloadArchives();
    ScopedTask<> reloadCollections();
    void pausePhotosScan();
    void resumePhotosScan();
    bool transcriptSearchAvailable() const override;
    // Mount and reachability state of the archives (drive observation fills it).
    void recomputeMountedArchives();

    // ---- collections ----
    // The new id, or nothing (no database, an empty name). A failed write
    // throws the database's error, whose message says why (a full disk names it).
    ScopedTask<std::optional<std::int64_t>> createCollection(QString name);
    // Both reload and count also after a failed write, then throw its error.
    ScopedTask<> renameCollection(std::int64_t collectionID, QString name);
    ScopedTask<> deleteCollection(std::int64_t collectionID);
    // A drag in the sidebar: the list changes at once, the write follows in a task.
    void moveCollections(const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset);
    // The given ids first, then the others in their current order.
    ScopedTask<> reorderCollections(IDList ids);
    // The number of records newly added. Throws LibraryNotReadyError without a
    // database, and the database's error when the write fails.
    ScopedTask<std::int64_t> addPhotosToCollection(IDList photoIDs, std::int64_t collectionID);
    // The number of memberships deleted (0 without a database). A failed write
    // throws the database's error, with no reload and no count (nothing changed).
    ScopedTask<std::int64_t> removePhotosFromCollection(IDList photoIDs, std::int64_t collectionID);
    // True: added; false: removed; nothing: no database. A failed write
    // throws the database's error, with no reload and no count.
    ScopedTask<std::optional<bool>> toggleCollectionMembership(std::int64_t collectionID,
                                                               std::int64_t photoID);
    ScopedTask<IDSet> collectionIDs(std::int64_t photoID);
    // The photos of the record's stack in stack order; none without a stack,
    // and none for a still unless stacks are shown (grouping on, duplicates off).
    ScopedTask<std::vector<Photo>> stackMembers(Photo photo);
    // Newest addition first.
    ScopedTask<IDList> photoIDsInCollection(std::int64_t collectionID);

    // ---- originals and exports ----
    // The panel presenter the window layer installs (tests install their own).
    void setPanelPresenter(PanelPresenter* presenter) { panelPresenter_ = presenter; }
    PanelPresenter* panelPresenter() const { return panelPresenter_; }
    // Shows files in the file manager; tests replace it.
    std::function<void(const std::vector<std::string>&)> revealHook;
    bool isPhotosLibraryPhoto(const Photo& photo) const;
    // Asks for a folder and exports the photos' originals into it.
    ScopedTask<> exportOriginals(std::vector<Photo> photos);
    // Starts the export task unless one runs.
    void startOriginalsExport(QString label, std::vector<Photo> photos, std::string destination);
    // Originals: a temporary copy of a Photos-library still or video in this
    // run's private folder; a library video's player item (its file); the file
    // of one original; the originals for the share picker; saving one original.
    ScopedTask<std::optional<std::string>> exportPhotosItemToTemp(Photo photo, bool allowNetwork);
    ScopedTask<std::optional<std::string>> exportPhotosVideoToTemp(Photo photo, bool allowNetwork);
    ScopedTask<std::optional<std::string>> photosPlayerItem(Photo photo);
    ScopedTask<std::optional<std::string>> originalFileURL(Photo photo);
    ScopedTask<std::vector<std::string>> prepareSharedOriginals(std::vector<Photo> photos);
    ScopedTask<> saveOriginal(Photo photo);
    void releaseShareAccesses();
    // The file-name extension of the image type in the bytes; "jpg" when unknown.
    static std::string detectedImageExtension(const Blob& bytes);
    // Where a save of one original goes: never onto an existing file or onto its source.
    static std::string saveDestination(const std::string& chosen, const std::optional<std::string>& source);

    // Collection export: asks for a parent folder, then exports in one run or
    // publishes a plan of one source per archive.
    ScopedTask<> chooseCollectionExportDestination(std::int64_t collectionID, QString name,
                                                   std::int64_t photoCount);
    ScopedTask<> prepareCollectionExport(std::int64_t collectionID, QString name, std::string destination);
    void runCollectionExport(std::int64_t sourceID);
    void setExportSourceStatus(std::int64_t sourceID, const ExportSource::Status& status);
    void clearExportSourceTask();
    void closeCollectionExport();
    // Shows the export plan's destination folder in the file manager.
    void revealCollectionExportDestination();

    // ---- activity records ----
    void recordActivity(ActivityRecord::Kind kind, const QString& title, const QString& subtitle);
    void removeActivityRecord(const QUuid& id);
    void removeFailedActivityRecords();
    // Closing the activity panel: only the failed records stay, in their order.
    void dismissNonFailedActivity();

    // ---- indexing runs and the scan queue ----
    // A run is active while its phase is idle, scanning, processing, finalizing or paused.
    static bool isActiveRun(const IndexingRef& run);
    // The library's scan settings joined with the archive's own exclusions.
    ScanConfiguration scanConfiguration(const Archive& archive) const;
    // Starts a run of the archive, or queues it behind the active run.
    void startIndexing(const Archive& archive, DatabaseRef database, PreviewStoreRef previews,
                       bool skipDiscovery, std::optional<std::string> subpath);
    // Scan requests: a whole archive (optionally retrying its failed files), one
    // folder of it, the Photos library again. Each returns at once.
    void scanForNewFiles(const Archive& archive, bool retryFailed);
    void scanFolder(std::int64_t archiveID, const QString& folderPath);
    // "Scan Drives": every available archive queued, the active run cancelled
    // quietly and queued again.
    void rescanAllArchives();
    ScopedTask<> rescanPhotosLibrary(Archive archive);
    // The Photos scan's progress; false while the store exists (the scan goes on).
    bool reportPhotosIndexProgress(std::int64_t done, std::int64_t total);
    // Checks the archives' reachability again, then resumes the first
    // unfinished one that can be reached; true when a run started.
    ScopedTask<bool> refreshArchiveAvailability();
    // What a returning drive runs; refreshArchiveAvailability unless a test replaces it.
    std::function<QCoro::Task<bool>()> refreshArchiveAvailabilityHook;
    // Connects the Photos library and runs one pass over it as its archive. Never fails.
    ScopedTask<> scanPhotosLibrary();
    // Tests of the views stand in for the scan.
    std::function<QCoro::Task<>()> scanPhotosLibraryHook;
    // The pass of a Photos scan with the current settings.
    PhotosIndexer photosIndexer() const;
    // The first archive of the Photos library kind.
    std::optional<Archive> photosLibraryArchive() const;
    // A drag of folder archives in the sidebar: offsets into the list without
    // the Photos library; the new order shows once it is stored and reloaded.
    void moveArchives(const std::set<std::size_t>& sourceOffsets, std::size_t destinationOffset);
    // Each path without its leading and trailing "/".
    static std::vector<std::string> slashTrimmedPaths(const std::set<std::string>& paths);
    // The folder above each relative path; "" (the root) for a top-level one.
    static std::vector<std::string> parentFolderPaths(const std::set<std::string>& paths);
    // Tests replace how a new run is started (the real one runs the coordinator).
    std::function<void(IndexingViewModel&)> startRunHook;
    // The store's page callbacks for walkIDPages: complete, non-derived photo ids
    // of an archive; the ids without a stored preview; putting ids back to pending.
    IDPageLoader completePhotoIDsPage(std::int64_t archiveID) const;
    IDPageFilter idsMissingPreview() const;
    IDPageConsumer requeuePhotos() const;

    // ---- adding and linking locations ----
    // How a location overlaps the first archive it meets.
    struct ArchiveOverlap {
        enum class Kind { same, containsExisting, insideExisting, none };
        Kind kind = Kind::none;
        Archive archive;
    };
    // The path with "." and ".." folded and no trailing "/".
    static std::string standardizedPath(const std::string& path);
    // Asks for a folder through the panel presenter; nothing when cancelled.
    ScopedTask<std::optional<std::string>> chooseLocation();
    // The refusal of a system root or a home folder; nothing when the location may be indexed.
    static std::optional<QString> refuseTooBroadLocation(const std::string& location);
    ArchiveOverlap checkOverlap(const std::string& location) const;
    // The same with the location's volume UUID given (absent matches any volume).
    ArchiveOverlap checkOverlap(const std::string& location,
                                const std::optional<std::string>& volumeUUID) const;
    // The folder archives strictly inside the location.
    ArchiveList archivesInside(const std::string& location) const;
    ScopedTask<> addLocation(std::string location, QString name, std::vector<std::string> excludedPaths);
    ScopedTask<> linkLocation(std::string location, QString name);

    // ---- relinking, exclusions and rebuilds ----
    struct RelinkOutcome {
        enum class Kind { relinked, cancelled, notFound, failed };
        Kind kind = Kind::cancelled;
        QString message;  // only for failed
        static RelinkOutcome relinked() { return {Kind::relinked, {}}; }
        static RelinkOutcome cancelled() { return {Kind::cancelled, {}}; }
        static RelinkOutcome notFound() { return {Kind::notFound, {}}; }
        static RelinkOutcome failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const RelinkOutcome&, const RelinkOutcome&) = default;
    };
    ScopedTask<RelinkOutcome> relinkArchive(Archive archive);
    double relinkProbeTimeoutSeconds = 10.0;
    ScopedTask<> saveExclusions(std::int64_t archiveID, std::set<std::string> folders);
    void rebuildIndex(const Archive& archive);
    // True only when something exists at the path and the answer came in time.
    static QCoro::Task<bool> checkPathReachable(std::string path, double timeoutSeconds);
    // Any of the paths exists; nothing when the probe gave no answer in time.
    static QCoro::Task<std::optional<bool>> probePaths(std::vector<std::string> paths, double timeoutSeconds);
    static bool pathsExist(const std::vector<std::string>& paths);
    // Tests stand in for the file system's answer (a hung volume, say).
    static inline std::function<bool(const std::vector<std::string>&)> pathExistenceForTesting;
    // How a change that must not overlap a run stops it: checks this far apart.
    static constexpr int stopChecks = 100;
    static constexpr std::chrono::milliseconds stopCheckInterval{50};
    // ---- background jobs: what the activity centre reads, and the counts ----
    std::optional<double> backgroundProgressFraction() const;
    bool isBackgroundWorkPaused() const;
    bool activityNeedsAttention() const;
    bool hasActivityToShow() const;
    // May raise the prompt to install the RAW decoder, once per run.
    ScopedTask<> refreshFailedBRAWCount(bool mayPrompt);
    ScopedTask<> refreshVideoStackMaps();
    // (complete records, bytes of stored previews); zeros before the library is open.
    ScopedTask<std::pair<std::int64_t, std::int64_t>> loadStorageInfo();

    // ---- resuming interrupted runs and the scan-new queue ----
    // Resumes the first reachable archive with unfinished records; unreachable
    // ones met on the way are marked offline. True when a run was started.
    ScopedTask<bool> resumeInterruptedIndexing();
    // Starts the next queued archive that can be scanned; true when it did.
    bool processScanNewQueue();
    // Takes the run off the screen; after a failed run the queue goes on.
    void endIndexingRun();
    std::vector<Archive> queuedScanArchives() const;
    void removeFromScanNewQueue(std::int64_t archiveID);

    // ---- large images of originals ----
    using DecodedImage = std::shared_ptr<const PreviewImage>;
    // The grid may sharpen this photo's tile from its original now.
    bool canLoadGridQualityPreview(const Photo& photo) const;
    // The photo decoded to at most maxPixel on its longer side (the viewer asks
    // 4096, the grid 512 to 1024); nothing on any failure or cancellation.
    ScopedTask<DecodedImage> highResImage(Photo photo, int maxPixel, bool gridPreview,
                                          CancellationToken token = {});
    // One decode on a decode queue: resolve, key, cache, decode to size, cache
    // unless the file changed meanwhile.
    static DecodedImage decodeOriginal(const CancellationToken& token, const Blob& rootBookmark,
                                       const std::string& relativePath, std::int64_t archiveID, int maxPixel,
                                       bool raw);
    // Tests count and shape decodes with their own decoder.
    static inline std::function<DecodedImage(const std::filesystem::path&, bool raw, int maxPixel)>
        originalDecoderForTesting;
    static constexpr std::chrono::milliseconds photosRetryPause{600};

    // ---- video playback ----
    // The notice that replaces the player; nothing when the original may be tried.
    std::optional<QString> videoUnavailableMessage(const Photo& photo) const;
    // The original on a connected local drive, opened here; nothing otherwise.
    std::shared_ptr<VideoPlayback> localVideoPlayback(const Photo& photo);
    // The original opened off the main thread on other drives, and a playback
    // copy for formats the player cannot stream smoothly.
    ScopedTask<std::shared_ptr<VideoPlayback>> preparePlayback(Photo photo, CancellationToken token = {});
    static std::shared_ptr<VideoPlayback> openOriginalVideo(const Blob& rootBookmark,
                                                            const std::string& path);
    void markPlaybackSourceUnavailable(std::int64_t archiveID);
    // Tests build playback copies in a cache of their own.
    std::shared_ptr<ProfessionalPlaybackProxyCache> playbackProxyCacheForTesting;

    // ---- originals in outside applications ----
    // "Open in": the editor's command line (or the RAW hand-off's identifier) and the photo.
    void openInEditor(const QString& editor, const Photo& photo);
    // Shows the original selected in the file manager.
    void revealOriginal(const Photo& photo);
    // Calls the action once with the original's path while its root is readable.
    ScopedTask<> withOriginalFileAccess(Photo photo, std::function<void(const std::string&)> action);
    ScopedTask<> openPhotosOriginal(Photo photo, QString editor);
    // An editor's sidecar (".xmp", else ".XMP") beside the original.
    ScopedTask<bool> hasXMPSidecar(Photo photo);
    // The RAW stills among the photos, sent to the desktop's default application.
    ScopedTask<> openInCameraRaw(std::vector<Photo> photos, CancellationToken token = {});
    static QCoro::Task<> openCameraRawBatch(std::vector<std::string> files, QString application);

    // ---- removing archives and clearing everything ----
    // Removes the archive's records, previews and search data (never its files).
    ScopedTask<> removeArchive(Archive archive);
    ScopedTask<> deleteArchiveData(Archive archive);
    // Every archive with its data, agent and sharing state, and the settings.
    ScopedTask<> clearEverything();
    static constexpr std::int64_t removalReclaimThreshold = 500'000'000;

    // ---- Blackmagic RAW repair ----
    // "Repair BRAW Indexing": queues the archives with failed clips and starts the first.
    void repairBRAWIndexing();
    // Starts the repair run of the next queued archive; false when none started.
    ScopedTask<bool> startNextBRAWRepair();

    // ---- the end of an indexing run ----
    // Records the run's result and starts the work that waited for it.
    ScopedTask<> indexingRunFinished();
    // The activity record a finished run leaves; nothing for a run still active.
    struct RunRecord {
        ActivityRecord::Kind kind;
        QString title;
        QString subtitle;
    };
    static std::optional<RunRecord> runRecord(const IndexProgress& progress, const QString& name,
                                              bool accessLost);
    // How long a finished run stays on screen.
    static constexpr std::chrono::milliseconds finishedRunLinger{2500};
    // The loop that keeps counts current and guards storage while a run lasts.
    void startLiveRefresh(std::int64_t archiveID);
    struct LiveRefreshTiming {
        std::chrono::milliseconds pass{2500};
        std::chrono::milliseconds full{30000};
    };
    LiveRefreshTiming liveRefreshTiming;  // tests shorten it
    // Raises the archive's counts to the run's indexed files; never lowers them.
    void updateArchiveProgressCounts(std::int64_t archiveID, std::int64_t filesIndexed);
    // Pauses the run at the storage limit or on a low data volume; resumes a run
    // it paused itself once both are fine.
    ScopedTask<> guardStorageDuringIndexing(IndexingRef run);
    void applyStorageGuard(const IndexingRef& run, std::int64_t usedBytes, std::int64_t freeBytes);
    static constexpr std::int64_t lowFreeSpaceBytes = 2'000'000'000;
    // Photos waiting for an embedding that let a pass run beside indexing while the user is away.
    static constexpr std::int64_t overlapEmbeddingThreshold = 500;
    // Available bytes of the data folder's volume; the largest value when unreadable.
    static QCoro::Task<std::int64_t> dataVolumeFreeBytes();
    static std::int64_t freeBytesAt(const std::filesystem::path& folder);

    // ---- storage figures ----
    // Bytes of the regular files of the application data folder (links not followed).
    static QCoro::Task<std::int64_t> appDataUsageBytes();
    static std::int64_t folderUsageBytes(const std::filesystem::path& folder);
    // What to show at once: a current cached figure, else a whole archive's stored totals.
    std::optional<StorageInfo> storageInfo(std::int64_t archiveID,
                                           const std::optional<std::string>& folder) const;
    // Measures and caches the full figures (kept until the library revision moves on).
    ScopedTask<StorageInfo> refreshStorageInfo(std::int64_t archiveID, std::optional<std::string> folder);
    ScopedTask<> clearPreviews(std::int64_t archiveID, std::optional<std::string> folder);
    // Holds the idle preview upgrade off while stored previews change; pair with the end step.
    ScopedTask<> beginPreviewUpgradeMutation();
    void endPreviewUpgradeMutation();
    // freelist_count × page_size of each database; 0 when unreadable.
    static QCoro::Task<std::int64_t> reclaimableDatabaseBytes(std::shared_ptr<AppDatabase> database);
    static QCoro::Task<std::int64_t> reclaimablePreviewBytes(std::shared_ptr<PreviewStore> previews);

    // ---- messages ----
    void clearBusyMessage();

    // ---- search route ----
    // Which way a visual search of the scope is served now. Never fails.
    // Callers pass attempt 0.
    // `caller` is the requesting task's cancellation.
    ScopedTask<SearchRoute> resolveSearchRoute(OptionalID archiveID, std::optional<std::string> folder,
                                               std::optional<bool> includePhotosOverride,
                                               CancellationToken caller = {}, int attempt = 0);
    bool isVectorIndexEligible(OptionalID archiveID, const std::optional<std::string>& folder,
                               std::optional<bool> includePhotosOverride);
    // Asks observers of searchIndexGeneration to search again in half a second.
    void scheduleSearchRouteRetry();
    // Drops the cached route and makes every route resolved or loading stale:
    // what a change of the index or of the stacks does.
    void forgetSearchRoute();
    // "<archive or *>|<folder>|<showAll>|<excludePhotos>".
    static QString searchScopeKey(OptionalID archiveID, const std::optional<std::string>& folder,
                                  bool showAll, bool excludePhotos);
    bool excludesPhotos(OptionalID archiveID, std::optional<bool> includePhotosOverride) const;
    bool showsAllSearchResults() const;
    void setSearchRouteReadsForTesting(SearchRouteReads reads);

    // ---- searches: text, transcripts, similar photos, keyword suggestions ----
    // Each counts itself in previewUpgradeSearches while it runs; the caller's
    // token stops its reads, after which it answers empty.
    QCoro::Task<std::vector<ScoredID>> searchByText(QString query, OptionalID archiveID,
                                                    std::optional<std::string> folderPath,
                                                    std::optional<bool> includePhotosLibrary,
                                                    CancellationToken cancellation = {}) override;
    QCoro::Task<std::vector<ScoredID>> searchTranscripts(QString query, OptionalID archiveID,
                                                         std::optional<std::string> folderPath,
                                                         CancellationToken cancellation = {}) override;
    // The records of the ids found, without embeddings, in no particular order;
    // empty without a library or on a failed read.
    QCoro::Task<std::vector<Photo>> photos(std::vector<std::int64_t> ids) override;
    // Whether a visual search of the archive (or the whole library) can be served now.
    ScopedTask<bool> visualSearchAvailable(OptionalID archiveID);
    // File names matching the query as a prefix query, best bm25 first, at most 200.
    ScopedTask<std::vector<ScoredID>> fileNameMatches(QString query, OptionalID archiveID,
                                                      std::optional<std::string> folderPath,
                                                      std::optional<bool> includePhotosLibrary,
                                                      CancellationToken cancellation = {});
    // The embedder's cached vector for the text, else a fresh one (then cached).
    static QCoro::Task<std::optional<std::vector<float>>> queryEmbedding(EmbedderRef embedder, QString text);
    // The tiles that show the hits, in hit order, each once; empty on any failure.
    ScopedTask<std::vector<ScoredID>> runCancellableSearchRead(std::vector<ScoredID> hits,
                                                               std::optional<std::string> folderPath,
                                                               OptionalID excludedID,
                                                               CancellationToken cancellation = {});
    // Hits on extracted video frames become their video's row, each id once.
    std::vector<ScoredID> collapseVideoFrames(const std::vector<ScoredID>& hits) const;
    // The ann route's search, checked afterwards against the projection's
    // revision; nothing when the index cannot answer.
    ScopedTask<std::optional<std::vector<ScoredID>>> searchVectorIndex(
        std::vector<float> query, OptionalID excludedID, std::shared_ptr<const SearchProjection> projection,
        bool restricted, OptionalID archiveID, std::optional<std::string> folderPath,
        std::optional<bool> includePhotosLibrary, CancellationToken cancellation = {});
    static const std::vector<QString>& keywordVocabulary();
    // The page of the RAW decoder's maker that the support prompt opens.
    static const QUrl& brawProductPage();

    // ---- search-index preparation and the index-write chain ----
    // Runs `operation` after every mutation queued before it; returns when it has run.
    ScopedTask<> enqueueEmbeddingIndexMutation(std::function<QCoro::Task<>()> operation);
    IndexPersistenceRef currentIndexPersistence(const DatabaseRef& database,
                                                const std::filesystem::path& folder, std::int64_t dimension);
    // The opening's step: loads the published index through the chain.
    void prepareSearchIndex(std::int64_t dimension);
    ScopedTask<> loadSearchIndex(IndexPersistenceRef persistence);
    ScopedTask<> publishEmbeddings(IDList photoIDs, bool overflow);
    ScopedTask<> discardSearchIndex();
    // Tests hand the store an index of their own making, as the chain hands it
    // a loaded one (with the follow-up of every index change).
    void useEmbeddingIndexForTesting(EmbeddingIndexRef index);
    // Where the index files live (tests point it elsewhere).
    void setSearchIndexFolderForTesting(std::filesystem::path folder) {
        searchIndexFolder_ = std::move(folder);
    }

    // ---- ends of background passes, the transcription switch, work power ----
    void updateWorkPower();
    void setTranscribeVideo(bool on);
    ScopedTask<> refreshVideosNeedingTranscription();
    ScopedTask<> regroupStacksAfterEmbedding(IDList photoIDs, bool overflow);
    // The end of an embedding pass, once the coordinator's run has returned:
    // the ids it embedded and whether it embedded more than it listed.
    ScopedTask<> finishEmbeddingPass(IDList embeddedIDs, bool overflow);
    // Regroups, publishes and optimises for the ids that wait in
    // deferredEmbedIDs (and the overflow flag). The end of a pass runs it, and
    // so does the end of an indexing run that starts no embedding pass.
    ScopedTask<> publishDeferredEmbeddings(IDList passIDs = {}, bool passOverflow = false);
    // The body of a transcription pass: mirrors the coordinator's progress, then ends the pass.
    ScopedTask<> runTranscriptionJob(TranscriptionCoordinatorRef coordinator, TaskHandle task);
    ScopedTask<> finishTranscriptionPass();

    // ---- whole-library restriction, counts and facets ----
    // The archives not inside another archive's folder, in the tree's order.
    IDList rootArchiveIDs();
    IDList browseRootArchiveIDs();
    // The archives a whole-library read is limited to; nothing when all take part.
    std::optional<IDList> browseArchiveRestriction(OptionalID archiveID);
    // The photos a browse query shows, with those still being processed unless
    // a collection is shown (then archive and folder are ignored). Runs on the
    // caller's executor; throws only LibraryCountReadFailure, carrying what was counted.
    static QCoro::Task<std::int64_t> countBrowsePhotos(
        DatabaseRef database, OptionalID collectionID, OptionalID archiveID, std::optional<IDList> roots,
        std::optional<std::string> folder, bool duplicates, std::optional<std::set<std::string>> extensions,
        std::optional<std::set<std::string>> cameras, std::optional<std::set<std::string>> lenses,
        std::optional<Date> capturedAfter, std::optional<Date> capturedBefore,
        std::optional<std::set<std::string>> tags, MediaFilter media);
    // The filter choices of a scope, read once per library revision through
    // nativeCatalogReads(); empty on any failure.
    ScopedTask<std::vector<QString>> loadAvailableExtensions(OptionalID archiveID,
                                                             std::optional<std::string> folder);
    ScopedTask<std::vector<QString>> loadAvailableCameras(OptionalID archiveID,
                                                          std::optional<std::string> folder);
    ScopedTask<std::vector<QString>> loadAvailableLenses(OptionalID archiveID,
                                                         std::optional<std::string> folder);

    // ---- browse reads of the detail pane ----
    // The ids of the same rows, read at once: empty without a database, after
    // a failed read, or when `cancellation` stopped it.
    ScopedTask<std::vector<std::int64_t>> browseRangeIDs(BrowseQuery query,
                                                         CancellationToken cancellation = {});
    // The list's length through countReads at libraryRevision: the fallback of
    // a partly failed count, 0 after any other failure or without a database.
    ScopedTask<std::int64_t> browseTotal(BrowseQuery query, CancellationToken cancellation = {});
    // The photo's index in the list (a still-processing photo after the complete
    // ones); nothing when it is not there or cannot be read.
    ScopedTask<std::optional<std::int64_t>> browsePosition(BrowseQuery query, Photo photo);

    // ---- archive tree and sidebar nodes ----
    const std::vector<ArchiveTreeNode>& archiveTree();
    static std::vector<ArchiveTreeNode> buildArchiveTree(const ArchiveList& archives);
    const std::vector<SidebarNode>& sidebarNodes();
    // Photos per folder of each archive; an archive whose read fails is left out.
    static QCoro::Task<FolderCounts> loadFolderCounts(IDList archiveIDs, DatabaseRef database);
    // Recounts the folders of every folder archive, at most once per 15 seconds and one at a time.
    ScopedTask<> reloadFolderCounts();
    // Each archive of `counts` replaces its entry whole; the others keep theirs.
    void mergeFolderCounts(const FolderCounts& counts);
    // The file-name matches first, scored just above the best visual result left
    // (0.501 when none is), then the visual results they do not repeat.
    static std::vector<ScoredID> mergePinnedMatches(const std::vector<ScoredID>& pinned,
                                                    const std::vector<ScoredID>& ranked);

    // ---- mounted volumes and drive connection ----
    struct VolumeRoots {
        TextList all;
        TextList local;
    };
    // The mount points, every one and the local ones; "/" ends each list when missing.
    static VolumeRoots mountedVolumeRoots(const std::string& mountInfoPath = "/proc/self/mountinfo");
    static bool pathIsOnMountedVolume(const QString& path, const TextList& roots);
    // The volume's file-system UUID, when known, also matches an archive that
    // has no resolved path.
    static bool isArchiveOnVolume(const Archive& archive, const QString& volumePath,
                                  const std::optional<std::string>& volumeUUID);
    // Whether a mounted path is on a local file system: the longest mount holding it decides.
    bool pathIsOnLocalVolume(const QString& path) const;
    ScopedTask<> refreshReachability();
    // Linux tells of an unmount only after it: the archives of a vanished
    // mount are let go of here, before the recomputation.
    ScopedTask<> prepareForVolumeUnmount(std::optional<QString> volumePath,
                                         std::optional<std::string> volumeUUID = std::nullopt);
    void cancelIndexingOfOfflineArchive();
    // Starts the mount watch and the six-second re-check, once. The opening
    // starts them, under a test host only when its tests turn this on.
    void startDriveObservation();
    void setObservesDrivesUnderTestHost(bool on) { observesDrivesUnderTestHost_ = on; }
    // Compares the mount list with the last one seen and handles the new and
    // the vanished mount points, one after another.
    void noteMountTableChanged();
    // Tells the preview upgrade that a source may have come back.
    void notePreviewUpgradeSourcesChanged();

    // ---- archive access verification and reconnection ----
    // True when the archive's files can be used now. Never throws.
    ScopedTask<bool> verifyArchiveAccess(Archive archive, bool force);
    ScopedTask<> handleVolumeMounted(std::optional<QString> volumePath);
    struct ReconnectOutcome {
        enum class Kind { unreachable, reconnected, wrongContent };
        Kind kind = Kind::unreachable;
        std::optional<Archive> archive;  // reconnected: the updated record
    };
    ScopedTask<ReconnectOutcome> attemptReconnect(Archive archive);
    // Replaces the check that a saved root can be read (tests make it hang or fail).
    using AccessProbe = std::function<ArchiveAccessProbe::Outcome(const Blob& bookmark)>;
    void setAccessProbeForTesting(AccessProbe probe) { accessProbe_ = std::move(probe); }

    void assertMainThread() const;

Q_SIGNALS:
    // Emitted once open() has run its course (whatever the phase).
    void openFinished();

private:
    // The scopes idle() waits for: the store's, each concern's, the indexing run's.
    std::vector<TaskScope*> workScopes() const;
    // Cancels every scope: what the store's going and close() do first.
    void cancelWork();
    void startNetworkMonitor();
    const Archive* archiveWithID(std::int64_t id) const;
    ScopedTask<> reloadAndCountCollections();
    ScopedTask<> storeCollectionOrder(IDList order);
    template <class T, class Signal>
    void assignOnChange(T& field, const T& value, Signal signal);
    template <class T, class Signal>
    void assignAlways(T& field, const T& value, Signal signal);
    // What the concerns ask of the embedding pass and the index chain, which
    // alone write their properties: an archive change stops the pass, clears
    // its progress and drops the index; an indexing run starts a pass beside
    // itself while the user is away and stops it when the user is back.
    void stopEmbeddingPass();
    void resetEmbeddingProgress();
    void forgetEmbeddingIndex();
    void startEmbeddingAlongsideRun();
    void stopEmbeddingAlongsideRun();
    // Changes previewUpgradeStatus in place: observers are told once the change
    // is made, without comparing. Its owner alone is handed it.
    void modifyPreviewUpgradeStatus(const std::function<void(OptionalPreviewUpgradeStatus&)>& change);

    AppSettings& settings_;
    store::Services services_;
    Options options_;
    std::shared_ptr<ThumbnailCache> thumbnailCache_;
    std::shared_ptr<GridQualityPreviews> gridQualityPreviews_;
    // The concerns, each with its own state; the store hands calls on to them.
    std::unique_ptr<LibrarySearch> search_;
    std::unique_ptr<LibraryActivity> activity_;
    std::unique_ptr<LibraryOriginals> originals_;
    std::unique_ptr<LibraryBackgroundWork> backgroundWork_;
    std::unique_ptr<LibraryArchives> libraryArchives_;
    std::unique_ptr<LibraryIndexing> libraryIndexing_;
    // idle preview upgrade
    PreviewUpgradeEnvironment previewUpgradeEnvironment_;
    bool upgradesPreviewsUnderTestHost_ = false;
    bool writesCrashSentinelsUnderTestHost_ = false;
    std::shared_ptr<PreviewUpgradeIdleActivity> previewUpgradeIdle_;
    std::shared_ptr<PreviewUpgradeOutputContext> previewUpgradeContext_;
    std::shared_ptr<QObject> previewUpgradePolicyObserver_;
    std::shared_ptr<PreviewUpgradeActivitySource> previewUpgradeRowSource_;
    std::shared_ptr<PreviewUpgradeActivityRowModel> previewUpgradeRow_;
    std::unique_ptr<store::AgentService> agentAccess_;
    std::unique_ptr<store::RemoteHost> remoteHost_;
    IdleGovernor* idleGovernor_ = nullptr;
    WorkPowerManager* workPower_ = nullptr;
    std::filesystem::path photosLibraryFile_;
    PanelPresenter* panelPresenter_ = nullptr;
    std::string mountInfoPath_ = "/proc/self/mountinfo";
    std::string photosTemporaryFolder_;
    bool opening_ = false;
    // index chain
    std::filesystem::path searchIndexFolder_;
    // drive observation
    bool observesDrivesUnderTestHost_ = false;
    AccessProbe accessProbe_;
    // Last: it goes first, so that no work of the store outlives it.
    mutable TaskScope tasks_;
};

#undef PAX_STORE_PLAIN
#undef PAX_STORE_OWNED_PROPERTY
#undef PAX_STORE_PROPERTY
#undef PAX_STORE_OBSERVED_

}  // namespace pax
