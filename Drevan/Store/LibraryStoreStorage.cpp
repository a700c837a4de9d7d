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

#include <algorithm>
#include <filesystem>

namespace pax {

// Measures the space that originals, previews, embeddings and the data folder take, and clears
// previews on request. refreshStorageInfo does the measuring and caches the figures by archive and
// folder, stamped with libraryRevision_; storageInfo only looks them up. Any rise of that
// revision, such as the one at the end of clearPreviews, makes the cached figures stale. A read
// that fails counts as 0 and does not reach the caller, so a 0 can also mean unknown.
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
        // Kept apart from the walk's own error, so trouble with one file only leaves that file out
        // of the total.
        std::error_code entryError;
        // Links are counted as themselves, never followed.
        if (!walk->is_regular_file(entryError) || walk->is_symlink(entryError)) continue;
        const auto size = walk->file_size(entryError);
        if (!entryError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

// Walking the folder touches the disk for each entry, so it runs on the background pool and not on
// the calling thread.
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

// Never measures. Without a current cached entry, a whole archive is answered from its stored
// totals with the other three figures left at their defaults. A folder has no such totals and
// gives nothing until refreshStorageInfo has run.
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

namespace {

// 0 when unreadable.
QCoro::Task<std::int64_t> measuredPreviewBytes(std::shared_ptr<AppDatabase> database,
                                               std::shared_ptr<PreviewStore> previews, std::int64_t archiveID,
                                               std::optional<std::string> folder) {
    try {
        if (!folder) co_return co_await previews->totalBytesAsync(archiveID);
        std::vector<std::int64_t> ids;
        try {
            ids = co_await database->photoIDsUnderFolderAsync(archiveID, folder);
        } catch (const std::exception&) {
        }
        // Reached with an empty list both when the folder holds no photos and when the listing
        // failed; the preview store is then not asked.
        if (ids.empty()) co_return 0;
        co_return co_await previews->totalBytesForPhotosAsync(std::move(ids));
    } catch (const std::exception&) {
        co_return 0;
    }
}

// A whole archive's counts come from its stored totals: only its embeddings are measured.
QCoro::Task<AppDatabase::LibraryStatistics> measuredFigures(std::shared_ptr<AppDatabase> database,
                                                            std::int64_t archiveID,
                                                            std::optional<std::string> folder, bool whole) {
    try {
        // The other fields keep their defaults, which is harmless because refreshStorageInfo takes
        // them from the archive record in this case.
        if (whole) {
            AppDatabase::LibraryStatistics statistics;
            statistics.embeddingBytes = co_await database->embeddingBytesAsync(archiveID);
            co_return statistics;
        }
        co_return co_await database->storageStatisticsAsync(archiveID, std::move(folder));
    } catch (const std::exception&) {
        co_return AppDatabase::LibraryStatistics{};
    }
}

}  // namespace

ScopedTask<StorageInfo> LibraryStore::refreshStorageInfo(std::int64_t archiveID,
                                                         std::optional<std::string> folder) {
    assertMainThread();
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return StorageInfo{};
    const StorageInfoCacheKey key{archiveID, folder};
    if (const auto cached = storageInfoCache_.find(key);
        cached != storageInfoCache_.end() && cached->second.revision == libraryRevision_)
        co_return cached->second.info;
    // Remembered before the first wait, so that a change of the library during the measuring can
    // be noticed at the end.
    const qint64 revision = libraryRevision_;
    const Archive* found = folder ? nullptr : archiveWithID(archiveID);
    // Copied by value, because the pointer leads into the store's own data, which may change while
    // the measurements are awaited.
    const std::optional<Archive> archive = found ? std::optional<Archive>(*found) : std::nullopt;

    // The three measurements run at once.
    auto previewsTask = measuredPreviewBytes(database, previews, archiveID, folder);
    auto appDataTask = appDataUsageBytes();
    auto figuresTask = measuredFigures(database, archiveID, folder, archive.has_value());
    const std::int64_t previewsMeasured = co_await previewsTask;
    const std::int64_t appData = co_await appDataTask;
    const AppDatabase::LibraryStatistics statistics = co_await figuresTask;

    StorageInfo info;
    // The other branch serves folders and also an archive ID that was not found; both had full
    // statistics measured, since whole was false for them.
    if (archive) {
        info = StorageInfo{archive->totalPhotos, archive->totalVideos,      archive->totalSizeBytes,
                           previewsMeasured,     statistics.embeddingBytes, appData};
    } else {
        info = StorageInfo{statistics.photos, statistics.videos,         statistics.originalBytes,
                           previewsMeasured,  statistics.embeddingBytes, appData};
    }
    // Figures measured across a revision change are still returned to this caller but not cached,
    // so the next request measures again.
    if (libraryRevision_ == revision) {
        auto cache = storageInfoCache_;
        cache[key] = CachedStorageInfo{revision, info};
        setStorageInfoCache(cache);
    }
    co_return info;
}

// Work on preview upgrades is bracketed by the begin and end calls. Database and preview store
// errors are swallowed in between so that the closing steps still run and the busy message goes
// away.
ScopedTask<> LibraryStore::clearPreviews(std::int64_t archiveID, std::optional<std::string> folder) {
    assertMainThread();
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return;
    co_await beginPreviewUpgradeMutation();
    setBusyMessage(QStringLiteral("Clearing previews…"));
    try {
        if (folder) {
            std::vector<std::int64_t> ids;
            try {
                ids = co_await database->photoIDsUnderFolderAsync(archiveID, folder);
            } catch (const std::exception&) {
            }
            // A failed listing leaves the list empty, so nothing is deleted for the folder; the
            // remaining steps go on regardless.
            if (!ids.empty()) co_await previews->deletePreviewsAsync(std::move(ids));
        } else {
            co_await previews->deleteArchiveAsync(archiveID);
        }
    } catch (const std::exception&) {
    }
    // In a try of its own, so a failed deletion above does not keep the checkpoints from being
    // removed.
    try {
        co_await previews->deleteCheckpointsAsync();
    } catch (const std::exception&) {
    }
    // The memory caches are emptied for all archives, not just this one, so that no deleted
    // preview goes on being shown from memory.
    thumbnailCache_->removeAll();
    gridQualityPreviews_->removeAll();
    sharedOriginalPreviewCache().removeAll();
    setLibraryRevision(libraryRevision_ + 1);
    clearBusyMessage();
    endPreviewUpgradeMutation();
}

// Gives 0 for a missing database as well as for a failed read, so callers need no error handling
// of their own.
QCoro::Task<std::int64_t> LibraryStore::reclaimableDatabaseBytes(std::shared_ptr<AppDatabase> database) {
    if (!database) co_return 0;
    try {
        co_return co_await database->freeListBytesAsync();
    } catch (const std::exception&) {
        co_return 0;
    }
}

// The same contract for the preview store, measured separately so that one store failing does not
// hide the other's figure.
QCoro::Task<std::int64_t> LibraryStore::reclaimablePreviewBytes(std::shared_ptr<PreviewStore> previews) {
    if (!previews) co_return 0;
    try {
        co_return co_await previews->freeListBytesAsync();
    } catch (const std::exception&) {
        co_return 0;
    }
}

}  // namespace pax
