/*
 * Keeps a photo library's observable state on the main thread and connects six worker objects to
 * it. Setters store a value and emit its signal, some on a change and others on each write. The
 * constructor gives the workers views of the fields, setters to write through and callbacks into
 * one another, so they share this state. open() then fills it in order: database, preview store,
 * embedding model, lists, observers, startup work. close() cancels the running work and waits for
 * it to end, while the destructor cancels without waiting.
 */
#include "Store/LibraryStore.h"

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/Sqlite.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Indexing/IdleGovernor.h"
#include "Indexing/WorkPowerManager.h"
#include "Platform/Coroutines.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"
#include "Platform/ThreadPools.h"
#include "Previews/GridQualityPreviews.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Search/SearchService.h"
#include "Sources/ScopedAccess.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryActivity.h"
#include "Store/LibraryArchives.h"
#include "Store/LibraryBackgroundWork.h"
#include "Store/LibraryIndexing.h"
#include "Store/LibraryOriginals.h"
#include "Store/LibrarySearch.h"
#include "Store/StoreTasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkInformation>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pax {

namespace {

// The count and byte limits both go to the thumbnail cache. The byte limits are whole mebibytes:
// 256 * 1024 * 1024 = 268,435,456 here and 64 * 1024 * 1024 = 67,108,864 for the grid previews.
constexpr std::int64_t thumbnailCountLimit = 2000;
constexpr std::int64_t thumbnailByteLimit = 268'435'456;
constexpr std::int64_t gridQualityByteLimit = 67'108'864;
// Folders are found again by this text, so after a change to it clearPhotosTemporaryFolder no
// longer recognises folders made under the old name.
constexpr const char* photosFolderPrefix = "paxellon-photos-";

// Temporary originals folders carry their library's data folder in their
// name: another instance on another data folder keeps its own.
std::string ownPhotosFolderPrefix() {
    // photosTemporaryFolder and clearPhotosTemporaryFolder both go through this function, so the
    // name that is made and the name that is searched for carry the same key.
    const std::size_t key = std::hash<std::string>{}(applicationDataDirectory().string());
    // Sixteen hex digits and the closing zero byte. The padding keeps the width fixed: a key of
    // 0x2a becomes 000000000000002a, and the dash added after it parts the key from the random
    // letters.
    char text[17];
    std::snprintf(text, sizeof text, "%016zx", key);
    return std::string(photosFolderPrefix) + text + "-";
}

// Texts compare by their canonical Unicode form.
bool storeEqual(const QString& a, const QString& b) {
    // The plain comparison comes first because normalizing builds new strings. An é stored as
    // U+00E9 and one stored as e plus U+0301 differ in the first test and match in the second, so
    // they count as equal.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
// No text and an empty text are different values here: going from one to the other counts as a
// change. Two absent texts are equal.
bool storeEqual(const OptionalText& a, const OptionalText& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || storeEqual(*a, *b);
}
// Order counts: the same texts in another order are a change. The size check comes first so that
// the loop can index both lists with one counter.
bool storeEqual(const TextList& a, const TextList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!storeEqual(a[i], b[i])) return false;
    return true;
}
// The message takes part for the failed kind alone. Two failures with different messages differ,
// so the new sentence is announced; for any other kind, a differing message is ignored.
bool storeEqual(const LibraryPhase& a, const LibraryPhase& b) {
    return a.kind == b.kind && (a.kind != LibraryPhase::Kind::failed || storeEqual(a.message, b.message));
}
// Fallback for types without an overload above. For an exact match the compiler prefers the plain
// functions to this template, so texts, optional texts, text lists and phases keep their own
// rules.
template <class T>
bool storeEqual(const T& a, const T& b) {
    return a == b;
}

// The sentence shown under the failure line.
QString describe(const std::exception& error) {
    // The cast sees the real type because open() catches by const reference; catching by value
    // would slice the error down to its base and lose the database message.
    if (const auto* database = dynamic_cast<const DatabaseError*>(&error))
        return QString::fromStdString(database->message());
    return userText(error);
}

// The search service over the library, sharing the model's cache of text
// vectors when the model keeps one, so a query the store already embedded for
// the vector index is not embedded again for the matrix.
std::shared_ptr<SearchService> makeSearchService(const std::shared_ptr<AppDatabase>& database,
                                                 const std::shared_ptr<PhotoEmbedder>& embedder) {
    // Ends up non-null on both paths, so the search service gets a cache whether or not the model
    // has one.
    std::shared_ptr<TextVectorCache> textVectors;
    if (auto* cache = embedder->textVectorCache())
        textVectors = std::shared_ptr<TextVectorCache>(embedder, cache);
    else
        textVectors = std::make_shared<TextVectorCache>();
    return std::make_shared<SearchService>(database, embedder, std::move(textVectors));
}

// Returns at the store's next change of the access checks in flight, or once
// the token is cancelled.
QCoro::Task<> nextAccessCheckChange(LibraryStore* store, CancellationToken token) {
    co_await store::nextEmission(store, &LibraryStore::accessChecksInFlightChanged, std::move(token));
}

}  // namespace

// Stores the value in both cases and signals just on a difference. The store still matters when
// the two compare equal, since equal texts may be spelled with different code points and a phase
// may carry another message; the field then holds what was last written.
template <class T, class Signal>
void LibraryStore::assignOnChange(T& field, const T& value, Signal signal) {
    assertMainThread();
    if (storeEqual(field, value)) {
        field = value;
        return;
    }
    // The field is written before the signal, so a directly connected slot already reads the new
    // value. Such a slot runs inside this call and may itself call setters.
    field = value;
    Q_EMIT(this->*signal)();
}

// Signals even if the new value equals the old one. It needs no equality for T, which makes it the
// choice for a type that cannot be compared or whose rewrite has to be noticed.
template <class T, class Signal>
void LibraryStore::assignAlways(T& field, const T& value, Signal signal) {
    assertMainThread();
    field = value;
    Q_EMIT(this->*signal)();
}

// The first name builds the field and the signal, the second the setter: isRestacking with
// IsRestacking defines setIsRestacking, which writes isRestacking_ and emits isRestackingChanged.
// The class has to declare all three in just this spelling.
#define PAX_SET_ON_CHANGE(Type, name, Name)                           \
    void LibraryStore::set##Name(const Type& value) {                 \
        assignOnChange(name##_, value, &LibraryStore::name##Changed); \
    }
