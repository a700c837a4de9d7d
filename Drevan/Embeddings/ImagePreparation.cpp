/*
 * Turns a decoded preview into the encoder's planar floats in two passes. toSRGB packs the whole
 * picture into one interleaved RGB buffer, and prepareModelInput then averages the source area
 * behind each output pixel. Scaling and cropping need no buffer of their own, because both are
 * folded into the mapping from output to source coordinates.
 */
#include "Embeddings/ImagePreparation.h"

#include "Platform/Error.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pax {

namespace {

// Interleaved 8-bit sRGB of the whole image.
std::vector<std::uint8_t> toSRGB(const PreviewImage& image) {
    const int channels = bytesPerPixel(image.format);
    // Rejected before the buffer is allocated, because the loop below reads one byte per channel.
    if (image.format == PreviewPixelFormat::rgb16)
        throw Error("The image could not be prepared for search.", "16-bit pixels");
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.row(y);
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
            if (image.format == PreviewPixelFormat::gray8) {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = pixel[0];
            } else {
                out[3 * x] = pixel[0];
                out[3 * x + 1] = pixel[1];
                out[3 * x + 2] = pixel[2];
            }
        }
    }
    // Grey input is excluded because the transform is set up for RGB pixels; its repeated value is
    // taken as sRGB directly.
    if (image.iccProfile && !image.iccProfile->empty() && image.format != PreviewPixelFormat::gray8) {
        using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;
        Profile source(cmsOpenProfileFromMem(image.iccProfile->data(),
                                             static_cast<cmsUInt32Number>(image.iccProfile->size())),
                       &cmsCloseProfile);
        // A profile for another colour space, such as CMYK, would not match the TYPE_RGB_8 input
        // layout.
        if (source && cmsGetColorSpace(source.get()) == cmsSigRgbData) {
            Profile srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
            cmsHTRANSFORM transform =
                cmsCreateTransform(source.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
            if (transform) {
                cmsDoTransform(transform, rgb.data(), rgb.data(),
                               static_cast<cmsUInt32Number>(image.width) * image.height);
                cmsDeleteTransform(transform);
            }
        }
        // A profile lcms cannot use leaves the pixels as they are: read as sRGB.
    }
    return rgb;
}

}  // namespace

std::vector<float> prepareModelInput(const PreviewImage& image, int width, int height) {
    if (image.isNull() || width < 1 || height < 1 || !isDecodablePreviewSize(image.width, image.height))
        throw Error("The image could not be prepared for search.", "empty or oversized image");
    const auto rgb = toSRGB(image);
    // The larger ratio makes the scaled image cover the target on both axes. A 400 × 200 image for
    // 256 × 256 gets max(0.64, 1.28) = 1.28 and scales to 512 × 256, so offsetX is 128 and offsetY
    // 0: source columns 100 to 300 are used, and every row.
    const double scale =
        std::max(static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
    const double scaledWidth = image.width * scale;
    const double scaledHeight = image.height * scale;
    const double offsetX = (scaledWidth - width) / 2;
    const double offsetY = (scaledHeight - height) / 2;
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    std::vector<float> input(3 * plane);

    // Area average of the source pixels that each output pixel covers; a box
    // of one source pixel when no scaling is needed.
    for (int y = 0; y < height; ++y) {
        const double top = (y + offsetY) / scale;
        const double bottom = (y + 1 + offsetY) / scale;
        for (int x = 0; x < width; ++x) {
            const double left = (x + offsetX) / scale;
            const double right = (x + 1 + offsetX) / scale;
            double sums[3] = {0, 0, 0};
            double area = 0;
            const int y0 = std::clamp(static_cast<int>(std::floor(top)), 0, image.height - 1);
            // The end is exclusive: a bottom of 3.0 stops at row 2, while 3.2 still takes part of
            // row 3. Clamping keeps rounding at the border from reading outside the buffer.
            const int y1 = std::clamp(static_cast<int>(std::ceil(bottom)) - 1, y0, image.height - 1);
            const int x0 = std::clamp(static_cast<int>(std::floor(left)), 0, image.width - 1);
            const int x1 = std::clamp(static_cast<int>(std::ceil(right)) - 1, x0, image.width - 1);
            for (int sy = y0; sy <= y1; ++sy) {
                // Rows at the edge count by the fraction inside the box: from 2.5 to 4.0, row 2
                // weighs 0.5 and row 3 weighs 1.
                const double h = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
                if (h <= 0) continue;
                for (int sx = x0; sx <= x1; ++sx) {
                    const double w = std::min<double>(sx + 1, right) - std::max<double>(sx, left);
                    if (w <= 0) continue;
                    const std::uint8_t* p =
                        rgb.data() + (static_cast<std::size_t>(sy) * image.width + sx) * 3;
                    for (int c = 0; c < 3; ++c) sums[c] += w * h * p[c];
                    area += w * h;
                }
            }
            // With no overlap the clamped corner pixel is used; an area of 1 keeps its value and
            // avoids dividing zero by zero.
            if (area <= 0) {
                const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y0) * image.width + x0) * 3;
                for (int c = 0; c < 3; ++c) sums[c] = p[c];
                area = 1;
            }
            // Dividing by the area really covered keeps pixels at the border from turning darker.
            for (int c = 0; c < 3; ++c)
                input[c * plane + static_cast<std::size_t>(y) * width + x] =
                    static_cast<float>(sums[c] / area / 255.0);
        }
    }
    return input;
}

}  // namespace pax
