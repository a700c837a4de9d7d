#pragma once

// Small pictures for the preview decoder and loader tests, made in memory.

#include "PaxellonKit/Core/Bytes.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pax::testing {

// A JPEG of the size with a gradient, so that it is not trivially compressible.
inline Bytes previewJPEG(int width, int height, double quality = 0.8) {
    PreviewImage image = PreviewImage::allocate(width, height, PreviewPixelFormat::rgb8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.mutableRow(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) & 0xFF);
        }
    }
    auto encoded = PreviewJPEG::encode(image, quality);
    if (!encoded) throw std::runtime_error("JPEG fixture");
    return *encoded;
}

// The JPEG with an EXIF block whose orientation tag holds `orientation`.
inline Bytes withOrientation(const Bytes& jpeg, std::uint16_t orientation) {
    const Bytes tiff = {'M',
                        'M',
                        0,
                        42,
                        0,
                        0,
                        0,
                        8,  // header, IFD at 8
                        0,
                        1,  // one entry
                        0x01,
                        0x12,
                        0,
                        3,
                        0,
                        0,
                        0,
                        1,  // Orientation, SHORT, 1
                        static_cast<std::uint8_t>(orientation >> 8),
                        static_cast<std::uint8_t>(orientation & 0xFF),
                        0,
                        0,
                        0,
                        0,
                        0,
                        0};  // value; no next IFD
    const std::size_t length = 2 + 6 + tiff.size();
    Bytes out;
    out.reserve(jpeg.size() + length + 2);
    for (const std::uint8_t byte :
         {std::uint8_t(0xFF), std::uint8_t(0xD8), std::uint8_t(0xFF), std::uint8_t(0xE1),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF), std::uint8_t('E'),
          std::uint8_t('x'), std::uint8_t('i'), std::uint8_t('f'), std::uint8_t(0), std::uint8_t(0)})
        out.push_back(byte);
    for (const std::uint8_t byte : tiff) out.push_back(byte);
    for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

inline Bytes previewAVIF(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
        rgba[i + 1] = 90;
        rgba[i + 2] = 200;
        rgba[i + 3] = 255;
    }
    auto encoded =
        PreviewAVIF::encode(rgba, width, height, static_cast<std::size_t>(width) * 4, std::nullopt, 60);
    if (!encoded) throw std::runtime_error("AVIF fixture");
    return *encoded;
}

// A GIF of a few dozen bytes whose screen and one frame claim the size.
inline Bytes bombGIF(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t frameWidth,
                     std::uint16_t frameHeight) {
    const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    return Bytes{'G', 'I', 'F', '8', '9', 'a', lo(screenWidth), hi(screenWidth), lo(screenHeight),
                 hi(screenHeight), 0x80, 0, 0,
                 // a two-colour table
                 0, 0, 0, 255, 255, 255,
                 // one frame at 0,0
                 0x2C, 0, 0, 0, 0, lo(frameWidth), hi(frameWidth), lo(frameHeight), hi(frameHeight), 0,
                 // LZW code size 2, one data block, end of frame, trailer
                 2, 2, 0x4C, 0x01, 0, 0x3B};
}

// A PNG signature and header chunk claiming the size (no pixels follow).
inline Bytes bombPNG(std::uint32_t width, std::uint32_t height) {
    const auto be = [](Bytes& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    be(out, width);
    be(out, height);
    out.insert(out.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

// A real JPEG whose frame header is rewritten to claim the size.
inline Bytes bombJPEG(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = previewJPEG(16, 16);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("JPEG fixture without a frame header");
}

}  // namespace pax::testing
