/*
 * Turns the media filter and sort order enums into fixed names and back, for JSON and for plain
 * text. Both directions use the same two tables, so what toJSON writes is spelled as fromJSON
 * looks it up.
 */
#include "PaxellonKit/Core/PhotoSort.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"

namespace pax {
namespace {

// Position is meaning here: each name sits at its enumerator's numeric value, so reordering either
// list alone changes what is sent.
constexpr std::array<std::string_view, 3> kFilterNames = {"all", "photos", "videos"};
constexpr std::array<std::string_view, 9> kSortNames = {
    "relevance", "dateAddedNewest", "dateAddedOldest", "captureNewest", "captureOldest",
    "nameAZ",    "nameZA",          "largest",         "smallest",
};

}  // namespace

std::string_view caseName(MediaFilterDTO value) {
    return kFilterNames[static_cast<std::size_t>(value)];
}

// Indexes without a range check, so the value must be a declared enumerator; value 3 gives
// "captureNewest".
std::string_view caseName(PhotoSortDTO value) {
    return kSortNames[static_cast<std::size_t>(value)];
}

std::optional<MediaFilterDTO> mediaFilterFromName(std::string_view name) {
    return jsonfield::caseFromName<MediaFilterDTO>(kFilterNames, name);
}

std::optional<PhotoSortDTO> photoSortFromName(std::string_view name) {
    return jsonfield::caseFromName<PhotoSortDTO>(kSortNames, name);
}

void toJSON(nlohmann::json& json, MediaFilterDTO value) {
    json = std::string(caseName(value));
}

void fromJSON(const nlohmann::json& json, MediaFilterDTO& value) {
    const auto found = mediaFilterFromName(jsonfield::readString(json));
    // fail must not return, because the next line dereferences found.
    if (!found) jsonfield::fail("unknown media filter");
    value = *found;
}

void toJSON(nlohmann::json& json, PhotoSortDTO value) {
    json = std::string(caseName(value));
}

void fromJSON(const nlohmann::json& json, PhotoSortDTO& value) {
    const auto found = photoSortFromName(jsonfield::readString(json));
    if (!found) jsonfield::fail("unknown sort order");
    value = *found;
}

}  // namespace pax
