#pragma once

// Small shared types of the preview generator.

#include <cstdint>
#include <vector>

namespace pax {

using Blob = std::vector<std::uint8_t>;

}  // namespace pax