// Same naming, but with a signal on each write. For example, open() calls setEmbedder with null
// when no model could be made, and embedderChanged goes out although the field was null before.
#define PAX_SET_ALWAYS(Type, name, Name)                            \
    void LibraryStore::set##Name(const Type& value) {               \
        assignAlways(name##_, value, &LibraryStore::name##Changed); \
    }

// group 1
PAX_SET_ON_CHANGE(LibraryPhase, phase, Phase)
PAX_SET_ALWAYS(IndexingRef, indexing, Indexing)
PAX_SET_ON_CHANGE(bool, isIndexingExpanded, IsIndexingExpanded)
PAX_SET_ON_CHANGE(OptionalID, selectedArchiveID, SelectedArchiveID)
PAX_SET_ON_CHANGE(qint64, libraryRevision, LibraryRevision)
PAX_SET_ON_CHANGE(bool, isMutatingArchives, IsMutatingArchives)
PAX_SET_ON_CHANGE(OptionalTask, liveRefreshTask, LiveRefreshTask)
// group 2
PAX_SET_ALWAYS(DatabaseRef, db, Db)
PAX_SET_ALWAYS(PreviewStoreRef, previewStore, PreviewStore)
PAX_SET_ALWAYS(EmbedderRef, embedder, Embedder)
PAX_SET_ALWAYS(SearchServiceRef, searchService, SearchService)
PAX_SET_ALWAYS(IndexPersistenceRef, indexPersistence, IndexPersistence)
PAX_SET_ALWAYS(OptionalIndexMutationLink, embeddingIndexMutation, EmbeddingIndexMutation)
PAX_SET_ALWAYS(EmbeddingCoordinatorRef, embeddingCoordinator, EmbeddingCoordinator)
PAX_SET_ALWAYS(TranscriptionCoordinatorRef, transcriptionCoordinator, TranscriptionCoordinator)
PAX_SET_ALWAYS(NetworkMonitorRef, networkMonitor, NetworkMonitor)
PAX_SET_ON_CHANGE(bool, networkIsWired, NetworkIsWired)
PAX_SET_ON_CHANGE(bool, networkIsWireless, NetworkIsWireless)
// group 3
PAX_SET_ON_CHANGE(EmbeddingProgress, embeddingProgress, EmbeddingProgress)
PAX_SET_ON_CHANGE(qint64, photosNeedingEmbedding, PhotosNeedingEmbedding)
PAX_SET_ON_CHANGE(qint64, photosNeedingTags, PhotosNeedingTags)
PAX_SET_ON_CHANGE(TranscriptionProgress, transcriptionProgress, TranscriptionProgress)
PAX_SET_ON_CHANGE(qint64, videosNeedingTranscription, VideosNeedingTranscription)
PAX_SET_ON_CHANGE(bool, hasTranscripts, HasTranscripts)
PAX_SET_ON_CHANGE(qint64, failedBRAWCount, FailedBRAWCount)
PAX_SET_ON_CHANGE(bool, brawSDKAvailable, BrawSDKAvailable)
PAX_SET_ON_CHANGE(OptionalTask, embeddingTask, EmbeddingTask)
PAX_SET_ON_CHANGE(OptionalTask, transcriptionTask, TranscriptionTask)
PAX_SET_ON_CHANGE(bool, transcriptionSuspendedThisSession, TranscriptionSuspendedThisSession)
PAX_SET_ON_CHANGE(bool, embeddingOverlapActive, EmbeddingOverlapActive)
PAX_SET_ON_CHANGE(IDList, deferredEmbedIDs, DeferredEmbedIDs)
PAX_SET_ON_CHANGE(bool, deferredEmbedOverflow, DeferredEmbedOverflow)
PAX_SET_ON_CHANGE(bool, isRestacking, IsRestacking)
PAX_SET_ON_CHANGE(bool, regroupAgainRequested, RegroupAgainRequested)
// group 4
PAX_SET_ON_CHANGE(PhotosAuthorization, photosAuthorization, PhotosAuthorization)
PAX_SET_ALWAYS(OptionalPhotosIndexProgress, photosIndexProgress, PhotosIndexProgress)
PAX_SET_ON_CHANGE(bool, isConnectingPhotos, IsConnectingPhotos)
PAX_SET_ON_CHANGE(bool, isPhotosPaused, IsPhotosPaused)
PAX_SET_ALWAYS(PhotosControlRef, photosControl, PhotosControl)
PAX_SET_ON_CHANGE(qint64, photosRefreshBucket, PhotosRefreshBucket)
PAX_SET_ON_CHANGE(qint64, photosFailedCount, PhotosFailedCount)
// group 5
PAX_SET_ON_CHANGE(IDList, queuedScanIDs, QueuedScanIDs)
PAX_SET_ON_CHANGE(IDList, brawRepairQueue, BrawRepairQueue)
// group 6
PAX_SET_ON_CHANGE(CollectionList, collections, Collections)
PAX_SET_ON_CHANGE(qint64, collectionsRevision, CollectionsRevision)
PAX_SET_ALWAYS(ShareAccessList, shareAccesses, ShareAccesses)
PAX_SET_ALWAYS(OptionalExportProgress, exportProgress, ExportProgress)
PAX_SET_ON_CHANGE(OptionalTask, exportTask, ExportTask)
PAX_SET_ALWAYS(OptionalCollectionExportPlan, collectionExportPlan, CollectionExportPlan)
PAX_SET_ON_CHANGE(OptionalTask, exportSourceTask, ExportSourceTask)
PAX_SET_ON_CHANGE(ActivityList, recentActivity, RecentActivity)
// group 7
PAX_SET_ALWAYS(StorageInfoCache, storageInfoCache, StorageInfoCache)
PAX_SET_ON_CHANGE(OptionalDate, lastFolderReload, LastFolderReload)
PAX_SET_ON_CHANGE(bool, folderReloadInFlight, FolderReloadInFlight)
PAX_SET_ON_CHANGE(IDMap, videoFrameToRep, VideoFrameToRep)
PAX_SET_ON_CHANGE(IDSet, videoRepIDs, VideoRepIDs)
PAX_SET_ALWAYS(OptionalKeywordVectors, candidateKeywordVectors, CandidateKeywordVectors)
// group 8
PAX_SET_ON_CHANGE(qint64, searchIndexGeneration, SearchIndexGeneration)
PAX_SET_ALWAYS(RouteLoads, routeLoads, RouteLoads)
PAX_SET_ON_CHANGE(quint64, searchProjectionRevision, SearchProjectionRevision)
// group 9
PAX_SET_ON_CHANGE(IDSet, offlineArchiveIDs, OfflineArchiveIDs)
PAX_SET_ON_CHANGE(IDSet, needsRelinkArchiveIDs, NeedsRelinkArchiveIDs)
PAX_SET_ON_CHANGE(IDSet, playbackPreparationArchiveIDs, PlaybackPreparationArchiveIDs)
PAX_SET_ON_CHANGE(TextList, localVolumePaths, LocalVolumePaths)
PAX_SET_ON_CHANGE(BookmarkMap, verifiedAccessBookmarks, VerifiedAccessBookmarks)
PAX_SET_ON_CHANGE(IDDateMap, accessCheckDates, AccessCheckDates)
PAX_SET_ON_CHANGE(IDSet, unavailableAccessIDs, UnavailableAccessIDs)
PAX_SET_ON_CHANGE(IDSet, accessChecksInFlight, AccessChecksInFlight)
PAX_SET_ON_CHANGE(IDMap, reachabilityMisses, ReachabilityMisses)
PAX_SET_ON_CHANGE(OptionalTask, driveObserver, DriveObserver)
PAX_SET_ON_CHANGE(OptionalTask, reachabilityTask, ReachabilityTask)
// group 10
PAX_SET_ON_CHANGE(OptionalText, busyMessage, BusyMessage)
PAX_SET_ON_CHANGE(OptionalText, noticeMessage, NoticeMessage)
PAX_SET_ON_CHANGE(OptionalText, rebuildBlockedMessage, RebuildBlockedMessage)
PAX_SET_ON_CHANGE(OptionalText, requestedSettingsTab, RequestedSettingsTab)
PAX_SET_ON_CHANGE(bool, isViewerPresented, IsViewerPresented)
PAX_SET_ALWAYS(ViewerContextRef, presentedViewer, PresentedViewer)
PAX_SET_ON_CHANGE(bool, showBRAWSupportPrompt, ShowBRAWSupportPrompt)
PAX_SET_ON_CHANGE(bool, suppressCancelRecord, SuppressCancelRecord)
PAX_SET_ON_CHANGE(bool, isOpeningCameraRaw, IsOpeningCameraRaw)
// group 11
PAX_SET_ON_CHANGE(bool, storageLimitReached, StorageLimitReached)
PAX_SET_ON_CHANGE(bool, diskSpaceLow, DiskSpaceLow)
PAX_SET_ON_CHANGE(bool, pausedForStorage, PausedForStorage)
// group 12
PAX_SET_ALWAYS(OptionalPreviewUpgradeStatus, previewUpgradeStatus, PreviewUpgradeStatus)

