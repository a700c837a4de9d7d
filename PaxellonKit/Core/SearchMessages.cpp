/*
 * Checks text search requests, translates search and suggestion requests to and from JSON, and
 * codes the two binary bodies, scored hits and preview batches. Both bodies are written through
 * putLE and read through getLE, so their byte order does not depend on the machine. The binary
 * decoders throw when a body does not divide into whole entries. The JSON readers do not call
 * isValid, so range checks are a separate step after decoding.
 */
#include "PaxellonKit/Core/SearchMessages.h"

#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/UnicodeText.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace pax {
namespace {

// Lowest byte first: 0x0102 with size 4 becomes 02 01 00 00. Bytes of the value above the size are
// dropped.
void putLE(Bytes& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t getLE(const char* p, int size) {
    std::uint64_t value = 0;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
    // bits. The caller must have made sure that all the bytes are there.
    for (int i = 0; i < size; ++i) value |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

}  // namespace

bool isValidRelevance(double relevance) {
    // Both ends count as valid; NaN and the infinities do not.
    return std::isfinite(relevance) && relevance >= 0.3 && relevance <= 0.95;
}

bool SearchRequestDTO::isValid() const {
    // A query of whitespace alone is refused, but the size limit below counts the bytes of the
    // untrimmed query.
    if (trimmedUnicodeWhitespace(query).empty()) return false;
    if (query.size() > static_cast<std::size_t>(RemoteLimits::maxQueryBytes)) return false;
    if (limit < 1 || limit > RemoteLimits::maxSearchResults) return false;
    if (folderPath && folderPath->size() > static_cast<std::size_t>(RemoteLimits::maxFolderPathBytes))
        return false;
    if (filters && !filters->isValid()) return false;
    if (relevance && !isValidRelevance(*relevance)) return false;
    return true;
}

std::size_t hashValue(const ScoredIDDTO& hit) {
    std::size_t seed = std::hash<std::int64_t>{}(hit.id);
    // Equality treats +0 and -0 as the same, yet their bits differ, so zero is folded to one
    // pattern to give equal hits equal hashes.
    const float score = hit.score == 0 ? 0.0f : hit.score;
    seed ^= std::hash<std::uint32_t>{}(std::bit_cast<std::uint32_t>(score)) + 0x9e3779b97f4a7c15ULL +
            (seed << 6) + (seed >> 2);
    return seed;
}

Bytes ScoredIDDTO::encodeList(const std::vector<ScoredIDDTO>& hits) {
    Bytes out;
    out.reserve(hits.size() * 12);
    for (const auto& hit : hits) {
        // The unsigned cast keeps the bit pattern, so an id of -1 travels as eight FF bytes and
        // decodeList turns it back into -1.
        putLE(out, static_cast<std::uint64_t>(hit.id), 8);
        putLE(out, std::bit_cast<std::uint32_t>(hit.score), 4);
    }
    return out;
}

std::vector<ScoredIDDTO> ScoredIDDTO::decodeList(std::string_view body) {
    // An empty body is a valid empty list, while 25 bytes are refused. Ids and scores are not
    // judged here, so even a NaN score decodes.
    if (body.size() % 12 != 0) throw FrameCodecError(FrameCodecError::Code::malformed);
    std::vector<ScoredIDDTO> hits;
    hits.reserve(body.size() / 12);
    for (std::size_t at = 0; at < body.size(); at += 12) {
        const auto id = static_cast<std::int64_t>(getLE(body.data() + at, 8));
        const auto bits = static_cast<std::uint32_t>(getLE(body.data() + at + 8, 4));
        hits.push_back({id, std::bit_cast<float>(bits)});
    }
    return hits;
}

namespace PreviewBatchCodec {

Bytes appendEntry(std::int64_t id, const std::optional<Bytes>& preview) {
    Bytes out;
    out.reserve(12 + (preview ? preview->size() : 0));
    // A missing preview and one of zero bytes both give a length of 0, and decode reads either as
    // absent.
    appendEntry(out, id, preview ? &*preview : nullptr);
    return out;
}

// The preview must not be the body itself, because appending the head can move the body's storage.
void appendEntry(Bytes& body, std::int64_t id, const Bytes* preview) {
    appendHead(body, id, preview ? preview->size() : 0);
    if (preview) body.insert(body.end(), preview->begin(), preview->end());
}

void appendHead(Bytes& body, std::int64_t id, std::size_t length) {
    putLE(body, static_cast<std::uint64_t>(id), 8);
    // The length field has 32 bits; a larger length would be cut, and decode would then look for
    // the next head in the wrong place.
    putLE(body, static_cast<std::uint32_t>(length), 4);
}

std::vector<PreviewBatchEntry> decode(std::string_view body) {
    std::vector<PreviewBatchEntry> entries;
    std::size_t at = 0;
    while (at < body.size()) {
        // Comparing with the bytes left, rather than adding the length to the position, cannot
        // overflow. A 15-byte body with a length of 3 moves the position from 0 to 12 to 15 and
        // ends the loop; with a length of 4 it throws.
        if (body.size() - at < 12) throw FrameCodecError(FrameCodecError::Code::malformed);
        const auto id = static_cast<std::int64_t>(getLE(body.data() + at, 8));
        const std::uint64_t length = getLE(body.data() + at + 8, 4);
        at += 12;
        // Checked before anything is allocated for the image.
        if (body.size() - at < length) throw FrameCodecError(FrameCodecError::Code::malformed);
        PreviewBatchEntry entry{id, std::nullopt};
        if (length > 0) entry.image = toBytes(body.substr(at, length));
        entries.push_back(std::move(entry));
        at += length;
    }
    return entries;
}

}  // namespace PreviewBatchCodec

using namespace jsonfield;

void toJSON(nlohmann::json& json, const SearchRequestDTO& v) {
    json = Value::object();
    put(json, "query", v.query);
    put(json, "scope", v.scope);
    put(json, "folderPath", v.folderPath);
    put(json, "limit", v.limit);
    put(json, "sort", v.sort);
    put(json, "relevance", v.relevance);
    put(json, "filters", v.filters);
}

// Query and limit are read as required, the rest as optional. A limit of 0 is taken over here and
// refused only by isValid.
void fromJSON(const nlohmann::json& json, SearchRequestDTO& v) {
    object(json);
    v.query = required<std::string>(json, "query");
    v.scope = optional<std::int64_t>(json, "scope");
    v.folderPath = optional<std::string>(json, "folderPath");
    v.limit = required<std::int64_t>(json, "limit");
    v.sort = optional<PhotoSortDTO>(json, "sort");
    v.relevance = optional<double>(json, "relevance");
    v.filters = optional<LibraryFiltersDTO>(json, "filters");
}

void toJSON(nlohmann::json& json, const SuggestionsRequestDTO& v) {
    json = Value::object();
    put(json, "scope", v.scope);
    put(json, "folderPath", v.folderPath);
    put(json, "count", v.count);
}

// The count is required and kept as sent; this type has no isValid of its own.
void fromJSON(const nlohmann::json& json, SuggestionsRequestDTO& v) {
    object(json);
    v.scope = optional<std::int64_t>(json, "scope");
    v.folderPath = optional<std::string>(json, "folderPath");
    v.count = required<std::int64_t>(json, "count");
}

}  // namespace pax
