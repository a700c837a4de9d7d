/*
 * Runs one scored search: checks first, then the session's cache, then the request, then the
 * commit. run() takes a number from the model's request generation before it first suspends and
 * compares it after the fetch, so only the newest run touches the model. fetch() reads the model
 * but does not change it; it returns ids already cut, and run() decides whether they are stored
 * and shown. Hosts with snapshots are handed to the snapshot search before the cache is consulted.
 */
#include "RemoteClient/SearchScoredRun.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "RemoteClient/SearchHydration.h"
#include "RemoteClient/SearchRelevanceCut.h"

#include <cmath>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

ScopedTask<> SearchScoredRun::run(std::string text) {
    SearchModel& m = model_;
    const std::string t = trimmed(text);
    if (t.empty()) {
        m.reset();
        co_return;
    }
    m.latestSubmittedText_ = t;
    if (m.imageQuery_ && !m.helloLists(RemoteProtocol::featureImageSearch)) {
        // Raising the number makes a run still in flight discard its answer, which would otherwise
        // replace the error set here.
        ++m.requestGeneration_;
        m.setIsSearching(false);
        m.setLastError(m.imageSearchUnsupportedText());
        co_return;
    }
    // Taken before anything suspends, as the record of the scope, sort, filters and index
    // generation that the answer will be checked against.
    const std::optional<SearchResultCache::Key> key = m.makeCacheKey(t);
    // Remembered beside the key because the key is empty when the session has no library snapshot.
    // Two empty keys compare equal and would hide a change of this feature.
    const bool r0 = m.helloLists(RemoteProtocol::featureSearchRelevance);
    const int g = ++m.requestGeneration_;
    m.cancelHydration(false);
    if (m.helloLists(RemoteProtocol::featureSearchSnapshots)) {
        co_await m.runSnapshotSearch(t, g, false);
        co_return;
    }
    if (key) {
        // Nothing suspends in this branch, so the request generation needs no second check.
        if (const auto hit = m.session_->searchCache().lookup(*key)) {
            m.setIsSearching(false);
            m.setLastError(std::nullopt);
            // Kept hits are cut at the relevance in force now, which may have changed since they
            // were stored. An answer without hits can only give its ids as they were.
            const std::vector<std::int64_t> ids =
                hit->hits ? m.cut_->idsAbove(*hit->hits, hit->relevanceAnchor) : hit->ids;
            // Done before the early return below, so that a later change of relevance works on
            // this answer even when nothing is committed.
            m.cut_->keep(key, hit->hits, hit->relevanceAnchor, hit->depthCap);
            m.completedFilters_ = key->filters;
            m.completedSupportsFilters_ = m.helloLists(RemoteProtocol::featureLibraryFilters);
            // Equal ids alone do not end the run: with no page hydrated or hydrating, the commit
            // still goes ahead.
            if (m.completedQuery_ == t && m.completedSort_ == key->sort && m.rankedIDs_ == ids &&
                (!m.hydration_->hydrated().empty() || !m.hydration_->hydrating().empty()))
                co_return;  // the same answer is on screen already
            m.commitScoredResults(std::move(ids), t, key->sort);
            co_return;
        }
    }
    const PhotoSortDTO s = m.searchSort();
    m.setIsSearching(true);
    m.setLastError(std::nullopt);
    SearchModel::ScoredResult result;
    try {
        result = co_await fetch(t, s);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A newer run owns the searching flag and the error by now, so an older failure must leave
        // both alone.
        if (m.requestGeneration_ != g) co_return;
        m.setIsSearching(false);
        // A cancelled request ends the search without showing an error.
        if (!isCancellation(failure)) m.setLastError(describeFailure(failure));
        co_return;
    }
    if (m.requestGeneration_ != g) co_return;
    // The key under the search sort in force now: a sort chosen while the
    // answer travelled makes it an answer to another search.
    const std::optional<SearchResultCache::Key> now = m.makeCacheKey(t);
    if (now != key || m.helloLists(RemoteProtocol::featureSearchRelevance) != r0) {
        // What the search depends on changed while it was in flight: run it again.
        m.requestRerun(t);
        co_return;
    }
    // The ids are copied into the cache here, because the commit below moves them out of the
    // result.
    if (key)
        m.session_->searchCache().store(result.ids, result.hits, result.relevanceAnchor, *key,
                                        result.depthCap);
    m.cut_->keep(key, result.hits, result.relevanceAnchor, result.depthCap);
    m.commitScoredResults(std::move(result.ids), t, s);
}