#undef PAX_SET_ON_CHANGE
#undef PAX_SET_ALWAYS

// ---- setters with a follow-up on every write ----

void LibraryStore::setArchives(const ArchiveList& value) {
    // The two cached values below are dropped on each call, also when the list compares equal and
    // no signal goes out, because equal lists are stored anew as well.
    assignOnChange(archives_, value, &LibraryStore::archivesChanged);
    cachedArchiveTree_.reset();
    cachedSidebarNodes_.reset();
}

// queuedScanIDs_ mirrors this queue. A write of {4, 9} leaves {4, 9} in both fields, and each
// field signals by its own comparison. Code that writes scanNewQueue_ by another way has to update
// the mirror itself.
void LibraryStore::setScanNewQueue(const IDList& value) {
    assignOnChange(scanNewQueue_, value, &LibraryStore::scanNewQueueChanged);
    setQueuedScanIDs(scanNewQueue_);
}

// Drops the sidebar nodes but keeps the archive tree: setArchives resets both, new folder counts
// reset the nodes alone.
void LibraryStore::setFolderCountsByArchive(const FolderCounts& value) {
    assignOnChange(folderCountsByArchive_, value, &LibraryStore::folderCountsByArchiveChanged);
    cachedSidebarNodes_.reset();
}

void LibraryStore::setPlaybackReachableArchiveIDs(const IDSet& value) {
    // The copy has to be taken before the write, which overwrites the field. The follow-up gets
    // the old set and can compare it with the new one in the field; with {1, 2} before and {2, 3}
    // after, it can tell that 3 came and 1 went.
    const IDSet previous = playbackReachableArchiveIDs_;
    assignOnChange(playbackReachableArchiveIDs_, value, &LibraryStore::playbackReachableArchiveIDsChanged);
    notePreviewUpgradeSourceChange(previous);
}

// Each write counts as a new index, even one of the same pointer. The index is in place before the
// generation goes up, so a slot on searchIndexGenerationChanged already finds the new one, and the
// search route is forgotten last.
void LibraryStore::setEmbeddingIndex(const EmbeddingIndexRef& value) {
    assignAlways(embeddingIndex_, value, &LibraryStore::embeddingIndexChanged);
    setSearchIndexGeneration(searchIndexGeneration_ + 1);
    forgetSearchRoute();
}

// Lets a caller edit the status in place, including filling or emptying the optional. One signal
// follows the whole edit, whether or not it altered anything; if the change throws, no signal is
// sent.
void LibraryStore::modifyPreviewUpgradeStatus(
    const std::function<void(OptionalPreviewUpgradeStatus&)>& change) {
    assertMainThread();
    change(previewUpgradeStatus_);
    Q_EMIT previewUpgradeStatusChanged();
}

// ---- creation ----

