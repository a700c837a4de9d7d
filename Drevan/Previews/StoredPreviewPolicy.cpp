/*
 * Maps preview qualities to their text names and AVIF settings, and turns stored bytes back into
 * pixels. Unknown quality values and names fall back to low. decodeImage chooses a decoder by
 * looking at the bytes, with isAVIF as the first test.
 */
#include "Previews/StoredPreviewPolicy.h"

#include "Previews/PlatformImageCodec.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewJPEG.h"

#include <algorithm>
#include <cstring>

namespace pax {

std::string_view rawValue(PreviewQuality quality) noexcept {
    switch (quality) {
        case PreviewQuality::low:
            return "low";
        case PreviewQuality::standard:
            return "standard";
        case PreviewQuality::high:
            return "high";
    }
    return "low";
}

PreviewQuality previewQualityFromRawValue(std::string_view text) noexcept {
    if (text == "standard") return PreviewQuality::standard;
    if (text == "high") return PreviewQuality::high;
    return PreviewQuality::low;
}

// Size and quality are part of the key, so changing either gives a new one: 384 and 48 make
// display-avif-384-q48-v1.
std::optional<std::string> StoredPreviewPolicy::checkpointKey() const {
    if (!isAVIFPolicy()) return std::nullopt;
    return "display-avif-" + std::to_string(maxPixelSize_) + "-q" + std::to_string(quality_) + "-v1";
}

PreviewParameters previewParameters(PreviewQuality quality) {
    switch (quality) {
        case PreviewQuality::standard:
            return {StoredPreviewPolicy::avif(384, 48), 256, 0.5};
        case PreviewQuality::high:
            return {StoredPreviewPolicy::avif(512, 60), 384, 0.6};
        case PreviewQuality::low:
            break;
    }
    return {StoredPreviewPolicy::avif(256, 50), 192, 0.45};
}

bool StoredPreviewPolicy::isAVIF(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 16) return false;
    if (std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
    // The box size is big-endian: 00 00 00 1C is 28. Refusing sizes under 16 or beyond the input
    // keeps the subtraction below from wrapping and the reads inside the bytes.
    const std::uint64_t boxSize = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
                                  (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
    if (boxSize < 16 || boxSize > bytes.size()) return false;
    if (std::memcmp(bytes.data() + 8, "avif", 4) == 0) return true;
    // A compatible brand counts only when it lies wholly within the box and the
    // first 256 bytes.
    const std::uint64_t limit = std::min<std::uint64_t>(boxSize, 256) - 4;
    // Offset 12 holds the minor version, so compatible brands start at 16; a 28-byte box gives a
    // limit of 24 and tests 16, 20 and 24.
    for (std::uint64_t offset = 16; offset <= limit; offset += 4)
        if (std::memcmp(bytes.data() + offset, "avif", 4) == 0) return true;
    return false;
}

// A decoder that fails does not end the attempt: the bytes go on to the next test, and the
// platform codec comes last.
std::optional<PreviewImage> StoredPreviewPolicy::decodeImage(std::span<const std::uint8_t> bytes) {
    if (isAVIF(bytes)) {
        if (auto image = PreviewAVIF::decode(bytes)) return image;
    }
    if (PreviewJPEG::looksLikeJPEG(bytes)) {
        if (auto image = PreviewJPEG::decode(bytes)) return image;
    }
    return PlatformImageCodec::decode(bytes);
}

}  // namespace pax
