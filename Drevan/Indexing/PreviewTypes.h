#pragma once

// Small shared types of the preview generator.

#include <cstdint>
#include <vector>

namespace pax {

using Blob = std::vector<std::uint8_t>;

// How stored previews are encoded: AVIF at a long edge and quality, or the
// generator's own JPEG rendition ("legacy").
struct StoredPreviewPolicy {
    enum class Kind { avif, legacy };
    Kind kind = Kind::avif;
    std::int64_t maxPixelSize = 384;
    std::int64_t quality = 48;

    static StoredPreviewPolicy avif(std::int64_t maxPixelSize, std::int64_t quality) {
        return {Kind::avif, maxPixelSize, quality};
    }
    static StoredPreviewPolicy legacy() { return {Kind::legacy, 0, 0}; }
    bool isAvif() const { return kind == Kind::avif; }
    bool operator==(const StoredPreviewPolicy&) const = default;
};

}  // namespace pax
