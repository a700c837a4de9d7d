#pragma once

// What stored previews look like: the format and size policy that follows from
// the user's preview quality, the AVIF sniffing rule, and the one decoder that
// every reader of stored preview bytes goes through.

#include "Previews/PreviewImage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pax {

// The user's preview quality level; saved as its raw text.
enum class PreviewQuality { low = 0, standard = 1, high = 2 };

std::string_view rawValue(PreviewQuality quality) noexcept;
// A missing or unreadable stored value reads as low.
PreviewQuality previewQualityFromRawValue(std::string_view text) noexcept;

class StoredPreviewPolicy {
public:
    enum class Kind { avif, legacy };

    static StoredPreviewPolicy avif(int maxPixelSize, int quality) {
        return {Kind::avif, maxPixelSize, quality};
    }
    static StoredPreviewPolicy legacy() { return {Kind::legacy, 0, 0}; }

    Kind kind() const noexcept { return kind_; }
    bool isAVIFPolicy() const noexcept { return kind_ == Kind::avif; }
    // Meaningful for an avif policy only.
    int maxPixelSize() const noexcept { return maxPixelSize_; }
    int quality() const noexcept { return quality_; }

    // An avif policy takes effect only with an edge of 1 to 1024 pixels.
    bool producesAVIF() const noexcept {
        return isAVIFPolicy() && maxPixelSize_ >= 1 && maxPixelSize_ <= 1024;
    }
    // The quality of every AVIF encode this policy drives; 50 for legacy.
    int avifQuality() const noexcept { return isAVIFPolicy() ? quality_ : 50; }
    // "display-avif-<edge>-q<quality>-v1"; none for legacy.
    std::optional<std::string> checkpointKey() const;

    bool operator==(const StoredPreviewPolicy& other) const noexcept {
        if (kind_ != other.kind_) return false;
        return kind_ == Kind::legacy || (maxPixelSize_ == other.maxPixelSize_ && quality_ == other.quality_);
    }

    // True when the bytes (possibly only the first 256 of a preview) are an AVIF
    // file by its "ftyp" box.
    static bool isAVIF(std::span<const std::uint8_t> bytes) noexcept;
    // Any stored preview (AVIF, JPEG, HEIC, ...) at its own size; none when the
    // bytes are not a decodable image.
    static std::optional<PreviewImage> decodeImage(std::span<const std::uint8_t> bytes);

private:
    StoredPreviewPolicy(Kind kind, int maxPixelSize, int quality)
        : kind_(kind), maxPixelSize_(maxPixelSize), quality_(quality) {}

    Kind kind_;
    int maxPixelSize_;
    int quality_;
};

// What the producers of previews use for one preview quality level.
struct PreviewParameters {
    StoredPreviewPolicy policy;
    int generatorMaxPixelSize;
    double generatorJpegQuality;
};

PreviewParameters previewParameters(PreviewQuality quality);

}  // namespace pax
