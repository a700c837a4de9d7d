// Starting indexing runs, the scan queue and the scan requests around it.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Indexing/IdleGovernor.h"
#include "Platform/Coroutines.h"
#include "Platform/PathText.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <limits>

namespace pax {

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool LibraryStore::isActiveRun(const IndexingRef& run) {
    return run && run->isActive();
}

ScanConfiguration LibraryStore::scanConfiguration(const Archive& archive) const {
    assertMainThread();
    const ScanConfiguration library = settings_.scanConfiguration();
    ScanConfiguration configuration;
    for (const auto& extension : library.allowedExtensions)
        configuration.allowedExtensions.insert(lowercased(extension));
    configuration.ignoredDirectoryNames = library.ignoredDirectoryNames;
    configuration.ignoreNonCameraImages = library.ignoreNonCameraImages;
    for (const auto& path : archive.excludedPaths)
        configuration.excludedRelativePaths.insert(trimSlashes(path));
    return configuration;
}

void LibraryStore::startIndexing(const Archive& archive, DatabaseRef database, PreviewStoreRef previews,
                                 bool skipDiscovery, std::optional<std::string> subpath) {
    assertMainThread();
    if (isActiveRun(indexing_)) {
        const auto running = indexing_->archiveID();
        if (archive.id && running != archive.id &&
            std::find(scanNewQueue_.begin(), scanNewQueue_.end(), *archive.id) == scanNewQueue_.end()) {
            IDList queue = scanNewQueue_;
            queue.push_back(*archive.id);
            setScanNewQueue(queue);
        }
        return;
    }

    QPointer<LibraryStore> weak(this);
    IndexingViewModel::Setup setup;
    setup.archive = archive;
    setup.db = std::move(database);
    setup.previewStore = std::move(previews);
    setup.scanConfiguration = scanConfiguration(archive);
    setup.previewGenerator = PreviewGenerator::forQuality(settings_.previewQuality());
    setup.skipDiscovery = skipDiscovery;
    setup.subpath = std::move(subpath);
    setup.videoFrameCap = settings_.videoFrameCap();
    setup.idleBoost = [weak] { return weak ? weak->idleGovernor().isIdle() : false; };
    setup.groupingPolicy = [weak]() -> std::optional<GroupingPolicy> {
        if (!weak) return std::nullopt;
        const auto policy = groupingPolicy(weak->settings_.stackingLeniency());
        return GroupingPolicy{policy.cosineThreshold, policy.timeWindowSeconds, policy.groupBursts};
    };
    auto run = std::make_shared<IndexingViewModel>(std::move(setup));
    run->setOnFinished([weak] {
        if (!weak) return;
        [](QPointer<LibraryStore> store) -> QCoro::Task<> {
            if (store) co_await store->indexingRunFinished();
        }(weak);
    });

    setIsIndexingExpanded(archives_.empty());
    setIndexing(run);
    setSelectedArchiveID(archive.id);
    if (startRunHook)
        startRunHook(*run);
    else
        run->startRun();
    updateWorkPower();
    // The archive list follows in a task of its own.
    [](QPointer<LibraryStore> store) -> QCoro::Task<> {
        if (store) co_await store->reloadArchives();
    }(weak);
    if (archive.id) startLiveRefresh(*archive.id);
}

// ---- scan requests ----

void LibraryStore::queueBehindRun(const Archive& archive) {
    const QString name = QString::fromStdString(archive.name);
    if (std::find(scanNewQueue_.begin(), scanNewQueue_.end(), *archive.id) != scanNewQueue_.end()) {
        setNoticeMessage(name + QStringLiteral(" is already queued \u2014 see Activity."));
        return;
    }
    IDList queue = scanNewQueue_;
    queue.push_back(*archive.id);
    setScanNewQueue(queue);
    const QString running = indexing_ ? QString::fromStdString(indexing_->archive().name) : QString();
    setNoticeMessage(name + QStringLiteral(" queued \u2014 it scans when ") + running +
                     QStringLiteral(" finishes. See Activity."));
}

void LibraryStore::scanForNewFiles(const Archive& archive, bool retryFailed) {
    assertMainThread();
    QPointer<LibraryStore> weak(this);
    if (archive.kind == ArchiveKind::photosLibrary) {
        [](QPointer<LibraryStore> store, Archive archive) -> QCoro::Task<> {
            if (store) co_await store->rescanPhotosLibrary(archive);
        }(weak, archive);
        return;
    }
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews || !archive.id) return;
    const QString name = QString::fromStdString(archive.name);
    if (isActiveRun(indexing_) && indexing_->archiveID() == archive.id) {
        setNoticeMessage(name + QStringLiteral(" is already being indexed."));
        return;
    }
    if (offlineArchiveIDs_.contains(*archive.id)) {
        setNoticeMessage(name +
                         QStringLiteral(" isn't connected. Reconnect the drive or folder, then scan."));
        return;
    }
    [](QPointer<LibraryStore> store, Archive archive, DatabaseRef database, PreviewStoreRef previews,
       bool retryFailed) -> QCoro::Task<> {
        if (!store) co_return;
        const std::int64_t id = *archive.id;
        if (retryFailed) {
            try {
                co_await database->retryFailedPhotosAsync(id);
            } catch (const std::exception&) {
            }
            if (!store) co_return;
            co_await walkIDPages(std::numeric_limits<std::int64_t>::max(), 2048,
                                 store->completePhotoIDsPage(id), store->idsMissingPreview(),
                                 store->requeuePhotos());
            if (!store) co_return;
        }
        // A run may have started or ended since the request.
        if (isActiveRun(store->indexing()))
            store->queueBehindRun(archive);
        else
            store->startIndexing(archive, database, previews, false, std::nullopt);
    }(weak, archive, database, previews, retryFailed);
}

