#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pax {

// A byte string of the remote kit (frame bodies, hashes, keys, images).
using Bytes = std::vector<std::uint8_t>;

inline std::string_view asStringView(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes toBytes(std::string_view text) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                 reinterpret_cast<const std::uint8_t*>(text.data()) + text.size());
}

}  // namespace pax
