#pragma once

#include <string>
#include <string_view>

namespace pax {

// The file extension a host names for one of its files, as this computer may
// use it in a file name and a URL: lower-cased, and kept only when it is 1 to
// 16 characters of a-z and 0-9; anything else (a dot, a slash, "..", spaces,
// other letters) gives the empty extension.
std::string hostFileExtension(std::string_view extension);

// Whether an extension already has that form (the empty one included).
bool isHostFileExtension(std::string_view extension);

}  // namespace pax
