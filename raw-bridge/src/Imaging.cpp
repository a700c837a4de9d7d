/*
 * Turns decoded four-byte pixels into a scored JPEG, or draws them into a caller's BGRA buffer.
 * encodeFrame and drawBGRA both wrap the caller's memory as a libvips image, bring it to size with
 * resizeExactly and collect the bytes with pixels. libvips works lazily, so the input must stay
 * valid until pixels returns. contentScore is plain arithmetic and does not need the library,
 * which the other two start through vipsReady.
 */
#include "Imaging.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace qxbraw::imaging {

namespace {

bool vipsReady() {
    // Concurrent first callers wait here until one of them has run the initialisation. The result
    // is remembered, so a failed start is not tried again.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = VIPS_INIT("paxellon") == 0; });
    return ready;
}

struct Unref {
    void operator()(VipsImage* image) const {
        if (image) g_object_unref(image);
    }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Resizes to exactly width × height with a high-quality kernel.
Image resizeExactly(VipsImage* in, int width, int height) {
    // The caller keeps its reference and the returned Image will drop one, so an extra one is
    // taken; without it the image would be released twice.
    if (in->Xsize == width && in->Ysize == height) {
        g_object_ref(in);
        return Image(in);
    }
    VipsImage* out = nullptr;
    if (vips_resize(in, &out, static_cast<double>(width) / in->Xsize, "vscale",
                    static_cast<double>(height) / in->Ysize, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        return nullptr;
    Image resized(out);
    if (resized->Xsize == width && resized->Ysize == height) return resized;
    // Rounding inside the resize can miss by a pixel: cut or repeat the edge.
    VipsImage* fitted = nullptr;
    // North-west keeps the top left corner in place, so a missing or surplus pixel falls on the
    // right or bottom edge.
    if (vips_gravity(resized.get(), &fitted, VIPS_COMPASS_DIRECTION_NORTH_WEST, width, height, "extend",
                     VIPS_EXTEND_COPY, nullptr) != 0)
        return nullptr;
    return Image(fitted);
}

// Reads an image into one buffer of bands × width × height bytes.
std::vector<std::uint8_t> pixels(VipsImage* image) {
    size_t size = 0;
    // The lazy pipeline runs here, so an error in an earlier step may first show as null. Callers
    // catch the empty vector by comparing its size with the one they expect.
    void* memory = vips_image_write_to_memory(image, &size);
    if (!memory) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(memory),
                                    static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return bytes;
}

}  // namespace

double contentScore(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                    std::uint32_t bytesPerPixel) {
    if (width == 0 || height == 0) return 0;
    double values[64];
    double sum = 0;
    for (int y = 0; y < 8; ++y) {
        // Picks the row at the centre of each of 8 bands: height 16 gives rows 1, 3 and so on to
        // 15. Below 8 rows some repeat, as height 4 gives 0, 0, 1, 1, 2, 2, 3, 3.
        const auto sy =
            std::min<std::uint64_t>(height - 1, static_cast<std::uint64_t>((y + 0.5) * height / 8));
        for (int x = 0; x < 8; ++x) {
            const auto sx =
                std::min<std::uint64_t>(width - 1, static_cast<std::uint64_t>((x + 0.5) * width / 8));
            const std::uint8_t* p = rgb + sy * stride + sx * bytesPerPixel;
            const double grey = std::round(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            values[y * 8 + x] = grey;
            sum += grey;
        }
    }
    const double mean = sum / 64;
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    // A flat picture scores 0; half the samples at 0 and half at 255 give mean 127.5 and score
    // 16256.25.
    return squares / 64;
}

std::optional<EncodedFrame> encodeFrame(const std::uint8_t* rgbx, std::uint32_t width, std::uint32_t height,
                                        std::int64_t maxPixelSize, double jpegQuality) {
    if (!vipsReady() || width == 0 || height == 0) return std::nullopt;
    const double longSide = std::max(width, height);
    // 6000 × 4000 with a limit of 1500 gives 0.25, so 1500 × 1000. A limit of zero or less counts
    // as 1.
    const double s = std::min(static_cast<double>(std::max<std::int64_t>(maxPixelSize, 1)) / longSide, 1.0);
    const int targetWidth = static_cast<int>(std::max<double>(std::round(s * width), 1));
    // A thin picture could round to nothing: 4000 × 10 limited to 100 gives 0.25 rows, raised to
    // 1.
    const int targetHeight = static_cast<int>(std::max<double>(std::round(s * height), 1));

    Image source(vips_image_new_from_memory(rgbx, static_cast<size_t>(width) * height * 4,
                                            static_cast<int>(width), static_cast<int>(height), 4,
                                            VIPS_FORMAT_UCHAR));
    if (!source) return std::nullopt;
    VipsImage* rgbOut = nullptr;
    if (vips_extract_band(source.get(), &rgbOut, 0, "n", 3, nullptr) != 0) return std::nullopt;
    Image rgb(rgbOut);
    VipsImage* tagged = nullptr;
    if (vips_copy(rgb.get(), &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return std::nullopt;
    Image srgb(tagged);
    Image scaled = resizeExactly(srgb.get(), targetWidth, targetHeight);
    if (!scaled) return std::nullopt;
    // One pass through the pipeline; the score and the encoder read the same pixels.
    std::vector<std::uint8_t> bytes = pixels(scaled.get());
    if (bytes.size() != static_cast<size_t>(targetWidth) * targetHeight * 3) return std::nullopt;

    EncodedFrame frame;
    frame.contentScore = contentScore(bytes.data(), targetWidth, targetHeight, targetWidth * 3, 3);
    // libvips reads the vector in place, so it must outlive this image; being declared earlier, it
    // is destroyed later.
    Image memory(vips_image_new_from_memory(bytes.data(), bytes.size(), targetWidth, targetHeight, 3,
                                            VIPS_FORMAT_UCHAR));
    if (!memory) return std::nullopt;
    // 0.8 becomes 80. The outer clamp lifts 0 to 1, the lowest quality used.
    const int quality =
        static_cast<int>(std::clamp(std::round(std::clamp(jpegQuality, 0.0, 1.0) * 100), 1.0, 100.0));
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(memory.get(), &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0)
        return std::nullopt;
    frame.jpeg.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return frame;
}

bool drawBGRA(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height, std::uint8_t* target,
              std::int64_t targetWidth, std::int64_t targetHeight, std::int64_t targetBytesPerRow) {
    // The INT32_MAX test on the width comes before the row test, so targetWidth * 4 cannot
    // overflow.
    if (!vipsReady() || width == 0 || height == 0 || !target || targetWidth <= 0 || targetHeight <= 0 ||
        targetWidth > INT32_MAX || targetHeight > INT32_MAX || targetBytesPerRow < targetWidth * 4)
        return false;
    Image source(vips_image_new_from_memory(bgrx, static_cast<size_t>(width) * height * 4,
                                            static_cast<int>(width), static_cast<int>(height), 4,
                                            VIPS_FORMAT_UCHAR));
    if (!source) return false;
    Image scaled = resizeExactly(source.get(), static_cast<int>(targetWidth), static_cast<int>(targetHeight));
    if (!scaled) return false;
    std::vector<std::uint8_t> bytes = pixels(scaled.get());
    const size_t row = static_cast<size_t>(targetWidth) * 4;
    if (bytes.size() != row * static_cast<size_t>(targetHeight)) return false;
    for (std::int64_t y = 0; y < targetHeight; ++y) {
        std::uint8_t* out = target + y * targetBytesPerRow;
        std::memcpy(out, bytes.data() + y * row, row);
        // The fourth byte was resized along with the colours and means nothing, so it is
        // overwritten to make the pixel opaque.
        for (std::int64_t x = 0; x < targetWidth; ++x) out[x * 4 + 3] = 255;
    }
    return true;
}

}  // namespace qxbraw::imaging