LibraryStore::LibraryStore(AppSettings& settings, store::Services services, Options options, QObject* parent)
    : QObject(parent),
      settings_(settings),
      services_(std::move(services)),
      options_(options),
      thumbnailCache_(ThumbnailCache::create(thumbnailCountLimit, thumbnailByteLimit)),
      gridQualityPreviews_(GridQualityPreviews::create(gridQualityByteLimit)),
      photosLibraryFile_(PhotosLibraryService::defaultLibraryPath()) {
    // Each concern sees the shared context and the properties it keeps current.
    const auto observe = [this](auto& field, auto setter) {
        using Value = std::remove_cvref_t<decltype(field)>;
        // Pairs a field with the setter for it, so that a worker's write brings the same signal
        // and follow-ups as a call on the store: writing the scan queue this way also updates its
        // mirror. The closure keeps the store's address, so it must not be called once the store
        // is gone.
        return store::Observed<Value>(field, [this, setter](const Value& value) { (this->*setter)(value); });
    };
    // The database and preview store are still null at this point, and open() sets them later.
    // That is why the workers get views of the fields and not their present values. Both the
    // revision callback and the message links write through setters, so changes made by a worker
    // are signalled.
    const store::Context context{
        this,
        &settings_,
        [this] { assertMainThread(); },
        store::Watched<DatabaseRef>(db_),
        store::Watched<PreviewStoreRef>(previewStore_),
        store::Watched<ArchiveList>(archives_),
        store::Watched<qint64>(libraryRevision_),
        [this] { setLibraryRevision(libraryRevision_ + 1); },
        [this](std::int64_t id) { return archiveWithID(id); },
        [this](ActivityRecord::Kind kind, const QString& title, const QString& subtitle) {
            recordActivity(kind, title, subtitle);
        },
        observe(noticeMessage_, &LibraryStore::setNoticeMessage),
        observe(busyMessage_, &LibraryStore::setBusyMessage),
    };
    // The callbacks capture the store and look up what they need when called. The workers are made
    // one after another, so a callback that reaches a later one must not run before the
    // constructor has got that far.
    search_ = std::make_unique<LibrarySearch>(
        context, LibrarySearch::Links{
                     observe(routeCache_, &LibraryStore::setRouteCache),
                     observe(routeLoads_, &LibraryStore::setRouteLoads),
                     observe(searchProjectionRevision_, &LibraryStore::setSearchProjectionRevision),
                     observe(searchIndexGeneration_, &LibraryStore::setSearchIndexGeneration),
                     observe(searchRouteRetryTask_, &LibraryStore::setSearchRouteRetryTask),
                     observe(candidateKeywordVectors_, &LibraryStore::setCandidateKeywordVectors),
                     observe(folderCountsByArchive_, &LibraryStore::setFolderCountsByArchive),
                     observe(lastFolderReload_, &LibraryStore::setLastFolderReload),
                     observe(folderReloadInFlight_, &LibraryStore::setFolderReloadInFlight),
                     store::Watched<EmbeddingIndexRef>(embeddingIndex_),
                     store::Watched<EmbedderRef>(embedder_),
                     store::Watched<SearchServiceRef>(searchService_),
                     store::Watched<IDMap>(videoFrameToRep_),
                     store::Watched<qint64>(collectionsRevision_),
                     [this] { return hasPhotosLibraryArchive(); },
                     [this] { return rootArchiveIDs().size(); },
                     [this] { beginPreviewUpgradeSearch(); },
                     [this] { endPreviewUpgradeSearch(); },
                 });
    // Apart from the shared context, the links let this worker write the recent activity and just
    // look at the rest: progress, queues and storage flags that other workers write.
    activity_ = std::make_unique<LibraryActivity>(
        context, LibraryActivity::Links{
                     [this](const ActivityList& records) {
                         // Goes around setRecentActivity on purpose of the signal: records equal
                         // to the current ones are still announced here, while the writable link
                         // that follows signals on a difference alone.
                         assignAlways(recentActivity_, records, &LibraryStore::recentActivityChanged);
                     },
                     observe(recentActivity_, &LibraryStore::setRecentActivity),
                     store::Watched<IndexingRef>(indexing_),
                     store::Watched<OptionalPhotosIndexProgress>(photosIndexProgress_),
                     store::Watched<bool>(isPhotosPaused_),
                     store::Watched<EmbeddingProgress>(embeddingProgress_),
                     store::Watched<TranscriptionProgress>(transcriptionProgress_),
                     store::Watched<bool>(isRestacking_),
                     store::Watched<OptionalExportProgress>(exportProgress_),
                     store::Watched<OptionalPreviewUpgradeStatus>(previewUpgradeStatus_),
                     store::Watched<bool>(storageLimitReached_),
                     store::Watched<bool>(diskSpaceLow_),
                     store::Watched<qint64>(photosNeedingEmbedding_),
                     store::Watched<IDList>(queuedScanIDs_),
                     [this] { return isEmbeddingRunning(); },
                 });
    // The last two callbacks go through libraryArchives_, which is made further down and is null
    // until then. They may run once construction is over, not from this worker's own constructor.
    originals_ = std::make_unique<LibraryOriginals>(
        context,
        LibraryOriginals::Links{
            observe(exportProgress_, &LibraryStore::setExportProgress),
            observe(exportTask_, &LibraryStore::setExportTask),
            observe(collectionExportPlan_, &LibraryStore::setCollectionExportPlan),
            observe(exportSourceTask_, &LibraryStore::setExportSourceTask),
            observe(shareAccesses_, &LibraryStore::setShareAccesses),
            observe(isOpeningCameraRaw_, &LibraryStore::setIsOpeningCameraRaw),
            observe(playbackPreparationArchiveIDs_, &LibraryStore::setPlaybackPreparationArchiveIDs),
            store::Watched<IDSet>(needsRelinkArchiveIDs_),
            store::Watched<IDSet>(playbackReachableArchiveIDs_),
            store::Watched<IDSet>(offlineArchiveIDs_),
            store::Watched<bool>(isViewerPresented_),
            store::Watched<std::filesystem::path>(photosLibraryFile_),
            store::Watched<PanelPresenter*>(panelPresenter_),
            store::Watched<std::function<void(const std::vector<std::string>&)>>(revealHook),
            store::Watched<std::shared_ptr<ProfessionalPlaybackProxyCache>>(playbackProxyCacheForTesting),
            [this] { return photosTemporaryFolder(); },
            [this](const Archive& archive) { return driveConnection(archive); },
            [this](Archive archive, bool force) { return verifyArchiveAccess(std::move(archive), force); },
            [this](std::int64_t id, bool needs) { libraryArchives_->setNeedsRelink(id, needs); },
            [this](std::int64_t id, bool reachable) { libraryArchives_->setPlaybackReachable(id, reachable); },
        });
    // Works out the field's type, so the long lists below need not spell it. The parameter must be
    // a reference: taken by value, the view would point at a copy that is gone when the lambda
    // returns.
    const auto watch = [](const auto& field) {
        return store::Watched<std::remove_cvref_t<decltype(field)>>(field);
    };
    // The fields passed bare, without observe or watch, have no generated setter above, so a write
    // to them sends no signal. The status is different: both of its links end in
    // previewUpgradeStatusChanged.
    backgroundWork_ = std::make_unique<LibraryBackgroundWork>(
        context, LibraryBackgroundWork::Links{
                     observe(previewUpgradeStatus_, &LibraryStore::setPreviewUpgradeStatus),
                     [this](const std::function<void(OptionalPreviewUpgradeStatus&)>& change) {
                         modifyPreviewUpgradeStatus(change);
                     },
                     previewUpgradeTask_,
                     previewUpgradeCoordinator_,
                     previewUpgradeSearches_,
                     previewUpgradeGeneration_,
                     previewUpgradeSourceChanged_,
                     previewUpgradeTailChanged_,
                     previewUpgradeMutationDepth_,
                     previewUpgradePolicyObservationID_,
                     previewUpgradeEnvironment_,
                     upgradesPreviewsUnderTestHost_,
                     previewUpgradeIdle_,
                     previewUpgradeContext_,
                     previewUpgradePolicyObserver_,
                     previewUpgradeRowSource_,
                     previewUpgradeRow_,
                     watch(schedulePreviewUpgradeHook),
                     watch(isViewerPresented_),
                     watch(indexing_),
                     watch(photosIndexProgress_),
                     watch(embeddingTask_),
                     watch(embeddingProgress_),
                     watch(transcriptionProgress_),
                     watch(isRestacking_),
                     watch(exportTask_),
                     watch(exportProgress_),
                     watch(queuedScanIDs_),
                     observe(diskSpaceLow_, &LibraryStore::setDiskSpaceLow),
                     watch(storageLimitReached_),
                     watch(photosAuthorization_),
                     watch(offlineArchiveIDs_),
                     watch(playbackReachableArchiveIDs_),
                     watch(needsRelinkArchiveIDs_),
                     watch(photosLibraryFile_),
                     [this](std::int64_t photoID) { thumbnailCache_->remove(photoID); },
                     [this](QObject* receiver, std::function<void()> slot) {
                         // One slot serves two signals, so the first connection copies it and just
                         // the second may move it; moving it here would leave the second with an
                         // emptied function. Qt drops both connections when the receiver or the
                         // store is destroyed.
                         connect(this, &LibraryStore::previewUpgradeStatusChanged, receiver, slot);
                         connect(this, &LibraryStore::diskSpaceLowChanged, receiver, std::move(slot));
                     },
                 });
    // Runs while libraryArchives_ and libraryIndexing_ are still null, so nothing in this setup
    // may take a path that leads to either of them.
    backgroundWork_->setUpPreviewUpgrade();
    // This worker and the indexing worker need each other: it stops runs and forgets queued
    // archives there, and gets progress counts and offline marks back. Callbacks through the store
    // break the circle, so neither has to exist when the other is made.
    libraryArchives_ = std::make_unique<LibraryArchives>(
        context,
        LibraryArchives::Links{
            observe(archives_, &LibraryStore::setArchives),
            observe(phase_, &LibraryStore::setPhase),
            observe(selectedArchiveID_, &LibraryStore::setSelectedArchiveID),
            observe(isMutatingArchives_, &LibraryStore::setIsMutatingArchives),
            observe(photosFailedCount_, &LibraryStore::setPhotosFailedCount),
            observe(offlineArchiveIDs_, &LibraryStore::setOfflineArchiveIDs),
            observe(playbackReachableArchiveIDs_, &LibraryStore::setPlaybackReachableArchiveIDs),
            observe(needsRelinkArchiveIDs_, &LibraryStore::setNeedsRelinkArchiveIDs),
            observe(reachabilityMisses_, &LibraryStore::setReachabilityMisses),
            observe(localVolumePaths_, &LibraryStore::setLocalVolumePaths),
            observe(verifiedAccessBookmarks_, &LibraryStore::setVerifiedAccessBookmarks),
            observe(accessCheckDates_, &LibraryStore::setAccessCheckDates),
            observe(unavailableAccessIDs_, &LibraryStore::setUnavailableAccessIDs),
            observe(accessChecksInFlight_, &LibraryStore::setAccessChecksInFlight),
            observe(driveObserver_, &LibraryStore::setDriveObserver),
            observe(reachabilityTask_, &LibraryStore::setReachabilityTask),
            observe(rebuildBlockedMessage_, &LibraryStore::setRebuildBlockedMessage),
            watch(indexing_),
            watch(folderCountsByArchive_),
            watch(networkIsWired_),
            watch(networkIsWireless_),
            watch(photosControl_),
            watch(searchService_),
            watch(transcriptionProgress_),
            watch(transcriptionCoordinator_),
            watch(exportTask_),
            watch(exportSourceTask_),
            watch(panelPresenter_),
            cachedArchiveTree_,
            cachedSidebarNodes_,
            watch(mountInfoPath_),
            watch(accessProbe_),
            watch(relinkProbeTimeoutSeconds),
            watch(refreshArchiveAvailabilityHook),
            [this](CancellationToken token) { return nextAccessCheckChange(this, std::move(token)); },
            [this](IndexingRef run) -> QCoro::Task<> { return libraryIndexing_->stopRunForChange(std::move(run)); },
            [this] { libraryIndexing_->dismissIndexingRun(); },
            [this](std::int64_t archiveID) { libraryIndexing_->forgetQueuedArchive(archiveID); },
            [this](const Archive& archive, DatabaseRef database, PreviewStoreRef previews, bool skipDiscovery,
                   std::optional<std::string> subpath) {
                // The archive and the two flags are passed along, while the database, the previews
                // and the subpath belong to this call and are moved on.
                startIndexing(archive, std::move(database), std::move(previews), skipDiscovery,
                              std::move(subpath));
            },
            [this](const Archive& archive, bool retryFailed) { scanForNewFiles(archive, retryFailed); },
            [this] { return scanPhotosLibrary(); },
            [this] { return refreshPendingWorkCounts(); },
            [this] { return reloadFolderCounts(); },
            [this] { search_->clearFolderCounts(); },
            [this] { return reloadCollections(); },
            [this](std::function<QCoro::Task<>()> operation) {
                // Takes a function that makes the task, not the task itself. A QCoro task starts
                // running as soon as its coroutine is called, so passing one would begin the
                // change before it was queued.
                return enqueueEmbeddingIndexMutation(std::move(operation));
            },
            [this] { return discardSearchIndex(); },
            [this] { forgetEmbeddingIndex(); },
            [this] { stopEmbeddingPass(); },
            [this] { resetEmbeddingProgress(); },
            [this] { return beginPreviewUpgradeMutation(); },
            [this] { endPreviewUpgradeMutation(); },
            [this] { notePreviewUpgradeSourcesChanged(); },
            [this](std::int64_t threshold) { return reclaimDiskSpace(threshold); },
            [this] { releaseShareAccesses(); },
            [this] { updateWorkPower(); },
            [this](bool on) { setTranscribeVideo(on); },
            [this] {
                // The service exists just when a factory for it was supplied, so without one there
                // is nothing to reset. Otherwise it is stopped first, and its library and
                // collection permission are set afterwards.
                if (!agentAccess_) return;
                agentAccess_->stop();
                agentAccess_->setLibrary(this);
                agentAccess_->setAllowCollections(false);
            },
            [this] { return remoteHost_.get(); },
        });
    // Made last of the six, so its callbacks find the other five in place. The callbacks of the
    // earlier workers that lead here become usable from this point on.
    libraryIndexing_ = std::make_unique<LibraryIndexing>(
        context, LibraryIndexing::Links{
                     observe(indexing_, &LibraryStore::setIndexing),
                     observe(isIndexingExpanded_, &LibraryStore::setIsIndexingExpanded),
                     observe(liveRefreshTask_, &LibraryStore::setLiveRefreshTask),
                     observe(scanNewQueue_, &LibraryStore::setScanNewQueue),
                     observe(suppressCancelRecord_, &LibraryStore::setSuppressCancelRecord),
                     observe(photosAuthorization_, &LibraryStore::setPhotosAuthorization),
                     observe(photosIndexProgress_, &LibraryStore::setPhotosIndexProgress),
                     observe(isConnectingPhotos_, &LibraryStore::setIsConnectingPhotos),
                     observe(isPhotosPaused_, &LibraryStore::setIsPhotosPaused),
                     observe(photosControl_, &LibraryStore::setPhotosControl),
                     observe(photosRefreshBucket_, &LibraryStore::setPhotosRefreshBucket),
                     observe(storageLimitReached_, &LibraryStore::setStorageLimitReached),
                     observe(diskSpaceLow_, &LibraryStore::setDiskSpaceLow),
                     observe(pausedForStorage_, &LibraryStore::setPausedForStorage),
                     watch(offlineArchiveIDs_),
                     watch(needsRelinkArchiveIDs_),
                     watch(queuedScanIDs_),
                     watch(embeddingTask_),
                     watch(embeddingOverlapActive_),
                     watch(photosNeedingEmbedding_),
                     watch(deferredEmbedIDs_),
                     watch(deferredEmbedOverflow_),
                     watch(photosLibraryFile_),
                     watch(startRunHook),
                     watch(scanPhotosLibraryHook),
                     watch(liveRefreshTiming),
                     [this](const IDList& queue) {
                         // Signals on each write, unlike setScanNewQueue, and therefore has to
                         // repeat that setter's mirroring. If {3, 8} is written twice in a row,
                         // scanNewQueueChanged goes out twice, while the second write leaves
                         // queuedScanIDs_ unchanged and silent.
                         assignAlways(scanNewQueue_, queue, &LibraryStore::scanNewQueueChanged);
                         setQueuedScanIDs(scanNewQueue_);
                     },
                     [this](std::int64_t archiveID, std::int64_t filesIndexed) {
                         libraryArchives_->updateArchiveProgressCounts(archiveID, filesIndexed);
                     },
                     [this](OptionalID archiveID) { libraryArchives_->selectArchive(archiveID); },
                     [this](std::int64_t archiveID) { libraryArchives_->markArchiveOffline(archiveID); },
                     [this](std::int64_t id, bool needs) { libraryArchives_->setNeedsRelink(id, needs); },
                     [this] { return reloadArchives(); },
                     [this] { return refreshReachability(); },
                     [this](const Archive& archive) { return driveConnection(archive); },
                     [this] { return availableArchiveIDs(); },
                     [this] { return idleGovernor().isIdle(); },
                     [this] { updateWorkPower(); },
                     [this] { startEmbedding(); },
                     [this] { startEmbeddingAlongsideRun(); },
                     [this] { stopEmbeddingAlongsideRun(); },
                     [this] { startTranscription(); },
                     [this] { return refreshPendingWorkCounts(); },
                     [this] { return publishDeferredEmbeddings(); },
                     [this](bool mayPrompt) { return refreshFailedBRAWCount(mayPrompt); },
                     [this] { return startNextBRAWRepair(); },
                     [this] { notePreviewUpgradeTailChange(); },
                 });
    // libraryArchives_ was given a watch on this hook before it had a value, which works because
    // it looks at the member itself. Replacing the hook later therefore changes what that worker
    // calls.
    refreshArchiveAvailabilityHook = [this] { return refreshArchiveAvailability(); };
    // Settings the disk refused are told in the window's notice, once a session.
    connect(&settings_, &AppSettings::saveFailed, this,
            [this](const QString& message) { setNoticeMessage(message); });
    // Stays null without a factory, so users of agentAccess_ must check it. It is made before the
    // remote host, whose construction may already read the store.
    if (services_.makeAgentService) agentAccess_ = services_.makeAgentService();
    // Last: the host model reads the store while it is made.
    remoteHost_ = services_.makeRemoteHost ? services_.makeRemoteHost(*this)
                                           : std::make_unique<store::InertRemoteHost>();
}

