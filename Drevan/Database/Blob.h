#pragma once

// Bytes as the catalogue stores them. Kept apart from the SQLite layer so that
// headers which only carry bytes do not pull the whole database API in.

#include <cstdint>
#include <vector>

namespace pax {

using Blob = std::vector<std::uint8_t>;

}  // namespace pax
