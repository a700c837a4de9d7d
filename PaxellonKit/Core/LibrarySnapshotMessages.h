/*
 * Plain values that carry a host's library overview, with the conversions that turn them into JSON
 * and back. LibrarySnapshotDTO holds its archives and collections by value, so a copy stands on
 * its own.
 */
#pragma once

// The overview of a host's library: archives, collections, browse roots and
// settings, all or nothing.

#include "PaxellonKit/Core/SessionMessages.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// A new enumerator needs a name at the same position in the table behind caseName, whose size is
// fixed.
enum class ArchiveKindDTO { fileSystem, photosLibrary };
enum class ArchiveConnectionDTO { offline, local, networkWired, networkWireless, network };

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view caseName(ArchiveKindDTO value);
std::string_view caseName(ArchiveConnectionDTO value);
// Exact spelling and case; nothing for any other text.
std::optional<ArchiveKindDTO> archiveKindFromName(std::string_view name);
std::optional<ArchiveConnectionDTO> archiveConnectionFromName(std::string_view name);

struct ArchiveDTO {
    std::int64_t id = 0;
    std::string name;
    ArchiveKindDTO kind = ArchiveKindDTO::fileSystem;
    std::optional<std::int64_t> parentID;
    std::int64_t totalPhotos = 0;
    std::int64_t totalVideos = 0;
    bool isOffline = false;
    bool needsRelink = false;
    // Starts as local, although offline is the enumerator with the value zero.
    ArchiveConnectionDTO connection = ArchiveConnectionDTO::local;
    std::int64_t sortOrder = 0;

    bool operator==(const ArchiveDTO&) const = default;
};

struct CollectionDTO {
    std::int64_t id = 0;
    std::string name;
    std::int64_t photoCount = 0;

    bool operator==(const CollectionDTO&) const = default;
};

struct LibrarySnapshotDTO {
    std::string hostName;
    std::int64_t libraryRevision = 0;
    std::int64_t collectionsRevision = 0;
    std::int64_t searchIndexGeneration = 0;
    bool canSearch = false;
    std::vector<ArchiveDTO> archives;
    std::vector<CollectionDTO> collections;
    std::vector<std::int64_t> browseRoots;
    HostSettingsDTO settings;

    // Compares the revisions and the order of the lists too: the same archives in another order
    // make an unequal snapshot.
    bool operator==(const LibrarySnapshotDTO&) const = default;
};

void toJSON(nlohmann::json& json, ArchiveKindDTO value);
// Writes value only once the name is recognised; an unknown name is an error.
void fromJSON(const nlohmann::json& json, ArchiveKindDTO& value);
void toJSON(nlohmann::json& json, ArchiveConnectionDTO value);
void fromJSON(const nlohmann::json& json, ArchiveConnectionDTO& value);
void toJSON(nlohmann::json& json, const ArchiveDTO& value);
void fromJSON(const nlohmann::json& json, ArchiveDTO& value);
void toJSON(nlohmann::json& json, const CollectionDTO& value);
void fromJSON(const nlohmann::json& json, CollectionDTO& value);
void toJSON(nlohmann::json& json, const LibrarySnapshotDTO& value);
void fromJSON(const nlohmann::json& json, LibrarySnapshotDTO& value);

}  // namespace pax
