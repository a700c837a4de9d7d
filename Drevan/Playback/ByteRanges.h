#pragma once

// The bytes of a partly transferred file that are present on disk, as
// half-open spans [start, end) of 64-bit offsets. Every change keeps the spans
// sorted, non-empty and apart (spans that touch merge). Exact integer
// arithmetic throughout; a sum past the 64-bit range saturates.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace pax {

struct ByteSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const ByteSpan&) const = default;
    bool contains(std::int64_t offset) const { return start <= offset && offset < end; }
};

class ByteRanges {
public:
    ByteRanges() = default;
    // The spans in any order, overlapping or empty, normalised.
    explicit ByteRanges(const std::vector<ByteSpan>& spans);

    const std::vector<ByteSpan>& ranges() const { return ranges_; }
    bool empty() const { return ranges_.empty(); }

    void insert(ByteSpan span);
    // The sum of the spans' lengths; the largest 64-bit value when the sum
    // leaves the range (only a damaged stored value can).
    std::int64_t totalBytes() const;
    // The first span within [max(from, 0), to) that no stored span covers.
    std::optional<ByteSpan> firstMissing(std::int64_t from, std::int64_t to) const;
    // The stored span holding `offset`, if any.
    std::optional<ByteSpan> spanContaining(std::int64_t offset) const;
    // A file of `totalLength` bytes is whole: it has no bytes, or the first
    // span starts at 0 and reaches its end.
    bool coversFile(std::int64_t totalLength) const;

    bool operator==(const ByteRanges&) const = default;

    // The stored list exactly as given, as decoding reads it.
    static ByteRanges storedAsIs(std::vector<ByteSpan> spans);

private:
    std::vector<ByteSpan> ranges_;
};

// {"ranges": [[start, end], ...]} in list order. Decoding keeps the stored
// order as it is; a missing key, a pair that is not two integers, or one whose
// start lies past its end throws std::invalid_argument.
void toJSON(nlohmann::json& json, const ByteRanges& value);
void fromJSON(const nlohmann::json& json, ByteRanges& value);

}  // namespace pax
