#pragma once

// Previews handed to Qt's painting: a QImage of the same pixels.

#include "Previews/PreviewImage.h"

#include <QImage>

namespace pax {

// A deep copy, so the preview's buffer may go before the image is drawn. Null for
// an empty preview and for 16-bit pixels, which no view draws.
QImage qImageFromPreview(const PreviewImage& image);

}  // namespace pax