// A destructor cannot await, so this asks the work to stop and does not wait for it. An owner that
// needs the work to have ended awaits close() first.
LibraryStore::~LibraryStore() {
    // Before any member goes: the work ends at its next wait, with nothing of
    // the store left to touch, and the passes' handles (made with the scopes'
    // tokens) stop the passes, which would otherwise go on writing the
    // library on pool threads while the process exits.
    cancelWork();
}

// cancelWork and idle both rely on this list, so a new worker with a scope of its own must be
// added here or its work is neither cancelled nor waited for. It follows the six worker pointers
// without a check and thus needs a fully constructed store.
std::vector<TaskScope*> LibraryStore::workScopes() const {
    std::vector<TaskScope*> scopes{&tasks_,
                                   &search_->taskScope(),
                                   &originals_->taskScope(),
                                   &backgroundWork_->taskScope(),
                                   &libraryArchives_->taskScope(),
                                   &libraryIndexing_->taskScope()};
    // The scope of an indexing run is listed while a run is set. The list can therefore change
    // over time and has to be built anew for each use.
    if (indexing_) scopes.push_back(&indexing_->taskScope());
    return scopes;
}

// May run more than once on the same scopes: close() calls it, and the destructor calls it again.
void LibraryStore::cancelWork() {
    for (TaskScope* scope : workScopes()) scope->cancel();
}

