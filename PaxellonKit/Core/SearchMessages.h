#pragma once

// Text search and suggestion requests, and the two binary bodies: scored hits
// (12 bytes each: id int64 LE, score float32 LE) and preview batches (id int64
// LE, length uint32 LE, image bytes), without header or count.

#include "PaxellonKit/Core/Bytes.h"
#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoSort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct SearchRequestDTO {
    std::string query;
    std::optional<std::int64_t> scope;
    std::optional<std::string> folderPath;
    std::int64_t limit = 0;
    std::optional<PhotoSortDTO> sort;
    std::optional<double> relevance;
    std::optional<LibraryFiltersDTO> filters;

    bool operator==(const SearchRequestDTO&) const = default;
    bool isValid() const;
};

struct SuggestionsRequestDTO {
    std::optional<std::int64_t> scope;
    std::optional<std::string> folderPath;
    std::int64_t count = 0;

    bool operator==(const SuggestionsRequestDTO&) const = default;
};

struct ScoredIDDTO {
    std::int64_t id = 0;
    float score = 0;

    // Floating-point equality: +0 equals -0, NaN equals nothing.
    bool operator==(const ScoredIDDTO&) const = default;

    static Bytes encodeList(const std::vector<ScoredIDDTO>& hits);
    // Throws FrameCodecError(malformed) unless the length is a multiple of 12.
    static std::vector<ScoredIDDTO> decodeList(std::string_view body);
    static std::vector<ScoredIDDTO> decodeList(const Bytes& body) { return decodeList(asStringView(body)); }
};

std::size_t hashValue(const ScoredIDDTO& hit);

struct PreviewBatchEntry {
    std::int64_t id = 0;
    std::optional<Bytes> image;  // absent for a length of 0
    bool operator==(const PreviewBatchEntry&) const = default;
};

namespace PreviewBatchCodec {
// One entry; `preview` must be shorter than 4 GiB.
Bytes appendEntry(std::int64_t id, const std::optional<Bytes>& preview);
// The same entry written at the end of `body` (no preview: none), without a
// copy of its own.
void appendEntry(Bytes& body, std::int64_t id, const Bytes* preview);
// Only the head of an entry whose preview has `length` bytes, for a body
// whose previews are sent from where they lie.
inline constexpr std::size_t entryHeadSize = 12;
void appendHead(Bytes& body, std::int64_t id, std::size_t length);
// Throws FrameCodecError(malformed) when the body ends inside an entry.
std::vector<PreviewBatchEntry> decode(std::string_view body);
inline std::vector<PreviewBatchEntry> decode(const Bytes& body) {
    return decode(asStringView(body));
}
}  // namespace PreviewBatchCodec

void toJSON(nlohmann::json& json, const SearchRequestDTO& value);
void fromJSON(const nlohmann::json& json, SearchRequestDTO& value);
void toJSON(nlohmann::json& json, const SuggestionsRequestDTO& value);
void fromJSON(const nlohmann::json& json, SuggestionsRequestDTO& value);

// The relevance cut-off a search may ask for: finite, 0.3 to 0.95.
bool isValidRelevance(double relevance);

}  // namespace pax

template <>
struct std::hash<pax::ScoredIDDTO> {
    std::size_t operator()(const pax::ScoredIDDTO& hit) const noexcept { return pax::hashValue(hit); }
};
