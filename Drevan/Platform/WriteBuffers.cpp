#include "Platform/WriteBuffers.h"

#include <sys/mman.h>
#include <unistd.h>

namespace pax {

namespace {

constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
// Below this a buffer is small enough to be faulted in as written; up to
// 16 MiB it comes from the allocator's arenas, which reuse their pages (the
// pools raise the mapping threshold), and only its first use there faults.
constexpr std::size_t largeRoom = std::size_t{2} * hugePage;

std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t step) {
    return (value + step - 1) / step * step;
}
std::uintptr_t roundDown(std::uintptr_t value, std::uintptr_t step) {
    return value / step * step;
}

}  // namespace

void reserveForWriting(std::vector<std::uint8_t>& buffer, std::size_t size) {
    const std::size_t kept = buffer.size();
    buffer.reserve(size);
    if (size <= kept || size - kept < largeRoom) return;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data()) + kept;
    const auto end = reinterpret_cast<std::uintptr_t>(buffer.data()) + size;
    // Both are advice: where the system refuses, the pages fault in one by one
    // as before.
    if (const auto from = roundUp(start, hugePage), to = roundDown(end, hugePage); to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (const auto from = roundUp(start, page), to = roundDown(end, page); to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace pax
