// One search run for a host that keeps no search snapshots: the checks made
// before anything is sent, the session's result cache, the scored request and
// how its hits become the ranked ids, the checks when the answer arrives, and
// how failures are shown. A run never changes the model once a newer run began.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include <QPointer>

#include <cmath>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

// Carries one text or image search from the submitted text to committed rows. runSearch takes a
// new requestGeneration_, hands hosts with snapshots to runSnapshotSearch, answers from the
// session's cache if it can, and otherwise waits for fetchScoredSearch, which also serves the
// quiet requery after an index change. After the wait it goes on only if its generation is still
// the newest and the cache key is unchanged. Where the host accepts a relevance, the raw hits are
// kept beside the shown ids, so that a later change of relevance can cut them again without
// another request.
const std::string& SearchModel::imageSearchUnsupportedText() {
    static const std::string text = "Update Paxellon on your computer to use Find by Photo and Find Similar.";
    return text;
}

QCoro::Task<> SearchModel::runSearch(std::string text) {
    QPointer<SearchModel> self(this);
    const std::string t = trimmed(text);
    if (t.empty()) {
        reset();
        co_return;
    }
    latestSubmittedText_ = t;
    if (imageQuery_ && !helloLists(RemoteProtocol::featureImageSearch)) {
        // Raised although nothing is sent: a search still in flight becomes outdated and cannot
        // replace this message with its answer.
        ++requestGeneration_;
        setIsSearching(false);
        setLastError(imageSearchUnsupportedText());
        co_return;
    }
    // Taken before the request, to be compared with a key made when the answer is there. Without a
    // library snapshot there is no key; the search still runs, but the cache is neither read nor
    // filled.
    const std::optional<SearchResultCache::Key> key = makeCacheKey(t);
    const bool r0 = helloLists(RemoteProtocol::featureSearchRelevance);
    const int g = ++requestGeneration_;
    cancelHydration(false);
    if (helloLists(RemoteProtocol::featureSearchSnapshots)) {
        co_await runSnapshotSearch(t, g, false);
        co_return;
    }
    if (key) {
        if (const auto hit = session_->searchCache().lookup(*key)) {
            setIsSearching(false);
            setLastError(std::nullopt);
            std::vector<std::int64_t> ids;
            // An entry with hits is cut again under the relevance in force now; one without hits
            // holds its final ids. Scores 0.9, 0.6 and 0.4 with no anchor give two ids at
            // relevance 0.5 (cut 0.45) and three at 0.4 (cut 0.36).
            if (hit->hits) {
                ids = idsAboveRelevance(*hit->hits, hit->relevanceAnchor);
                scoredAnswer_ = ScoredAnswer{key, scope_, *hit->hits, hit->relevanceAnchor, hit->depthCap};
            } else {
                ids = hit->ids;
                scoredAnswer_.reset();
            }
            shownDepthCap_ = hit->depthCap;
            completedFilters_ = key->filters;
            completedSupportsFilters_ = helloLists(RemoteProtocol::featureLibraryFilters);
            if (completedQuery_ == t && completedSort_ == key->sort && rankedIDs_ == ids &&
                (!hydrated_.empty() || !hydrating_.empty()))
                co_return;  // the same answer is on screen already
            commitScoredResults(std::move(ids), t, key->sort);
            co_return;
        }
    }
    const PhotoSortDTO s = searchSort();
    setIsSearching(true);
    setLastError(std::nullopt);
    ScoredResult result;
    try {
        result = co_await fetchScoredSearch(t, s);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // An outdated run leaves the searching flag alone, since it now belongs to the newer run.
        if (!self || self->requestGeneration_ != g) co_return;
        self->setIsSearching(false);
        if (!isCancellation(failure)) self->setLastError(describeFailure(failure));
        co_return;
    }
    if (!self || requestGeneration_ != g) co_return;
    // The key under the search sort in force now: a sort chosen while the
    // answer travelled makes it an answer to another search.
    const std::optional<SearchResultCache::Key> now = makeCacheKey(t);
    // If the host's index went from generation 7 to 8 during the wait, for example, the keys
    // differ. The relevance feature is compared on its own because both keys are empty when there
    // is no library snapshot.
    if (now != key || helloLists(RemoteProtocol::featureSearchRelevance) != r0) {
        // What the search depends on changed while it was in flight: run it again.
        requestRerun(t);
        co_return;
    }
    // This has to come before the commit below, which moves result.ids away.
    if (key)
        session_->searchCache().store(result.ids, result.hits, result.relevanceAnchor, *key, result.depthCap);
    if (result.hits)
        scoredAnswer_ = ScoredAnswer{key, scope_, *result.hits, result.relevanceAnchor, result.depthCap};
    else
        scoredAnswer_.reset();
    shownDepthCap_ = result.depthCap;
    commitScoredResults(std::move(result.ids), t, s);
}

