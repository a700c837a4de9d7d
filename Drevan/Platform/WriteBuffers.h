#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pax {

// Makes room in `buffer` for `size` bytes in all, about to be written in full.
// A buffer of megabytes fresh from the system (a mapping of its own, or new
// room in an arena) takes a fault at the first write to each of its 4 KiB
// pages: for a reply of a few megabytes that costs more than receiving and
// decrypting it.
// Such room is asked for in huge pages and faulted in by one call instead,
// where the system allows either; smaller room is a plain reserve().
void reserveForWriting(std::vector<std::uint8_t>& buffer, std::size_t size);

}  // namespace pax
