#pragma once

// Sizes a host states for its files, bounded where they are read.

#include <cstdint>

namespace pax {

// What every room check keeps free beyond the bytes a transfer still needs.
inline constexpr std::int64_t transferRoomReserve = 1'000'000'000;

// Never negative, and small enough that the bytes still to come plus the room
// kept free fit in 64 bits, so a room check cannot be skipped by an overflow.
std::int64_t boundedHostSize(std::int64_t bytes);

// The sum of two bounded sizes, held at the bound.
std::int64_t addBoundedHostSizes(std::int64_t first, std::int64_t second);

}  // namespace pax
