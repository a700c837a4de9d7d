// How the search shown in a tab follows the host's library: it clears itself
// when access is withdrawn, runs again when the host starts or stops keeping
// snapshots or while a search runs, refreshes a kept snapshot, or quietly asks
// again and appends matches that were not there before, never removing or
// reordering a row and never showing an error.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include <QPointer>

#include <unordered_map>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

// Brings the shown search in line with a changed library. libraryDidChange tests its cases in
// order: withdrawn access, a change in snapshot support, and then, for index changes alone, a
// rerun, a snapshot refresh or requeryAfterIndexChange. The requery raises neither
// requestGeneration_ nor the searching flag, so a search started meanwhile outdates it. It may
// wait twice, for the ids and for the rows of a part-filled last page, and checks after each wait
// that it still fits the model.
void SearchModel::libraryDidChange(const LibraryChange& change) {
    if (change.accessRemoved) {
        reset();
        setSuggestions({});
        return;
    }
    const bool snapshots = helloLists(RemoteProtocol::featureSearchSnapshots);
    if (snapshots != completedSupportsSnapshots_ && !completedQuery_.empty() && !isPreparingImage_) {
        requestRerun(completedQuery_);
        return;
    }
    if (isPreparingImage_ || !change.index) return;
    if (isSearching_) {
        if (!latestSubmittedText_.empty()) requestRerun(latestSubmittedText_);
        return;
    }
    if (completedQuery_.empty()) return;
    if (snapshotInfo_) {
        refreshSnapshot();
        return;
    }
    const int g = requestGeneration_;
    QPointer<SearchModel> self(this);
    startTask([self, g](CancellationToken) -> QCoro::Task<> {
        // A newer search may have begun, or the model may be gone, before this task gets to run.
        if (!self || self->requestGeneration_ != g) co_return;
        co_await self->requeryAfterIndexChange();
    });
}

QCoro::Task<> SearchModel::requeryAfterIndexChange() {
    if (isSearching_ || isPreparingImage_) co_return;
    QPointer<SearchModel> self(this);
    std::shared_ptr<HostSession> session = session_;
    const std::string text = completedQuery_;
    const PhotoSortDTO sort = completedSort_;
    const int generation = generation_;
    const int requested = requestGeneration_;
    const Subject subject = imageSubject_;
    const LibraryScope scope = scope_;
    const bool relevance = helloLists(RemoteProtocol::featureSearchRelevance);
    const std::optional<SearchResultCache::Key> key = makeCacheKey(text, sort);
    // Asks for self first, since the other tests read the model's members, which may be gone after
    // a wait.
    const auto unchanged = [&] {
        return self && self->generation_ == generation && self->requestGeneration_ == requested &&
               self->imageSubject_ == subject && self->scope_ == scope &&
               self->makeCacheKey(text, sort) == key;
    };
    ScoredResult answer;
    try {
        answer = co_await fetchScoredSearch(text, sort);
    } catch (...) {
        co_return;
    }
    if (!unchanged() || completedQuery_ != text || isPreparingImage_ ||
        helloLists(RemoteProtocol::featureSearchRelevance) != relevance)
        co_return;
    // The cache gets the host's full new answer in its own order, though the screen only gains
    // rows at the end.
    if (key)
        session_->searchCache().store(answer.ids, answer.hits, answer.relevanceAnchor, *key, answer.depthCap);
    if (answer.hits)
        scoredAnswer_ = ScoredAnswer{key, scope, *answer.hits, answer.relevanceAnchor, answer.depthCap};
    else
        scoredAnswer_.reset();
    shownDepthCap_ = answer.depthCap;
    std::unordered_set<std::int64_t> known(rankedIDs_.begin(), rankedIDs_.end());
    std::vector<std::int64_t> added;
    // With 4, 7, 9 on show and 7, 2, 4 as the answer, only 2 is added, giving 4, 7, 9, 2. Because
    // insert also records the id, one that came twice would be added once.
    for (const std::int64_t id : answer.ids)
        if (known.insert(id).second) added.push_back(id);
    if (added.empty()) co_return;
    const std::int64_t oldCount = std::int64_t(rankedIDs_.size());
    std::vector<std::int64_t> grown = rankedIDs_;
    grown.insert(grown.end(), added.begin(), added.end());
    setRankedIDs(std::move(grown));
    // With an empty list or a full last page, the new ids start a page of their own and no loaded
    // page has to grow.
    if (oldCount == 0 || oldCount % pageSize == 0) co_return;
    // With a page size of 100, say, and a list grown from 250 to 380, lastPage is 2 and end is
    // 300: the ids at 250 to 299 are fetched to fill that page, and the other 80 fall to page 3.
    const std::int64_t lastPage = (oldCount - 1) / pageSize;
    if (!hydrated_.count(lastPage)) co_return;
    const std::int64_t end =
        std::min<std::int64_t>((lastPage + 1) * pageSize, std::int64_t(rankedIDs_.size()));
    const std::vector<std::int64_t> ids(rankedIDs_.begin() + oldCount, rankedIDs_.begin() + end);
    std::function<QCoro::Task<std::vector<PhotoDTO>>(std::shared_ptr<RemoteConnection>)> fetch =
        [ids](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::vector<PhotoDTO>> {
        const RemoteLibraryClient client(std::move(connection));
        co_return co_await client.photos(ids, RemoteRequestScheduling::normal());
    };
    std::vector<PhotoDTO> records;
    try {
        records = co_await session->require<std::vector<PhotoDTO>>(session->libraryConnection(), fetch);
    } catch (...) {
        co_return;
    }
    // The second wait needs its own check, or the records could be added to the rows of another
    // search.
    if (!unchanged()) co_return;
    std::unordered_map<std::int64_t, const PhotoDTO*> byID;
    for (const PhotoDTO& record : records) byID.emplace(record.id, &record);
    std::vector<PhotoDTO>& rows = hydrated_[lastPage];
    // Goes through the ids rather than the records, so the rows follow the ranking in whatever
    // order the records came; an id without a record is passed over.
    for (const std::int64_t id : ids)
        if (const auto found = byID.find(id); found != byID.end()) rows.push_back(*found->second);
    rebuildResults();
}

}  // namespace pax
