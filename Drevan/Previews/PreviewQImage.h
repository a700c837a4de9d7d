#pragma once

// Previews handed to Qt's painting: a QImage of the same pixels.

#include "Previews/PreviewImage.h"

#include <QImage>

#include <optional>

namespace pax {

// The QImage format of the same bytes; none for 16-bit pixels, which no view draws.
std::optional<QImage::Format> qImageFormat(PreviewPixelFormat format);

// The same pixels, kept alive by the image, so the preview may go before the
// image is drawn. Null for an empty preview and for 16-bit pixels, which no view
// draws.
QImage qImageFromPreview(const PreviewImage& image);

}  // namespace pax
