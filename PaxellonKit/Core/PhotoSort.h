#pragma once

// The media filter and the sort order that listings and searches name. Both
// travel as their case names; any other text (another letter case included)
// fails the message. How two records compare under an order is `precedes`
// (PhotoMessages.h).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace pax {

enum class MediaFilterDTO { all, photos, videos };

enum class PhotoSortDTO {
    relevance,
    dateAddedNewest,
    dateAddedOldest,
    captureNewest,
    captureOldest,
    nameAZ,
    nameZA,
    largest,
    smallest,
};

inline constexpr std::array<MediaFilterDTO, 3> allMediaFilterDTOs = {
    MediaFilterDTO::all, MediaFilterDTO::photos, MediaFilterDTO::videos};
inline constexpr std::array<PhotoSortDTO, 9> allPhotoSortDTOs = {
    PhotoSortDTO::relevance,     PhotoSortDTO::dateAddedNewest, PhotoSortDTO::dateAddedOldest,
    PhotoSortDTO::captureNewest, PhotoSortDTO::captureOldest,   PhotoSortDTO::nameAZ,
    PhotoSortDTO::nameZA,        PhotoSortDTO::largest,         PhotoSortDTO::smallest,
};

std::string_view caseName(MediaFilterDTO value);
std::string_view caseName(PhotoSortDTO value);
std::optional<MediaFilterDTO> mediaFilterFromName(std::string_view name);
std::optional<PhotoSortDTO> photoSortFromName(std::string_view name);

void toJSON(nlohmann::json& json, MediaFilterDTO value);
void fromJSON(const nlohmann::json& json, MediaFilterDTO& value);
void toJSON(nlohmann::json& json, PhotoSortDTO value);
void fromJSON(const nlohmann::json& json, PhotoSortDTO& value);

}  // namespace pax
