// Storage figures of archives and folders, the data folder's size, clearing
// previews and the space a compaction would free.

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Platform/Coroutines.h"
#include "Previews/GridQualityPreviews.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "Store/LibraryStore.h"

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <filesystem>

namespace pax {

std::int64_t LibraryStore::folderUsageBytes(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    std::int64_t total = 0;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        std::error_code entryError;
        // Links are counted as themselves, never followed.
        if (!walk->is_regular_file(entryError) || walk->is_symlink(entryError)) continue;
        const auto size = walk->file_size(entryError);
        if (!entryError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

QCoro::Task<std::int64_t> LibraryStore::appDataUsageBytes() {
    auto measure = [] {
        try {
            return folderUsageBytes(applicationDataDirectory());
        } catch (const std::exception&) {
            return std::int64_t{0};
        }
    };
    co_return co_await runOnPool(Pool::background, measure);
}

std::optional<StorageInfo> LibraryStore::storageInfo(std::int64_t archiveID,
                                                     const std::optional<std::string>& folder) const {
    assertMainThread();
    const auto cached = storageInfoCache_.find(StorageInfoCacheKey{archiveID, folder});
    if (cached != storageInfoCache_.end() && cached->second.revision == libraryRevision_)
        return cached->second.info;
    if (!folder) {
        if (const Archive* archive = archiveWithID(archiveID))
            return StorageInfo{
                archive->totalPhotos, archive->totalVideos, archive->totalSizeBytes, {}, {}, {}};
    }
    return std::nullopt;
}

QCoro::Task<StorageInfo> LibraryStore::refreshStorageInfo(std::int64_t archiveID,
                                                          std::optional<std::string> folder) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return StorageInfo{};
    const StorageInfoCacheKey key{archiveID, folder};
    if (const auto cached = storageInfoCache_.find(key);
        cached != storageInfoCache_.end() && cached->second.revision == libraryRevision_)
        co_return cached->second.info;
    const qint64 revision = libraryRevision_;
    const Archive* found = folder ? nullptr : archiveWithID(archiveID);
    const std::optional<Archive> archive = found ? std::optional<Archive>(*found) : std::nullopt;

    auto previewBytes = [database, previews, archiveID, folder]() -> std::int64_t {
        try {
            if (!folder) return previews->totalBytes(archiveID);
            std::vector<std::int64_t> ids;
            try {
                ids = database->photoIDsUnderFolder(archiveID, folder);
            } catch (const std::exception&) {
            }
            return ids.empty() ? 0 : previews->totalBytesForPhotos(ids);
        } catch (const std::exception&) {
            return 0;
        }
    };
    auto figures = [database, archiveID, folder,
                    whole = archive.has_value()]() -> AppDatabase::LibraryStatistics {
        try {
            if (whole) {
                AppDatabase::LibraryStatistics statistics;
                statistics.embeddingBytes = database->embeddingBytes(archiveID);
                return statistics;
            }
            return database->storageStatistics(archiveID, folder);
        } catch (const std::exception&) {
            return {};
        }
    };
    // The three measurements run at once.
    auto previewsTask = runOnPool(Pool::blocking, previewBytes);
    auto appDataTask = appDataUsageBytes();
    auto figuresTask = runOnPool(Pool::blocking, figures);
    const std::int64_t previewsMeasured = co_await previewsTask;
    const std::int64_t appData = co_await appDataTask;
    const AppDatabase::LibraryStatistics statistics = co_await figuresTask;
    if (!self) co_return StorageInfo{};

    StorageInfo info;
    if (archive) {
        info = StorageInfo{archive->totalPhotos, archive->totalVideos,      archive->totalSizeBytes,
                           previewsMeasured,     statistics.embeddingBytes, appData};
    } else {
        info = StorageInfo{statistics.photos, statistics.videos,         statistics.originalBytes,
                           previewsMeasured,  statistics.embeddingBytes, appData};
    }
    if (libraryRevision_ == revision) {
        auto cache = storageInfoCache_;
        cache[key] = CachedStorageInfo{revision, info};
        setStorageInfoCache(cache);
    }
    co_return info;
}

QCoro::Task<> LibraryStore::beginPreviewUpgradeMutation() {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    ++previewUpgradeMutationDepth_;
    ++previewUpgradeGeneration_;
    if (previewUpgradeTask_) {
        const TaskHandle task = *previewUpgradeTask_;
        task.cancel();
        if (!task.state().isFinished()) co_await qCoro(&task.state(), &StoreTaskState::finished);
        if (!self) co_return;
    }
    previewUpgradeTask_.reset();
    setPreviewUpgradeStatus(std::nullopt);
    previewUpgradeSourceChanged_ = false;
}

void LibraryStore::endPreviewUpgradeMutation() {
    assertMainThread();
    previewUpgradeMutationDepth_ = std::max<qint64>(previewUpgradeMutationDepth_ - 1, 0);
    if (previewUpgradeMutationDepth_ == 0) schedulePreviewUpgrade(false);
}

QCoro::Task<> LibraryStore::clearPreviews(std::int64_t archiveID, std::optional<std::string> folder) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return;
    co_await beginPreviewUpgradeMutation();
    if (!self) co_return;
    setBusyMessage(QStringLiteral("Clearing previews…"));
    auto clear = [database, previews, archiveID, folder] {
        try {
            if (folder) {
                std::vector<std::int64_t> ids;
                try {
                    ids = database->photoIDsUnderFolder(archiveID, folder);
                } catch (const std::exception&) {
                }
                if (!ids.empty()) previews->deletePreviews(ids);
            } else {
                previews->deleteArchive(archiveID);
            }
        } catch (const std::exception&) {
        }
        try {
            previews->deleteCheckpoints();
        } catch (const std::exception&) {
        }
    };
    co_await runOnPool(Pool::blocking, clear);
    if (!self) co_return;
    thumbnailCache_->removeAll();
    gridQualityPreviews_->removeAll();
    sharedOriginalPreviewCache().removeAll();
    setLibraryRevision(libraryRevision_ + 1);
    clearBusyMessage();
    endPreviewUpgradeMutation();
}

namespace {

std::int64_t freePages(DatabasePool& pool) {
    try {
        return pool.read([](Connection& connection) {
            const auto pages = connection.fetchOne<std::int64_t>("PRAGMA freelist_count");
            const auto size = connection.fetchOne<std::int64_t>("PRAGMA page_size");
            return pages && size ? *pages * *size : 0;
        });
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

QCoro::Task<std::int64_t> LibraryStore::reclaimableDatabaseBytes(std::shared_ptr<AppDatabase> database) {
    if (!database) co_return 0;
    auto read = [database] { return freePages(database->dbWriter()); };
    co_return co_await runOnPool(Pool::blocking, read);
}

QCoro::Task<std::int64_t> LibraryStore::reclaimablePreviewBytes(std::shared_ptr<PreviewStore> previews) {
    if (!previews) co_return 0;
    auto read = [previews] { return freePages(previews->dbWriter()); };
    co_return co_await runOnPool(Pool::blocking, read);
}

}  // namespace pax
