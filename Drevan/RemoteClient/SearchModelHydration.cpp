// Hydration: the photo records of the ranked ids, fetched 200 at a time in
// rank order as rows appear, one cancellable task per page; for a host that
// keeps the search as a snapshot, the page's hits are fetched from it first.
// A snapshot the host lost (status 404) is recovered by running the completed
// search again, keeping the rows on screen.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/RemoteLibraryClient.h"

#include <QPointer>

#include <unordered_map>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

// Requests beyond the last row, and pages already held or under way, return without effect, so
// callers may ask repeatedly as rows appear.
void SearchModel::hydratePage(std::int64_t page) {
    if (page < 0) return;
    const std::int64_t start = page * pageSize;
    if (start >= totalCount()) return;
    if (hydrated_.count(page) || hydrating_.count(page)) return;
    // Pages start in order: page 2 is refused until page 1 is held or at least under way, because
    // rebuildResults shows nothing past a gap.
    if (page > 0 && !hydrated_.count(page - 1) && !hydrating_.count(page - 1)) return;
    std::vector<std::int64_t> ids;
    if (!snapshotInfo_) {
        // The last page may be short: with 450 ranked ids, page 2 starts at 400 and ends at
        // min(600, 450), giving 50 ids. For a snapshot, ids stays empty here and runHydration
        // fills it.
        const std::size_t end = std::min(std::size_t(start + pageSize), rankedIDs_.size());
        ids.assign(rankedIDs_.begin() + std::ptrdiff_t(start), rankedIDs_.begin() + std::ptrdiff_t(end));
    }
    hydrating_.insert(page);
    const QUuid token = QUuid::createUuid();
    // The token identifies this run of the page. If the page is started again, an older run that
    // ends late no longer matches and leaves the newer task's entry alone.
    hydrationTaskTokens_[page] = token;
    QPointer<SearchModel> self(this);
    const int generation = generation_;
    hydrationTasks_[page] =
        startTask([self, page, token, start, generation, ids](CancellationToken cancel) -> QCoro::Task<> {
            if (!self) co_return;
            co_await self->runHydration(page, token, start, generation, ids, cancel);
        });
}

