#pragma once

// Small image and TIFF makers for the indexing tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pax::testing {

using Bytes = std::vector<std::uint8_t>;

// Byte-level TIFF writer: the test places directories and values at offsets.
class TiffBytes {
public:
    explicit TiffBytes(bool littleEndian, std::size_t size = 64);
    void header(std::uint32_t firstDirectory);
    void u16(std::size_t position, std::uint32_t value);
    void u32(std::size_t position, std::uint32_t value);
    void put(std::size_t position, const Bytes& data);
    void ascii(std::size_t position, const std::string& text);  // with its NUL

    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::uint32_t value;  // SHORT with count 1: stored in the first two bytes
    };
    // Writes a directory at `position` with its next-directory link.
    void directory(std::size_t position, const std::vector<Entry>& entries, std::uint32_t next = 0);
    // Entry count written as given, whatever the entries.
    void rawCount(std::size_t position, std::uint32_t count);

    Bytes bytes;

private:
    void grow(std::size_t size);
    bool little_;
};

// A JPEG made by libvips: a noisy or gradient picture of the given size.
Bytes makeJPEG(int width, int height, int quality = 90, bool noisy = true);
// The same with an EXIF orientation tag.
Bytes makeJPEGWithOrientation(int width, int height, int orientation);
// A PNG or TIFF (by extension of `file`) written by libvips.
void writeImage(const std::filesystem::path& file, int width, int height);
// Mean of each third of the decoded image's width: tells left from right.
std::vector<double> columnThirdsMean(const Bytes& encoded, int& width, int& height);

void writeBytes(const std::filesystem::path& file, const Bytes& bytes);
Bytes readBytes(const std::filesystem::path& file);

// A TIFF-shaped RAW file: IFD0 with size, Make, Model, Orientation and the
// embedded JPEG, an EXIF directory with DateTimeOriginal, ExposureTime,
// FNumber and ISO.
Bytes makeRawLikeTiff(const Bytes& jpeg, int width, int height, const std::string& make,
                      const std::string& model, const std::string& dateTimeOriginal, int orientation = 1);

}  // namespace pax::testing
