/*
 * Builds, checks and translates the messages that open, refine and page a search snapshot.
 * Requests travel as JSON, and their isValid methods hold the rules that decoding does not apply.
 * A reply comes in two parts, page info as JSON in the header's meta and hits as a binary body.
 * SearchSnapshotPage::fromReply decodes both, checks them against each other and returns a page
 * only when they agree.
 */
#include "PaxellonKit/Core/SearchSnapshotMessages.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/UnicodeText.h"

#include <cmath>
#include <unordered_set>

namespace pax {

SearchSnapshotOpenDTO SearchSnapshotOpenDTO::forText(SearchRequestDTO request,
                                                     std::optional<std::string> owner) {
    // The fields are filled by position, so owner, text and image must keep this order in the
    // struct. Each factory sets just one of the two queries, as isValid demands, but does not
    // check the request itself.
    return {std::move(owner), std::move(request), std::nullopt};
}

SearchSnapshotOpenDTO SearchSnapshotOpenDTO::forImage(ImageSearchRequestDTO request,
                                                      std::optional<std::string> owner) {
    return {std::move(owner), std::nullopt, std::move(request)};
}

bool SearchSnapshotOpenDTO::isValid() const {
    if (owner && !isUUIDText(*owner)) return false;
    // Equal presence means both queries or neither, and both cases are refused.
    if (text.has_value() == image.has_value()) return false;
    if (text && !text->isValid()) return false;
    if (image && !image->isValid()) return false;
    return true;
}

bool SearchSnapshotRefineDTO::isValid() const {
    return isUUIDText(snapshot) && isValidRelevance(relevance) && filters.isValid();
}

// The offset has no upper bound here because the request does not carry the total.
bool SearchSnapshotPageRequestDTO::isValid() const {
    return isUUIDText(snapshot) && isUUIDText(view) && offset >= 0 && limit >= 1 &&
           limit <= SearchSnapshotInfoDTO::maxPageHits;
}

bool SearchSnapshotInfoDTO::isValid() const {
    if (!isUUIDText(snapshot) || !isUUIDText(view)) return false;
    // An offset equal to the total is allowed: it describes an empty page at the end, or an empty
    // result with both at 0.
    if (total < 0 || offset < 0 || offset > total) return false;
    // The next offset must lie strictly ahead, so a client that follows it always advances. With
    // total 120 and offset 50, 100 is accepted and 50 is refused.
    if (nextOffset && (*nextOffset <= offset || *nextOffset > total)) return false;
    if (generation < 0 || libraryRevision < 0) return false;
    if (!std::isfinite(expiresAt)) return false;
    if (relevanceAnchor && !(std::isfinite(*relevanceAnchor) && *relevanceAnchor > 0)) return false;
    return true;
}

// Every check that fails here throws the same protocolViolation, so the caller does not learn
// which rule was broken. Hits beyond the page limit are refused, not cut off.
SearchSnapshotPage SearchSnapshotPage::fromReply(const FrameHeader& header, std::string_view body) {
    const auto violation = [] { return RemoteError(RemoteError::Case::protocolViolation); };
    if (!header.meta) throw violation();
    const auto entry = header.meta->find(std::string(SearchSnapshotInfoDTO::metaKey));
    if (entry == header.meta->end()) throw violation();
    SearchSnapshotPage page;
    // Errors of the JSON reader and of the hit decoder are turned into the protocol error; other
    // exceptions pass through unchanged.
    try {
        page.info = RemoteProtocol::decodeBody<SearchSnapshotInfoDTO>(std::string_view(entry->second));
        page.hits = ScoredIDDTO::decodeList(body);
    } catch (const RemoteJSONError&) {
        throw violation();
    } catch (const FrameCodecError&) {
        throw violation();
    }
    // Must come before the count check below: it bounds the offsets to between 0 and the total, so
    // the subtraction there cannot overflow or go negative.
    if (!page.info.isValid()) throw violation();
    const auto count = static_cast<std::int64_t>(page.hits.size());
    if (count > SearchSnapshotInfoDTO::maxPageHits) throw violation();
    // The page must fill its range exactly. Offset 0 with next offset 50 needs 50 hits; offset 100
    // of 120 without a next offset needs the remaining 20.
    if (count != page.info.nextOffset.value_or(page.info.total) - page.info.offset) throw violation();
    std::unordered_set<std::int64_t> seen;
    seen.reserve(page.hits.size());
    for (const auto& hit : page.hits) {
        if (hit.id <= 0 || !std::isfinite(hit.score) || !(hit.score > 0)) throw violation();
        // insert reports false for an id already seen. The set lives for one call, so repeats
        // across pages are not noticed.
        if (!seen.insert(hit.id).second) throw violation();
    }
    return page;
}

using namespace jsonfield;

void toJSON(nlohmann::json& json, const SearchSnapshotOpenDTO& v) {
    json = Value::object();
    put(json, "owner", v.owner);
    put(json, "text", v.text);
    put(json, "image", v.image);
}

// Both queries may be read here; that exactly one is present is left to isValid.
void fromJSON(const nlohmann::json& json, SearchSnapshotOpenDTO& v) {
    object(json);
    v.owner = optional<std::string>(json, "owner");
    v.text = optional<SearchRequestDTO>(json, "text");
    v.image = optional<ImageSearchRequestDTO>(json, "image");
}

void toJSON(nlohmann::json& json, const SearchSnapshotRefineDTO& v) {
    json = Value::object();
    put(json, "snapshot", v.snapshot);
    put(json, "relevance", v.relevance);
    put(json, "sort", v.sort);
    put(json, "filters", v.filters);
}

// All four fields are required, so a refinement states its relevance, sort and filters in full
// rather than only what changed.
void fromJSON(const nlohmann::json& json, SearchSnapshotRefineDTO& v) {
    object(json);
    v.snapshot = required<std::string>(json, "snapshot");
    v.relevance = required<double>(json, "relevance");
    v.sort = required<PhotoSortDTO>(json, "sort");
    v.filters = required<LibraryFiltersDTO>(json, "filters");
}

void toJSON(nlohmann::json& json, const SearchSnapshotPageRequestDTO& v) {
    json = Value::object();
    put(json, "snapshot", v.snapshot);
    put(json, "view", v.view);
    put(json, "offset", v.offset);
    put(json, "limit", v.limit);
}

void fromJSON(const nlohmann::json& json, SearchSnapshotPageRequestDTO& v) {
    object(json);
    v.snapshot = required<std::string>(json, "snapshot");
    v.view = required<std::string>(json, "view");
    v.offset = required<std::int64_t>(json, "offset");
    v.limit = required<std::int64_t>(json, "limit");
}

void toJSON(nlohmann::json& json, const SearchSnapshotInfoDTO& v) {
    json = Value::object();
    put(json, "snapshot", v.snapshot);
    put(json, "view", v.view);
    put(json, "total", v.total);
    put(json, "offset", v.offset);
    put(json, "nextOffset", v.nextOffset);
    put(json, "generation", v.generation);
    put(json, "libraryRevision", v.libraryRevision);
    put(json, "expiresAt", v.expiresAt);
    put(json, "approximate", v.approximate);
    put(json, "relevanceAnchor", v.relevanceAnchor);
}

// Only the next offset and the relevance anchor may be absent. A missing next offset marks the
// last page, which is how fromReply counts it.
void fromJSON(const nlohmann::json& json, SearchSnapshotInfoDTO& v) {
    object(json);
    v.snapshot = required<std::string>(json, "snapshot");
    v.view = required<std::string>(json, "view");
    v.total = required<std::int64_t>(json, "total");
    v.offset = required<std::int64_t>(json, "offset");
    v.nextOffset = optional<std::int64_t>(json, "nextOffset");
    v.generation = required<std::int64_t>(json, "generation");
    v.libraryRevision = required<std::int64_t>(json, "libraryRevision");
    v.expiresAt = required<double>(json, "expiresAt");
    v.approximate = required<bool>(json, "approximate");
    v.relevanceAnchor = optional<float>(json, "relevanceAnchor");
}

}  // namespace pax
