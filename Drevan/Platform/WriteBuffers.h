#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pax {

// Makes room in `buffer` for `size` bytes in all, about to be written in full.
// A buffer of megabytes gets a mapping of its own, fresh at every allocation,
// and the first write to each of its 4 KiB pages is a fault of its own: for a
// reply of a few megabytes that costs more than receiving and decrypting it.
// Such room is asked for in huge pages and faulted in by one call instead,
// where the system allows either; smaller room is a plain reserve().
void reserveForWriting(std::vector<std::uint8_t>& buffer, std::size_t size);

}  // namespace pax
