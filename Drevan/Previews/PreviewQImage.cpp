#include "Previews/PreviewQImage.h"

#include <cstdint>
#include <memory>

namespace pax {

namespace {

using SharedPixels = std::shared_ptr<const std::uint8_t>;

void releasePixels(void* pixels) {
    delete static_cast<SharedPixels*>(pixels);
}

}  // namespace

std::optional<QImage::Format> qImageFormat(PreviewPixelFormat format) {
    switch (format) {
        case PreviewPixelFormat::gray8:
            return QImage::Format_Grayscale8;
        case PreviewPixelFormat::rgb8:
            return QImage::Format_RGB888;
        case PreviewPixelFormat::rgbx8:
            return QImage::Format_RGBX8888;
        case PreviewPixelFormat::rgba8:
            return QImage::Format_RGBA8888;
        case PreviewPixelFormat::rgb16:
            break;
    }
    return std::nullopt;
}

QImage qImageFromPreview(const PreviewImage& image) {
    const auto format = qImageFormat(image.format);
    if (image.isNull() || !format) return {};
    const std::uint8_t* bytes = image.pixels.get();
    // Qt's painting reads whole words of a row: rows off a word boundary are copied.
    if (reinterpret_cast<std::uintptr_t>(bytes) % 4 != 0 || image.stride % 4 != 0)
        return QImage(bytes, image.width, image.height, image.stride, *format).copy();
    // A viewer's full image is tens of megabytes: the image holds the preview's
    // buffer instead of a copy. The buffer is const, so Qt copies before any write.
    auto* owner = new SharedPixels(image.pixels);
    QImage shared(bytes, image.width, image.height, image.stride, *format, releasePixels, owner);
    if (shared.isNull()) releasePixels(owner);
    return shared;
}

}  // namespace pax
