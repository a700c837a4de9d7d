#pragma once

#include "Previews/PreviewImage.h"

#include <vector>

namespace pax {

// The image encoder's input for one image: scaled to cover width × height with
// its aspect kept, the centre cropped, converted to 8-bit sRGB (an attached
// ICC profile is honoured), then planar RGB floats in 0…1 (3 × height × width).
// Throws Error when the image cannot be made into input.
std::vector<float> prepareModelInput(const PreviewImage& image, int width, int height);

}  // namespace pax
