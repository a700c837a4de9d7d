/*
 * Clamps byte counts to a range that leaves headroom for the reserve, and adds two of them without
 * overflow.
 */
#include "Playback/HostSize.h"

#include <algorithm>
#include <limits>

namespace pax {

namespace {
constexpr std::int64_t largestHostSize = std::numeric_limits<std::int64_t>::max() - transferRoomReserve;
}

std::int64_t boundedHostSize(std::int64_t bytes) {
    return std::clamp<std::int64_t>(bytes, 0, largestHostSize);
}

std::int64_t addBoundedHostSizes(std::int64_t first, std::int64_t second) {
    first = boundedHostSize(first);
    second = boundedHostSize(second);
    // Subtracting first keeps the comparison itself from overflowing.
    return second > largestHostSize - first ? largestHostSize : first + second;
}

}  // namespace pax
