#include "Previews/PreviewQImage.h"

namespace pax {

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
    return QImage(image.pixels.get(), image.width, image.height, image.stride, *format).copy();
}

}  // namespace pax
