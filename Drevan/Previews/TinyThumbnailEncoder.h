#pragma once

// Turns a small image into stored-preview bytes: AVIF through the AVIF codec
// layer, or JPEG/HEIC through the general image encoders. Stateless.

#include "Platform/Error.h"
#include "Previews/PreviewImage.h"

#include <cstdint>
#include <vector>

namespace pax {

enum class PreviewFileType { jpeg, heic };

namespace TinyThumbnailEncoder {

// The only failure: the image cannot be written in the asked form.
class EncodeError : public Error {
public:
    enum class Code { cannotEncode };
    EncodeError() : Error("The preview couldn't be encoded.") {}
    Code code() const noexcept { return Code::cannotEncode; }
};

// Opaque images of at most 1024 pixels per edge and 8 bits per component; an
// sRGB image is written without a profile, another RGB one with its profile,
// a grey one as sRGB. quality 0 to 100. Throws EncodeError.
std::vector<std::uint8_t> encodeAVIF(const PreviewImage& image, int quality);

// quality 0.0 to 1.0 (lossy compression quality). Throws EncodeError.
std::vector<std::uint8_t> encode(const PreviewImage& image, PreviewFileType type, double quality);

}  // namespace TinyThumbnailEncoder
}  // namespace pax
