#pragma once

// The general image decoder and encoder (libvips with libheif) for stored
// previews that are neither AVIF our codec accepts nor plain JPEG: HEIC made the
// older way, and anything else a producer once wrote.

#include "Previews/PreviewImage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pax::PlatformImageCodec {

// 8-bit gray8, rgb8 or rgba8 with the file's profile; none when undecodable.
std::optional<PreviewImage> decode(std::span<const std::uint8_t> bytes);

// HEIC at quality 0.0 to 1.0; none when this system cannot write HEIC.
std::optional<std::vector<std::uint8_t>> encodeHEIC(const PreviewImage& image, double quality);

}  // namespace pax::PlatformImageCodec
