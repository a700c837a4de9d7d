#pragma once

// Base64 as the remote kit writes and reads it.
//
// Standard Base64 is always padded, and a reader accepts only what the writer
// would produce: the standard alphabet, "=" only as the final padding, and no
// stray bits in the last character. Base64URL is the same text with "+" as
// "-", "/" as "_" and no padding; its reader reverses that and then reads
// strictly. Readers give nothing for any other text.

#include <optional>
#include <string>
#include <string_view>

namespace pax {

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

std::string base64URLEncode(std::string_view bytes);
std::optional<std::string> base64URLDecode(std::string_view text);

// Length of the padded Base64 text of `byteCount` bytes.
constexpr std::size_t base64EncodedLength(std::size_t byteCount) {
    return (byteCount + 2) / 3 * 4;
}

}  // namespace pax
