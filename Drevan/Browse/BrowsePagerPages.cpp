// The browse reads with their measurements, the browse viewport hydration,
// page claims and loads of both grids, and the readers of the search store.

#include "Browse/BrowseLog.h"
#include "Browse/BrowsePager.h"
#include "Browse/SearchPreparation.h"
#include "Database/BrowseSeekCache.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <algorithm>

namespace pax {

using browse::elapsedMilliseconds;
using browse::milliseconds;
using browse::MonotonicClock;
using browse::NextTurn;
using browse::Signpost;

// ---- the reads ----

QCoro::Task<std::vector<Photo>> BrowsePager::fetchBrowsePage(std::int64_t lower, std::int64_t upper,
                                                             CancellationToken token) {
    // An empty or reversed range is answered without a query. The token does not stop the read or
    // drop its rows; it is only logged, so the caller has to check it afterwards, as
    // loadBrowsePage does.
    if (lower >= upper) co_return std::vector<Photo>{};
    const auto start = MonotonicClock::now();
    const auto requested = upper - lower;
    Signpost signpost("Browse Page Query");
    signpost.begin(QStringLiteral("offset=%1 count=%2").arg(lower).arg(requested));
    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("page query begin offset=%1 requested=%2").arg(lower).arg(requested);
    // The query is built from the filters in force now, before the suspension. If they change
    // during the read, these rows still belong to the old ones, which is why loads compare the
    // generation later.
    auto query = browseQuery();
    query.offset = lower;
    query.limit = requested;
    auto rows = co_await reads_.browsePage(std::move(query));
    signpost.end(QStringLiteral("rows=%1").arg(rows.size()));
    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("page query end offset=%1 requested=%2 rows=%3 cancelled=%4 elapsed_ms=%5")
               .arg(lower)
               .arg(requested)
               .arg(rows.size())
               .arg(token.isCancelled() ? QStringLiteral("true") : QStringLiteral("false"))
               .arg(milliseconds(elapsedMilliseconds(start)));
    co_return rows;
}

QCoro::Task<std::int64_t> BrowsePager::readBrowseTotal(CancellationToken token) {
    const auto start = MonotonicClock::now();
    Signpost signpost("Browse Count Query");
    std::int64_t total = 0;
    // Without a database the total stays 0 and the pane counts as empty.
    if (reads_.hasDatabase()) total = co_await reads_.browseTotal(browseQuery(), token);
    signpost.end(QStringLiteral("count=%1").arg(total));
    qCInfo(lcBrowsePerformance).noquote() << QStringLiteral("count query result=%1 elapsed_ms=%2")
                                                 .arg(total)
                                                 .arg(milliseconds(elapsedMilliseconds(start)));
    co_return total;
}

// Reads the rows around an index together with their offset and the total. No window at all is
// nullopt, logged as -1, which keeps it apart from a window with no rows, logged as 0.
QCoro::Task<std::optional<BrowseWindow>> BrowsePager::fetchBrowseWindow(std::int64_t index) {
    const auto start = MonotonicClock::now();
    Signpost signpost("Browse Window Query");
    signpost.begin(QStringLiteral("index=%1").arg(index));
    std::optional<BrowseWindow> window;
    if (reads_.hasDatabase()) window = co_await reads_.browseWindow(browseQuery(), index, browsePageSize);
    signpost.end(QStringLiteral("rows=%1").arg(window ? window->rows.size() : 0));
    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("window query end index=%1 offset=%2 rows=%3 total=%4 elapsed_ms=%5")
               .arg(index)
               .arg(window ? window->offset : -1)
               .arg(window ? static_cast<qsizetype>(window->rows.size()) : -1)
               .arg(window ? window->total : -1)
               .arg(milliseconds(elapsedMilliseconds(start)));
    co_return window;
}

// The photo is taken by value so that it lives in the coroutine for as long as the read is
// suspended. A result without an index is logged as -1.
QCoro::Task<std::optional<std::int64_t>> BrowsePager::readBrowsePosition(Photo photo) {
    const auto start = MonotonicClock::now();
    Signpost signpost("Browse Position Query");
    std::optional<std::int64_t> index;
    if (reads_.hasDatabase()) index = co_await reads_.browsePosition(browseQuery(), std::move(photo));
    signpost.end(QStringLiteral("index=%1").arg(index.value_or(-1)));
    qCInfo(lcBrowsePerformance).noquote() << QStringLiteral("position query index=%1 elapsed_ms=%2")
                                                 .arg(index.value_or(-1))
                                                 .arg(milliseconds(elapsedMilliseconds(start)));
    co_return index;
}

// ---- browse hydration ----

void BrowsePager::hydrateBrowseViewport(std::int64_t lower, std::int64_t upper) {
    const auto pages = BrowseSeekCache::pagesNearestFirst(lower, upper, browsePageSize);
    if (isReloadingBrowse_) return;
    // Remembered even when nothing has to be loaded, because loadBrowsePage measures from these
    // pages when it evicts.
    browseVisiblePages_ = PageSet(pages.begin(), pages.end());

    std::vector<std::int64_t> wanted;
    for (const auto page : pages) {
        // Leaves out pages that start past the end or are resident. If a page held 100 rows and
        // the total were 250, page 2 (from row 200) would stay and page 3 (from row 300) would go.
        if (page < 0 || page * browsePageSize >= browseTotal_ || browseLoadedPages_.contains(page)) continue;
        if (std::find(wanted.begin(), wanted.end(), page) == wanted.end()) wanted.push_back(page);
    }
    const PageSet wantedSet(wanted.begin(), wanted.end());
    // Compared as sets, so order does not matter. If exactly these pages are already on their way,
    // the running load goes on and is not restarted by a small scroll.
    if (wantedSet == browseLoadingPages_) return;

    const auto superseded = static_cast<std::int64_t>(browseLoadingPages_.size());
    // The higher number retires the running hydration at its next check, in addition to its
    // cancelled token.
    const auto request = ++browseViewportHydrationRequest_;
    if (hydrationSource_) hydrationSource_->cancel();
    hydrationSource_.reset();
    // Replaces the set and does not add to it: pages only the superseded run wanted lose their
    // mark and can be asked for again.
    browseLoadingPages_ = wantedSet;
    if (wanted.empty()) return;

    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("viewport hydrate request=%1 primary_page=%2 pages=%3 superseded=%4")
               .arg(request)
               .arg(pages.empty() ? -1 : pages.front())
               .arg(wanted.size())
               .arg(superseded);
    hydrationSource_ = std::make_shared<CancellationSource>();
    // The wanted list keeps its nearest-first order. The request, load request and generation are
    // passed as they are now, so the run can notice later that any of them moved on.
    runBrowseHydration(std::move(wanted), request, browseLoadRequest_, browseGeneration_,
                       hydrationSource_->token());
}

// Loads the pages one after another, nearest first, and checks before each that it is still the
// current run. A superseded run therefore issues at most the query it is already waiting for.
QCoro::Task<> BrowsePager::runBrowseHydration(std::vector<std::int64_t> wanted, std::int64_t request,
                                              std::int64_t loadRequest, std::int64_t generation,
                                              CancellationToken token) {
    Self self(this);
    co_await NextTurn{};
    for (const auto page : wanted) {
        if (!self || token.isCancelled() || browseViewportHydrationRequest_ != request ||
            browseLoadRequest_ != loadRequest || browseGeneration_ != generation)
            co_return;
        // The bounds are worked out per page and not in advance, because the total can change
        // while an earlier page loads.
        const auto lower = page * browsePageSize;
        const auto upper = std::min(lower + browsePageSize, browseTotal_);
        // The total fell without a new generation: nothing is left of this page.
        if (lower >= upper) continue;
        // The claim is built by hand: hydrateBrowseViewport has already marked these pages as
        // loading, and claimBrowsePage would refuse them for that.
        co_await loadBrowsePage(page, BrowsePageClaim{loadRequest, generation, lower, upper}, token);
    }
    // Only the run that is still current may release the source; by now the field could belong to
    // a newer run.
    if (self && !token.isCancelled() && browseViewportHydrationRequest_ == request) hydrationSource_.reset();
}

// Raises the request number even when nothing is running, and empties the whole set of loading
// marks, so the pages can be claimed afresh afterwards.
void BrowsePager::cancelBrowseViewportHydration() {
    const auto pending = static_cast<std::int64_t>(browseLoadingPages_.size());
    const bool had = hydrationSource_ != nullptr;
    const auto request = ++browseViewportHydrationRequest_;
    if (hydrationSource_) hydrationSource_->cancel();
    hydrationSource_.reset();
    browseLoadingPages_.clear();
    if (had || pending > 0)
        qCInfo(lcBrowsePerformance).noquote()
            << QStringLiteral("viewport hydrate cancel request=%1 pages=%2").arg(request).arg(pending);
}

// Tests and marks the page without suspending in between, so two callers cannot both get it. A
// caller that receives a claim has to pass it to loadBrowsePage, which takes the mark off when the
// rows are stored.
std::optional<BrowsePager::BrowsePageClaim> BrowsePager::claimBrowsePage(std::int64_t page) {
    if (isReloadingBrowse_ || page < 0 || browseLoadedPages_.contains(page) ||
        browseLoadingPages_.contains(page) || page * browsePageSize >= browseTotal_)
        return std::nullopt;
    browseLoadingPages_.insert(page);
    // The last page may be short: with 100 rows to a page and a total of 250, page 2 covers 200 up
    // to but not including 250.
    const auto lower = page * browsePageSize;
    return BrowsePageClaim{browseLoadRequest_, browseGeneration_, lower,
                           std::min(lower + browsePageSize, browseTotal_)};
}

QCoro::Task<> BrowsePager::loadBrowsePage(std::int64_t page, BrowsePageClaim claim, CancellationToken token) {
    Self self(this);
    const auto start = MonotonicClock::now();
    auto rows = co_await fetchBrowsePage(claim.lower, claim.upper, token);
    if (!self) co_return;
    // The rows were read but nobody wants them any more. The loading marks are left alone, since a
    // newer hydration may have set them for itself.
    if (token.isCancelled()) {
        qCInfo(lcBrowsePerformance).noquote()
            << QStringLiteral("page hydrate discard page=%1 reason=cancelled").arg(page);
        co_return;
    }
    // Rows read for an earlier list would land at the wrong positions, so both numbers from the
    // claim must still hold and no reload may be under way.
    if (browseLoadRequest_ != claim.loadRequest || browseGeneration_ != claim.generation ||
        isReloadingBrowse_) {
        qCInfo(lcBrowsePerformance).noquote()
            << QStringLiteral("page hydrate discard page=%1 reason=stale-generation").arg(page);
        co_return;
    }
    const auto rowCount = static_cast<std::int64_t>(rows.size());
    // Rows are stored under their absolute position in the list, counted from the claim's lower
    // bound.
    for (std::int64_t i = 0; i < rowCount; ++i)
        browseLoaded_.insert_or_assign(claim.lower + i, std::move(rows[static_cast<std::size_t>(i)]));
    // The page counts as loaded even if fewer rows came back than were claimed, so scrolling does
    // not ask for it over and over.
    browseLoadedPages_.insert(page);
    browseLoadingPages_.erase(page);
    if (rowCount > 0) Q_EMIT browseRowsChanged(claim.lower, claim.lower + rowCount);

    // Keeps memory bounded: pages beyond the eviction radius, judged by the visible pages and the
    // one just loaded, are dropped.
    const auto far = BrowseSeekCache::pagesBeyondRadius(browseLoadedPages_, browseVisiblePages_, page,
                                                        browseEvictionRadius);
    for (const auto other : far) {
        browseLoadedPages_.erase(other);
        const auto lower = other * browsePageSize;
        const auto upper = std::min(lower + browsePageSize, browseTotal_);
        if (lower >= upper) continue;
        // The rows are erased before the signal, so a grid that reads them in response finds them
        // gone.
        for (auto row = lower; row < upper; ++row) browseLoaded_.erase(row);
        Q_EMIT browseRowsChanged(lower, upper);
    }
    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("page hydrate page=%1 rows=%2 resident_pages=%3 resident_rows=%4 elapsed_ms=%5")
               .arg(page)
               .arg(rowCount)
               .arg(browseLoadedPages_.size())
               .arg(browseLoaded_.size())
               .arg(milliseconds(elapsedMilliseconds(start)));
}

// ---- search pages ----

void BrowsePager::hydrateSearchViewport(std::int64_t lower, std::int64_t upper) {
    // Unlike the browse side there is no cancelling here: the pages are claimed one by one and
    // load independently, and a load that outlives its results is dropped by its generation.
    const auto pages = BrowseSeekCache::pagesNearestFirst(lower, upper, searchPageSize);
    searchVisiblePages_ = PageSet(pages.begin(), pages.end());
    for (const auto page : pages)
        if (auto claim = claimSearchPage(page)) runSearchPageLoad(page, std::move(*claim));
}

QCoro::Task<> BrowsePager::runSearchPageLoad(std::int64_t page, SearchPageClaim claim) {
    Self self(this);
    // The caller gets through its loop of claims before any of these loads starts reading.
    co_await NextTurn{};
    if (!self) co_return;
    co_await loadSearchPage(page, std::move(claim));
}

// Marks the page like claimBrowsePage, but also copies its hits, so the load does not depend on
// searchOrdered_, which can be replaced while it waits.
std::optional<BrowsePager::SearchPageClaim> BrowsePager::claimSearchPage(std::int64_t page) {
    const auto count = static_cast<std::int64_t>(searchOrdered_.size());
    if (page < 0 || loadedPages_.contains(page) || loadingPages_.contains(page) ||
        page * searchPageSize >= count)
        return std::nullopt;
    loadingPages_.insert(page);
    const auto lower = page * searchPageSize;
    const auto upper = std::min(lower + searchPageSize, count);
    return SearchPageClaim{searchGeneration_, std::vector<ScoredID>(searchOrdered_.begin() + lower,
                                                                    searchOrdered_.begin() + upper)};
}

QCoro::Task<> BrowsePager::loadSearchPage(std::int64_t page, SearchPageClaim claim) {
    Self self(this);
    std::vector<std::int64_t> ids;
    ids.reserve(claim.hits.size());
    for (const auto& hit : claim.hits) ids.push_back(hit.id);
    auto photos = co_await reads_.photos(std::move(ids));
    // Returns without taking off the loading mark: new results have cleared the old marks, and one
    // under this page number would now belong to them.
    if (!self || searchGeneration_ != claim.generation) co_return;
    // Photos are stored by ID and not by position, so the order in which the read returns them
    // does not matter.
    for (auto& photo : photos)
        if (photo.id) searchLoaded_.insert_or_assign(*photo.id, std::move(photo));
    const auto first = page * searchPageSize;
    // A hit for which no photo came back keeps false here, although its page counts as loaded. The
    // row stays blank and is not requested again with each scroll.
    for (std::size_t i = 0; i < claim.hits.size(); ++i)
        searchLoadedAt_[static_cast<std::size_t>(first) + i] = searchLoaded_.contains(claim.hits[i].id);
    loadedPages_.insert(page);
    loadingPages_.erase(page);
    // Here eviction starts only above a number of loaded pages, whereas the browse side looks for
    // distant pages after every load.
    if (loadedPages_.size() > searchPagesBeforeEviction) {
        const auto far =
            BrowseSeekCache::pagesBeyondRadius(loadedPages_, searchVisiblePages_, page, searchEvictionRadius);
        const auto count = static_cast<std::int64_t>(searchOrdered_.size());
        for (const auto other : far) {
            loadedPages_.erase(other);
            const auto lower = other * searchPageSize;
            const auto upper = std::min(lower + searchPageSize, count);
            for (auto i = lower; i < upper; ++i) {
                // The photos are keyed by ID, so the hit order is needed to find which ones belong
                // to the evicted rows.
                searchLoaded_.erase(searchOrdered_[static_cast<std::size_t>(i)].id);
                searchLoadedAt_[static_cast<std::size_t>(i)] = false;
            }
        }
    }
    Q_EMIT searchRowsChanged();
}

// Pages and flags are positions in the hit order, so they are all dropped with it, and the flags
// get one entry per new hit. The generation must be raised as well, or loads under way would write
// into the new order; clearSearchResults and setSearchResults do that first.
void BrowsePager::replaceSearchHits(std::vector<ScoredID> ordered) {
    searchOrdered_ = std::move(ordered);
    searchLoaded_.clear();
    searchLoadedAt_.assign(searchOrdered_.size(), false);
    loadedPages_.clear();
    loadingPages_.clear();
}

// Walks the hits from the start, so the cost grows with their number, and a photo that is not
// among them gives nullopt.
std::optional<std::int64_t> BrowsePager::searchIndexOfPhoto(std::int64_t photoID) const {
    const auto found = std::find_if(searchOrdered_.begin(), searchOrdered_.end(),
                                    [photoID](const ScoredID& hit) { return hit.id == photoID; });
    if (found == searchOrdered_.end()) return std::nullopt;
    return found - searchOrdered_.begin();
}

// True also for a photo whose page was never loaded or has been evicted, so it does not mean that
// the photo has left the library.
bool BrowsePager::isSearchPhotoMissing(std::int64_t photoID) const {
    return !searchLoaded_.contains(photoID);
}

// With the relevance sort and no filters, the count is taken straight from the ranked hits, so it
// follows the relevance setting at once. In any other case it is the total of the results last
// set.
std::int64_t BrowsePager::searchResultCount() const {
    if (settings_.browseSort() != PhotoSort::relevance || hasActiveFilters() || !search_) return searchTotal_;
    const auto& hits = search_->ranked();
    if (hits.empty()) return 0;
    // Relies on the ranking being best first. The cut is a share of the top score: a top of 0.8
    // and a relevance of 0.5 give a threshold of 0.4.
    const float top = hits.front().score;
    // Written as a negation so that NaN, which fails every comparison, also ends in 0.
    if (!(top > 0)) return 0;
    return relevanceCut(hits, top * static_cast<float>(settings_.searchRelevance()));
}

void BrowsePager::setSearchResults(std::vector<ScoredID> ordered) {
    // Raised before the hits are replaced, which turns away page loads claimed for the previous
    // results.
    ++searchGeneration_;
    replaceSearchHits(std::move(ordered));
    searchTotal_ = static_cast<std::int64_t>(searchOrdered_.size());
    searchGlobalMax_ = 0;
    // The maximum is searched for over all hits because their order need not be by score. It
    // starts at 0, so it never becomes negative.
    for (const auto& hit : searchOrdered_) searchGlobalMax_ = std::max(searchGlobalMax_, hit.score);
    Q_EMIT searchResultsChanged();
}

}  // namespace pax