// Finishes after a round that did not have to wait. If search is busy in round one, it is awaited
// and a second round follows; when that one finds each scope idle, it ran without a pause, so they
// were all idle at the same moment.
QCoro::Task<> LibraryStore::idle() const {
    assertMainThread();
    // Work of one scope may start work in another: idle once a whole round
    // finds every scope idle.
    for (bool waited = true; waited;) {
        // Cleared at the start of each round and set again by any wait, since a wait gives other
        // work the chance to start something in a scope that was already checked.
        waited = false;
        // Asks for the scopes anew each round, so a run that began during the previous round is
        // included.
        for (TaskScope* scope : workScopes()) {
            if (scope->isIdle()) continue;
            co_await scope->idle();
            waited = true;
        }
    }
}

// Cancelling comes first; without it the wait would last until long passes had finished by
// themselves. The store has to stay alive until this task completes.
QCoro::Task<> LibraryStore::close() {
    assertMainThread();
    cancelWork();
    co_await idle();
}

// Without an application object there is no main thread to compare with, and the check passes.
// Otherwise a call from another thread ends the process through qFatal, which also holds in
// release builds, unlike Q_ASSERT.
void LibraryStore::assertMainThread() const {
    auto* application = QCoreApplication::instance();
    if (Q_UNLIKELY(application && QThread::currentThread() != application->thread()))
        qFatal("LibraryStore used off the main thread");
}

