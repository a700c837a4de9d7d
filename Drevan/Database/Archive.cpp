#include "Database/Archive.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

namespace pax {

std::optional<ArchiveKind> archiveKindFromStored(std::int64_t value) {
    switch (value) {
        case 0:
            return ArchiveKind::fileSystem;
        case 1:
            return ArchiveKind::photosLibrary;
        default:
            return std::nullopt;
    }
}

std::optional<PreviewStorageLocation> previewStorageLocationFromStored(std::int64_t value) {
    switch (value) {
        case 0:
            return PreviewStorageLocation::internalSSD;
        case 1:
            return PreviewStorageLocation::sourceDrive;
        default:
            return std::nullopt;
    }
}

const std::vector<PreviewStorageLocation>& allPreviewStorageLocations() {
    static const std::vector<PreviewStorageLocation> all{PreviewStorageLocation::internalSSD,
                                                         PreviewStorageLocation::sourceDrive};
    return all;
}

std::string encodeExcludedPaths(const std::vector<std::string>& paths) {
    return nlohmann::json(paths).dump();
}

std::optional<std::vector<std::string>> decodeExcludedPaths(std::string_view json) {
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(parsed.size());
    for (const auto& element : parsed) {
        if (!element.is_string()) return std::nullopt;
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

Archive Archive::decode(const Statement& row) {
    Archive archive;
    archive.id = row.get<std::optional<std::int64_t>>("id");
    archive.name = row.get<std::string>("name");
    if (auto column = row.findColumn("rootBookmark"))
        archive.rootBookmark = row.get<std::optional<Blob>>(*column);
    if (auto column = row.findColumn("volumeUUID"))
        archive.volumeUUID = row.get<std::optional<std::string>>(*column);
    if (auto column = row.findColumn("volumeName"))
        archive.volumeName = row.get<std::optional<std::string>>(*column);
    if (auto column = row.findColumn("lastResolvedPath"))
        archive.lastResolvedPath = row.get<std::optional<std::string>>(*column);
    const auto storage = row.get<std::int64_t>("previewStorage");
    const auto previewStorage = previewStorageLocationFromStored(storage);
    if (!previewStorage) throw DecodingError("archive.previewStorage holds " + std::to_string(storage));
    archive.previewStorage = *previewStorage;
    const auto storedKind = row.get<std::int64_t>("kind");
    const auto kind = archiveKindFromStored(storedKind);
    if (!kind) throw DecodingError("archive.kind holds " + std::to_string(storedKind));
    archive.kind = *kind;
    archive.totalPhotos = row.get<std::int64_t>("totalPhotos");
    archive.totalVideos = row.get<std::int64_t>("totalVideos");
    archive.totalSizeBytes = row.get<std::int64_t>("totalSizeBytes");
    if (auto column = row.findColumn("lastIndexedAt"))
        archive.lastIndexedAt = row.get<std::optional<Date>>(*column);
    archive.sortOrder = row.get<std::int64_t>("sortOrder");
    const auto excluded = row.get<std::string>("excludedPaths");
    auto paths = decodeExcludedPaths(excluded);
    if (!paths) throw DecodingError("archive.excludedPaths is not a JSON array of texts: " + excluded);
    archive.excludedPaths = std::move(*paths);
    archive.createdAt = row.get<Date>("createdAt");
    archive.updatedAt = row.get<Date>("updatedAt");
    return archive;
}

void Archive::insert(Connection& connection) {
    connection.execute(
        "INSERT INTO archive (id, name, rootBookmark, volumeUUID, volumeName, lastResolvedPath, "
        "previewStorage, "
        "kind, totalPhotos, totalVideos, totalSizeBytes, lastIndexedAt, sortOrder, excludedPaths, createdAt, "
        "updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, name, rootBookmark, volumeUUID, volumeName, lastResolvedPath,
        static_cast<std::int64_t>(previewStorage), static_cast<std::int64_t>(kind), totalPhotos, totalVideos,
        totalSizeBytes, lastIndexedAt, sortOrder, encodeExcludedPaths(excludedPaths), createdAt, updatedAt);
    id = connection.lastInsertRowId();
}

void Archive::update(Connection& connection) const {
    if (!id) throw DatabaseError(SQLITE_MISUSE, "an archive without id cannot be updated");
    const int changed = connection.execute(
        "UPDATE archive SET name = ?, rootBookmark = ?, volumeUUID = ?, volumeName = ?, lastResolvedPath = "
        "?, "
        "previewStorage = ?, kind = ?, totalPhotos = ?, totalVideos = ?, totalSizeBytes = ?, lastIndexedAt = "
        "?, "
        "sortOrder = ?, excludedPaths = ?, createdAt = ?, updatedAt = ? WHERE id = ?",
        name, rootBookmark, volumeUUID, volumeName, lastResolvedPath,
        static_cast<std::int64_t>(previewStorage), static_cast<std::int64_t>(kind), totalPhotos, totalVideos,
        totalSizeBytes, lastIndexedAt, sortOrder, encodeExcludedPaths(excludedPaths), createdAt, updatedAt,
        *id);
    if (changed == 0) throw DatabaseError(SQLITE_NOTFOUND, "no archive row with id " + std::to_string(*id));
}

}  // namespace pax
