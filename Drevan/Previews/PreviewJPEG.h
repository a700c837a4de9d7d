#pragma once

// JPEG previews through libjpeg-turbo, with embedded ICC profiles kept.

#include "Previews/PreviewImage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pax::PreviewJPEG {

// True when the bytes start like a JPEG file (FF D8 FF).
bool looksLikeJPEG(std::span<const std::uint8_t> bytes) noexcept;

// rgb8 (or gray8 for a greyscale file); none when the bytes do not decode.
std::optional<PreviewImage> decode(std::span<const std::uint8_t> bytes);

// quality 0.0 to 1.0; any 8-bit format; the image's profile is embedded. None
// when the image cannot be written.
std::optional<std::vector<std::uint8_t>> encode(const PreviewImage& image, double quality);

}  // namespace pax::PreviewJPEG
