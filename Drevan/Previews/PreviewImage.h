#pragma once

// The in-memory image every producer and reader of previews shares: 8-bit
// pixels in rows of `stride` bytes, with the colour profile they came with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pax {

enum class PreviewPixelFormat {
    gray8,  // 1 byte per pixel
    rgb8,   // R, G, B
    rgbx8,  // R, G, B and a fourth byte that is ignored (opaque)
    rgba8,  // R, G, B, A; A not premultiplied
    rgb16,  // R, G, B, 16 bits each in host order; only ever refused by the AVIF encoder
};

int bytesPerPixel(PreviewPixelFormat format) noexcept;

// Stored previews are small (at most 1024 pixels a side when made here). A file
// whose header claims far more is refused before any pixel memory is taken, so
// that a few hostile bytes cannot ask for gigabytes.
constexpr std::int64_t maximumDecodedPreviewSide = 16'384;
constexpr std::int64_t maximumDecodedPreviewPixels = 16'777'216;

constexpr bool isDecodablePreviewSize(std::int64_t width, std::int64_t height) noexcept {
    return width > 0 && height > 0 && width <= maximumDecodedPreviewSide &&
           height <= maximumDecodedPreviewSide && width * height <= maximumDecodedPreviewPixels;
}

struct PreviewImage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, at least width × bytes per pixel
    PreviewPixelFormat format = PreviewPixelFormat::rgbx8;
    // The pixel bytes; owned through the deleter of whoever made them (a codec's
    // own buffer is handed over without a copy).
    std::shared_ptr<const std::uint8_t> pixels;
    // ICC profile describing the colours; none means sRGB (or grey for gray8).
    std::optional<std::vector<std::uint8_t>> iccProfile;

    // A blank image owning a fresh buffer of stride × height bytes.
    static PreviewImage allocate(int width, int height, PreviewPixelFormat format);
    // The same without clearing the buffer, for a maker that writes every byte
    // (a decoder: clearing costs a tenth of a small preview's decoding).
    static PreviewImage allocateForWriting(int width, int height, PreviewPixelFormat format);
    // Takes a copy of the bytes.
    static PreviewImage fromBytes(int width, int height, int stride, PreviewPixelFormat format,
                                  std::span<const std::uint8_t> bytes);

    bool isNull() const noexcept { return !pixels || width <= 0 || height <= 0; }
    // What the image holds in memory: bytes per row × height. Caches count this.
    std::int64_t cost() const noexcept { return static_cast<std::int64_t>(stride) * height; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {pixels.get(), pixels ? static_cast<std::size_t>(cost()) : 0};
    }
    const std::uint8_t* row(int y) const noexcept {
        return pixels.get() + static_cast<std::ptrdiff_t>(y) * stride;
    }
    // Writable access for the maker of a freshly allocated image.
    std::uint8_t* mutableRow(int y) const noexcept { return const_cast<std::uint8_t*>(row(y)); }

    // The same pixels as R, G, B, A rows of exactly 4 × width bytes (grey
    // replicated, missing alpha 255). Colours are not converted. Not for rgb16.
    PreviewImage toRGBA() const;
};

}  // namespace pax
