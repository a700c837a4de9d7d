#pragma once

// The one access object of the preview database "previews.sqlite": one small
// encoded preview per catalogued record (column `jpeg`, whatever the format) and
// the checkpoints of the preview upgrade pass. No state besides the pool, no
// lock: every member may be called from any thread. Calls block; keep them off
// the main thread. Database errors reach the caller unchanged.

#include "Database/Blob.h"
#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pax {

class DatabasePool;
class Migrator;

// The persistent progress of one preview upgrade pass, stored as compact JSON by
// field name.
struct PreviewUpgradeCheckpoint {
    std::int64_t cursor = 0;
    std::int64_t upperBound = 0;
    std::int64_t visited = 0;
    std::int64_t upgraded = 0;
    std::int64_t deferred = 0;
    std::int64_t failed = 0;
    std::int64_t conflicted = 0;
    bool finished = false;

    bool operator==(const PreviewUpgradeCheckpoint&) const = default;

    std::string encodeJSON() const;
    // Throws PreviewCheckpointDecodingError.
    static PreviewUpgradeCheckpoint decodeJSON(std::string_view json);
};

// A preview row as the upgrade pass scans it: the first 256 bytes only.
struct PreviewUpgradeCandidate {
    std::int64_t photoId = 0;
    std::int64_t archiveId = 0;
    Blob header;

    bool operator==(const PreviewUpgradeCandidate&) const = default;
};

// One preview to save.
struct PreviewRecord {
    std::int64_t photoId = 0;
    std::int64_t archiveId = 0;
    Blob bytes;
};

// The caller's work was cancelled; nothing of the operation was written.
class PreviewCancelledError : public Error {
public:
    PreviewCancelledError();
};

class PreviewCheckpointDecodingError : public Error {
public:
    explicit PreviewCheckpointDecodingError(std::string detail);
};

class PreviewStore final {
public:
    static constexpr std::int64_t maximumBoundedPreviewBytes = 4'194'304;

    // Opens <applicationDataDirectory>/previews.sqlite and applies its migrations.
    static std::shared_ptr<PreviewStore> open();
    // The same on an explicit file.
    static std::shared_ptr<PreviewStore> open(const std::filesystem::path& file);

    // "v1_previews", "v2_preview_upgrade_checkpoint".
    static Migrator migrator();

    // Takes the pool and applies the migrations not yet applied; throws on failure.
    explicit PreviewStore(std::shared_ptr<DatabasePool> writer);
    ~PreviewStore();
    PreviewStore(const PreviewStore&) = delete;
    PreviewStore& operator=(const PreviewStore&) = delete;

    DatabasePool& dbWriter() const noexcept { return *dbWriter_; }

    void savePreviews(const std::vector<PreviewRecord>& previews) const;
    std::optional<Blob> previewData(std::int64_t photoId) const;
    std::unordered_map<std::int64_t, Blob> previewsByPhotoID(const std::vector<std::int64_t>& photoIds) const;
    // The requested ids without a row, in the given order, repeats kept.
    std::vector<std::int64_t> photoIDsMissingPreviews(const std::vector<std::int64_t>& photoIds) const;
    std::int64_t totalBytes(std::optional<std::int64_t> archiveId = std::nullopt) const;
    // Bytes held by free pages of the file, and giving them back (VACUUM).
    std::int64_t freeListBytes() const;
    void vacuum() const;

    // The calls a main-thread model makes, for a coroutine: each runs on the
    // blocking pool and continues in the caller's context (errors rethrown
    // there). The store must outlive the call.
    QCoro::Task<> savePreviewsAsync(std::vector<PreviewRecord> previews) const;
    QCoro::Task<std::optional<Blob>> previewDataAsync(std::int64_t photoId) const;
    QCoro::Task<std::unordered_map<std::int64_t, Blob>> previewsByPhotoIDAsync(
        std::vector<std::int64_t> photoIds) const;
    QCoro::Task<std::int64_t> totalBytesAsync(std::optional<std::int64_t> archiveId = std::nullopt) const;
    QCoro::Task<> deletePreviewsAsync(std::vector<std::int64_t> photoIds) const;
    QCoro::Task<std::vector<std::int64_t>> photoIDsMissingPreviewsAsync(
        std::vector<std::int64_t> photoIds) const;
    QCoro::Task<std::int64_t> deleteOrphansAsync(std::vector<std::int64_t> keepArchiveIds) const;
    QCoro::Task<> deleteArchiveAsync(std::int64_t archiveId) const;
    QCoro::Task<> moveArchiveAsync(std::int64_t newArchiveId, std::int64_t oldArchiveId) const;
    QCoro::Task<> deleteAllAsync() const;
    QCoro::Task<> deleteCheckpointsAsync() const;
    QCoro::Task<std::int64_t> totalBytesForPhotosAsync(std::vector<std::int64_t> photoIds) const;
    QCoro::Task<std::int64_t> freeListBytesAsync() const;
    QCoro::Task<> vacuumAsync() const;
    std::int64_t totalBytesForPhotos(const std::vector<std::int64_t>& photoIds) const;
    void deletePreviews(const std::vector<std::int64_t>& photoIds) const;
    // Deletes the rows of every archive not in the list; returns the count.
    std::int64_t deleteOrphans(const std::vector<std::int64_t>& keepArchiveIds) const;
    void deleteArchive(std::int64_t archiveId) const;
    void moveArchive(std::int64_t newArchiveId, std::int64_t oldArchiveId) const;
    void deleteAll() const;
    std::int64_t maxPhotoID() const;
    std::vector<PreviewUpgradeCandidate> upgradeCandidates(std::int64_t cursor, std::int64_t upperBound,
                                                           std::int64_t limit) const;
    // Absent as well when the stored preview is longer than 4,194,304 bytes.
    std::optional<Blob> boundedPreviewData(std::int64_t photoId, std::int64_t archiveId) const;
    // Compare-and-swap: replaces the bytes only when they still equal `expected`,
    // and then writes the checkpoint in the same transaction. False when the row
    // changed, vanished or moved. Throws PreviewCancelledError (nothing written).
    bool replacePreviewIfUnchanged(std::int64_t photoId, std::int64_t archiveId, const Blob& expected,
                                   const Blob& replacement, const PreviewUpgradeCheckpoint& checkpoint,
                                   const std::string& policyKey, const CancellationToken& cancellation) const;
    std::optional<PreviewUpgradeCheckpoint> loadCheckpoint(const std::string& policyKey) const;
    void saveCheckpoint(const PreviewUpgradeCheckpoint& checkpoint, const std::string& policyKey,
                        const CancellationToken& cancellation) const;
    void deleteCheckpoints() const;

private:
    std::shared_ptr<DatabasePool> dbWriter_;
};

}  // namespace pax
