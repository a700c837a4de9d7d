#pragma once

// The 64-bit difference hash of an image: the image squeezed into a 9 x 8 grey
// grid (aspect ratio not kept), one bit per horizontal neighbour pair, set when
// the left pixel is darker. Computed from small previews, never from originals.
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <span>

namespace pax {

class Thumbnail;
struct PreviewImage;

struct PerceptualHasher {
    // pixels: `height` rows of `width` pixels with `bands` interleaved 8-bit
    // channels (1 grey, 3 RGB, 4 RGBA; alpha ignored), rows packed. Nothing when
    // the buffer does not hold such an image.
    std::optional<std::uint64_t> differenceHash(std::span<const std::uint8_t> pixels, int width, int height,
                                                int bands) const;
    std::optional<std::uint64_t> differenceHash(const Thumbnail& image) const;
    std::optional<std::uint64_t> differenceHash(const PreviewImage& image) const;
    // Decodes encoded preview bytes first; nothing when they do not decode.
    std::optional<std::uint64_t> differenceHashOfEncoded(std::span<const std::uint8_t> bytes) const;
};

}  // namespace pax
