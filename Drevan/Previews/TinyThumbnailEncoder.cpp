#include "Previews/TinyThumbnailEncoder.h"

#include "Previews/PlatformImageCodec.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewJPEG.h"

#include <lcms2.h>

#include <algorithm>
#include <string>

namespace pax::TinyThumbnailEncoder {

namespace {

// True when the profile's description names sRGB, so that no profile needs to
// travel with the image.
bool isSRGBProfile(const std::vector<std::uint8_t>& profile) {
    cmsHPROFILE handle = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!handle) return false;
    char description[256] = {};
    cmsGetProfileInfoASCII(handle, cmsInfoDescription, "en", "US", description, sizeof description);
    cmsCloseProfile(handle);
    return std::string(description).starts_with("sRGB");
}

}  // namespace

std::vector<std::uint8_t> encodeAVIF(const PreviewImage& image, int quality) {
    if (image.isNull() || image.width < 1 || image.height < 1 || std::max(image.width, image.height) > 1024 ||
        image.format == PreviewPixelFormat::rgb16)
        throw EncodeError();

    std::optional<std::vector<std::uint8_t>> profile;
    if (image.format != PreviewPixelFormat::gray8 && image.iccProfile) {
        // A profile that does not describe RGB leaves the pixels to be read as sRGB.
        if (PreviewAVIF::isRGBProfile(*image.iccProfile) && !isSRGBProfile(*image.iccProfile))
            profile = image.iccProfile;
    }

    // RGBA rows of exactly 4 × width bytes go to the codec as they are; anything
    // else is drawn into such a bitmap first (missing alpha becomes 255).
    const bool direct = image.format == PreviewPixelFormat::rgba8 && image.stride == 4 * image.width;
    std::optional<PreviewImage> converted;
    if (!direct) converted = image.toRGBA();
    const PreviewImage& bitmap = direct ? image : *converted;
    const auto bytes = PreviewAVIF::encode(bitmap.bytes(), bitmap.width, bitmap.height,
                                           static_cast<std::size_t>(bitmap.stride), profile, quality);
    if (!bytes) throw EncodeError();
    return std::move(*bytes);
}

std::vector<std::uint8_t> encode(const PreviewImage& image, PreviewFileType type, double quality) {
    std::optional<std::vector<std::uint8_t>> bytes;
    switch (type) {
        case PreviewFileType::jpeg:
            bytes = PreviewJPEG::encode(image, quality);
            break;
        case PreviewFileType::heic:
            bytes = PlatformImageCodec::encodeHEIC(image, quality);
            break;
    }
    if (!bytes || bytes->empty()) throw EncodeError();
    return std::move(*bytes);
}

}  // namespace pax::TinyThumbnailEncoder