// Made on first use. The check and the creation are two steps without a lock, and the main-thread
// rule is what keeps two callers from making one each.
IdleGovernor& LibraryStore::idleGovernor() {
    assertMainThread();
    if (!idleGovernor_) idleGovernor_ = new IdleGovernor(this);
    return *idleGovernor_;
}

// Created on first use under the same main-thread rule as the idle governor.
WorkPowerManager& LibraryStore::workPower() {
    assertMainThread();
    if (!workPower_) workPower_ = new WorkPowerManager(this);
    return *workPower_;
}

// ---- opening ----

ScopedTask<> LibraryStore::open() {
    assertMainThread();
    // db_ means already open, opening_ means on the way. Both are needed because the coroutine
    // gives up the main thread at its first await, when db_ is still null and a second call could
    // come in. That second call returns at once, without waiting and without an openFinished of
    // its own.
    if (db_ || opening_) co_return;
    // Under a test host the library stays closed unless the options ask for it. This return sends
    // no openFinished either, so a test must not wait for that signal here.
    if (isRunningTests() && !options_.openUnderTestHost) co_return;
    opening_ = true;

    refreshPhotosAuthorization();
    // Removes folders left by earlier runs on the same data folder. One that this store has
    // already made is spared.
    clearPhotosTemporaryFolder();

    std::shared_ptr<AppDatabase> database;
    // Filled by whichever of the two steps below fails, so that both failures end in the one exit
    // further down.
    QString failure;
    try {
        auto openDatabase = [] { return AppDatabase::open(); };
        // Opening the file may block, so it runs on a pool and leaves the main thread free. The
        // setters further down check their thread, so the coroutine has to be back on the main
        // thread after this await.
        database = co_await runOnPool(Pool::blocking, openDatabase);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    std::shared_ptr<PreviewStore> previews;
    if (database) {
        try {
            // Runs directly on the main thread, unlike the database, and just when the database
            // has opened.
            previews = PreviewStore::open();
        } catch (const std::exception& error) {
            failure = describe(error);
            // Gives up the open database too, so that db_ is not set without a preview store
            // beside it. The null pointer then leads into the failure branch.
            database.reset();
        }
    }
    if (!database) {
        qCWarning(lcStore) << "opening the library failed:" << failure;
        setPhase(Phase::failed(QStringLiteral("Couldn't open the local index.\n") + failure));
        // Cleared before the signal, so a slot on openFinished may call open() again. As db_ was
        // never set, that call starts from the beginning. Listeners have to look at the phase,
        // since openFinished is sent on success as well.
        opening_ = false;
        Q_EMIT openFinished();
        co_return;
    }
    // From here on a further open() returns early because of db_ alone. A slot connected directly
    // to dbChanged runs before the next line and does not yet find the preview store.
    setDb(database);
    setPreviewStore(previews);
    // Without a probe in the services, the SDK counts as not available.
    setBrawSDKAvailable(services_.brawSDKAvailable ? services_.brawSDKAvailable() : false);

    EmbedderRef madeEmbedder;
    if (services_.makeEmbedder) {
        try {
            // A copy for the pool, so that the other thread does not reach into services_, which
            // belongs to the main thread.
            auto makeEmbedder = services_.makeEmbedder;
            madeEmbedder = co_await runOnPool(Pool::blocking, makeEmbedder);
        } catch (const std::exception& error) {
            // A model that fails to load does not stop the library from opening. madeEmbedder
            // stays null, and the search service and index preparation below are skipped.
            qCWarning(lcStore) << "the image–text model could not be loaded:" << error.what();
        }
    }
    setEmbedder(madeEmbedder);
    if (madeEmbedder) {
        // The service is published before the generation goes up and before the index is prepared,
        // so whatever reacts to the new generation finds a service to search with.
        setSearchService(makeSearchService(database, madeEmbedder));
        setSearchIndexGeneration(searchIndexGeneration_ + 1);
        prepareSearchIndex(512);
    }

    // Archives first, then collections, each awaited, so the remote host, the drive observer and
    // the startup work below begin after both reloads have ended. Both need db_ to be set.
    co_await reloadArchives();
    co_await reloadCollections();

    // No override counts as supported: an empty value becomes true, and just an explicit false
    // keeps the host from starting.
    if (remoteHost_ && remoteHost_->supportedOverride().value_or(true)) {
        remoteHost_->startObserving();
        // The host model runs it as work of its own.
        remoteHost_->reconcile();
    }
    // Under a test host real drives are left alone unless the test has asked for them.
    if (!isRunningTests() || observesDrivesUnderTestHost_) startDriveObservation();
    startNetworkMonitor();

    co_await runStartupWork();
    // Held until the startup work is done, so openFinished on this path means that the work was
    // awaited and not merely started.
    opening_ = false;
    Q_EMIT openFinished();
}

// Asks a short-lived service for the status at the current library path, so a changed path is
// picked up at the next call. The signal goes out if the status differs from the stored one.
PhotosAuthorization LibraryStore::refreshPhotosAuthorization() {
    assertMainThread();
    const auto status = PhotosLibraryService(photosLibraryFile_).authorizationStatus();
    setPhotosAuthorization(status);
    return status;
}

std::string LibraryStore::photosTemporaryFolder() {
    assertMainThread();
    // The remembered path is checked on disk each time, because temporary folders may be cleaned
    // up from outside. If it is gone, a new one is made below.
    if (!photosTemporaryFolder_.empty() && std::filesystem::is_directory(photosTemporaryFolder_))
        return photosTemporaryFolder_;
    // mkdtemp replaces the six X in place, so the text must be writable and end in them. The last
    // part becomes, for example, paxellon-photos-000000000000002a-k3Fq9Z, which begins with the
    // prefix that the sweep looks for.
    std::string pattern =
        (std::filesystem::path(QDir::tempPath().toStdString()) / (ownPhotosFolderPrefix() + "XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        // Forgets the old path, so the next call tries again. An empty result means that no folder
        // could be made, and callers have to check for it.
        photosTemporaryFolder_.clear();
        return {};
    }
    photosTemporaryFolder_ = pattern;
    return photosTemporaryFolder_;
}

void LibraryStore::clearPhotosTemporaryFolder() {
    assertMainThread();
    const std::string temporary = QDir::tempPath().toStdString();
    DIR* folder = ::opendir(temporary.c_str());
    // A temporary directory that cannot be read is no reason to hold up opening; the leftovers
    // stay for a later sweep.
    if (!folder) return;
    // Borrowed from the open directory: closedir releases it at the end, and it must not be closed
    // separately.
    const int folderDescriptor = ::dirfd(folder);
    // Just the last path part, because readdir yields bare names. If no folder has been made yet,
    // this is empty and equals no entry.
    const std::string current = photosTemporaryFolder_.empty()
                                    ? std::string()
                                    : std::filesystem::path(photosTemporaryFolder_).filename().string();
    const std::string own = ownPhotosFolderPrefix();
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test. It also drops the entries for the directory itself and its parent.
        if (name.rfind(own, 0) != 0 || name == current) continue;
        // Looked up relative to the open directory. An entry that has vanished in the meantime
        // fails the lookup and is skipped.
        struct stat status {};
        // Only this user's own folders, never through a link.
        if (::fstatat(folderDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // As links are not followed, a link to a folder reports itself as a link and fails the
        // directory test, just like a plain file.
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) continue;
        std::error_code ignored;
        // The variant with an error code does not throw, so one folder that cannot be removed does
        // not end the sweep over the others.
        std::filesystem::remove_all(std::filesystem::path(temporary) / name, ignored);
    }
    ::closedir(folder);
}

void LibraryStore::startNetworkMonitor() {
    assertMainThread();
    // Set once and not tried again: the monitor is stored before a backend is looked for, so a
    // later call returns here even if none was found.
    if (networkMonitor_) return;
    // An empty object that serves as the connection's receiver. When its last reference goes, Qt
    // drops the connection and with it the lambda that points at the store.
    auto monitor = std::make_shared<QObject>();
    setNetworkMonitor(monitor);
    // There is no instance until a backend is loaded, and loading may fail, so the instance is
    // asked for again afterwards and checked.
    if (!QNetworkInformation::instance()) QNetworkInformation::loadDefaultBackend();
    auto* information = QNetworkInformation::instance();
    if (!information) return;  // no backend: both flags stay false
    // Sets both flags from one reading, so at most one of them ends up true. A cellular or unknown
    // medium makes both false.
    auto apply = [this, information] {
        const auto medium = information->transportMedium();
        setNetworkIsWired(medium == QNetworkInformation::TransportMedium::Ethernet);
        setNetworkIsWireless(medium == QNetworkInformation::TransportMedium::WiFi);
    };
    // The signal tells of later changes alone, so the present medium is read once by hand.
    apply();
    QObject::connect(information, &QNetworkInformation::transportMediumChanged, monitor.get(), apply);
}

// ---- state kept in step with the database ----

ScopedTask<> LibraryStore::reloadCollections() {
    assertMainThread();
    // This copy keeps the database alive through the await below, even if db_ is replaced
    // meanwhile. Without a database, the collections stay as they are.
    const auto database = db_;
    if (!database) co_return;
    CollectionList list;
    try {
        list = co_await database->collectionSummariesAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the collections failed:" << error.what();
        // A failed read is published as an empty list, so the store does not go on showing
        // collections that it could not confirm.
        list.clear();
    }
    setCollections(list);
}

// Either reason is enough: with the setting turned off, transcripts made earlier remain
// searchable.
bool LibraryStore::transcriptSearchAvailable() const {
    assertMainThread();
    return settings_.transcribeVideo() || hasTranscripts_;
}

// Returns a pointer into archives_, or null for an unknown id. It holds until the list is next
// written, so callers must not keep it across an await but look the archive up again or copy it.
const Archive* LibraryStore::archiveWithID(std::int64_t id) const {
    const auto found = std::find_if(archives_.begin(), archives_.end(),
                                    [&](const Archive& archive) { return archive.id == id; });
    return found == archives_.end() ? nullptr : &*found;
}

const QUrl& LibraryStore::brawProductPage() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. In strict mode a malformed address gives an invalid QUrl and is not quietly
    // corrected.
    static const QUrl page(QStringLiteral("https://www.blackmagicdesign.com/products/blackmagicraw"),
                           QUrl::StrictMode);
    return page;
}

}  // namespace pax
