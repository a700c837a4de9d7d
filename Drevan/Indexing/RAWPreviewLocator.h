#pragma once

// Finds the most suitable embedded JPEG preview in the first bytes of a
// TIFF-based camera RAW file by walking its directory structure. Never decodes
// and never reads a file; works on the bytes it is given and never throws.

#include <cstdint>
#include <optional>
#include <span>

namespace pax::RAWPreviewLocator {

struct Location {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const Location&) const = default;
};

// The range may reach beyond the bytes given; the caller reads more before use.
std::optional<Location> locate(std::span<const std::uint8_t> bytes);

}  // namespace pax::RAWPreviewLocator
