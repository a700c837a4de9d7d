#pragma once

// Stored previews (JPEG, AVIF, HEIC) re-encoded as small JPEGs for readers
// that take nothing else: an agent's inline preview, a paired device that does
// not decode AVIF.

#include "Platform/Error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pax {

// The preview could not be decoded or re-encoded; the sentence says which.
class PreviewConversionError : public Error {
public:
    using Error::Error;
};

// At most 512 pixels on the long edge, orientation applied, quality 0.82, from
// inputs of at most 2,500,000 bytes. Throws PreviewConversionError: "Cached
// preview could not be decoded" (too large, or not a picture), "Could not
// prepare preview" (the encoder failed).
std::vector<std::uint8_t> makePreviewJPEG(std::span<const std::uint8_t> bytes);

// The decoded preview as a JPEG of at most `maxSide` pixels a side at
// `quality` (1-100). `decoded` tells whether the bytes decoded at all (and,
// with `refuseLarger`, fit `maxSide` without scaling); none when either step failed.
std::optional<std::vector<std::uint8_t>> scaledPreviewJPEG(std::span<const std::uint8_t> bytes, int maxSide,
                                                           int quality, bool refuseLarger, bool& decoded);

}  // namespace pax
