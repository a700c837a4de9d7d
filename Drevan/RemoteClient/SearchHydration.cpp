/*
 * Turns pages of ranked ids into photo rows that the search model can show. hydrate() admits a
 * page and posts run(), which reads the page's hits from the snapshot if there is one, fetches the
 * photos and stores them in rank order. The model then rebuilds its results from the pages held
 * without a gap from page 0. A run can outlive the search it was started for, so it compares the
 * model's generation and its own token after waiting, before it touches shared state.
 */
#include "RemoteClient/SearchHydration.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/RemoteLibraryClient.h"

#include <unordered_map>
#include <unordered_set>

namespace pax {

using namespace searchdetail;

// With 200 rows a page and 450 ranked ids, page 2 starts at 400 and takes the 50 ids from 400 to
// 449; page 3 would start at 600 and is turned down. Asking twice for one page is harmless, as a
// page held or under way returns early.
void SearchHydration::hydrate(std::int64_t page) {
    if (page < 0) return;
    const std::int64_t start = page * SearchModel::pageSize;
    if (start >= model_.totalCount()) return;
    if (hydrated_.count(page) || hydrating_.count(page)) return;
    if (page > 0 && !hydrated_.count(page - 1) && !hydrating_.count(page - 1)) return;
    std::vector<std::int64_t> ids;
    // In a snapshot search the ids stay empty here, and run() fills them from the page's hits.
    if (!model_.snapshotInfo_) {
        const std::vector<std::int64_t>& ranked = model_.rankedIDs_;
        const std::size_t end = std::min(std::size_t(start + SearchModel::pageSize), ranked.size());
        ids.assign(ranked.begin() + std::ptrdiff_t(start), ranked.begin() + std::ptrdiff_t(end));
    }
    hydrating_.insert(page);
    const QUuid token = QUuid::createUuid();
    // The token is stored before the task is posted, so that finish() can tell this run from a
    // later one of the same page.
    taskTokens_[page] = token;
    const int generation = model_.generation_;
    tasks_[page] =
        model_.taskScope().post([this, page, token, start, generation, ids](CancellationToken cancel) {
            return run(page, token, start, generation, ids, cancel);
        });
}

// Dropping the tokens makes finish() do nothing for the cancelled runs, and emptying hydrating_
// lets the same pages be started again at once.
void SearchHydration::cancel() {
    for (auto& [page, task] : tasks_) task.cancel();
    tasks_.clear();
    taskTokens_.clear();
    hydrating_.clear();
}

// Cancels no task itself: SearchModel::reset() and commitScoredResults() cancel the hydration and
// raise the generation first, so that no old run puts its rows back.
void SearchHydration::clear() {
    hydrating_.clear();
    hydrated_.clear();
}

// Nothing while page 0 is not held, whatever later pages are. With pages 0, 1 and 3 held the
// answer is 1.
std::optional<std::int64_t> SearchHydration::lastContiguousPage() const {
    std::optional<std::int64_t> last;
    for (std::int64_t page = 0; hydrated_.count(page); ++page) last = page;
    return last;
}

std::vector<PhotoDTO> SearchHydration::contiguousRows() const {
    std::vector<PhotoDTO> rows;
    std::unordered_set<std::int64_t> seen;
    // Ends at the first gap, so a page that arrives early stays hidden until the ones before it
    // are there. Of a repeated id the earliest row wins.
    for (auto found = hydrated_.find(0); found != hydrated_.end(); found = hydrated_.find(found->first + 1))
        for (const PhotoDTO& row : found->second)
            if (seen.insert(row.id).second) rows.push_back(row);
    return rows;
}

void SearchHydration::append(std::int64_t page, std::vector<PhotoDTO> rows) {
    std::vector<PhotoDTO>& held = hydrated_[page];
    held.insert(held.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// The ids are a copy, so a change of the model's ranking during the waits does not alter what this
// run asks for.
ScopedTask<> SearchHydration::run(std::int64_t page, QUuid token, std::int64_t start, int generation,
                                  std::vector<std::int64_t> ids, CancellationToken cancel) {
    SearchModel& model = model_;
    std::shared_ptr<HostSession> session = model.session_;
    const auto stale = [&] { return cancel.isCancelled() || model.generation_ != generation; };
    std::exception_ptr failure;
    try {
        if (model.snapshotInfo_) {
            // Hits read earlier are used again, for example when the snapshot page came through
            // but the photo request after it failed.
            if (const auto held = model.snapshotPages_.find(page); held != model.snapshotPages_.end()) {
                for (const ScoredIDDTO& hit : held->second) ids.push_back(hit.id);
            } else {
                SearchSnapshotPageRequestDTO asked;
                asked.snapshot = model.snapshotInfo_->snapshot;
                asked.view = model.snapshotInfo_->view;
                asked.offset = start;
                asked.limit = SearchModel::pageSize;
                const std::string view = asked.view;
                std::function<QCoro::Task<SearchSnapshotPage>(std::shared_ptr<RemoteConnection>)> read =
                    [asked](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<SearchSnapshotPage> {
                    const RemoteLibraryClient client(std::move(connection));
                    co_return co_await client.searchSnapshotPage(asked, RemoteRequestScheduling::normal());
                };
                SearchSnapshotPage reply =
                    co_await session->require<SearchSnapshotPage>(session->libraryConnection(), read);
                // The snapshot may have been replaced during the wait, and hits of another view
                // would mix two rankings, so the view asked for must still be the current one.
                if (stale() || !model.snapshotInfo_ || model.snapshotInfo_->view != view) {
                    finish(page, token);
                    co_return;
                }
                model.snapshotPages_[page] = reply.hits;
                // The ranking is rebuilt from the hits of the snapshot pages held, in page order
                // because the map is sorted by page number.
                std::vector<std::int64_t> all;
                for (const auto& [index, hits] : model.snapshotPages_)
                    for (const ScoredIDDTO& hit : hits) all.push_back(hit.id);
                model.setRankedIDs(std::move(all));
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
        // A stale run leaves hydrating_ alone: cancel() has emptied it, and a mark found there now
        // can belong to a newer run of this page.
        if (stale()) {
            finish(page, token);
            co_return;
        }
        hydrating_.erase(page);
        std::unordered_map<std::int64_t, const PhotoDTO*> byID;
        for (const PhotoDTO& record : records)
            byID.emplace(record.id, &record);  // the first of a repeated id
        std::vector<PhotoDTO> rows;
        rows.reserve(ids.size());
        // The reply is put back into rank order, and an id without a record is skipped. The page
        // may thus hold fewer rows than ids, even none, and still counts as held.
        for (const std::int64_t id : ids)
            if (const auto found = byID.find(id); found != byID.end()) rows.push_back(*found->second);
        hydrated_[page] = std::move(rows);
        model.rebuildResults();
        if (page == 0 && model.nextPageAfterSnapshotRecovery_) {
            // Cleared before the call, because loadNextSnapshotPage() may set it again.
            model.nextPageAfterSnapshotRecovery_ = false;
            model.loadNextSnapshotPage();
        }
        finish(page, token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale()) {
        finish(page, token);
        co_return;
    }
    // The page is neither held nor under way after a failure, so a later hydrate() can try it
    // again.
    hydrating_.erase(page);
    if (!isCancellation(failure)) {
        // A lost snapshot is recovered once per request: when the recovered
        // one is lost as well, the failure is shown rather than asked again.
        if (model.snapshotInfo_ && isNotFound(failure) &&
            model.notFoundRecovery_ != model.requestGeneration_) {
            model.refreshSnapshot();
            // Read after the refresh has started, as it then holds the generation that the next
            // lost snapshot is compared with.
            if (model.snapshotRefreshInFlight_) model.notFoundRecovery_ = *model.snapshotRefreshInFlight_;
        } else {
            model.setLastError(describeFailure(failure));
        }
    }
    finish(page, token);
}

// Without the token comparison, a cancelled run ending late would drop the handle of the newer
// task for the same page, and cancel() could no longer reach it.
void SearchHydration::finish(std::int64_t page, const QUuid& token) {
    const auto found = taskTokens_.find(page);
    if (found == taskTokens_.end() || found->second != token) return;
    taskTokens_.erase(found);
    tasks_.erase(page);
}

}  // namespace pax
