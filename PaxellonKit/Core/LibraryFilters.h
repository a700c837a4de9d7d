#pragma once

// The narrowing choices a client applies to a remote library.

#include "PaxellonKit/Core/PhotoSort.h"
#include "PaxellonKit/Core/RemoteJSON.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace pax {

struct LibraryFiltersDTO {
    // Sets: absent does not filter; present, even empty, does.
    std::optional<std::set<std::string>> extensions;
    std::optional<std::set<std::string>> cameras;
    std::optional<std::set<std::string>> lenses;
    std::optional<RemoteDate> capturedAfter;   // inclusive
    std::optional<RemoteDate> capturedBefore;  // inclusive
    MediaFilterDTO mediaType = MediaFilterDTO::all;
    std::optional<bool> includePhotosLibrary;  // absent: the host's own setting decides

    bool operator==(const LibraryFiltersDTO&) const = default;

    // No filter chosen.
    static const LibraryFiltersDTO& empty();

    // Each list at most 4,096 entries of at most 512 UTF-8 bytes; the compact
    // JSON (dates counted from 2001) at most 49,152 bytes; finite dates.
    bool isValid() const;
    // Whether anything is narrowed; includePhotosLibrary alone is not.
    bool isActive() const;
};

void toJSON(nlohmann::json& json, const LibraryFiltersDTO& filters);
void fromJSON(const nlohmann::json& json, LibraryFiltersDTO& filters);

std::size_t hashValue(const LibraryFiltersDTO& filters);

}  // namespace pax

template <>
struct std::hash<pax::LibraryFiltersDTO> {
    std::size_t operator()(const pax::LibraryFiltersDTO& filters) const noexcept {
        return pax::hashValue(filters);
    }
};
