/*
 * Refines the kept host snapshot or opens a new one, then installs its first page in the model.
 * run() copies what the search depends on before it suspends, checks that the search is still
 * wanted when the page arrives, and then changes the model without suspending again. intent_ tells
 * what the snapshot was opened for and committedRelevance_ where it was cut; together they decide
 * between refining, opening and leaving the screen as it is. refresh() starts a recovering run
 * under a new request number, and finishRefresh() then takes up a page load left waiting.
 */
#include "RemoteClient/SearchSnapshotRun.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"
#include "RemoteClient/SearchHydration.h"
#include "RemoteClient/SearchRelevanceCut.h"

#include <chrono>

namespace pax {

using namespace searchdetail;

std::set<std::int64_t> SearchSnapshotRun::hostArchiveIDs() const {
    std::set<std::int64_t> ids;
    if (const std::optional<LibrarySnapshotDTO> snapshot = model_.session_->snapshot())
        for (const ArchiveDTO& archive : snapshot->archives) ids.insert(archive.id);
    return ids;
}

// The caller raises the request generation first and passes the new number as g. A recovering run
// does not raise the searching flag or the intent revision, and it leaves the shown results in
// place.
ScopedTask<> SearchSnapshotRun::run(std::string t, int g, bool recovering) {
    SearchModel& m = model_;
    std::shared_ptr<HostSession> session = m.session_;
    const PhotoSortDTO s = m.searchSort();
    const LibraryFiltersDTO f = m.session_->effectiveFilters();
    const LibraryScope scope = m.scope_;
    const SearchModel::Subject subject = m.imageSubject_;
    const double r = m.effectiveRelevance();
    if (!recovering) m.setIsSearching(true);
    m.setLastError(std::nullopt);
    const std::optional<bool> includePhotos = f.includePhotosLibrary;
    // Sort, relevance and the remaining filters are left out because a refine can change them on
    // the same snapshot. The photos library choice is part of the intent, so changing it opens a
    // new one.
    const SearchModel::SnapshotIntent intent{t, scope, subject, includePhotos};
    const RemoteRequestScheduling scheduling = intentScheduling(m.schedulingOwner_);
    // Wall clock time in seconds, to be compared with the snapshot's expiry.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    std::optional<SearchSnapshotPage> page;
    std::exception_ptr failure;
    // Stays true unless the refine succeeds or fails for a reason other than a missing snapshot.
    bool open = true;
    if (intent_ && *intent_ == intent && m.snapshotInfo_ && now < m.snapshotInfo_->expiresAt) {
        SearchSnapshotRefineDTO refine;
        refine.snapshot = m.snapshotInfo_->snapshot;
        refine.relevance = r;
        refine.sort = s;
        refine.filters = f;
        std::function<QCoro::Task<SearchSnapshotPage>(std::shared_ptr<RemoteConnection>)> send =
            [refine,
             scheduling](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<SearchSnapshotPage> {
            const RemoteLibraryClient client(std::move(connection));
            co_return co_await client.refineSearchSnapshot(refine, scheduling);
        };
        try {
            page = co_await session->require<SearchSnapshotPage>(session->libraryConnection(), send);
            open = false;
        } catch (...) {
            failure = std::current_exception();
            // The host no longer has the snapshot: open a new one in the same run.
            open = isNotFound(failure);
            // Clearing the failure lets the opening below go ahead. Any other failure is kept,
            // skips the opening and is reported.
            if (open) failure = nullptr;
        }
    }
    if (open && !failure) {
        SearchSnapshotOpenDTO request;
        request.owner = m.schedulingOwner_;
        const LibraryScope::RequestFields fields = scope.requestFields();
        if (!m.imageQuery_) {
            SearchRequestDTO text;
            text.query = t;
            text.scope = fields.scope;
            text.folderPath = fields.folderPath;
            text.limit = SearchModel::snapshotTextLimit;
            text.sort = s;
            text.relevance = r;
            text.filters = f;
            request.text = text;
        } else {
            // No limit is set for a picture, so the one already in the query is sent.
            ImageSearchRequestDTO image = *m.imageQuery_;
            image.scope = fields.scope;
            image.folderPath = fields.folderPath;
            image.sort = s;
            image.relevance = r;
            image.filters = f;
            request.image = image;
        }
        std::function<QCoro::Task<SearchSnapshotPage>(std::shared_ptr<RemoteConnection>)> send =
            [request,
             scheduling](std::shared_ptr<RemoteConnection> connection) -> QCoro::Task<SearchSnapshotPage> {
            const RemoteLibraryClient client(std::move(connection));
            co_return co_await client.openSearchSnapshot(request, scheduling);
        };
        try {
            page = co_await session->require<SearchSnapshotPage>(session->libraryConnection(), send);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // A run that has been overtaken leaves the flag and the error to the newer one.
        if (m.requestGeneration_ != g) co_return;
        m.setIsSearching(false);
        if (!isCancellation(failure)) m.setLastError(describeFailure(failure));
        co_return;
    }
    // The scope and the subject are compared as well as the number, so that a page for the old
    // scope or picture is not installed under a new one.
    if (m.requestGeneration_ != g || !(m.scope_ == scope) || !(m.imageSubject_ == subject)) co_return;

    // The host gave back the very view on screen. Only the snapshot's details are renewed, and the
    // rows stay; the first page is loaded only if it is not hydrated yet.
    if (m.snapshotInfo_ && m.snapshotInfo_->snapshot == page->info.snapshot &&
        m.snapshotInfo_->view == page->info.view && m.completedQuery_ == t && m.completedSort_ == s &&
        m.completedFilters_ == f && committedRelevance_ && *committedRelevance_ == r) {
        m.setSnapshotInfo(page->info);
        m.setIsSearching(false);
        if (!m.hydration_->hydrated().count(0)) m.hydratePage(0);
        co_return;
    }

    if (!recovering) m.bumpIntentRevision();
    std::optional<std::vector<PhotoDTO>> retained;
    if (recovering) {
        const std::optional<LibrarySnapshotDTO> library = m.session_->snapshot();
        const std::set<std::int64_t> archives = hostArchiveIDs();
        retained.emplace();
        // Rows from archives the host no longer has are left out. With no library snapshot there
        // is nothing to judge by, so all rows are kept.
        for (const PhotoDTO& row : m.results_)
            if (!library || archives.count(row.archiveID)) retained->push_back(row);
    }
    m.cancelHydration(recovering);
    ++m.generation_;
    m.snapshotRetainedRows_ = std::move(retained);
    m.setSnapshotInfo(page->info);
    committedRelevance_ = r;
    m.snapshotPages_.clear();
    m.snapshotPages_[0] = page->hits;
    intent_ = intent;
    // The kept scored hits belong to an earlier answer, and a change of relevance must not cut
    // them over the snapshot's ids.
    m.cut_->forget();
    std::vector<std::int64_t> ids;
    ids.reserve(page->hits.size());
    // The ids go in without a local cut, since the relevance went out with the request.
    for (const ScoredIDDTO& hit : page->hits) ids.push_back(hit.id);
    m.setRankedIDs(std::move(ids));
    if (!recovering) m.setResults({});
    m.hydration_->clear();
    m.setCompletedQuery(t);
    m.setCompletedSort(s);
    m.completedFilters_ = f;
    m.completedSupportsFilters_ = m.helloLists(RemoteProtocol::featureLibraryFilters);
    m.setCompletedSupportsRelevance(m.helloLists(RemoteProtocol::featureSearchRelevance));
    m.setCompletedSupportsSnapshots(m.helloLists(RemoteProtocol::featureSearchSnapshots));
    m.setIsSearching(false);
    // Comes last, after the ids, the first page of hits and the completed search have been put in
    // place.
    m.hydratePage(0);
}

void SearchSnapshotRun::refresh() {
    SearchModel& m = model_;
    if (m.completedQuery_.empty() || m.isPreparingImage_) return;
    // A second call under the same number does nothing. If a refresh runs as 5 and a search then
    // raises the number to 6, the next refresh is let through and runs as 7.
    if (m.snapshotRefreshInFlight_ && *m.snapshotRefreshInFlight_ == m.requestGeneration_) return;
    const int g = ++m.requestGeneration_;
    m.snapshotRefreshInFlight_ = g;
    // Copied because the completed query may change before the posted task starts.
    const std::string text = m.completedQuery_;
    m.tasks_.post([this, g, text]() -> ScopedTask<> {
        // The task may start after a newer search began. The run is then skipped, but
        // finishRefresh() must still clear the marker.
        if (model_.requestGeneration_ == g) co_await run(text, g, true);
        finishRefresh(g);
    });
}

void SearchSnapshotRun::finishRefresh(int requestGeneration) {
    SearchModel& m = model_;
    // A later refresh has put its own number here, and that one must clear it.
    if (m.snapshotRefreshInFlight_ != requestGeneration) return;
    m.snapshotRefreshInFlight_.reset();
    // Checked after the marker is cleared, so that an overtaken refresh does not leave its marker
    // behind.
    if (m.requestGeneration_ != requestGeneration) return;
    if (!m.nextPageAfterSnapshotRecovery_) return;
    // With no hydrated page to continue from, the waiting request stays set.
    if (!m.lastContiguousHydratedPage()) return;
    // Cleared before the load, so that one waiting request leads to one load here.
    m.nextPageAfterSnapshotRecovery_ = false;
    m.loadNextSnapshotPage();
}

}  // namespace pax
