#pragma once

// Reads the property dictionary of image 0 (EXIF, TIFF and GPS values, with XMP
// filling what EXIF lacks) through exiv2. Top-level pixel sizes are left to the
// caller, which knows the decoder's answer. Never throws: what cannot be read is
// absent.

#include "Indexing/ImageProperties.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace pax {

ImageProperties readImageProperties(const std::filesystem::path& file);
ImageProperties readImageProperties(std::span<const std::uint8_t> bytes);
// From an EXIF block (with or without its "Exif\0\0" prefix) and an XMP packet,
// as a decoder hands them over after reading a header.
ImageProperties readExifBlockProperties(std::span<const std::uint8_t> exifBlock,
                                        std::span<const std::uint8_t> xmpBlock);

}  // namespace pax
