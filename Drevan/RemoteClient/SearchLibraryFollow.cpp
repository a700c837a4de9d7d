/*
 * Decides what a change of the host's library means for the search on show. libraryDidChange()
 * tries the cases in a fixed order, from lost access through a full rerun and a snapshot refresh
 * to a quiet requery. requery() fetches the same search again, adds unknown ids behind the
 * existing ranking and fills up the last page if it was held only in part. After each wait it
 * compares the model with the values noted at its start and gives up on a difference.
 */
#include "RemoteClient/SearchLibraryFollow.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "RemoteClient/SearchHydration.h"
#include "RemoteClient/SearchRelevanceCut.h"
#include "RemoteClient/SearchScoredRun.h"

#include <unordered_map>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

void SearchLibraryFollow::libraryDidChange(const LibraryChange& change) {
    SearchModel& m = model_;
    if (change.accessRemoved) {
        m.reset();
        m.setSuggestions({});
        return;
    }
    const bool snapshots = m.helloLists(RemoteProtocol::featureSearchSnapshots);
    // Tested before the index flag, because a host that gains or loses the feature calls for a
    // rerun even when its index is unchanged.
    if (snapshots != m.completedSupportsSnapshots_ && !m.completedQuery_.empty() && !m.isPreparingImage_) {
        m.requestRerun(m.completedQuery_);
        return;
    }
    if (m.isPreparingImage_ || !change.index) return;
    // The running search may have been answered from the older index, so its text is submitted
    // anew instead of the completed one.
    if (m.isSearching_) {
        if (!m.latestSubmittedText_.empty()) m.requestRerun(m.latestSubmittedText_);
        return;
    }
    if (m.completedQuery_.empty()) return;
    if (m.snapshotInfo_) {
        m.refreshSnapshot();
        return;
    }
    // The posted task may start later; a search requested in between has raised the number, and
    // the requery is dropped.
    const int g = m.requestGeneration_;
    m.tasks_.post([this, g]() -> ScopedTask<> {
        if (model_.requestGeneration_ == g) co_await requery();
    });
}

ScopedTask<> SearchLibraryFollow::requery() {
    SearchModel& m = model_;
    if (m.isSearching_ || m.isPreparingImage_) co_return;
    std::shared_ptr<HostSession> session = m.session_;
    const std::string text = m.completedQuery_;
    const PhotoSortDTO sort = m.completedSort_;
    const int generation = m.generation_;
    const int requested = m.requestGeneration_;
    const SearchModel::Subject subject = m.imageSubject_;
    const LibraryScope scope = m.scope_;
    const bool relevance = m.helloLists(RemoteProtocol::featureSearchRelevance);
    const std::optional<SearchResultCache::Key> key = m.makeCacheKey(text, sort);
    // Evaluated anew after each wait. Building the cache key again also catches a change in
    // whatever goes into it, beyond the fields compared one by one.
    const auto unchanged = [&] {
        return m.generation_ == generation && m.requestGeneration_ == requested &&
               m.imageSubject_ == subject && m.scope_ == scope && m.makeCacheKey(text, sort) == key;
    };
    SearchModel::ScoredResult answer;
    try {
        answer = co_await m.scored_->fetch(text, sort);
    } catch (...) {
        // The rows on show stay as they are; a failed requery changes nothing.
        co_return;
    }
    if (!unchanged() || m.completedQuery_ != text || m.isPreparingImage_ ||
        m.helloLists(RemoteProtocol::featureSearchRelevance) != relevance)
        co_return;
    // Cache and relevance cut take the new answer even if it adds no id, as its scores may differ.
    if (key)
        m.session_->searchCache().store(answer.ids, answer.hits, answer.relevanceAnchor, *key,
                                        answer.depthCap);
    m.cut_->keep(key, answer.hits, answer.relevanceAnchor, answer.depthCap);
    std::unordered_set<std::int64_t> known(m.rankedIDs_.begin(), m.rankedIDs_.end());
    std::vector<std::int64_t> added;
    // Inserting while testing also drops an id repeated within the answer. Ids the answer no
    // longer has stay in the ranking.
    for (const std::int64_t id : answer.ids)
        if (known.insert(id).second) added.push_back(id);
    if (added.empty()) co_return;
    const std::int64_t oldCount = std::int64_t(m.rankedIDs_.size());
    std::vector<std::int64_t> grown = m.rankedIDs_;
    grown.insert(grown.end(), added.begin(), added.end());
    m.setRankedIDs(std::move(grown));
    // With 400 old ids and 200 a page, the last page is full and the new ids begin page 2, which
    // hydrate() fetches when it is asked for.
    if (oldCount == 0 || oldCount % SearchModel::pageSize == 0) co_return;
    // Say 450 ids grow to 750: the last page is 449 / 200 = 2 and ends at 600, so the 150 ids from
    // 450 to 599 are fetched here. The other 150 belong to page 3 and are left to hydrate().
    const std::int64_t lastPage = (oldCount - 1) / SearchModel::pageSize;
    // A page not started yet reads its ids from the grown ranking when its turn comes, so adding
    // rows here would be wrong.
    if (!m.hydration_->hydrated().count(lastPage)) co_return;
    const std::int64_t end =
        std::min<std::int64_t>((lastPage + 1) * SearchModel::pageSize, std::int64_t(m.rankedIDs_.size()));
    const std::vector<std::int64_t> ids(m.rankedIDs_.begin() + oldCount, m.rankedIDs_.begin() + end);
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
    // A new search during this second wait may have emptied the pages, and append() would create
    // the entry anew with rows of the old search.
    if (!unchanged()) co_return;
    std::unordered_map<std::int64_t, const PhotoDTO*> byID;
    for (const PhotoDTO& record : records) byID.emplace(record.id, &record);
    std::vector<PhotoDTO> rows;
    for (const std::int64_t id : ids)
        if (const auto found = byID.find(id); found != byID.end()) rows.push_back(*found->second);
    // The rows go behind those already held, so the rebuilt results keep their earlier rows in
    // place.
    m.hydration_->append(lastPage, std::move(rows));
    m.rebuildResults();
}

}  // namespace pax
