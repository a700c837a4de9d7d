// A search run for a host that keeps searches as snapshots: refine the kept
// snapshot while the same search is open and unexpired, else open a new one,
// and install its first page of hits. A recovering run (the host lost the
// snapshot) keeps the rows on screen and the browser's selection.

#include "RemoteClient/SearchModel.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModelSupport.h"

#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/RemoteLibraryClient.h"

#include <QPointer>

#include <chrono>

namespace pax {

using namespace searchdetail;

// Searches on a host that keeps each search as a snapshot and replaces the shown search with the
// page that comes back. runSnapshotSearch copies the sort, filters, scope, subject and relevance
// before its first wait, so that a refine and an open after it ask for the same thing, and later
// checks the generation, scope and subject before it installs anything. The installing has no wait
// in it, and the load of page 0 comes last, once the new info, hits and ranked ids are in place.
std::set<std::int64_t> SearchModel::hostArchiveIDs() const {
    std::set<std::int64_t> ids;
    if (const std::optional<LibrarySnapshotDTO> snapshot = session_->snapshot())
        for (const ArchiveDTO& archive : snapshot->archives) ids.insert(archive.id);
    return ids;
}

// The caller raises requestGeneration_ and passes it as g; this method only compares it. A
// recovering run differs in what it leaves alone: it does not raise the searching flag or the
// intent revision, and it keeps rows.
QCoro::Task<> SearchModel::runSnapshotSearch(std::string t, int g, bool recovering) {
    QPointer<SearchModel> self(this);
    std::shared_ptr<HostSession> session = session_;
    const PhotoSortDTO s = searchSort();
    const LibraryFiltersDTO f = session_->effectiveFilters();
    const LibraryScope scope = scope_;
    const Subject subject = imageSubject_;
    const double r = effectiveRelevance();
    if (!recovering) setIsSearching(true);
    setLastError(std::nullopt);
    const std::optional<bool> includePhotos = f.includePhotosLibrary;
    // Holds what a refine cannot change. A new sort or relevance leaves the intent equal, so the
    // kept snapshot is refined; another text, scope, subject or includePhotosLibrary value makes
    // it differ, and a new snapshot is opened.
    const SnapshotIntent intent{t, scope, subject, includePhotos};
    const RemoteRequestScheduling scheduling = intentScheduling(schedulingOwner_);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    std::optional<SearchSnapshotPage> page;
    std::exception_ptr failure;
    // After a refine, three states are possible: success gives a page and open is false; a lost
    // snapshot leaves open true with the failure cleared; any other error keeps the failure, and
    // nothing is opened. With no refine, open stays true.
    bool open = true;
    if (snapshotIntent_ && *snapshotIntent_ == intent && snapshotInfo_ && now < snapshotInfo_->expiresAt) {
        SearchSnapshotRefineDTO refine;
        refine.snapshot = snapshotInfo_->snapshot;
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
            if (open) failure = nullptr;
        }
        if (!self) co_return;
    }
    if (open && !failure) {
        SearchSnapshotOpenDTO request;
        request.owner = schedulingOwner_;
        const LibraryScope::RequestFields fields = scope.requestFields();
        if (!imageQuery_) {
            SearchRequestDTO text;
            text.query = t;
            text.scope = fields.scope;
            text.folderPath = fields.folderPath;
            text.limit = snapshotTextLimit;
            text.sort = s;
            text.relevance = r;
            text.filters = f;
            request.text = text;
        } else {
            // The photo and the limit come from the stored query, the rest from this run's copies.
            ImageSearchRequestDTO image = *imageQuery_;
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
        if (!self) co_return;
    }
    if (failure) {
        // A newer run owns the searching flag and the error text by now, so both stay untouched.
        if (requestGeneration_ != g) co_return;
        setIsSearching(false);
        if (!isCancellation(failure)) setLastError(describeFailure(failure));
        co_return;
    }
    if (requestGeneration_ != g || !(scope_ == scope) || !(imageSubject_ == subject)) co_return;

    // The host answered with the very view on screen. Going on would clear the rows and load them
    // again, so only the info is renewed, and page 0 is loaded if it is missing.
    if (snapshotInfo_ && snapshotInfo_->snapshot == page->info.snapshot &&
        snapshotInfo_->view == page->info.view && completedQuery_ == t && completedSort_ == s &&
        completedFilters_ == f && committedSnapshotRelevance_ && *committedSnapshotRelevance_ == r) {
        setSnapshotInfo(page->info);
        setIsSearching(false);
        if (!hydrated_.count(0)) hydratePage(0);
        co_return;
    }

    if (!recovering) bumpIntentRevision();
    std::optional<std::vector<PhotoDTO>> retained;
    if (recovering) {
        const std::optional<LibrarySnapshotDTO> library = session_->snapshot();
        const std::set<std::int64_t> archives = hostArchiveIDs();
        retained.emplace();
        // If the host lists archives 1 and 3, rows of archive 2 are dropped. Without a library
        // snapshot nothing can be told about archives, and all rows stay.
        for (const PhotoDTO& row : results_)
            if (!library || archives.count(row.archiveID)) retained->push_back(row);
    }
    cancelHydration(recovering);
    // Outdates a requeryAfterIndexChange still waiting, which compares this number before it adds
    // rows.
    ++generation_;
    snapshotRetainedRows_ = std::move(retained);
    setSnapshotInfo(page->info);
    committedSnapshotRelevance_ = r;
    snapshotPages_.clear();
    snapshotPages_[0] = page->hits;
    snapshotIntent_ = intent;
    // The scored answer and its depth cap belong to runs without snapshots and would describe a
    // search no longer shown.
    scoredAnswer_.reset();
    shownDepthCap_.reset();
    std::vector<std::int64_t> ids;
    ids.reserve(page->hits.size());
    for (const ScoredIDDTO& hit : page->hits) ids.push_back(hit.id);
    setRankedIDs(std::move(ids));
    if (!recovering) setResults({});
    hydrated_.clear();
    hydrating_.clear();
    setCompletedQuery(t);
    setCompletedSort(s);
    completedFilters_ = f;
    completedSupportsFilters_ = helloLists(RemoteProtocol::featureLibraryFilters);
    setCompletedSupportsRelevance(helloLists(RemoteProtocol::featureSearchRelevance));
    // libraryDidChange compares this with what the host offers later and runs the search again if
    // the two differ.
    setCompletedSupportsSnapshots(helloLists(RemoteProtocol::featureSearchSnapshots));
    setIsSearching(false);
    hydratePage(0);
}

}  // namespace pax
