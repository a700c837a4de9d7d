#pragma once

// A search by an example picture: a photo of the host's library, or a small
// JPEG made by the client.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/SearchMessages.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pax {

struct ImageSearchRequestDTO {
    std::optional<std::int64_t> photoID;
    std::optional<Bytes> jpeg;
    std::optional<std::int64_t> scope;
    std::optional<std::string> folderPath;
    std::int64_t limit = 0;
    std::optional<PhotoSortDTO> sort;
    std::optional<double> relevance;
    std::optional<LibraryFiltersDTO> filters;

    bool operator==(const ImageSearchRequestDTO&) const = default;

    bool isValid() const;
    // The text-search request with the same limits and narrowing, query "image".
    SearchRequestDTO asSearchRequest() const;
};

void toJSON(nlohmann::json& json, const ImageSearchRequestDTO& value);
void fromJSON(const nlohmann::json& json, ImageSearchRequestDTO& value);

}  // namespace pax
