#pragma once

// The photo rows of a browse page and of a photo list, written straight to
// the protocol's JSON text and read back without building a document. A page
// of rows is the largest JSON a session carries often, and through a
// document its writing and reading cost more than the host's read of it.
//
// The bytes written are those the shared writer (RemoteProtocol::encodeBody)
// gives for the same value. A text reads to the records the shared reader
// (RemoteProtocol::decodeBody) gives; a text the direct reader does not take
// (malformed, too deep, a repeated key, a value of the wrong type) goes to
// the shared reader, so a refusal is that reader's, word for word.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/PhotoMessages.h"

#include <optional>
#include <string_view>
#include <vector>

namespace pax {

// Throw RemoteJSONError(encoding) when a number is not finite.
Bytes encodeBrowsePageBody(const BrowsePageDTO& page);
Bytes encodePhotoListBody(const std::vector<PhotoDTO>& photos);

// Throw RemoteJSONError(decoding), as the shared reader does.
BrowsePageDTO decodeBrowsePageBody(std::string_view body);
std::vector<PhotoDTO> decodePhotoListBody(std::string_view body);
inline BrowsePageDTO decodeBrowsePageBody(const Bytes& body) {
    return decodeBrowsePageBody(asStringView(body));
}
inline std::vector<PhotoDTO> decodePhotoListBody(const Bytes& body) {
    return decodePhotoListBody(asStringView(body));
}

namespace photorows {
// The direct readers alone: the value, or none where the shared reader is
// left to decide. Never a value the shared reader would not give.
std::optional<BrowsePageDTO> readBrowsePageDirectly(std::string_view body);
std::optional<std::vector<PhotoDTO>> readPhotoListDirectly(std::string_view body);
}  // namespace photorows

}  // namespace pax
