/*
 * Walks the directories of a TIFF structure from a queue, starting at the offset in the header and
 * adding child and follow-on directories as they are met. Each directory can contribute candidate
 * byte ranges, and one is chosen after the walk. Offsets come from the file, so each read goes
 * through Reader, which yields nothing outside the given bytes. Damaged or truncated parts
 * therefore shorten the walk instead of ending it with an error.
 */
#include "Indexing/RAWPreviewLocator.h"

#include <deque>
#include <set>
#include <vector>

namespace pax::RAWPreviewLocator {

namespace {

// Both limits are inclusive: 16,384 bytes is accepted and 16,383 is not.
constexpr std::int64_t minimumPreviewBytes = 16'384;
constexpr std::int64_t maximumPreviewBytes = 67'108'864;
constexpr std::size_t maximumDirectories = 32;

// longEdge is empty when the directory gives no size; such a candidate can win only in the second
// selection pass.
struct Candidate {
    std::int64_t offset;
    std::int64_t length;
    std::optional<std::int64_t> longEdge;
};

class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}

    // The bytes 01 02 read as 513 in little-endian order and as 258 in big-endian order. Positions
    // are 64-bit, so adding to a 32-bit file offset cannot wrap past the bounds test.
    std::optional<std::uint32_t> u16(std::int64_t position) const {
        if (position < 0 || position + 2 > static_cast<std::int64_t>(bytes_.size())) return std::nullopt;
        auto b = bytes_.subspan(static_cast<std::size_t>(position), 2);
        return little_ ? std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) : (std::uint32_t(b[0]) << 8) | b[1];
    }
    std::optional<std::uint32_t> u32(std::int64_t position) const {
        if (position < 0 || position + 4 > static_cast<std::int64_t>(bytes_.size())) return std::nullopt;
        auto b = bytes_.subspan(static_cast<std::size_t>(position), 4);
        if (little_)
            return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                   (std::uint32_t(b[3]) << 24);
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool little_;
};

bool previewLength(std::optional<std::int64_t> length) {
    return length && *length >= minimumPreviewBytes && *length <= maximumPreviewBytes;
}

}  // namespace

std::optional<Location> locate(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16) return std::nullopt;
    bool little;
    // II marks little-endian and MM big-endian data; the 42 that follows is already read in that
    // order.
    if (bytes[0] == 0x49 && bytes[1] == 0x49)
        little = true;
    else if (bytes[0] == 0x4D && bytes[1] == 0x4D)
        little = false;
    else
        return std::nullopt;
    Reader reader(bytes, little);
    if (reader.u16(2) != 42u) return std::nullopt;
    auto first = reader.u32(4);
    if (!first) return std::nullopt;

    std::deque<std::int64_t> queue{static_cast<std::int64_t>(*first)};
    std::set<std::int64_t> visited;
    std::vector<Candidate> candidates;

    while (!queue.empty()) {
        std::int64_t offset = queue.front();
        queue.pop_front();
        // Once 32 distinct offsets have been visited, the rest of the queue is drained unread.
        if (visited.size() >= maximumDirectories) continue;
        // A repeated offset is dropped, which ends directories that point back to each other.
        if (!visited.insert(offset).second) continue;
        auto count = reader.u16(offset);
        if (!count || *count < 1 || *count > 512) continue;

        std::optional<std::int64_t> width, height, stripOffset, stripLength, jpegOffset, jpegLength;
        std::optional<std::int64_t> stripCount;
        for (std::uint32_t i = 0; i < *count; ++i) {
            // Entries are 12 bytes each after a 2-byte count. For a directory at 8, entry 2 starts
            // at 8 + 2 + 24 = 34, with its type at 36, its value count at 38 and its value at 42.
            std::int64_t entry = offset + 2 + 12 * static_cast<std::int64_t>(i);
            auto tag = reader.u16(entry);
            auto type = reader.u16(entry + 2);
            auto valueCount = reader.u32(entry + 4);
            // Entries read before the cut still count.
            if (!tag || !type || !valueCount) break;
            std::int64_t field = entry + 8;
            std::optional<std::int64_t> single;
            // Only a lone 32-bit (type 4) or 16-bit (type 3) value is taken. A 16-bit value fills
            // the first two bytes of the field in either byte order.
            if (*valueCount == 1 && *type == 4) {
                if (auto v = reader.u32(field)) single = *v;
            } else if (*valueCount == 1 && *type == 3) {
                if (auto v = reader.u16(field)) single = *v;
            }
            switch (*tag) {
                case 256:
                    width = single;
                    break;
                case 257:
                    height = single;
                    break;
                case 273:
                    stripOffset = single;
                    // Remembered because data split over several strips is not one continuous
                    // range and is refused below.
                    stripCount = *valueCount;
                    break;
                case 279:
                    stripLength = single;
                    break;
                case 330:
                    if (*type != 4) break;
                    // A single child offset sits in the field itself; for two to eight, the field
                    // holds the position of an array of 4-byte offsets.
                    if (*valueCount == 1) {
                        if (auto v = reader.u32(field)) queue.push_back(*v);
                    } else if (*valueCount >= 2 && *valueCount <= 8) {
                        if (auto array = reader.u32(field)) {
                            for (std::uint32_t k = 0; k < *valueCount; ++k)
                                if (auto v = reader.u32(static_cast<std::int64_t>(*array) + 4 * k))
                                    queue.push_back(*v);
                        }
                    }
                    break;
                case 513:
                    jpegOffset = single;
                    break;
                case 514:
                    jpegLength = single;
                    break;
                default:
                    break;
            }
        }

        std::optional<std::int64_t> longEdge;
        // One known side is enough: width 1616 without a height gives 1616.
        if (width || height) longEdge = std::max(width.value_or(0), height.value_or(0));
        // The first 8 bytes are the TIFF header, so no image can start there.
        if (jpegOffset && previewLength(jpegLength) && *jpegOffset > 8)
            candidates.push_back({*jpegOffset, *jpegLength, longEdge});
        if (stripCount == 1 && stripOffset && previewLength(stripLength) && *stripOffset > 8)
            candidates.push_back({*stripOffset, *stripLength, longEdge});

        // The offset of the next directory follows the last entry; zero ends the chain.
        if (auto next = reader.u32(offset + 2 + 12 * static_cast<std::int64_t>(*count)); next && *next > 0)
            queue.push_back(*next);
    }

    // The shortest candidate of at least 1024 pixels wins: 900,000 bytes at 1616 pixels beats
    // 4,000,000 at 6000.
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates)
        if (c.longEdge && *c.longEdge >= 1024 && (!chosen || c.length < chosen->length)) chosen = &c;
    // With none that large, the longest range wins whatever its stated size; on a tie the earlier
    // one stays.
    if (!chosen)
        for (const Candidate& c : candidates)
            if (!chosen || c.length > chosen->length) chosen = &c;
    if (!chosen) return std::nullopt;
    return Location{chosen->offset, chosen->length};
}

}  // namespace pax::RAWPreviewLocator
