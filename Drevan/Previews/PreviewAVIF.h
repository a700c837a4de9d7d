#pragma once

// AVIF previews in and out of memory through the avif-codec layer, with its
// limits: opaque 8-bit RGBA of at most 1024 × 1024 pixels, ICC profiles of at
// most 1 MiB that describe an RGB colour space. Every refusal answers none.
// Stateless; safe on any number of threads.

#include "Previews/PreviewImage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pax::PreviewAVIF {

constexpr std::size_t maximumInputBytes = 4'194'304;
constexpr std::size_t maximumProfileBytes = 1'048'576;

std::optional<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba, int width, int height,
                                                std::size_t rowBytes,
                                                const std::optional<std::vector<std::uint8_t>>& iccProfile,
                                                int quality);

// An rgbx8 image of rows of exactly 4 × width bytes, with the file's profile.
std::optional<PreviewImage> decode(std::span<const std::uint8_t> bytes);

// True when the profile can be opened and describes an RGB colour space.
bool isRGBProfile(std::span<const std::uint8_t> iccProfile);

}  // namespace pax::PreviewAVIF
