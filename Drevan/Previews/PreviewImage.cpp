/*
 * Makes the pixel buffers behind PreviewImage and converts between its byte layouts. The public
 * makers share one private helper that checks the size, packs the rows and takes the memory, so
 * fromBytes and toRGBA only have to fill the rows of an image that is already valid. Arguments
 * that do not fit raise std::invalid_argument; a null image is not returned in their place.
 */
#include "Previews/PreviewImage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pax {

int bytesPerPixel(PreviewPixelFormat format) noexcept {
    switch (format) {
        case PreviewPixelFormat::gray8:
            return 1;
        case PreviewPixelFormat::rgb8:
            return 3;
        case PreviewPixelFormat::rgbx8:
        case PreviewPixelFormat::rgba8:
            return 4;
        case PreviewPixelFormat::rgb16:
            return 6;
    }
    return 4;
}

namespace {

// `zeroed` off for a maker that writes every byte itself.
PreviewImage withBuffer(int width, int height, PreviewPixelFormat format, bool zeroed) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("empty image");
    PreviewImage image;
    image.width = width;
    image.height = height;
    // Rows are packed without padding: an rgb8 image 5 pixels wide gets a stride of 15.
    image.stride = width * bytesPerPixel(format);
    image.format = format;
    const auto size = static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height);
    // The buffer comes from new[], so the deleter has to be the array form. The trailing ()
    // value-initialises the bytes, which is what clears them.
    image.pixels = std::shared_ptr<const std::uint8_t>(
        zeroed ? new std::uint8_t[size]() : new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
    return image;
}

}  // namespace

PreviewImage PreviewImage::allocate(int width, int height, PreviewPixelFormat format) {
    return withBuffer(width, height, format, true);
}

PreviewImage PreviewImage::allocateForWriting(int width, int height, PreviewPixelFormat format) {
    return withBuffer(width, height, format, false);
}

PreviewImage PreviewImage::fromBytes(int width, int height, int stride, PreviewPixelFormat format,
                                     std::span<const std::uint8_t> bytes) {
    // The bytes must cover the padding of the last row too: 3 × 2 rgb8 with a stride of 12 needs
    // 24 bytes, although only the first 21 are read.
    if (width <= 0 || height <= 0 || stride < width * bytesPerPixel(format) ||
        bytes.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height))
        throw std::invalid_argument("pixel bytes do not match the image size");
    PreviewImage image = withBuffer(width, height, format, false);
    // Goes row by row because the source stride may be wider than the packed one of the copy;
    // source padding is left behind.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.mutableRow(y), bytes.data() + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(image.stride));
    return image;
}

PreviewImage PreviewImage::toRGBA() const {
    if (isNull() || format == PreviewPixelFormat::rgb16)
        throw std::invalid_argument("no 8-bit pixels to convert");
    PreviewImage result = allocate(width, height, PreviewPixelFormat::rgba8);
    // A grey profile does not describe RGB pixels; replicated grey reads as sRGB.
    if (format != PreviewPixelFormat::gray8) result.iccProfile = iccProfile;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = row(y);
        std::uint8_t* target = result.mutableRow(y);
        for (int x = 0; x < width; ++x, target += 4) {
            switch (format) {
                case PreviewPixelFormat::gray8:
                    target[0] = target[1] = target[2] = source[x];
                    target[3] = 255;
                    break;
                case PreviewPixelFormat::rgb8:
                    std::memcpy(target, source + 3 * x, 3);
                    target[3] = 255;
                    break;
                case PreviewPixelFormat::rgbx8:
                    std::memcpy(target, source + 4 * x, 3);
                    target[3] = 255;
                    break;
                default:
                    std::memcpy(target, source + 4 * x, 4);
                    break;
            }
        }
    }
    // Every fourth byte is 255 by now, so only the label changes: an opaque source stays marked
    // opaque, while gray8 and rgb8 come out as rgba8.
    if (format == PreviewPixelFormat::rgbx8) result.format = PreviewPixelFormat::rgbx8;
    return result;
}

}  // namespace pax
