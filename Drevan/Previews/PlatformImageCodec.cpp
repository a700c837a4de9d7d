/*
 * Converts between encoded image bytes and PreviewImage pixels through libvips. decode checks the
 * size from the header, brings the pixels to 8-bit grey, RGB or RGBA and writes them out as
 * tightly packed rows; encodeHEIC goes the other way by way of RGBA. Both start the library on
 * demand and return nullopt when a step they depend on fails. ImageRef owns the current stage of
 * the pipeline, so early returns release it.
 */
#include "Previews/PlatformImageCodec.h"

#include "Platform/Logging.h"
#include "Previews/ImageLibrary.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pax::PlatformImageCodec {

namespace {

bool ensureVips() {
    return initialiseImageLibraries();
}

struct ImageRef {
    VipsImage* image = nullptr;
    ~ImageRef() {
        if (image) g_object_unref(image);
    }
    // Takes over the caller's reference to next and drops its own to the old image. A libvips
    // operation keeps a reference to its input, so the earlier stage lives as long as the new one
    // needs it.
    void replace(VipsImage* next) {
        if (image) g_object_unref(image);
        image = next;
    }
};

}  // namespace

std::optional<PreviewImage> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !ensureVips()) return std::nullopt;
    ImageRef image;
    // libvips does not copy the buffer, so bytes must stay valid until the pixels are written out
    // below. Sequential access suits the single top-to-bottom pass made here.
    image.image =
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image.image) {
        // libvips appends messages to a shared error buffer; clearing it keeps this failure out of
        // later error texts.
        vips_error_clear();
        return std::nullopt;
    }
    // Only the header has been read so far; nothing is decoded for a bomb.
    if (!isDecodablePreviewSize(vips_image_get_width(image.image), vips_image_get_height(image.image)))
        return std::nullopt;

    // Copied now, because the blob belongs to the image and the conversions below may release that
    // image.
    std::optional<std::vector<std::uint8_t>> profile;
    if (vips_image_get_typeof(image.image, VIPS_META_ICC_NAME)) {
        const void* data = nullptr;
        size_t length = 0;
        if (vips_image_get_blob(image.image, VIPS_META_ICC_NAME, &data, &length) == 0 && length > 0)
            profile.emplace(static_cast<const std::uint8_t*>(data),
                            static_cast<const std::uint8_t*>(data) + length);
    }

    // Deep or unusual pixels go to 8-bit sRGB (or grey) first.
    const int bands = vips_image_get_bands(image.image);
    const auto interpretation = vips_image_get_interpretation(image.image);
    // Grey stays grey, with or without alpha, so a plain 16-bit grey picture ends as one byte per
    // pixel instead of three.
    const bool grey = bands <= 2 && (interpretation == VIPS_INTERPRETATION_B_W ||
                                     interpretation == VIPS_INTERPRETATION_GREY16);
    if (vips_image_get_format(image.image) != VIPS_FORMAT_UCHAR ||
        (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_B_W)) {
        VipsImage* converted = nullptr;
        if (vips_colourspace(image.image, &converted,
                             grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        image.replace(converted);
        // The colour conversion may leave a wider number format, while the output formats below
        // all take one byte per band.
        if (vips_image_get_format(image.image) != VIPS_FORMAT_UCHAR) {
            VipsImage* cast = nullptr;
            if (vips_cast_uchar(image.image, &cast, nullptr) != 0) {
                vips_error_clear();
                return std::nullopt;
            }
            image.replace(cast);
        }
    }
    // No output format has two bands. The conversion yields three colour bands plus the alpha,
    // which is the four-band case below.
    if (vips_image_get_bands(image.image) == 2) {
        // Grey with alpha becomes RGBA.
        VipsImage* converted = nullptr;
        if (vips_colourspace(image.image, &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        image.replace(converted);
    }

    const int width = vips_image_get_width(image.image);
    const int height = vips_image_get_height(image.image);
    const int finalBands = vips_image_get_bands(image.image);
    PreviewPixelFormat format;
    switch (finalBands) {
        case 1:
            format = PreviewPixelFormat::gray8;
            break;
        case 3:
            format = PreviewPixelFormat::rgb8;
            break;
        case 4:
            format = PreviewPixelFormat::rgba8;
            break;
        default:
            return std::nullopt;
    }
    size_t length = 0;
    // libvips works lazily, so the pixels are decoded and converted in this call; a file with a
    // good header but damaged data can fail here.
    void* memory = vips_image_write_to_memory(image.image, &length);
    if (!memory) {
        vips_error_clear();
        return std::nullopt;
    }
    // The stride below assumes rows without padding: 640 by 480 with 3 bands has to be exactly
    // 921,600 bytes.
    if (length != static_cast<size_t>(width) * height * finalBands) {
        g_free(memory);
        return std::nullopt;
    }
    PreviewImage result;
    result.width = width;
    result.height = height;
    result.stride = width * finalBands;
    result.format = format;
    // The memory comes from GLib's allocator, so the deleter uses g_free. Copies of the image
    // share this one block.
    result.pixels = std::shared_ptr<const std::uint8_t>(
        static_cast<const std::uint8_t*>(memory),
        [](const std::uint8_t* p) { g_free(const_cast<std::uint8_t*>(p)); });
    if (format != PreviewPixelFormat::gray8) result.iccProfile = std::move(profile);
    return result;
}

std::optional<std::vector<std::uint8_t>> encodeHEIC(const PreviewImage& image, double quality) {
    // A NaN or infinite quality is refused here, since lround has no defined result for it and the
    // clamp below could not repair that.
    if (image.isNull() || image.format == PreviewPixelFormat::rgb16 || !std::isfinite(quality) ||
        !ensureVips())
        return std::nullopt;
    const PreviewImage rgba = image.toRGBA();
    ImageRef vipsImage;
    // Wraps the pixels without copying them, so rgba has to outlive the save below.
    vipsImage.image = vips_image_new_from_memory(rgba.pixels.get(), static_cast<size_t>(rgba.cost()),
                                                 rgba.width, rgba.height, 4, VIPS_FORMAT_UCHAR);
    if (!vipsImage.image) {
        vips_error_clear();
        return std::nullopt;
    }
    vipsImage.image->Type = VIPS_INTERPRETATION_sRGB;
    // Looks at the source format, as rgba has four bands in any case. For a source without alpha,
    // bands 0 to 2 are kept and no alpha channel is written to the file.
    if (image.format != PreviewPixelFormat::rgba8) {
        VipsImage* opaque = nullptr;
        if (vips_extract_band(vipsImage.image, &opaque, 0, "n", 3, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        vipsImage.replace(opaque);
    }
    if (rgba.iccProfile) {
        vips_image_set_blob_copy(vipsImage.image, VIPS_META_ICC_NAME, rgba.iccProfile->data(),
                                 rgba.iccProfile->size());
    }
    void* output = nullptr;
    size_t outputLength = 0;
    // Maps 0.85 to 85. Quality 0 becomes 1 and 1.7 becomes 100, so the saver gets a value in its
    // range.
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    // Needs an HEVC encoder behind libvips; where there is none the save fails and the caller gets
    // nullopt.
    if (vips_heifsave_buffer(vipsImage.image, &output, &outputLength, "Q", q, "compression",
                             VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr) != 0 ||
        !output || outputLength == 0) {
        vips_error_clear();
        // g_free accepts null, so this covers a failed save as well as an empty result.
        g_free(output);
        return std::nullopt;
    }
    std::vector<std::uint8_t> result(static_cast<std::uint8_t*>(output),
                                     static_cast<std::uint8_t*>(output) + outputLength);
    g_free(output);
    return result;
}

}  // namespace pax::PlatformImageCodec
