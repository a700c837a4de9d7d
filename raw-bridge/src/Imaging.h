#pragma once

// Scaling and JPEG encoding of decoded frames (libvips).

#include <cstdint>
#include <optional>
#include <vector>

namespace qxbraw::imaging {

struct EncodedFrame {
    std::vector<std::uint8_t> jpeg;
    double contentScore = 0;
};

// Pixels R, G, B, ignored byte, `width` × 4 bytes a row. Fitted into
// maxPixelSize (never enlarged), scored on an 8 × 8 grey thumbnail and encoded;
// none when scaling or encoding fails.
std::optional<EncodedFrame> encodeFrame(const std::uint8_t* rgbx, std::uint32_t width, std::uint32_t height,
                                        std::int64_t maxPixelSize, double jpegQuality);

// Pixels B, G, R, ignored byte, drawn over the whole BGRA target (alpha 255).
bool drawBGRA(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height, std::uint8_t* target,
              std::int64_t targetWidth, std::int64_t targetHeight, std::int64_t targetBytesPerRow);

// Population variance of an 8 × 8 grey thumbnail sampled without interpolation.
double contentScore(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                    std::uint32_t bytesPerPixel);

}  // namespace qxbraw::imaging
