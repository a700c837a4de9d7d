#pragma once

namespace pax::PreviewDecoder {

// Whether this computer decodes AVIF previews: probed once, by encoding and
// decoding a tiny picture, then remembered.
bool decodesAVIF();

}  // namespace pax::PreviewDecoder
