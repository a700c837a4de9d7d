// Starting indexing runs, the scan queue and the scan requests around it.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Indexing/IdleGovernor.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <algorithm>

namespace pax {

namespace {

std::string trimmedSlashes(std::string_view path) {
    const auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = path.find_last_not_of('/');
    return std::string(path.substr(first, last - first + 1));
}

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
        configuration.excludedRelativePaths.insert(trimmedSlashes(path));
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
    // The archive list follows in a task of its own.
    [](QPointer<LibraryStore> store) -> QCoro::Task<> {
        if (store) co_await store->reloadArchives();
    }(weak);
    if (archive.id) startLiveRefresh(*archive.id);
}

// ---- page callbacks ----

IDPageLoader LibraryStore::completePhotoIDsPage(std::int64_t archiveID) const {
    assertMainThread();
    const auto database = db_;
    return [database, archiveID](std::int64_t after, std::int64_t count) -> QCoro::Task<IDPage> {
        if (count < 1) co_return IDPage{};
        if (!database) throw LibraryNotReadyError();
        auto read = [database, archiveID, after, count] {
            return database->dbWriter().read([&](Connection& connection) {
                return AppDatabase::completePhotoIDsAfter(connection, archiveID, after, count);
            });
        };
        co_return co_await runOnPool(Pool::blocking, read);
    };
}

IDPageFilter LibraryStore::idsMissingPreview() const {
    assertMainThread();
    const auto previews = previewStore_;
    return [previews](IDPage ids) -> QCoro::Task<IDPage> {
        if (ids.empty()) co_return IDPage{};
        if (!previews) throw LibraryNotReadyError();
        auto read = [previews, ids] { return previews->photoIDsMissingPreviews(ids); };
        co_return co_await runOnPool(Pool::blocking, read);
    };
}

IDPageConsumer LibraryStore::requeuePhotos() const {
    assertMainThread();
    const auto database = db_;
    return [database](IDPage ids) -> QCoro::Task<> {
        if (ids.empty()) co_return;
        if (!database) throw LibraryNotReadyError();
        auto write = [database, ids] {
            database->dbWriter().write(
                [&](Connection& connection) { AppDatabase::updateProcessingStates(connection, ids); });
        };
        co_await runOnPool(Pool::blocking, write);
    };
}

}  // namespace pax