// Leaves the model as it is, so a caller can simply drop an outdated answer. The ids come about in
// one of three ways: cut by idsAboveRelevance if a relevance was sent, taken whole if another sort
// was asked for, or else cut against the first hit's score. Only the first way fills result.hits.
QCoro::Task<SearchModel::ScoredResult> SearchModel::fetchScoredSearch(std::string text, PhotoSortDTO sort) {
    const LibraryScope::RequestFields fields = scope_.requestFields();
    SearchRequestDTO request;
    request.query = text;
    request.scope = fields.scope;
    request.folderPath = fields.folderPath;
    request.limit = searchLimit;
    if (sort != PhotoSortDTO::relevance) request.sort = sort;
    // Remembered because the host's features may change during the wait, and the answer has to be
    // read by what was asked.
    const bool relevanceSent = helloLists(RemoteProtocol::featureSearchRelevance);
    if (relevanceSent) request.relevance = requestRelevance;
    if (helloLists(RemoteProtocol::featureLibraryFilters)) request.filters = session_->effectiveFilters();
    const RemoteRequestScheduling scheduling = intentScheduling(schedulingOwner_);
    std::function<QCoro::Task<SearchAnswer>(std::shared_ptr<RemoteConnection>)> send;
    if (imageQuery_) {
        // A copy is filled in, so the stored query keeps only the image part and a rerun picks up
        // the scope, sort and filters of its own time.
        ImageSearchRequestDTO image = *imageQuery_;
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
    QPointer<SearchModel> self(this);
    // Holds the session through the wait even if the model goes away; the ids then stay empty.
    std::shared_ptr<HostSession> session = session_;
    SearchAnswer answer = co_await session->require<SearchAnswer>(session->libraryConnection(), send);
    // An id the host ranks twice is shown once, at its first place.
    std::unordered_set<std::int64_t> seen;
    std::erase_if(answer.hits, [&seen](const ScoredIDDTO& hit) { return !seen.insert(hit.id).second; });
    ScoredResult result;
    // A negative cap counts as none.
    if (answer.depthCap && *answer.depthCap >= 0) result.depthCap = answer.depthCap;
    if (relevanceSent) {
        if (self) result.ids = idsAboveRelevance(answer.hits, answer.relevanceAnchor);
        result.hits = answer.hits;
        result.relevanceAnchor = answer.relevanceAnchor;
    } else if (sort != PhotoSortDTO::relevance) {
        // These hits are not in score order, so no cut is made and the host's order is kept.
        for (const ScoredIDDTO& hit : answer.hits) result.ids.push_back(hit.id);
    } else if (!answer.hits.empty() && std::isfinite(answer.hits.front().score) &&
               answer.hits.front().score > 0.0f) {
        // The host's own setting, kept within the range its slider offers.
        const std::optional<HostHello> hello = session->hostHello();
        const float threshold =
            hello ? float(boundedRelevance(hello->settings.searchRelevance)) : float(defaultRelevance);
        const float cut = answer.hits.front().score * threshold;
        for (const ScoredIDDTO& hit : answer.hits) {
            // Stops at the first hit below the cut, which relies on falling scores. With 0.8, 0.5
            // and 0.3 and a threshold of 0.5 the cut is 0.4, and two ids are shown.
            if (!std::isfinite(hit.score) || !(hit.score >= cut)) break;
            result.ids.push_back(hit.id);
        }
    }
    co_return result;
}

}  // namespace pax
