/*
 * Hashes, orders, checks and converts to and from JSON the records and requests of the photo
 * catalogue. A request is decoded by its fromJSON, which looks at presence and type but not at
 * limits; isValid is the separate step that checks those, and the caller has to run it. Each
 * toJSON and fromJSON pair must use the same key names. The photo keys are also spelled out in
 * PhotoRowsJSON.cpp, whose direct reader and writer have to agree with the pair here.
 */
#include "PaxellonKit/Core/PhotoMessages.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"

#include <functional>

namespace pax {
namespace {

// Inclusive: an offset of exactly this value is still valid.
constexpr std::int64_t kMaxBrowseOffset = 50'000'000;
constexpr std::size_t kMaxTags = 64;
constexpr std::size_t kMaxTagBytes = 512;

// The shifted seed takes part in each step, so the result depends on the order of the values as
// well as on the values. Overflow just wraps, as the type is unsigned.
void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// PhotoDTO compares doubles with ==, so records that differ only in 0.0 against -0.0 are equal and
// have to hash alike.
std::size_t hashDouble(double d) {
    return std::hash<double>{}(d == 0 ? 0.0 : d);  // +0 and -0 are equal
}

// Mixes in a presence flag before the value, which keeps an absent number apart from a present 0:
// the first adds a single 0, the second a 1 and then the hash of 0. Dates are hashed through their
// seconds, so they get the same treatment of zero as doubles.
template <class T>
void mixOptional(std::size_t& seed, const std::optional<T>& value) {
    mix(seed, value ? 1 : 0);
    if (!value) return;
    if constexpr (std::is_same_v<T, double>)
        mix(seed, hashDouble(*value));
    else if constexpr (std::is_same_v<T, RemoteDate>)
        mix(seed, hashDouble(remoteSeconds(*value)));
    else
        mix(seed, std::hash<T>{}(*value));
}

// Date orders: absent dates sort before every present date.
int compareDates(const std::optional<RemoteDate>& left, const std::optional<RemoteDate>& right) {
    if (!left && !right) return 0;
    if (!left) return -1;
    if (!right) return 1;
    return *left < *right ? -1 : *right < *left ? 1 : 0;
}

// Plain byte order, without regard to locale, case or number value: "Z" (0x5A) comes before "a"
// (0x61), and "IMG_10" before "IMG_9".
int compareBytes(const std::string& left, const std::string& right) {
    const int c = left.compare(right);  // char_traits<char> compares as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Covers the same fields that operator== compares. Leaving one out would only cause more
// collisions, but mixing in something that equality ignores would give equal photos different
// hashes.
std::size_t hashValue(const PhotoDTO& p) {
    std::size_t seed = 0;
    mix(seed, std::hash<std::int64_t>{}(p.id));
    mix(seed, std::hash<std::int64_t>{}(p.archiveID));
    mix(seed, std::hash<std::string>{}(p.relativePath));
    mix(seed, std::hash<std::string>{}(p.fileName));
    mix(seed, std::hash<std::string>{}(p.fileExtension));
    mix(seed, std::hash<std::string>{}(p.folderPath));
    mix(seed, std::hash<std::int64_t>{}(p.fileSize));
    mixOptional(seed, p.fileModifiedAt);
    mixOptional(seed, p.capturedAt);
    mix(seed, p.isRepresentative ? 1 : 0);
    mixOptional(seed, p.stackID);
    mixOptional(seed, p.cameraMake);
    mixOptional(seed, p.cameraModel);
    mixOptional(seed, p.lensModel);
    mixOptional(seed, p.iso);
    mixOptional(seed, p.aperture);
    mixOptional(seed, p.focalLength);
    mixOptional(seed, p.shutterSeconds);
    mixOptional(seed, p.pixelWidth);
    mixOptional(seed, p.pixelHeight);
    mixOptional(seed, p.orientation);
    mixOptional(seed, p.videoTimeSeconds);
    mixOptional(seed, p.durationSeconds);
    mix(seed, p.isPending ? 1 : 0);
    return seed;
}

// Compares one key chosen by the sort and settles ties by id, so photos with distinct ids have a
// definite order as long as their keys are comparable. The two directions of a key are exact
// mirrors, ids included. A photo does not precede itself, as a strict ordering for std::sort
// requires.
bool precedes(const PhotoDTO& left, const PhotoDTO& right, PhotoSortDTO sort) {
    int key = 0;  // <0: left's key first in ascending order
    bool descending = false;
    bool idsDescending = false;
    switch (sort) {
        // A record holds no relevance score, so this sort gives the same order as newest capture
        // first.
        case PhotoSortDTO::relevance:
        case PhotoSortDTO::captureNewest:
            key = compareDates(left.capturedAt, right.capturedAt);
            // Reversing the key also moves photos without a capture date from the front to the
            // end.
            descending = idsDescending = true;
            break;
        case PhotoSortDTO::captureOldest:
            key = compareDates(left.capturedAt, right.capturedAt);
            break;
        case PhotoSortDTO::dateAddedNewest:
            // The date added is taken from fileModifiedAt; the record has no other field for it.
            key = compareDates(left.fileModifiedAt, right.fileModifiedAt);
            descending = idsDescending = true;
            break;
        case PhotoSortDTO::dateAddedOldest:
            key = compareDates(left.fileModifiedAt, right.fileModifiedAt);
            break;
        case PhotoSortDTO::nameAZ:
            key = compareBytes(left.fileName, right.fileName);
            break;
        case PhotoSortDTO::nameZA:
            key = compareBytes(left.fileName, right.fileName);
            descending = idsDescending = true;
            break;
        case PhotoSortDTO::largest:
            key = left.fileSize < right.fileSize ? -1 : left.fileSize > right.fileSize ? 1 : 0;
            // Ids stay ascending here and descend under smallest. Two photos of 5 bytes with ids 1
            // and 2 come as 1, 2 under largest and as 2, 1 under smallest.
            descending = true;
            break;
        case PhotoSortDTO::smallest:
            key = left.fileSize < right.fileSize ? -1 : left.fileSize > right.fileSize ? 1 : 0;
            idsDescending = true;
            break;
    }
    // For a descending sort the left photo comes first when its key is the greater one.
    if (key != 0) return descending ? key > 0 : key < 0;
    return idsDescending ? right.id < left.id : left.id < right.id;
}

LibraryFiltersDTO BrowseQueryDTO::filters() const {
    // The values are matched by position, so this order has to follow the member order of
    // LibraryFiltersDTO.
    return LibraryFiltersDTO{extensions,     cameras,   lenses,      capturedAfter,
                             capturedBefore, mediaType, std::nullopt};
}

// A default query fails here, since its limit is 0. An absent folder path or tag set passes, and
// scope and collectionID are not range-checked.
bool BrowseQueryDTO::isValid() const {
    if (limit < 1 || limit > RemoteLimits::maxPageSize) return false;
    if (offset < 0 || offset > kMaxBrowseOffset) return false;
    if (folderPath && folderPath->size() > static_cast<std::size_t>(RemoteLimits::maxFolderPathBytes))
        return false;
    // Leaves the extension, camera, lens, date and media rules to the library filters. The tags
    // are not part of those, so they are checked below.
    if (!filters().isValid()) return false;
    if (tags) {
        // The tags are a set, so the limit counts distinct tags.
        if (tags->size() > kMaxTags) return false;
        for (const auto& tag : *tags)
            if (tag.size() > kMaxTagBytes) return false;
    }
    return true;
}

// Repeated ids are accepted and each one counts towards the limit.
bool IDListDTO::isValid() const {
    return !ids.empty() && ids.size() <= static_cast<std::size_t>(RemoteLimits::maxIDsPerRequest);
}

using namespace jsonfield;

void toJSON(nlohmann::json& json, const PhotoDTO& p) {
    // The order of the put calls does not affect the output, because nlohmann::json keeps object
    // keys sorted. writePhoto in PhotoRowsJSON.cpp emits text directly and has to keep that order
    // itself.
    json = Value::object();
    put(json, "id", p.id);
    put(json, "archiveID", p.archiveID);
    put(json, "relativePath", p.relativePath);
    put(json, "fileName", p.fileName);
    put(json, "fileExtension", p.fileExtension);
    put(json, "folderPath", p.folderPath);
    put(json, "fileSize", p.fileSize);
    put(json, "fileModifiedAt", p.fileModifiedAt);
    put(json, "capturedAt", p.capturedAt);
    put(json, "isRepresentative", p.isRepresentative);
    put(json, "stackID", p.stackID);
    put(json, "cameraMake", p.cameraMake);
    put(json, "cameraModel", p.cameraModel);
    put(json, "lensModel", p.lensModel);
    put(json, "iso", p.iso);
    put(json, "aperture", p.aperture);
    put(json, "focalLength", p.focalLength);
    put(json, "shutterSeconds", p.shutterSeconds);
    put(json, "pixelWidth", p.pixelWidth);
    put(json, "pixelHeight", p.pixelHeight);
    put(json, "orientation", p.orientation);
    put(json, "videoTimeSeconds", p.videoTimeSeconds);
    put(json, "durationSeconds", p.durationSeconds);
    put(json, "isPending", p.isPending);
}

// The nine required fields are the ones in kRequiredFields of PhotoRowsJSON.cpp. If the two lists
// differed, the direct reader and this one would accept different records.
void fromJSON(const nlohmann::json& json, PhotoDTO& p) {
    object(json);
    p.id = required<std::int64_t>(json, "id");
    p.archiveID = required<std::int64_t>(json, "archiveID");
    p.relativePath = required<std::string>(json, "relativePath");
    p.fileName = required<std::string>(json, "fileName");
    p.fileExtension = required<std::string>(json, "fileExtension");
    p.folderPath = required<std::string>(json, "folderPath");
    p.fileSize = required<std::int64_t>(json, "fileSize");
    p.fileModifiedAt = optional<RemoteDate>(json, "fileModifiedAt");
    p.capturedAt = optional<RemoteDate>(json, "capturedAt");
    p.isRepresentative = required<bool>(json, "isRepresentative");
    p.stackID = optional<std::int64_t>(json, "stackID");
    p.cameraMake = optional<std::string>(json, "cameraMake");
    p.cameraModel = optional<std::string>(json, "cameraModel");
    p.lensModel = optional<std::string>(json, "lensModel");
    p.iso = optional<std::int64_t>(json, "iso");
    p.aperture = optional<double>(json, "aperture");
    p.focalLength = optional<double>(json, "focalLength");
    p.shutterSeconds = optional<double>(json, "shutterSeconds");
    p.pixelWidth = optional<std::int64_t>(json, "pixelWidth");
    p.pixelHeight = optional<std::int64_t>(json, "pixelHeight");
    p.orientation = optional<std::int64_t>(json, "orientation");
    p.videoTimeSeconds = optional<double>(json, "videoTimeSeconds");
    p.durationSeconds = optional<double>(json, "durationSeconds");
    p.isPending = required<bool>(json, "isPending");
}

void toJSON(nlohmann::json& json, const std::vector<PhotoDTO>& value) {
    write(json, value);
}

void fromJSON(const nlohmann::json& json, std::vector<PhotoDTO>& value) {
    read(json, value);
}

void toJSON(nlohmann::json& json, const BrowseQueryDTO& q) {
    json = Value::object();
    put(json, "scope", q.scope);
    put(json, "folderPath", q.folderPath);
    put(json, "collectionID", q.collectionID);
    put(json, "extensions", q.extensions);
    put(json, "cameras", q.cameras);
    put(json, "lenses", q.lenses);
    put(json, "tags", q.tags);
    put(json, "capturedAfter", q.capturedAfter);
    put(json, "capturedBefore", q.capturedBefore);
    put(json, "mediaType", q.mediaType);
    put(json, "sort", q.sort);
    put(json, "limit", q.limit);
    put(json, "offset", q.offset);
    put(json, "includePhotosLibrary", q.includePhotosLibrary);
}

// The media type, sort, limit and offset have to be present: the defaults in the struct do not
// stand in for missing keys. A limit of 0 or a negative offset is read without complaint and is
// caught by isValid.
void fromJSON(const nlohmann::json& json, BrowseQueryDTO& q) {
    object(json);
    q.scope = optional<std::int64_t>(json, "scope");
    q.folderPath = optional<std::string>(json, "folderPath");
    q.collectionID = optional<std::int64_t>(json, "collectionID");
    q.extensions = optional<std::set<std::string>>(json, "extensions");
    q.cameras = optional<std::set<std::string>>(json, "cameras");
    q.lenses = optional<std::set<std::string>>(json, "lenses");
    q.tags = optional<std::set<std::string>>(json, "tags");
    q.capturedAfter = optional<RemoteDate>(json, "capturedAfter");
    q.capturedBefore = optional<RemoteDate>(json, "capturedBefore");
    q.mediaType = required<MediaFilterDTO>(json, "mediaType");
    q.sort = required<PhotoSortDTO>(json, "sort");
    q.limit = required<std::int64_t>(json, "limit");
    q.offset = required<std::int64_t>(json, "offset");
    q.includePhotosLibrary = optional<bool>(json, "includePhotosLibrary");
}

void toJSON(nlohmann::json& json, const BrowsePageDTO& v) {
    json = Value::object();
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "photos", v.photos);
}

// Both members are required, as in RowReader::page, so a page without photos still has to carry
// its list.
void fromJSON(const nlohmann::json& json, BrowsePageDTO& v) {
    object(json);
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.photos = required<std::vector<PhotoDTO>>(json, "photos");
}

void toJSON(nlohmann::json& json, const BrowseCountDTO& v) {
    json = Value::object();
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "count", v.count);
}

void fromJSON(const nlohmann::json& json, BrowseCountDTO& v) {
    object(json);
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.count = required<std::int64_t>(json, "count");
}

void toJSON(nlohmann::json& json, const ScopeRequestDTO& v) {
    json = Value::object();
    put(json, "scope", v.scope);
    put(json, "folderPath", v.folderPath);
    put(json, "collectionID", v.collectionID);
    put(json, "includePhotosLibrary", v.includePhotosLibrary);
}

// All four fields are optional and use the same key names as in the browse query.
void fromJSON(const nlohmann::json& json, ScopeRequestDTO& v) {
    object(json);
    v.scope = optional<std::int64_t>(json, "scope");
    v.folderPath = optional<std::string>(json, "folderPath");
    v.collectionID = optional<std::int64_t>(json, "collectionID");
    v.includePhotosLibrary = optional<bool>(json, "includePhotosLibrary");
}

void toJSON(nlohmann::json& json, const FilterOptionsDTO& v) {
    json = Value::object();
    put(json, "extensions", v.extensions);
    put(json, "cameras", v.cameras);
    put(json, "lenses", v.lenses);
    put(json, "tags", v.tags);
}

// Unlike the optional filter sets of a query, all four lists are required, even when there is
// nothing to choose from.
void fromJSON(const nlohmann::json& json, FilterOptionsDTO& v) {
    object(json);
    v.extensions = required<std::vector<std::string>>(json, "extensions");
    v.cameras = required<std::vector<std::string>>(json, "cameras");
    v.lenses = required<std::vector<std::string>>(json, "lenses");
    v.tags = required<std::vector<std::string>>(json, "tags");
}

void toJSON(nlohmann::json& json, const IDListDTO& v) {
    json = Value::object();
    put(json, "ids", v.ids);
}

// Does not check the number of ids; an empty list is refused only by isValid.
void fromJSON(const nlohmann::json& json, IDListDTO& v) {
    object(json);
    v.ids = required<std::vector<std::int64_t>>(json, "ids");
}

}  // namespace pax
