/*
 * Converts archives between rows of the archive table and Archive values. Reading goes through
 * decode, which checks stored numbers and JSON with the helpers above it and throws instead of
 * substituting defaults. Writing goes through insert and update, which store the enumerations as
 * integers and the excluded paths as JSON text, the forms decode reads back. An archive needs an
 * id before update accepts it, and insert is what supplies one for a new archive.
 */
#include "Database/Archive.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

namespace pax {

// A switch rather than a cast, so that an unknown stored number becomes nullopt and not an
// enumeration value outside its cases. A new kind has to be added here too, or its rows stop
// decoding.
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
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // later use.
    static const std::vector<PreviewStorageLocation> all{PreviewStorageLocation::internalSSD,
                                                         PreviewStorageLocation::sourceDrive};
    return all;
}

std::string encodeExcludedPaths(const std::vector<std::string>& paths) {
    // An empty list is stored as [], not as empty text, which decodeExcludedPaths would reject.
    // The JSON library throws on a path that is not valid UTF-8.
    return nlohmann::json(paths).dump();
}

std::optional<std::vector<std::string>> decodeExcludedPaths(std::string_view json) {
    // With exceptions off, malformed JSON yields a discarded value, which is not an array and so
    // fails the next check.
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(parsed.size());
    for (const auto& element : parsed) {
        // One wrong element rejects the whole list: ["a", 1] gives nullopt, while [] gives an
        // empty list.
        if (!element.is_string()) return std::nullopt;
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

Archive Archive::decode(const Statement& row) {
    Archive archive;
    // Columns looked up with findColumn may be absent from the query; their fields then stay
    // empty. The required readers below throw instead.
    if (auto column = row.findColumn("id")) archive.id = strictInteger(row, *column);
    archive.name = requiredText(row, "name");
    if (auto column = row.findColumn("rootBookmark"))
        archive.rootBookmark = row.get<std::optional<Blob>>(*column);
    if (auto column = row.findColumn("volumeUUID")) archive.volumeUUID = strictText(row, *column);
    if (auto column = row.findColumn("volumeName")) archive.volumeName = strictText(row, *column);
    if (auto column = row.findColumn("lastResolvedPath")) archive.lastResolvedPath = strictText(row, *column);
    // The raw number is kept so that the error can name the value that matched no case.
    const auto storage = requiredInteger(row, "previewStorage");
    const auto previewStorage = previewStorageLocationFromStored(storage);
    if (!previewStorage) throw DecodingError("archive.previewStorage holds " + std::to_string(storage));
    archive.previewStorage = *previewStorage;
    const auto storedKind = requiredInteger(row, "kind");
    const auto kind = archiveKindFromStored(storedKind);
    if (!kind) throw DecodingError("archive.kind holds " + std::to_string(storedKind));
    archive.kind = *kind;
    archive.totalPhotos = requiredInteger(row, "totalPhotos");
    archive.totalVideos = requiredInteger(row, "totalVideos");
    archive.totalSizeBytes = requiredInteger(row, "totalSizeBytes");
    if (auto column = row.findColumn("lastIndexedAt"))
        archive.lastIndexedAt = row.get<std::optional<Date>>(*column);
    archive.sortOrder = requiredInteger(row, "sortOrder");
    const auto excluded = requiredText(row, "excludedPaths");
    auto paths = decodeExcludedPaths(excluded);
    if (!paths) throw DecodingError("archive.excludedPaths is not a JSON array of texts: " + excluded);
    archive.excludedPaths = std::move(*paths);
    archive.createdAt = row.get<Date>("createdAt");
    archive.updatedAt = row.get<Date>("updatedAt");
    return archive;
}

void Archive::insert(Connection& connection) {
    // Values are bound by position and must follow the column list exactly. An absent id is bound
    // as NULL, which lets SQLite assign one.
    connection.execute(
        "INSERT INTO archive (id, name, rootBookmark, volumeUUID, volumeName, lastResolvedPath, "
        "previewStorage, "
        "kind, totalPhotos, totalVideos, totalSizeBytes, lastIndexedAt, sortOrder, excludedPaths, createdAt, "
        "updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, name, rootBookmark, volumeUUID, volumeName, lastResolvedPath,
        static_cast<std::int64_t>(previewStorage), static_cast<std::int64_t>(kind), totalPhotos, totalVideos,
        totalSizeBytes, lastIndexedAt, sortOrder, encodeExcludedPaths(excludedPaths), createdAt, updatedAt);
    // Has to follow the INSERT directly, since another insert on this connection would change the
    // value.
    id = connection.lastInsertRowId();
}

void Archive::update(Connection& connection) const {
    // Without an id there is no row to address, so this fails before any SQL runs.
    if (!id) throw DatabaseError(SQLITE_MISUSE, "an archive without id cannot be updated");
    // Same value order as in insert, except that the id moves to the end for the WHERE clause.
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
    // SQLite counts a matched row as changed even when its values stay the same, so zero means
    // that the row does not exist.
    if (changed == 0) throw DatabaseError(SQLITE_NOTFOUND, "no archive row with id " + std::to_string(*id));
}

}  // namespace pax
