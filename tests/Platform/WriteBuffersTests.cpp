/*
 * Checks pax::reserveForWriting from two sides: a vector keeps its size and bytes while its
 * capacity grows, and a large reserve is resident and marked for huge pages before its new room is
 * written. The second part asks the kernel, through mincore for resident pages and
 * /proc/self/smaps for the mapping's flags, with a plain reserve of the same size as the baseline.
 */
#include "Platform/ThreadPools.h"
#include "Platform/WriteBuffers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

std::uintptr_t pageSize() {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// How many whole pages of [data, data + size) are in memory.
std::size_t residentPages(const std::uint8_t* data, std::size_t size) {
    const auto page = pageSize();
    // mincore needs a page-aligned start, so the start is rounded up and the end down. With
    // 4096-byte pages, data at 5000 and size 10000 give 8192 to 12288, one page.
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    std::vector<unsigned char> flags((to - from) / page);
    // A failed query counts as no pages, which the check on the prepared buffer cannot pass.
    if (::mincore(reinterpret_cast<void*>(from), to - from, flags.data()) != 0) return 0;
    std::size_t resident = 0;
    // Only the lowest bit of a mincore byte tells whether the page is resident.
    for (const unsigned char flag : flags) resident += flag & 1;
    return resident;
}

// The "VmFlags" line of the mapping holding `address`.
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        // A mapping's header begins with its hexadecimal bounds, joined by a dash. Attribute lines
        // fail this parse, so `inside` holds until the next header.
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return {};
}

struct ReserveCase {
    std::size_t kept;
    std::size_t size;
};

TEST(WriteBuffersTests, ReservesTheRoomAndKeepsWhatTheBufferHolds) {
    // The last pair asks for less than the buffer already holds, where nothing may shrink.
    const ReserveCase cases[] = {
        {0, 0},
        {0, 100},
        {0, 6 * mebibyte},
        {61'440, 6 * mebibyte},
        {3 * mebibyte, 9 * mebibyte},
        {5 * mebibyte, 100},
    };
    for (const auto& [kept, size] : cases) {
        std::vector<std::uint8_t> buffer(kept);
        // As 7 is odd, i * 7 cut to a byte repeats only after 256 positions, so most misplaced
        // bytes would show.
        for (std::size_t i = 0; i < kept; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
        pax::reserveForWriting(buffer, size);
        EXPECT_GE(buffer.capacity(), size) << kept << " " << size;
        ASSERT_EQ(buffer.size(), kept) << kept << " " << size;
        bool same = true;
        for (std::size_t i = 0; i < kept; ++i) same = same && buffer[i] == static_cast<std::uint8_t>(i * 7);
        EXPECT_TRUE(same) << kept << " " << size;
    }
}

TEST(WriteBuffersTests, LargeRoomIsInMemoryBeforeItsFirstWriteAndAsksForHugePages) {
    // The application's pools set the allocator's mapping threshold; a
    // buffer past it is a fresh mapping, none of it in memory yet.
    (void)pax::threadPool(pax::Pool::blocking);
    const std::size_t size = 24 * mebibyte;

    std::vector<std::uint8_t> plain;
    plain.reserve(size);
    const std::size_t plainPages = residentPages(plain.data(), size);
    // With 4096-byte pages the room is 6144 pages, of which fewer than 768 may be resident.
    EXPECT_LT(plainPages, size / pageSize() / 8) << "a plain reserve already faulted its room in";

    std::vector<std::uint8_t> prepared{1, 2, 3};
    pax::reserveForWriting(prepared, size);
    // All but the partial pages at either end.
    EXPECT_GE(residentPages(prepared.data(), size), size / pageSize() - 2);
    // Huge pages cover aligned stretches, which the buffer's ends need not belong to, so the
    // middle is asked about.
    const auto middle = reinterpret_cast<std::uintptr_t>(prepared.data()) + size / 2;
    EXPECT_NE(mappingFlags(reinterpret_cast<const void*>(middle)).find(" hg"), std::string::npos)
        << mappingFlags(reinterpret_cast<const void*>(middle));
    EXPECT_EQ(prepared, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
