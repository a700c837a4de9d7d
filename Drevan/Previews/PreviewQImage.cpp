#include "Previews/PreviewQImage.h"

namespace pax {

QImage qImageFromPreview(const PreviewImage& image) {
    if (image.isNull()) return {};
    QImage::Format format = QImage::Format_RGBX8888;
    switch (image.format) {
        case PreviewPixelFormat::gray8:
            format = QImage::Format_Grayscale8;
            break;
        case PreviewPixelFormat::rgb8:
            format = QImage::Format_RGB888;
            break;
        case PreviewPixelFormat::rgbx8:
            format = QImage::Format_RGBX8888;
            break;
        case PreviewPixelFormat::rgba8:
            format = QImage::Format_RGBA8888;
            break;
        case PreviewPixelFormat::rgb16:
            return {};
    }
    return QImage(image.pixels.get(), image.width, image.height, image.stride, format).copy();
}

}  // namespace pax
