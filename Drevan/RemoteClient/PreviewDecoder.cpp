#include "RemoteClient/PreviewDecoder.h"

#include "Previews/PreviewAVIF.h"

#include <cstdint>
#include <vector>

namespace pax::PreviewDecoder {

bool decodesAVIF() {
    static const bool decodes = [] {
        const std::vector<std::uint8_t> pixels(8 * 8 * 4, 0x80);
        const auto encoded = PreviewAVIF::encode(pixels, 8, 8, 8 * 4, std::nullopt, 60);
        return encoded && PreviewAVIF::decode(*encoded).has_value();
    }();
    return decodes;
}

}  // namespace pax::PreviewDecoder
