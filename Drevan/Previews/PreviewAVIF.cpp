/*
 * Converts previews between raw 8-bit pixels and AVIF bytes held in memory by calling the C
 * functions of qx_avif.h. Both directions check their input against the limits before the codec
 * sees it, and both ask lcms2 whether an ICC profile is RGB. Buffers that come back from the codec
 * belong to this code, which releases them with qx_avif_free through smart pointers.
 */
#include "Previews/PreviewAVIF.h"

#include "qx_avif.h"

#include <lcms2.h>

#include <memory>

namespace pax::PreviewAVIF {

bool isRGBProfile(std::span<const std::uint8_t> iccProfile) {
    if (iccProfile.empty()) return false;
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(iccProfile.data(), static_cast<cmsUInt32Number>(iccProfile.size()));
    if (!profile) return false;
    const bool rgb = cmsGetColorSpace(profile) == cmsSigRgbData;
    cmsCloseProfile(profile);
    return rgb;
}

std::optional<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba, int width, int height,
                                                std::size_t rowBytes,
                                                const std::optional<std::vector<std::uint8_t>>& iccProfile,
                                                int quality) {
    if (quality < 0 || quality > 100 || width < 1 || width > 1024 || height < 1 || height > 1024)
        return std::nullopt;
    // Rows may carry padding: a width of 100 needs at least 400 bytes a row, and 512 is accepted
    // too.
    if (rowBytes < 4 * static_cast<std::size_t>(width) || rowBytes > 16'384) return std::nullopt;
    // The last row counts with its padding, so 50 rows of 512 bytes need 25,600 bytes. Both
    // factors are already bounded, so the product cannot overflow.
    if (rgba.size() < rowBytes * static_cast<std::size_t>(height)) return std::nullopt;
    if (iccProfile && (iccProfile->size() > maximumProfileBytes || !isRGBProfile(*iccProfile)))
        return std::nullopt;

    std::uint8_t* output = nullptr;
    std::size_t outputLength = 0;
    const int ok = qx_avif_encode(rgba.data(), rgba.size(), static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height), rowBytes,
                                  iccProfile ? iccProfile->data() : nullptr,
                                  iccProfile ? iccProfile->size() : 0, quality, &output, &outputLength);
    if (!ok || output == nullptr) return std::nullopt;
    // Takes ownership before the copy, as allocating the vector can throw.
    const std::unique_ptr<std::uint8_t, decltype(&qx_avif_free)> owned(output, qx_avif_free);
    return std::vector<std::uint8_t>(output, output + outputLength);
}

std::optional<PreviewImage> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > maximumInputBytes) return std::nullopt;
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t* icc = nullptr;
    std::size_t iccLength = 0;
    if (!qx_avif_decode(bytes.data(), bytes.size(), &pixels, &width, &height, &icc, &iccLength) ||
        pixels == nullptr)
        return std::nullopt;

    // Owned at once, so that nothing below can leak them.
    std::shared_ptr<const std::uint8_t> ownedPixels(
        pixels, [](const std::uint8_t* p) { qx_avif_free(const_cast<std::uint8_t*>(p)); });
    // Stays null when the codec hands back no profile, and unique_ptr then skips the deleter.
    const std::unique_ptr<std::uint8_t, decltype(&qx_avif_free)> ownedIcc(icc, qx_avif_free);

    PreviewImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.stride = 4 * image.width;
    image.format = PreviewPixelFormat::rgbx8;
    image.pixels = std::move(ownedPixels);
    if (icc != nullptr) {
        std::vector<std::uint8_t> profile(icc, icc + iccLength);
        // A profile that is not RGB refuses the whole image, while a file without one skips this
        // block and still decodes.
        if (!isRGBProfile(profile)) return std::nullopt;
        image.iccProfile = std::move(profile);
    }
    return image;
}

}  // namespace pax::PreviewAVIF
