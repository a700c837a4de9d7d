/*
 * Computes the hash in one place, the overload on raw 8-bit pixels, and has the other entry points
 * bring their input into that form. Encoded bytes are decoded to a PreviewImage, which like a
 * Thumbnail is handed on as packed rows. A step that yields no usable pixels gives nullopt, which
 * callers must keep apart from a hash of 0.
 */
#include "Indexing/PerceptualHasher.h"

#include "Indexing/ImageDecoding.h"
#include "Previews/StoredPreviewPolicy.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pax {

std::optional<std::uint64_t> PerceptualHasher::differenceHash(std::span<const std::uint8_t> pixels, int width,
                                                              int height, int bands) const {
    if (width < 1 || height < 1 || bands < 1 || bands > 4) return std::nullopt;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands);
    // A longer buffer is accepted and its surplus ignored; a shorter one would be read past its
    // end below.
    if (pixels.size() < rowBytes * static_cast<std::size_t>(height)) return std::nullopt;

    // Each of the 9 x 8 cells takes the mean grey of the source pixels whose
    // centres fall in it (the nearest pixel when the source is smaller than the grid).
    std::array<std::uint8_t, 72> grid{};
    for (int gy = 0; gy < 8; ++gy) {
        int y0 = gy * height / 8;
        // At least one row per cell: with height 4, cell row 1 has y0 = 0 and (2 * 4) / 8 = 1, so
        // it takes row 0 again.
        int y1 = std::max(y0 + 1, (gy + 1) * height / 8);
        if (y0 >= height) y0 = height - 1;
        for (int gx = 0; gx < 9; ++gx) {
            int x0 = gx * width / 9;
            int x1 = std::max(x0 + 1, (gx + 1) * width / 9);
            if (x0 >= width) x0 = width - 1;
            std::uint64_t sum = 0, count = 0;
            for (int y = y0; y < y1 && y < height; ++y) {
                const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
                for (int x = x0; x < x1 && x < width; ++x) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(x) * bands;
                    // Integer luma, rounded by the 500: pure red gives (76245 + 500) / 1000 = 76.
                    // One or two bands use the first channel alone.
                    unsigned grey =
                        bands >= 3 ? (299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u : p[0];
                    sum += grey;
                    ++count;
                }
            }
            grid[static_cast<std::size_t>(gy * 9 + gx)] =
                static_cast<std::uint8_t>(count ? (sum + count / 2) / count : 0);
        }
    }
    // Nine columns give eight pairs a row, and pair c of row r sets bit r * 8 + c, so row 1,
    // column 2 is bit 10. Equal neighbours leave the bit clear, so a flat image hashes to 0.
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (grid[static_cast<std::size_t>(r * 9 + c)] < grid[static_cast<std::size_t>(r * 9 + c + 1)])
                hash |= std::uint64_t{1} << (r * 8 + c);
    return hash;
}

std::optional<std::uint64_t> PerceptualHasher::differenceHash(const Thumbnail& image) const {
    int bands = 0;
    std::vector<std::uint8_t> pixels = image.pixels(bands);
    if (pixels.empty()) return std::nullopt;
    return differenceHash(pixels, image.width(), image.height(), bands);
}

std::optional<std::uint64_t> PerceptualHasher::differenceHash(const PreviewImage& image) const {
    if (image.isNull()) return std::nullopt;
    int bands = bytesPerPixel(image.format);
    if (image.format == PreviewPixelFormat::rgb16 || bands < 1 || bands > 4) return std::nullopt;
    if (image.stride == image.width * bands)
        return differenceHash(image.bytes(), image.width, image.height, bands);
    // Padded rows are copied without their padding, since the hash steps by width * bands: at 10
    // RGB pixels and a stride of 32, row 1 would otherwise be read 2 bytes early.
    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(image.width) * image.height * bands);
    for (int y = 0; y < image.height; ++y)
        packed.insert(packed.end(), image.row(y), image.row(y) + image.width * bands);
    return differenceHash(packed, image.width, image.height, bands);
}

// Decoded by the one decoder every reader of stored preview bytes uses.
std::optional<std::uint64_t> PerceptualHasher::differenceHashOfEncoded(
    std::span<const std::uint8_t> bytes) const {
    auto image = StoredPreviewPolicy::decodeImage(bytes);
    if (!image) return std::nullopt;
    return differenceHash(*image);
}

}  // namespace pax
