/*
 * Re-encodes stored preview bytes as a JPEG. scaledPreviewJPEG decodes them through
 * StoredPreviewPolicy, hands the pixels to libvips, drops alpha, shrinks if needed and saves.
 * makePreviewJPEG calls it with fixed settings and turns the decoded flag and an empty result into
 * two different exceptions.
 */
#include "Previews/StoredPreviewJPEG.h"

#include "Previews/ImageLibrary.h"
#include "Previews/StoredPreviewPolicy.h"

#include <vips/vips.h>

#include <algorithm>

namespace pax {

namespace {

constexpr std::size_t inlinePreviewLimit = 2'500'000;

struct VipsRef {
    VipsImage* image = nullptr;
    ~VipsRef() {
        if (image) g_object_unref(image);
    }
    // Takes over the caller's reference to other. The old image can be released here because a
    // libvips result holds its own reference to its input.
    void replace(VipsImage* other) {
        if (image) g_object_unref(image);
        image = other;
    }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> scaledPreviewJPEG(std::span<const std::uint8_t> bytes, int maxSide,
                                                           int quality, bool refuseLarger, bool& decoded) {
    decoded = false;
    const auto image = StoredPreviewPolicy::decodeImage(bytes);
    if (!image || image->isNull() || image->format == PreviewPixelFormat::rgb16) return std::nullopt;
    if (refuseLarger && (image->width > maxSide || image->height > maxSide)) return std::nullopt;
    // Set only after the refusals above: none with decoded still false means unusable input, none
    // with it true means the conversion failed.
    decoded = true;
    if (!initialiseImageLibraries()) return std::nullopt;
    const PreviewImage rgba = image->toRGBA();
    // libvips reads rgba's pixels in place without copying them, so rgba is declared first and
    // outlives this reference.
    VipsRef vips;
    vips.image = vips_image_new_from_memory(rgba.pixels.get(), static_cast<size_t>(rgba.cost()), rgba.width,
                                            rgba.height, 4, VIPS_FORMAT_UCHAR);
    if (!vips.image) return std::nullopt;
    vips.image->Type = VIPS_INTERPRETATION_sRGB;
    VipsImage* out = nullptr;
    if (vips_extract_band(vips.image, &out, 0, "n", 3, nullptr) != 0) return std::nullopt;
    vips.replace(out);
    if (rgba.iccProfile)
        vips_image_set_blob_copy(vips.image, VIPS_META_ICC_NAME, rgba.iccProfile->data(),
                                 rgba.iccProfile->size());
    const int longest = std::max(rgba.width, rgba.height);
    // Only shrinks: 1024 x 768 with a maxSide of 512 scales by 0.5 to 512 x 384, while 400 x 300
    // stays as it is.
    if (longest > maxSide) {
        if (vips_resize(vips.image, &out, static_cast<double>(maxSide) / longest, nullptr) != 0)
            return std::nullopt;
        vips.replace(out);
    }
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(vips.image, &buffer, &length, "Q", quality, nullptr) != 0 || !buffer) {
        vips_error_clear();
        g_free(buffer);
        return std::nullopt;
    }
    std::vector<std::uint8_t> result(static_cast<std::uint8_t*>(buffer),
                                     static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return result;
}

std::vector<std::uint8_t> makePreviewJPEG(std::span<const std::uint8_t> bytes) {
    const char* const undecodable = "Cached preview could not be decoded";
    if (bytes.size() > inlinePreviewLimit) throw PreviewConversionError(undecodable);
    bool decoded = false;
    auto jpeg = scaledPreviewJPEG(bytes, 512, 82, false, decoded);
    // Tested before jpeg, which is empty in both kinds of failure.
    if (!decoded) throw PreviewConversionError(undecodable);
    if (!jpeg) throw PreviewConversionError("Could not prepare preview");
    return std::move(*jpeg);
}

}  // namespace pax