void LibraryStore::rescanAllArchives() {
    assertMainThread();
    IDList queue = scanNewQueue_;
    for (const std::int64_t id : availableArchiveIDs())
        if (std::find(queue.begin(), queue.end(), id) == queue.end()) queue.push_back(id);
    setScanNewQueue(queue);
    if (!isActiveRun(indexing_)) {
        processScanNewQueue();
    } else {
        const auto running = indexing_->archiveID();
        if (running && indexing_->archive().kind != ArchiveKind::photosLibrary &&
            std::find(queue.begin(), queue.end(), *running) == queue.end()) {
            queue.push_back(*running);
            setScanNewQueue(queue);
        }
        setSuppressCancelRecord(true);
        if (auto coordinator = indexing_->coordinator())
            QMetaObject::invokeMethod(
                this, [coordinator] { coordinator->cancel(); }, Qt::QueuedConnection);
    }
    const bool hasPhotos = std::any_of(archives_.begin(), archives_.end(), [](const Archive& archive) {
        return archive.kind == ArchiveKind::photosLibrary;
    });
    if (hasPhotos && photosAuthorization_ == PhotosAuthorization::authorized)
        [](QPointer<LibraryStore> store) -> QCoro::Task<> {
            if (store) co_await store->scanPhotosLibrary();
        }(QPointer<LibraryStore>(this));
}

void LibraryStore::scanFolder(std::int64_t archiveID, const QString& folderPath) {
    assertMainThread();
    const auto database = db_;
    const auto previews = previewStore_;
    const Archive* found = archiveWithID(archiveID);
    if (!database || !previews || !found) return;
    const Archive archive = *found;
    const std::string folder = trimSlashes(folderPath.toStdString());
    if (folder.empty()) {
        scanForNewFiles(archive, false);
        return;
    }
    if (isActiveRun(indexing_)) {
        setNoticeMessage(
            QStringLiteral("Indexing is already running. Let it finish, then scan this folder."));
        return;
    }
    if (offlineArchiveIDs_.contains(archiveID) || driveConnection(archive) == DriveConnection::offline) {
        setNoticeMessage(QString::fromStdString(archive.name) +
                         QStringLiteral(" isn't connected. Reconnect the drive or folder, then scan."));
        return;
    }
    startIndexing(archive, database, previews, false, folder);
}

QCoro::Task<> LibraryStore::rescanPhotosLibrary(Archive archive) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    const auto database = db_;
    if (!database || !archive.id) {
        co_await scanPhotosLibrary();
        co_return;
    }
    if (!photosIndexProgress_ && !isConnectingPhotos_) {
        const std::int64_t id = *archive.id;
        try {
            co_await database->deleteFailedPhotosAsync(id);
        } catch (const std::exception&) {
        }
        if (self) co_await scanPhotosLibrary();
        co_return;
    }
    setNoticeMessage(
        QStringLiteral("The Shotwell Photo Library is already indexing. Let it finish, then scan again."));
}

bool LibraryStore::reportPhotosIndexProgress(std::int64_t done, std::int64_t total) {
    assertMainThread();
    setPhotosIndexProgress(PhotosIndexProgress{done, total});
    if (photosRefreshBucket_ < done / 500) {
        setPhotosRefreshBucket(done / 500);
        [](QPointer<LibraryStore> store) -> QCoro::Task<> {
            if (store) co_await store->reloadArchives();
        }(QPointer<LibraryStore>(this));
        setLibraryRevision(libraryRevision_ + 1);
    }
    return false;
}

// ---- page callbacks ----

IDPageLoader LibraryStore::completePhotoIDsPage(std::int64_t archiveID) const {
    assertMainThread();
    const auto database = db_;
    return [database, archiveID](std::int64_t after, std::int64_t count) -> QCoro::Task<IDPage> {
        if (count < 1) co_return IDPage{};
        if (!database) throw LibraryNotReadyError();
        co_return co_await database->completePhotoIDsAfterAsync(archiveID, after, count);
    };
}

IDPageFilter LibraryStore::idsMissingPreview() const {
    assertMainThread();
    const auto previews = previewStore_;
    return [previews](IDPage ids) -> QCoro::Task<IDPage> {
        if (ids.empty()) co_return IDPage{};
        if (!previews) throw LibraryNotReadyError();
        // Held by the frame: the closure may go before the read ends.
        const auto held = previews;
        co_return co_await held->photoIDsMissingPreviewsAsync(ids);
    };
}

IDPageConsumer LibraryStore::requeuePhotos() const {
    assertMainThread();
    const auto database = db_;
    return [database](IDPage ids) -> QCoro::Task<> {
        if (ids.empty()) co_return;
        if (!database) throw LibraryNotReadyError();
        co_await database->updateProcessingStatesAsync(ids);
    };
}

}  // namespace pax
