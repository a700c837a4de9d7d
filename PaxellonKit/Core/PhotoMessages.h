/*
 * Declares the plain values that travel between host and client for browsing, along with their
 * checks, ordering and JSON conversions. They hold no shared state and compare member by member. A
 * received request is first filled by fromJSON and then tested with its isValid where it has one,
 * as decoding does not do this. Photos can also be kept in unordered containers through the hash
 * at the end.
 */
#pragma once

// The catalogue record as it travels, the browse query and its replies, the
// filter choices of a scope and the plain id list.

#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoSort.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

// A new field needs its place in toJSON, fromJSON and hashValue, and in PhotoRowsJSON.cpp in the
// Field enum, kFieldNames, RowReader::read and writePhoto. That reader tracks the fields it has
// seen in a 32-bit mask, which limits their number.
struct PhotoDTO {
    std::int64_t id = 0;
    std::int64_t archiveID = 0;
    std::string relativePath;
    std::string fileName;
    std::string fileExtension;
    std::string folderPath;
    std::int64_t fileSize = 0;
    std::optional<RemoteDate> fileModifiedAt;
    // An absent date counts as earlier than any present one when photos are ordered.
    std::optional<RemoteDate> capturedAt;
    bool isRepresentative = false;
    std::optional<std::int64_t> stackID;
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::string> lensModel;
    std::optional<std::int64_t> iso;
    std::optional<double> aperture;
    std::optional<double> focalLength;
    std::optional<double> shutterSeconds;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> orientation;
    std::optional<double> videoTimeSeconds;  // present only for videos
    std::optional<double> durationSeconds;
    bool isPending = false;

    bool operator==(const PhotoDTO&) const = default;
};

// Equal photos give equal values. The result rests on std::hash, which is only dependable within
// one run of a program, so it should not be stored or sent.
std::size_t hashValue(const PhotoDTO& photo);

// Whether `left` comes strictly before `right` under `sort`, exactly as the
// host's catalogue orders a browse. Names compare by their UTF-8 bytes.
bool precedes(const PhotoDTO& left, const PhotoDTO& right, PhotoSortDTO sort);

struct BrowseQueryDTO {
    std::optional<std::int64_t> scope;
    std::optional<std::string> folderPath;
    std::optional<std::int64_t> collectionID;
    std::optional<std::set<std::string>> extensions;
    std::optional<std::set<std::string>> cameras;
    std::optional<std::set<std::string>> lenses;
    std::optional<std::set<std::string>> tags;
    std::optional<RemoteDate> capturedAfter;
    std::optional<RemoteDate> capturedBefore;
    MediaFilterDTO mediaType = MediaFilterDTO::all;
    PhotoSortDTO sort = PhotoSortDTO::relevance;
    // Has to be set: isValid refuses the default of 0.
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    std::optional<bool> includePhotosLibrary;

    bool operator==(const BrowseQueryDTO&) const = default;

    // The filter fields as library filters, with includePhotosLibrary absent.
    LibraryFiltersDTO filters() const;
    // Checks limit, offset, sizes and the filter fields; run it on a decoded query before using
    // it.
    bool isValid() const;
};

struct BrowsePageDTO {
    std::int64_t libraryRevision = 0;
    std::vector<PhotoDTO> photos;
    bool operator==(const BrowsePageDTO&) const = default;
};

struct BrowseCountDTO {
    std::int64_t libraryRevision = 0;
    std::int64_t count = 0;
    bool operator==(const BrowseCountDTO&) const = default;
};

struct ScopeRequestDTO {
    std::optional<std::int64_t> scope;
    std::optional<std::string> folderPath;
    std::optional<std::int64_t> collectionID;
    std::optional<bool> includePhotosLibrary;
    bool operator==(const ScopeRequestDTO&) const = default;
};

// Lists, not sets as in BrowseQueryDTO, so the sender's order is kept.
struct FilterOptionsDTO {
    std::vector<std::string> extensions;
    std::vector<std::string> cameras;
    std::vector<std::string> lenses;
    std::vector<std::string> tags;
    bool operator==(const FilterOptionsDTO&) const = default;
};

struct IDListDTO {
    std::vector<std::int64_t> ids;
    bool operator==(const IDListDTO&) const = default;
    // 1 to 2,000 ids.
    bool isValid() const;
};

// nlohmann::json looks for to_json and from_json, so its own conversions do not pick these up and
// they have to be called by name. A fromJSON that throws may leave its target partly filled.
void toJSON(nlohmann::json& json, const PhotoDTO& value);
void fromJSON(const nlohmann::json& json, PhotoDTO& value);
void toJSON(nlohmann::json& json, const std::vector<PhotoDTO>& value);
void fromJSON(const nlohmann::json& json, std::vector<PhotoDTO>& value);
void toJSON(nlohmann::json& json, const BrowseQueryDTO& value);
void fromJSON(const nlohmann::json& json, BrowseQueryDTO& value);
void toJSON(nlohmann::json& json, const BrowsePageDTO& value);
void fromJSON(const nlohmann::json& json, BrowsePageDTO& value);
void toJSON(nlohmann::json& json, const BrowseCountDTO& value);
void fromJSON(const nlohmann::json& json, BrowseCountDTO& value);
void toJSON(nlohmann::json& json, const ScopeRequestDTO& value);
void fromJSON(const nlohmann::json& json, ScopeRequestDTO& value);
void toJSON(nlohmann::json& json, const FilterOptionsDTO& value);
void fromJSON(const nlohmann::json& json, FilterOptionsDTO& value);
void toJSON(nlohmann::json& json, const IDListDTO& value);
void fromJSON(const nlohmann::json& json, IDListDTO& value);

}  // namespace pax

// Stands outside pax because a std template cannot be specialised from within another namespace.
template <>
struct std::hash<pax::PhotoDTO> {
    std::size_t operator()(const pax::PhotoDTO& photo) const noexcept { return pax::hashValue(photo); }
};
