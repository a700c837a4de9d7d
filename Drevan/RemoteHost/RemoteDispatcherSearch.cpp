// Text search, and the one routine every search ends in: hidden photos out,
// the relevance cut and limit, the request's filters and order over a JSON id
// list, the anchor in meta, the hits as 12-byte records.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/SearchIDReads.h"
#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "RemoteHost/RemoteDispatchHandlers.h"
#include "RemoteHost/RemoteDispatcherSupport.h"
#include "RemoteHost/RemoteHostLogging.h"
#include "RemoteHost/RemoteHostServices.h"
#include "RemoteHost/RemoteSearchQueries.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/RemoteHostReads.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <exception>
#include <unordered_set>

namespace pax {

namespace {

using DispatchError = RemoteDispatcher::DispatchError;

// The shortest decimal text that reads back as the same 32-bit float.
std::string shortestFloatText(float value) {
    char buffer[32];
    // to_chars ignores the locale and writes no terminating zero, so the string is built up to
    // result.ptr. The shortest form of any float fits well within 32 characters, so the error code
    // needs no check. For example, 0.1f gives "0.1", not "0.100000001".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::vector<std::int64_t> idsOf(const std::vector<ScoredID>& hits) {
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const auto& hit : hits) ids.push_back(hit.id);
    return ids;
}

RemoteReply hitsReply(const std::vector<ScoredID>& hits, std::optional<RemoteReply::Meta> meta) {
    std::vector<ScoredIDDTO> wire;
    wire.reserve(hits.size());
    for (const auto& hit : hits) wire.push_back(ScoredIDDTO{hit.id, hit.score});
    return RemoteReply(200, std::move(meta), ScoredIDDTO::encodeList(wire));
}

}  // namespace

// Expects the hits best first: the anchor is the first visible score and the cut stops at the
// first hit below it. Filters run after the limit, so with a limit of 100 of which 30 pass, 30
// hits are sent and no further ones are drawn in.
ScopedTask<RemoteReply> SearchReads::rankedReply(std::vector<ScoredID> ranked, SearchRequestDTO request) {
    auto& library = context_.library();
    const auto& settings = library.settings();
    const auto& filters = request.filters ? *request.filters : LibraryFiltersDTO::empty();
    // A search within one archive never leaves the Photos library out. Otherwise the request's own
    // choice wins, and the host's setting counts only when the request makes none.
    const bool exclude =
        !request.scope && !filters.includePhotosLibrary.value_or(settings.includePhotosLibrary());
    const auto hiddenRead = co_await context_.hiddenPhotoIDs(exclude);
    // Without a complete hidden set no hit can be shown safely.
    if (!hiddenRead) co_return hitsReply({}, std::nullopt);
    const auto& hidden = **hiddenRead;

    // Hidden hits are passed over, so their scores neither move the cut nor reach the device in
    // meta. When every hit is hidden the anchor stays empty and so does the result.
    std::optional<float> anchor;
    for (const auto& hit : ranked)
        if (!hidden.contains(hit.id)) {
            anchor = hit.score;
            break;
        }
    const bool sorted = request.sort && *request.sort != PhotoSortDTO::relevance;
    std::optional<float> threshold;
    // Plain relevance order without a requested relevance has no cut, only the limit. Another
    // order always has one, from the host's setting if need be, since weak hits would no longer
    // sit at the end. With an anchor of 0.5 and a factor of 0.5 the threshold is 0.25: scores 0.5,
    // 0.3 and 0.2 leave the first two.
    if (anchor && (request.relevance || sorted)) {
        const auto factor = static_cast<float>(request.relevance.value_or(settings.searchRelevance()));
        threshold = *anchor * factor;
    }

    std::vector<ScoredID> result;
    for (const auto& hit : ranked) {
        // Skipped before the limit is tested, so hidden hits use up none of it.
        if (hidden.contains(hit.id)) continue;
        if (threshold && hit.score < *threshold) break;
        if (static_cast<std::int64_t>(result.size()) >= request.limit) break;
        result.push_back(hit);
    }

    const auto database = library.db();
    if (!result.empty() && filters.isActive()) {
        // A filter that is present but empty allows nothing, so the database is not asked. An
        // absent one does not restrict.
        const bool emptySet = (filters.extensions && filters.extensions->empty()) ||
                              (filters.cameras && filters.cameras->empty()) ||
                              (filters.lenses && filters.lenses->empty());
        // Stays unset for an empty filter set, a missing database and a failed read alike. In all
        // three the hits are cleared below, so unfiltered hits are never sent as filtered ones. A
        // set that was read but is empty removes every hit as well.
        std::optional<std::unordered_set<std::int64_t>> kept;
        if (!emptySet && database) {
            try {
                const auto ids = co_await fetchRankedIDs(database, idsOf(result), rankedFilterQuery(filters));
                kept.emplace(ids.begin(), ids.end());
            } catch (const std::exception& error) {
                qCWarning(lcRemoteHost) << "filtering search hits failed:" << error.what();
            }
        }
        if (kept)
            std::erase_if(result, [&](const ScoredID& hit) { return !kept->contains(hit.id); });
        else
            result.clear();
    }

    // The override is an optional compared with false: unset and true both sort, and only an
    // explicit false leaves the hits in relevance order. The threshold above applies in that case
    // too.
    if (!result.empty() && sorted && context_.host().searchSortOverride() != false) {
        // The query returns ids alone, so the scores are set aside first and joined back on
        // afterwards.
        const auto scores = DispatchContext::scoresByID(result);
        std::vector<ScoredID> ordered;
        if (database) {
            try {
                const auto ids =
                    co_await fetchRankedIDs(database, idsOf(result), rankedOrderQuery(*request.sort));
                for (const auto id : ids)
                    if (const auto found = scores.find(id); found != scores.end())
                        ordered.push_back(ScoredID{id, found->second});
            } catch (const std::exception& error) {
                // Never a silent fall back to relevance order: the device asked for another.
                qCWarning(lcRemoteHost) << "ordering search hits failed:" << error.what();
                ordered.clear();
            }
        }
        // Without a database, or after a failed read, the ordered list is empty and the device
        // gets no hits.
        result = std::move(ordered);
    }

    std::optional<RemoteReply::Meta> meta;
    // Sent only to requests that carry filters, and even when those filters removed every hit. It
    // is the best visible score itself, not the threshold derived from it.
    if (request.filters && anchor) meta = RemoteReply::Meta{{"relevanceAnchor", shortestFloatText(*anchor)}};
    co_return hitsReply(result, std::move(meta));
}

