#pragma once

#include <string>

namespace pax {

// A new random UUID as 36 upper-case hexadecimal characters in 8-4-4-4-12 groups.
std::string makeUuidString();

}  // namespace pax
