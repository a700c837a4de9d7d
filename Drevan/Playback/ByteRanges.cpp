/*
 * Keeps a list of byte spans, merges new ones into it and answers what is present or missing. The
 * constructor builds the list through insert(), which keeps it sorted and apart, while decoding
 * stores a list unchanged through storedAsIs(). The sum therefore also copes with reversed or
 * extreme spans.
 */
#include "Playback/ByteRanges.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pax {

ByteRanges::ByteRanges(const std::vector<ByteSpan>& spans) {
    for (const ByteSpan& span : spans) insert(span);
}

// Bypasses insert(), so order, overlaps and empty spans stay as given.
ByteRanges ByteRanges::storedAsIs(std::vector<ByteSpan> spans) {
    ByteRanges value;
    value.ranges_ = std::move(spans);
    return value;
}

// Rebuilds the list in one pass: spans that overlap or touch the new one are absorbed into it, the
// rest are copied. With [0, 10) and [20, 30) stored, inserting [10, 20) first grows to [0, 20),
// then to [0, 30), leaving one span.
void ByteRanges::insert(ByteSpan span) {
    if (span.start == span.end) return;
    ByteSpan merged = span;
    std::vector<ByteSpan> kept;
    kept.reserve(ranges_.size() + 1);
    for (const ByteSpan& stored : ranges_) {
        // Strictly apart, with at least one byte between: kept as it is.
        if (stored.end < merged.start || merged.end < stored.start) {
            kept.push_back(stored);
        } else {
            merged.start = std::min(merged.start, stored.start);
            merged.end = std::max(merged.end, stored.end);
        }
    }
    kept.push_back(merged);
    // The merged span was appended last, so sorting moves it to its place.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ByteSpan& a, const ByteSpan& b) { return a.start < b.start; });
    ranges_ = std::move(kept);
}

std::int64_t ByteRanges::totalBytes() const {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const ByteSpan& span : ranges_) {
        std::int64_t length = 0;
        // Offsets of opposite sign can be further apart than 64 bits hold.
        if (__builtin_sub_overflow(span.end, span.start, &length)) return most;
        // A reversed span counts as nothing instead of reducing the sum.
        if (length < 0) continue;
        if (__builtin_add_overflow(total, length, &total)) return most;
    }
    return total;
}

// Walks a cursor past each span that covers it and stops at the first gap. With [0, 10) and [20,
// 30) stored, a request for 5 to 25 moves the cursor to 10 and gives [10, 20); a request for 5 to
// 15 gives [10, 15).
std::optional<ByteSpan> ByteRanges::firstMissing(std::int64_t from, std::int64_t to) const {
    std::int64_t cursor = std::max<std::int64_t>(from, 0);
    std::optional<std::int64_t> stoppedAt;
    for (const ByteSpan& span : ranges_) {
        if (cursor >= span.end) continue;
        if (cursor < span.start) {
            stoppedAt = span.start;
            break;
        }
        cursor = span.end;
    }
    if (cursor >= to) return std::nullopt;
    return ByteSpan{cursor, stoppedAt ? std::min(to, *stoppedAt) : to};
}

std::optional<ByteSpan> ByteRanges::spanContaining(std::int64_t offset) const {
    for (const ByteSpan& span : ranges_)
        if (span.contains(offset)) return span;
    return std::nullopt;
}

bool ByteRanges::coversFile(std::int64_t totalLength) const {
    if (totalLength < 1) return true;
    // The first span is enough to look at, because insert() merges spans that touch.
    return !ranges_.empty() && ranges_.front().start == 0 && ranges_.front().end >= totalLength;
}

void toJSON(nlohmann::json& json, const ByteRanges& value) {
    auto list = nlohmann::json::array();
    for (const ByteSpan& span : value.ranges()) list.push_back(nlohmann::json::array({span.start, span.end}));
    json = nlohmann::json::object();
    json["ranges"] = std::move(list);
}

void fromJSON(const nlohmann::json& json, ByteRanges& value) {
    if (!json.is_object()) throw std::invalid_argument("byte ranges: not an object");
    const auto list = json.find("ranges");
    if (list == json.end() || !list->is_array()) throw std::invalid_argument("byte ranges: no list");
    std::vector<ByteSpan> spans;
    spans.reserve(list->size());
    for (const auto& pair : *list) {
        // is_number_integer() also accepts unsigned numbers, and get() converts them without a
        // range check, so the test below must come before the conversion.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
            !pair[1].is_number_integer())
            throw std::invalid_argument("byte ranges: a pair is not two integers");
        // An unsigned value past the signed range is no offset.
        if ((pair[0].is_number_unsigned() &&
             pair[0].get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ||
            (pair[1].is_number_unsigned() &&
             pair[1].get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            throw std::invalid_argument("byte ranges: an offset out of range");
        const ByteSpan span{pair[0].get<std::int64_t>(), pair[1].get<std::int64_t>()};
        if (span.start > span.end) throw std::invalid_argument("byte ranges: a start past its end");
        spans.push_back(span);
    }
    // Assigned only once the whole list has passed, so a throw leaves the caller's value
    // unchanged.
    value = ByteRanges::storedAsIs(std::move(spans));
}

}  // namespace pax
