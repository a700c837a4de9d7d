#pragma once

// One indexed root (a folder tree on a drive, or the Photos library): a row of
// table `archive`. Fields are stored under their own names as column names.

#include "Database/Sqlite.h"
#include "Platform/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

enum class ArchiveKind : std::int64_t { fileSystem = 0, photosLibrary = 1 };
std::optional<ArchiveKind> archiveKindFromStored(std::int64_t value);

enum class PreviewStorageLocation : std::int64_t { internalSSD = 0, sourceDrive = 1 };
std::optional<PreviewStorageLocation> previewStorageLocationFromStored(std::int64_t value);
// Every case, in declaration order.
const std::vector<PreviewStorageLocation>& allPreviewStorageLocations();

struct Archive {
    std::optional<std::int64_t> id;
    std::string name;
    std::optional<Blob> rootBookmark;
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    std::optional<std::string> lastResolvedPath;
    PreviewStorageLocation previewStorage = PreviewStorageLocation::internalSSD;
    ArchiveKind kind = ArchiveKind::fileSystem;
    std::int64_t totalPhotos = 0;
    std::int64_t totalVideos = 0;
    std::int64_t totalSizeBytes = 0;
    std::optional<Date> lastIndexedAt;
    std::int64_t sortOrder = 0;
    std::vector<std::string> excludedPaths;
    Date createdAt{};
    Date updatedAt{};

    static constexpr const char* tableName = "archive";

    // Reads every field from the column of the same name. Throws DecodingError for a
    // missing or NULL required column, an enumeration value outside its cases, or
    // `excludedPaths` that is not a JSON array of texts.
    static Archive decode(const Statement& row);

    // Plain INSERT of all sixteen columns (id NULL when absent); sets `id`.
    void insert(Connection& connection);
    // Writes every column but the primary key into the row of `id`. Throws
    // DatabaseError (SQLITE_NOTFOUND) when no row has that id.
    void update(Connection& connection) const;

    friend bool operator==(const Archive&, const Archive&) = default;
};

// JSON array text of excluded folder paths, and back (nothing for anything that is
// not an array of strings).
std::string encodeExcludedPaths(const std::vector<std::string>& paths);
std::optional<std::vector<std::string>> decodeExcludedPaths(std::string_view json);

}  // namespace pax