QCoro::Task<> SearchModel::runHydration(std::int64_t page, QUuid token, std::int64_t start, int generation,
                                        std::vector<std::int64_t> ids, CancellationToken cancel) {
    // The model can be destroyed during either co_await, so after each one self must be tested
    // before any member is touched. The local session pointer keeps the session alive meanwhile.
    QPointer<SearchModel> self(this);
    std::shared_ptr<HostSession> session = session_;
    // The order matters: !self comes first, so generation_ is not read through a model that is
    // gone.
    const auto stale = [&] { return !self || cancel.isCancelled() || self->generation_ != generation; };
    std::exception_ptr failure;
    try {
        if (snapshotInfo_) {
            // Hits already held for the page are reused, so a retry after only the photo fetch
            // failed need not ask the snapshot again.
            if (const auto held = snapshotPages_.find(page); held != snapshotPages_.end()) {
                for (const ScoredIDDTO& hit : held->second) ids.push_back(hit.id);
            } else {
                SearchSnapshotPageRequestDTO asked;
                asked.snapshot = snapshotInfo_->snapshot;
                asked.view = snapshotInfo_->view;
                asked.offset = start;
                asked.limit = pageSize;
                // Copied before the wait because snapshotInfo_ may be replaced or cleared during
                // it; a reply for another view is dropped.
                const std::string view = asked.view;
                std::function<QCoro::Task<SearchSnapshotPage>(std::shared_ptr<RemoteConnection>)> read =
                    [asked](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<SearchSnapshotPage> {
                    const RemoteLibraryClient client(std::move(connection));
                    co_return co_await client.searchSnapshotPage(asked, RemoteRequestScheduling::normal());
                };
                SearchSnapshotPage reply =
                    co_await session->require<SearchSnapshotPage>(session->libraryConnection(), read);
                if (stale() || !snapshotInfo_ || snapshotInfo_->view != view) {
                    if (self) finishHydration(page, token);
                    co_return;
                }
                snapshotPages_[page] = reply.hits;
                // The map iterates by page number, so the ids come out in rank order even when
                // replies arrive out of order.
                std::vector<std::int64_t> all;
                for (const auto& [index, hits] : snapshotPages_)
                    for (const ScoredIDDTO& hit : hits) all.push_back(hit.id);
                setRankedIDs(std::move(all));
                for (const ScoredIDDTO& hit : reply.hits) ids.push_back(hit.id);
            }
        }
        std::function<QCoro::Task<std::vector<PhotoDTO>>(std::shared_ptr<RemoteConnection>)> fetch =
            [ids](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<std::vector<PhotoDTO>> {
            const RemoteLibraryClient client(std::move(connection));
            co_return co_await client.photos(ids, RemoteRequestScheduling::normal());
        };
        std::vector<PhotoDTO> records =
            co_await session->require<std::vector<PhotoDTO>>(session->libraryConnection(), fetch);
        if (stale()) {
            if (self) finishHydration(page, token);
            co_return;
        }
        hydrating_.erase(page);
        std::unordered_map<std::int64_t, const PhotoDTO*> byID;
        for (const PhotoDTO& record : records)
            byID.emplace(record.id, &record);  // the first of a repeated id
        std::vector<PhotoDTO> rows;
        rows.reserve(ids.size());
        // Walking ids rather than records restores rank order whatever order the reply has. An id
        // without a record is skipped, so a page can hold fewer rows than ids.
        for (const std::int64_t id : ids)
            if (const auto found = byID.find(id); found != byID.end()) rows.push_back(*found->second);
        hydrated_[page] = std::move(rows);
        rebuildResults();
        if (page == 0 && nextPageAfterSnapshotRecovery_) {
            nextPageAfterSnapshotRecovery_ = false;
            loadNextSnapshotPage();
        }
        finishHydration(page, token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of an outdated run is dropped without showing an error or starting a recovery.
    if (stale()) {
        if (self) finishHydration(page, token);
        co_return;
    }
    // With the page in neither hydrating_ nor hydrated_, a later hydratePage can try it again.
    hydrating_.erase(page);
    if (!isCancellation(failure)) {
        // A lost snapshot is recovered once per request: when the recovered
        // one is lost as well, the failure is shown rather than asked again.
        if (snapshotInfo_ && isNotFound(failure) && notFoundRecovery_ != requestGeneration_) {
            // refreshSnapshot raises requestGeneration_, say from 7 to 8, and 8 is recorded below.
            // Another 404 while it is still 8 goes to the else branch; a later request, 9, may
            // recover again.
            refreshSnapshot();
            if (snapshotRefreshInFlight_) notFoundRecovery_ = *snapshotRefreshInFlight_;
        } else {
            setLastError(describeFailure(failure));
        }
    }
    finishHydration(page, token);
}

void SearchModel::finishHydration(std::int64_t page, const QUuid& token) {
    const auto found = hydrationTaskTokens_.find(page);
    if (found == hydrationTaskTokens_.end() || found->second != token) return;
    hydrationTaskTokens_.erase(found);
    hydrationTasks_.erase(page);
}

// Joins pages from 0 up to the first gap: with 0, 1 and 3 held, page 3 waits for 2. A repeated id
// keeps its first place. Retained rows, when present, stay in front unchanged, and only photos not
// among them are appended.
void SearchModel::rebuildResults() {
    std::vector<PhotoDTO> rows;
    std::unordered_set<std::int64_t> seen;
    for (auto found = hydrated_.find(0); found != hydrated_.end(); found = hydrated_.find(found->first + 1))
        for (const PhotoDTO& row : found->second)
            if (seen.insert(row.id).second) rows.push_back(row);
    if (!snapshotRetainedRows_) {
        setResults(std::move(rows));
        return;
    }
    std::vector<PhotoDTO> results = *snapshotRetainedRows_;
    std::unordered_set<std::int64_t> retained;
    for (const PhotoDTO& row : results) retained.insert(row.id);
    for (PhotoDTO& row : rows)
        if (!retained.count(row.id)) results.push_back(std::move(row));
    setResults(std::move(results));
}

void SearchModel::refreshSnapshot() {
    if (completedQuery_.empty() || isPreparingImage_) return;
    // Several pages can fail on the same lost snapshot; the first starts the recovery and the
    // others return here.
    if (snapshotRefreshInFlight_ && *snapshotRefreshInFlight_ == requestGeneration_) return;
    const int g = ++requestGeneration_;
    snapshotRefreshInFlight_ = g;
    QPointer<SearchModel> self(this);
    const std::string text = completedQuery_;
    startTask([self, g, text](CancellationToken) -> QCoro::Task<> {
        if (!self) co_return;
        // A newer request may have been made before this queued task starts; the search is then
        // skipped, but the in-flight mark is still cleared below.
        if (self->requestGeneration_ == g) {
            co_await self->runSnapshotSearch(text, g, true);
            if (!self) co_return;
        }
        self->finishSnapshotRefresh(g);
    });
}

void SearchModel::finishSnapshotRefresh(int requestGeneration) {
    // Only the refresh that set the mark may clear it; an empty mark also differs from the number
    // and returns.
    if (snapshotRefreshInFlight_ != requestGeneration) return;
    snapshotRefreshInFlight_.reset();
    if (requestGeneration_ != requestGeneration) return;
    if (!nextPageAfterSnapshotRecovery_) return;
    // With no hydrated page yet, the flag stays set and runHydration acts on it once page 0
    // arrives. Whichever comes first clears the flag, so the next page is requested once.
    if (!lastContiguousHydratedPage()) return;
    nextPageAfterSnapshotRecovery_ = false;
    loadNextSnapshotPage();
}

}  // namespace pax
