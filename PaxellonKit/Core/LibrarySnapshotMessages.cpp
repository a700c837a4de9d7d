/*
 * Maps the library snapshot and its parts to and from JSON. A snapshot is written and read field
 * by field, with its archives, collections and settings as nested values; the two enums travel as
 * names, not numbers. The names live in two tables that serve both directions, caseName by index
 * and the FromName functions by search. Each toJSON and its fromJSON must keep the same keys and
 * types, or a snapshot written here cannot be read back.
 */
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <array>

namespace pax {
namespace {

// Each name sits at the index of its enumerator, so fileSystem is 0 and photosLibrary 1;
// reordering only the enum or only the table would send wrong names without an error.
constexpr std::array<std::string_view, 2> kKindNames = {"fileSystem", "photosLibrary"};
constexpr std::array<std::string_view, 5> kConnectionNames = {"offline", "local", "networkWired",
                                                              "networkWireless", "network"};

}  // namespace

// The index is not checked, so value must be a declared enumerator: a cast from an arbitrary
// number could read outside the table.
std::string_view caseName(ArchiveKindDTO value) {
    return kKindNames[static_cast<std::size_t>(value)];
}

std::string_view caseName(ArchiveConnectionDTO value) {
    return kConnectionNames[static_cast<std::size_t>(value)];
}

std::optional<ArchiveKindDTO> archiveKindFromName(std::string_view name) {
    return jsonfield::caseFromName<ArchiveKindDTO>(kKindNames, name);
}

// The position of the name in the table becomes the enumerator: "networkWireless" at index 3 gives
// networkWireless.
std::optional<ArchiveConnectionDTO> archiveConnectionFromName(std::string_view name) {
    return jsonfield::caseFromName<ArchiveConnectionDTO>(kConnectionNames, name);
}

using namespace jsonfield;

void toJSON(nlohmann::json& json, ArchiveKindDTO value) {
    json = std::string(caseName(value));
}

void fromJSON(const nlohmann::json& json, ArchiveKindDTO& value) {
    const auto found = archiveKindFromName(readString(json));
    // An unknown name is an error rather than a default, so a reader must know a new kind before a
    // sender uses it.
    if (!found) fail("unknown archive kind");
    value = *found;
}

void toJSON(nlohmann::json& json, ArchiveConnectionDTO value) {
    json = std::string(caseName(value));
}

void fromJSON(const nlohmann::json& json, ArchiveConnectionDTO& value) {
    const auto found = archiveConnectionFromName(readString(json));
    if (!found) fail("unknown archive connection");
    value = *found;
}

void toJSON(nlohmann::json& json, const ArchiveDTO& v) {
    json = Value::object();
    put(json, "id", v.id);
    put(json, "name", v.name);
    put(json, "kind", v.kind);
    put(json, "parentID", v.parentID);
    put(json, "totalPhotos", v.totalPhotos);
    put(json, "totalVideos", v.totalVideos);
    put(json, "isOffline", v.isOffline);
    put(json, "needsRelink", v.needsRelink);
    put(json, "connection", v.connection);
    put(json, "sortOrder", v.sortOrder);
}

void fromJSON(const nlohmann::json& json, ArchiveDTO& v) {
    object(json);
    v.id = required<std::int64_t>(json, "id");
    v.name = required<std::string>(json, "name");
    v.kind = required<ArchiveKindDTO>(json, "kind");
    // The one field of an archive that is read as optional; the others are read as required.
    v.parentID = optional<std::int64_t>(json, "parentID");
    v.totalPhotos = required<std::int64_t>(json, "totalPhotos");
    v.totalVideos = required<std::int64_t>(json, "totalVideos");
    v.isOffline = required<bool>(json, "isOffline");
    v.needsRelink = required<bool>(json, "needsRelink");
    v.connection = required<ArchiveConnectionDTO>(json, "connection");
    v.sortOrder = required<std::int64_t>(json, "sortOrder");
}

void toJSON(nlohmann::json& json, const CollectionDTO& v) {
    json = Value::object();
    put(json, "id", v.id);
    put(json, "name", v.name);
    put(json, "photoCount", v.photoCount);
}

void fromJSON(const nlohmann::json& json, CollectionDTO& v) {
    object(json);
    v.id = required<std::int64_t>(json, "id");
    v.name = required<std::string>(json, "name");
    v.photoCount = required<std::int64_t>(json, "photoCount");
}

void toJSON(nlohmann::json& json, const LibrarySnapshotDTO& v) {
    json = Value::object();
    put(json, "hostName", v.hostName);
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "collectionsRevision", v.collectionsRevision);
    put(json, "searchIndexGeneration", v.searchIndexGeneration);
    put(json, "canSearch", v.canSearch);
    put(json, "archives", v.archives);
    put(json, "collections", v.collections);
    put(json, "browseRoots", v.browseRoots);
    put(json, "settings", v.settings);
}

// Assigns as it reads: if settings, the last field, throws, v already holds the new lists and
// revisions, so v is not to be used after a failure.
void fromJSON(const nlohmann::json& json, LibrarySnapshotDTO& v) {
    object(json);
    v.hostName = required<std::string>(json, "hostName");
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.collectionsRevision = required<std::int64_t>(json, "collectionsRevision");
    v.searchIndexGeneration = required<std::int64_t>(json, "searchIndexGeneration");
    v.canSearch = required<bool>(json, "canSearch");
    v.archives = required<std::vector<ArchiveDTO>>(json, "archives");
    v.collections = required<std::vector<CollectionDTO>>(json, "collections");
    v.browseRoots = required<std::vector<std::int64_t>>(json, "browseRoots");
    v.settings = required<HostSettingsDTO>(json, "settings");
}

}  // namespace pax