ScopedTask<SearchModel::ScoredResult> SearchScoredRun::fetch(std::string text, PhotoSortDTO sort) {
    const SearchModel& m = model_;
    const LibraryScope::RequestFields fields = m.scope_.requestFields();
    SearchRequestDTO request;
    request.query = text;
    request.scope = fields.scope;
    request.folderPath = fields.folderPath;
    request.limit = SearchModel::searchLimit;
    if (sort != PhotoSortDTO::relevance) request.sort = sort;
    const bool relevanceSent = m.helloLists(RemoteProtocol::featureSearchRelevance);
    // A fixed relevance is sent instead of the user's; the user's is applied to the returned hits
    // by idsAbove(), so changing it needs no new request.
    if (relevanceSent) request.relevance = SearchModel::requestRelevance;
    if (m.helloLists(RemoteProtocol::featureLibraryFilters)) request.filters = m.session_->effectiveFilters();
    const RemoteRequestScheduling scheduling = intentScheduling(m.schedulingOwner_);
    std::function<QCoro::Task<SearchAnswer>(std::shared_ptr<RemoteConnection>)> send;
    if (m.imageQuery_) {
        // The picture query is copied and then given the same scope, limit, sort, relevance and
        // filters as a text request, so both kinds are searched alike.
        ImageSearchRequestDTO image = *m.imageQuery_;
        image.scope = request.scope;
        image.folderPath = request.folderPath;
        image.limit = request.limit;
        image.sort = request.sort;
        image.relevance = request.relevance;
        image.filters = request.filters;
        send = [image,
                scheduling](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<SearchAnswer> {
            const RemoteLibraryClient client(std::move(connection));
            co_return co_await client.searchImage(image, scheduling);
        };
    } else {
        send = [request,
                scheduling](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<SearchAnswer> {
            const RemoteLibraryClient client(std::move(connection));
            co_return co_await client.searchText(request, scheduling);
        };
    }
    // Holds the session across the await; the same one is asked for its hello afterwards.
    std::shared_ptr<HostSession> session = m.session_;
    SearchAnswer answer = co_await session->require<SearchAnswer>(session->libraryConnection(), send);
    // An id the host ranks twice is shown once, at its first place.
    std::unordered_set<std::int64_t> seen;
    // Ids 7, 9, 7 become 7, 9. This comes before the cut, so the ranked ids and the kept hits are
    // both free of repeats.
    std::erase_if(answer.hits, [&seen](const ScoredIDDTO& hit) { return !seen.insert(hit.id).second; });
    SearchModel::ScoredResult result;
    // A negative depth is treated as if the host had not given one.
    if (answer.depthCap && *answer.depthCap >= 0) result.depthCap = answer.depthCap;
    if (relevanceSent) {
        result.ids = m.cut_->idsAbove(answer.hits, answer.relevanceAnchor);
        // Hits are returned only in this case. In the other two they stay empty, and the answer
        // cannot be cut again later.
        result.hits = answer.hits;
        result.relevanceAnchor = answer.relevanceAnchor;
    } else if (sort != PhotoSortDTO::relevance) {
        // Under another sort the first hit need not be the best match, so the host's list is taken
        // whole and in its order.
        for (const ScoredIDDTO& hit : answer.hits) result.ids.push_back(hit.id);
    } else if (!answer.hits.empty() && std::isfinite(answer.hits.front().score) &&
               answer.hits.front().score > 0.0f) {
        // The host's own setting, kept within the range its slider offers.
        const std::optional<HostHello> hello = session->hostHello();
        const float threshold = hello ? float(SearchRelevanceCut::bounded(hello->settings.searchRelevance))
                                      : float(SearchModel::defaultRelevance);
        // The first hit serves as the best score: 0.6 with a threshold of 0.5 cuts at 0.3, so
        // scores 0.6, 0.35, 0.2 leave two ids.
        const float cut = answer.hits.front().score * threshold;
        for (const ScoredIDDTO& hit : answer.hits) {
            // Stops instead of skipping, which relies on scores falling along the list. A score
            // that is not finite ends it as well.
            if (!std::isfinite(hit.score) || !(hit.score >= cut)) break;
            result.ids.push_back(hit.id);
        }
    }
    co_return result;
}

}  // namespace pax