ScopedTask<RemoteReply> SearchReads::text(const RemoteRequest& request) {
    auto search = decodedBody<SearchRequestDTO>(request);
    if (!search.isValid()) throw DispatchError(400, RemoteReason::malformed);
    // An archive the device may not see is refused before the search runs.
    if (search.scope && !context_.visibility().visibleArchiveIDs().contains(*search.scope))
        throw DispatchError(404, RemoteReason::notAvailable);
    // Left unset when the request has no filters or they do not say, which is passed on to the
    // search as no choice made.
    std::optional<bool> includePhotos;
    if (search.filters) includePhotos = search.filters->includePhotosLibrary;
    auto ranked = co_await context_.library().searchByText(QString::fromStdString(search.query), search.scope,
                                                           search.folderPath, includePhotos);
    // The request is moved only now, after the search that reads its query, scope and folder has
    // finished.
    co_return co_await rankedReply(std::move(ranked), std::move(search));
}

ScopedTask<RemoteReply> SearchReads::suggestions(const RemoteRequest& request) {
    const auto asked = decodedBody<SuggestionsRequestDTO>(request);
    // A path of exactly the limit is still accepted.
    if (asked.folderPath && asked.folderPath->size() > RemoteDispatcher::folderPathLimit)
        throw DispatchError(400, RemoteReason::malformed);
    if (asked.scope && !context_.visibility().visibleArchiveIDs().contains(*asked.scope))
        throw DispatchError(404, RemoteReason::notAvailable);
    // An odd count is brought into range, not refused: 0 becomes 1 and 50 becomes 16.
    const auto count = std::clamp<std::int64_t>(asked.count, 1, 16);
    // The Photos library's words stay out whenever devices are not to see it whole.
    const auto labels =
        co_await rankKeywordSuggestions(context_.library(), asked.scope, asked.folderPath, count,
                                        context_.visibility().hostSettings().includePhotosLibrary);
    std::vector<std::string> texts;
    texts.reserve(labels.size());
    for (const auto& label : labels) texts.push_back(label.toStdString());
    co_return RemoteReply::json(texts);
}

}  // namespace pax
