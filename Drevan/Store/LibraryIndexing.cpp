// Starting indexing runs, the scan queue and the scan requests around it.

#include "Store/LibraryIndexing.h"
#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Platform/Coroutines.h"
#include "Platform/PathText.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"

#include <algorithm>
#include <limits>

namespace pax {

namespace {

// Works byte by byte and gives back the changed copy: "JPG" becomes "jpg". The cast to unsigned
// char matters, because std::tolower is undefined for negative values, which a plain char can hold
// for bytes above 127.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

LibraryIndexing::LibraryIndexing(store::Context context, Links links)
    : context_(std::move(context)), links_(std::move(links)) {}

LibraryIndexing::~LibraryIndexing() = default;

// A null run counts as inactive, so callers can pass the current run without testing it first.
bool LibraryIndexing::isActiveRun(const IndexingRef& run) {
    return run && run->isActive();
}

// Joins the library-wide settings with the archive's own exclusions. The result is a value built
// afresh for each run, so a settings change made later doesn't reach a run already set up.
ScanConfiguration LibraryIndexing::scanConfiguration(const Archive& archive) const {
    assertMainThread();
    const ScanConfiguration library = context_.settings->scanConfiguration();
    ScanConfiguration configuration;
    // Folding the case here makes "JPG" and "jpg" the same entry, however the setting was typed.
    for (const auto& extension : library.allowedExtensions)
        configuration.allowedExtensions.insert(lowercased(extension));
    configuration.ignoredDirectoryNames = library.ignoredDirectoryNames;
    configuration.ignoreNonCameraImages = library.ignoreNonCameraImages;
    // Excluded paths are relative to the archive, so slashes at their ends are trimmed to give
    // each folder one spelling.
    for (const auto& path : archive.excludedPaths)
        configuration.excludedRelativePaths.insert(trimSlashes(path));
    return configuration;
}

void LibraryIndexing::startIndexing(const Archive& archive, DatabaseRef database, PreviewStoreRef previews,
                                    bool skipDiscovery, std::optional<std::string> subpath) {
    assertMainThread();
    // One run at a time. A request for another archive joins the queue unless it is there already,
    // and a request for the running archive is dropped. With archive 3 running and queue [5], a
    // request for 7 gives [5, 7], while one for 5 or 3 changes nothing.
    if (isActiveRun(*links_.indexing)) {
        const auto running = (*links_.indexing)->archiveID();
        if (archive.id && running != archive.id &&
            std::find(links_.scanNewQueue->begin(), links_.scanNewQueue->end(), *archive.id) ==
                links_.scanNewQueue->end()) {
            IDList queue = *links_.scanNewQueue;
            queue.push_back(*archive.id);
            links_.scanNewQueue.set(queue);
        }
        return;
    }

    // The run may outlive the store (a view still shows it): what it asks of
    // the store is answered only while this concern stands.
    const CancellationToken scope = tasks_.token();
    IndexingViewModel::Setup setup;
    setup.archive = archive;
    setup.db = std::move(database);
    setup.previewStore = std::move(previews);
    setup.scanConfiguration = scanConfiguration(archive);
    setup.previewGenerator = PreviewGenerator::forQuality(context_.settings->previewQuality());
    setup.skipDiscovery = skipDiscovery;
    setup.subpath = std::move(subpath);
    setup.videoFrameCap = context_.settings->videoFrameCap();
    // The closures handed to the run test the token before anything else, so neither the idle
    // check nor the settings are consulted after cancellation. A cancelled scope answers "not
    // idle" here and no policy below.
    setup.idleBoost = [scope, idle = links_.userIsIdle] { return !scope.isCancelled() && idle(); };
    setup.groupingPolicy = [scope, settings = context_.settings]() -> std::optional<GroupingPolicy> {
        if (scope.isCancelled()) return std::nullopt;
        const auto policy = LibraryStore::groupingPolicy(settings->stackingLeniency());
        return GroupingPolicy{policy.cosineThreshold, policy.timeWindowSeconds, policy.groupBursts};
    };
    auto run = std::make_shared<IndexingViewModel>(std::move(setup));
    // This closure does hold the concern itself, so the token must be tested before tasks_ is
    // touched. The end of the run is then handled in a task of its own rather than inside the
    // run's callback.
    run->setOnFinished([scope, this] {
        if (!scope.isCancelled()) tasks_.start([this] { return indexingRunFinished(); });
    });

    // Read before the archive list is reloaded below: the run opens expanded when the list is
    // still empty at this point, and collapsed otherwise.
    links_.isIndexingExpanded.set(context_.archives->empty());
    // The run is published before it starts, so whoever reacts to its start finds it as the
    // current one.
    links_.indexing.set(run);
    links_.selectArchive(archive.id);
    if (*links_.startRunHook)
        (*links_.startRunHook)(*run);
    else
        run->startRun(&tasks_);
    links_.updateWorkPower();
    // The archive list follows in a task of its own.
    tasks_.start([this]() -> ScopedTask<> { co_await links_.reloadArchives(); });
    // Last, because the refresh loop ends itself as soon as it finds no active run. An archive
    // without an id has no totals to update and gets no loop.
    if (archive.id) startLiveRefresh(*archive.id);
}

// ---- scan requests ----

void LibraryIndexing::queueBehindRun(const Archive& archive) {
    // The caller must have checked that the archive has an id, since it is dereferenced below
    // without a test.
    const QString name = QString::fromStdString(archive.name);
    if (std::find(links_.scanNewQueue->begin(), links_.scanNewQueue->end(), *archive.id) !=
        links_.scanNewQueue->end()) {
        notice(name + QStringLiteral(" is already queued \u2014 see Activity."));
        return;
    }
    IDList queue = *links_.scanNewQueue;
    queue.push_back(*archive.id);
    links_.scanNewQueue.set(queue);
    // The run may be gone by now, in which case the name in the notice stays empty.
    const QString running =
        *links_.indexing ? QString::fromStdString((*links_.indexing)->archive().name) : QString();
    notice(name + QStringLiteral(" queued \u2014 it scans when ") + running +
           QStringLiteral(" finishes. See Activity."));
}

// Checks what can be answered at once, with a notice where the user should know why nothing
// starts, and leaves the rest to a task. The order counts: a Photos archive takes its own path
// before the database and previews are required.
void LibraryIndexing::scanForNewFiles(const Archive& archive, bool retryFailed) {
    assertMainThread();
    if (archive.kind == ArchiveKind::photosLibrary) {
        tasks_.start([this, archive] { return rescanPhotosLibrary(archive); });
        return;
    }
    const auto database = db();
    const auto previews = previewStore();
    if (!database || !previews || !archive.id) return;
    const QString name = QString::fromStdString(archive.name);
    if (isActiveRun(*links_.indexing) && (*links_.indexing)->archiveID() == archive.id) {
        notice(name + QStringLiteral(" is already being indexed."));
        return;
    }
    if (links_.offlineArchiveIDs->contains(*archive.id)) {
        notice(name + QStringLiteral(" isn't connected. Reconnect the drive or folder, then scan."));
        return;
    }
    // Everything the task needs is captured by value, because the caller's archive reference may
    // be gone by the time it runs.
    tasks_.start([this, archive, database, previews, retryFailed]() -> ScopedTask<> {
        const std::int64_t id = *archive.id;
        if (retryFailed) {
            // Resetting failed photos is a best effort: if it throws, the walk and the scan still
            // follow.
            try {
                co_await database->retryFailedPhotosAsync(id);
            } catch (const std::exception&) {
            }
            // Goes through the archive's complete photos in pages, keeps those whose preview is
            // missing and puts them back in line, so that the run started below can process them
            // again.
            co_await walkIDPages(std::numeric_limits<std::int64_t>::max(), 2048, completePhotoIDsPage(id),
                                 idsMissingPreview(), requeuePhotos());
        }
        // A run may have started or ended since the request.
        if (isActiveRun(*links_.indexing))
            queueBehindRun(archive);
        else
            startIndexing(archive, database, previews, false, std::nullopt);
    });
}

// Queues the available archives first, then either starts on the queue or cancels the current run
// to make way for it. With queue [4], archives 4 and 7 available and a run on 2, the queue becomes
// [4, 7] and then [4, 7, 2].
void LibraryIndexing::rescanAllArchives() {
    assertMainThread();
    IDList queue = *links_.scanNewQueue;
    for (const std::int64_t id : links_.availableArchiveIDs())
        if (std::find(queue.begin(), queue.end(), id) == queue.end()) queue.push_back(id);
    links_.scanNewQueue.set(queue);
    if (!isActiveRun(*links_.indexing)) {
        processScanNewQueue();
    } else {
        // The interrupted archive goes to the back so its cancelled work is taken up again. A
        // Photos archive is left out, as its pass is started separately below.
        const auto running = (*links_.indexing)->archiveID();
        if (running && (*links_.indexing)->archive().kind != ArchiveKind::photosLibrary &&
            std::find(queue.begin(), queue.end(), *running) == queue.end()) {
            queue.push_back(*running);
            links_.scanNewQueue.set(queue);
        }
        // Set before the cancel is posted, so the flag is in place when the run ends. The cancel
        // itself is queued on the owner's event loop and runs only after this function has
        // returned.
        links_.suppressCancelRecord.set(true);
        if (auto coordinator = (*links_.indexing)->coordinator())
            QMetaObject::invokeMethod(
                context_.owner, [coordinator] { coordinator->cancel(); }, Qt::QueuedConnection);
    }
    const bool hasPhotos =
        std::any_of(context_.archives->begin(), context_.archives->end(),
                    [](const Archive& archive) { return archive.kind == ArchiveKind::photosLibrary; });
    if (hasPhotos && *links_.photosAuthorization == PhotosAuthorization::authorized)
        tasks_.start([this] { return scanPhotosLibrary(); });
}

void LibraryIndexing::scanFolder(std::int64_t archiveID, const QString& folderPath) {
    assertMainThread();
    const auto database = db();
    const auto previews = previewStore();
    const Archive* found = context_.archiveWithID(archiveID);
    if (!database || !previews || !found) return;
    // A copy, so that the steps below don't depend on the looked-up pointer staying valid.
    const Archive archive = *found;
    const std::string folder = trimSlashes(folderPath.toStdString());
    // When trimming leaves nothing, the request means the archive's root and becomes an ordinary
    // scan of the whole archive.
    if (folder.empty()) {
        scanForNewFiles(archive, false);
        return;
    }
    // The queue holds archive ids only and couldn't remember the folder, so this request is
    // refused while a run is active rather than queued.
    if (isActiveRun(*links_.indexing)) {
        notice(QStringLiteral("Indexing is already running. Let it finish, then scan this folder."));
        return;
    }
    if (links_.offlineArchiveIDs->contains(archiveID) ||
        links_.driveConnection(archive) == LibraryStore::DriveConnection::offline) {
        notice(QString::fromStdString(archive.name) +
               QStringLiteral(" isn't connected. Reconnect the drive or folder, then scan."));
        return;
    }
    startIndexing(archive, database, previews, false, folder);
}

// Takes the archive by value because a coroutine can outlive its caller's argument. Without a
// database or an id there are no failed rows to clear, and it goes straight to the scan.
ScopedTask<> LibraryIndexing::rescanPhotosLibrary(Archive archive) {
    assertMainThread();
    const auto database = db();
    if (!database || !archive.id) {
        co_await scanPhotosLibrary();
        co_return;
    }
    // Failed rows are deleted only when no pass is indexing or connecting, so a running pass
    // doesn't lose rows under it. If the delete throws, the scan still runs.
    if (!*links_.photosIndexProgress && !*links_.isConnectingPhotos) {
        const std::int64_t id = *archive.id;
        try {
            co_await database->deleteFailedPhotosAsync(id);
        } catch (const std::exception&) {
        }
        co_await scanPhotosLibrary();
        co_return;
    }
    notice(QStringLiteral("The Shotwell Photo Library is already indexing. Let it finish, then scan again."));
}

bool LibraryIndexing::reportPhotosIndexProgress(std::int64_t done, std::int64_t total) {
    assertMainThread();
    links_.photosIndexProgress.set(PhotosIndexProgress{done, total});
    // Reloads the list once per 500 photos instead of at every report. From bucket 0, a count of
    // 499 does nothing, 500 moves to bucket 1 and 1,234 to bucket 2. A count that falls back never
    // triggers a reload.
    if (*links_.photosRefreshBucket < done / 500) {
        links_.photosRefreshBucket.set(done / 500);
        tasks_.start([this]() -> ScopedTask<> { co_await links_.reloadArchives(); });
        context_.moveLibraryRevision();
    }
    return false;
}

// ---- page callbacks ----

IDPageLoader LibraryIndexing::completePhotoIDsPage(std::int64_t archiveID) const {
    // The database is read here, on the main thread, and captured, so the returned callback needs
    // nothing from the store. The two callbacks below are built the same way.
    assertMainThread();
    const auto database = db();
    return [database, archiveID](std::int64_t after, std::int64_t count) -> QCoro::Task<IDPage> {
        // An empty request is answered before the database is needed. A missing database throws
        // instead of returning an empty page, which would look like the end of the list.
        if (count < 1) co_return IDPage{};
        if (!database) throw LibraryNotReadyError();
        co_return co_await database->completePhotoIDsAfterAsync(archiveID, after, count);
    };
}

IDPageFilter LibraryIndexing::idsMissingPreview() const {
    assertMainThread();
    const auto previews = previewStore();
    return [previews](IDPage ids) -> QCoro::Task<IDPage> {
        if (ids.empty()) co_return IDPage{};
        if (!previews) throw LibraryNotReadyError();
        // Held by the frame: the closure may go before the read ends.
        const auto held = previews;
        co_return co_await held->photoIDsMissingPreviewsAsync(ids);
    };
}

IDPageConsumer LibraryIndexing::requeuePhotos() const {
    assertMainThread();
    const auto database = db();
    return [database](IDPage ids) -> QCoro::Task<> {
        // A page that the filter emptied costs no database write.
        if (ids.empty()) co_return;
        if (!database) throw LibraryNotReadyError();
        co_await database->updateProcessingStatesAsync(ids);
    };
}

}  // namespace pax
