#pragma once

// Text helpers of the remote messages' validity checks.

#include <string_view>

namespace pax {

// `text` (UTF-8) without Unicode white space and line breaks at either end.
std::string_view trimmedUnicodeWhitespace(std::string_view text);

// True for a UUID written as 36 characters, 8-4-4-4-12 hexadecimal digits in either case.
bool isUUIDText(std::string_view text);

}  // namespace pax
