#pragma once

// What the archive tree reads of a host's library snapshot. These are the
// remote protocol's message values; the tree needs only their plain fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct ArchiveDTO {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    std::optional<std::int64_t> parentID;
    std::int64_t totalPhotos = 0;
    std::int64_t totalVideos = 0;
    bool isOffline = false;
    bool needsRelink = false;
    std::string connection;
    std::int64_t sortOrder = 0;

    bool operator==(const ArchiveDTO&) const = default;
};

struct LibrarySnapshotDTO {
    std::string hostName;
    std::int64_t libraryRevision = 0;
    std::int64_t collectionsRevision = 0;
    std::int64_t searchIndexGeneration = 0;
    bool canSearch = false;
    std::vector<ArchiveDTO> archives;
    std::vector<std::int64_t> browseRoots;
};

}  // namespace pax
