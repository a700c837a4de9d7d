// The search preparation: the relevance cut, the filter and sort reads over
// the kept hits, publication of the ordered result with its first page, and
// the relevance control's refresh.

#include "Browse/BrowseLog.h"
#include "Browse/BrowsePager.h"
#include "Browse/CancellableTransform.h"
#include "Browse/MediaGridModel.h"
#include "Browse/SearchPreparation.h"
#include "Platform/Clocks.h"
#include "Search/RankedTransforms.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <chrono>

namespace pax {

using browse::NextTurn;

namespace {

using Hits = std::shared_ptr<const std::vector<ScoredID>>;
using IDs = std::shared_ptr<const std::vector<std::int64_t>>;

// Each step cancels the refresh still waiting, so key presses 50 ms apart lead to one preparation,
// 150 ms after the last press.
constexpr auto relevanceRefreshPause = std::chrono::milliseconds(150);

}  // namespace

// Turns the ranked hits into the published list: cut by relevance, filter, order, then load one
// page. Control comes back to the main thread between steps, so the pane may have moved on after
// any co_await; the result is checked against the generation before it is used. `anchorID` names
// the photo to stay at, and without one the list starts at its top.
QCoro::Task<> BrowsePager::prepareSearchResults(OptionalID anchorID, CancellationToken task) {
    Self self(this);
    // The older run is stopped in two ways: its token ends the work in flight, and the new
    // generation number makes it fail its own check when it resumes.
    if (searchPreparationCancellation_) searchPreparationCancellation_->cancel();
    auto source = std::make_shared<CancellationSource>();
    searchPreparationCancellation_ = source;
    const auto token = source->token();
    const auto generation = ++searchGeneration_;
    // A cancelled caller stops the reads as well as the transforms.
    const auto callerLink = task.onCancel([source] { source->cancel(); });

    setHydratingSearch(true);
    replaceSearchHits({});
    searchVisiblePages_.clear();

    // A list of its own behind a shared const pointer: the pool thread can read it while the
    // search model takes new results.
    const Hits ranked =
        std::make_shared<const std::vector<ScoredID>>(search_ ? search_->ranked() : std::vector<ScoredID>{});
    // Reads the best score from the front, so the ranking must come in descending order.
    searchGlobalMax_ = ranked->empty() ? 0.0f : ranked->front().score;
    Q_EMIT searchResultsChanged();

    // Only a preparation that is still the newest may touch the pane.
    const auto current = [&] { return self && searchGeneration_ == generation; };
    // A superseded run leaves the flag alone, because it now belongs to the newer run.
    const auto finish = [&] {
        if (current()) setHydratingSearch(false);
    };
    // Superseded, or the task that waits for it was cancelled.
    const auto stopped = [&] {
        if (current() && !task.isCancelled()) return false;
        source->cancel();
        finish();
        return true;
    };

    // Written as a negation so that a NaN score leaves here too, along with zero, negative and
    // missing scores.
    if (!(searchGlobalMax_ > 0)) {
        searchTotal_ = 0;
        Q_EMIT searchResultsChanged();
        finish();
        co_return;
    }

    // The cut, in single precision like the scores themselves.
    const float threshold = searchGlobalMax_ * static_cast<float>(settings_.searchRelevance());
    // The threshold is relative to the best hit: a best score of 0.8 with a relevance of 0.5 keeps
    // scores around 0.4 and up.
    const auto cut = relevanceCut(*ranked, threshold);
    auto prefix = [token, ranked, cut] { return cancellableRankedPrefix(token, *ranked, cut); };
    auto prefixed = co_await runCancellableTransform(task, source, prefix);
    // A cancelled transform returns an empty list, which looks just like a search without hits, so
    // this check must come before the list is used.
    if (stopped()) co_return;
    const Hits kept = std::make_shared<const std::vector<ScoredID>>(std::move(prefixed));

    // Unset means that no filter is active; set but empty means that no hit passed. The two lead
    // to different results below.
    std::optional<std::vector<std::int64_t>> filtered;
    if (hasActiveFilters()) {
        filtered.emplace();
        for (std::size_t start = 0; start < kept->size(); start += searchFilterChunkSize) {
            const auto end = std::min(kept->size(), start + searchFilterChunkSize);
            const SearchFilterValues values{extensionFilter(), cameraFilter(),  lensFilter(),
                                            dateFilterStart(), dateFilterEnd(), settings_.browseMediaType()};
            std::optional<std::vector<std::int64_t>> passed;
            // With no database, or with filters that rule out everything, `passed` stays unset and
            // the chunk adds nothing. A failed read ends the same way: its hits drop out instead
            // of passing unfiltered.
            if (reads_.hasDatabase() && !values.excludesEverything()) {
                std::vector<std::int64_t> chunk;
                chunk.reserve(end - start);
                for (auto i = start; i < end; ++i) chunk.push_back((*kept)[i].id);
                auto statement = searchFilterStatement(values);
                passed = co_await reads_.readIDs(token, std::move(chunk), std::move(statement.sql),
                                                 std::move(statement.arguments));
            }
            // Looks at the generation only; a cancelled caller is caught by stopped() further
            // down.
            if (!current()) co_return;
            if (passed) filtered->insert(filtered->end(), passed->begin(), passed->end());
        }
    }

    std::vector<ScoredID> result;
    if (settings_.browseSort() == PhotoSort::relevance) {
        if (!filtered) {
            result = *kept;
        } else {
            // The passed ids carry neither scores nor rank, so they serve only to narrow the kept
            // hits.
            const IDs allowed = std::make_shared<const std::vector<std::int64_t>>(std::move(*filtered));
            auto narrow = [token, allowed, kept] { return cancellableRankedFilter(token, *allowed, *kept); };
            result = co_await runCancellableTransform(task, source, narrow);
            if (stopped()) co_return;
        }
    } else {
        std::vector<std::int64_t> toSort;
        if (filtered) {
            toSort = std::move(*filtered);
        } else {
            auto idsOf = [token, kept] { return cancellableRankedIDs(token, *kept); };
            toSort = co_await runCancellableTransform(task, source, idsOf);
        }
        // Covers both branches, since a caller cancelled during the filter reads has not been
        // noticed yet.
        if (stopped()) co_return;

        // All ids in one statement: the database orders them as the browse does.
        std::vector<std::int64_t> sortedIDs;
        if (!toSort.empty() && reads_.hasDatabase()) {
            auto read = co_await reads_.readIDs(token, std::move(toSort),
                                                searchSortStatement(settings_.browseSort()), Arguments{});
            // A failed read leaves the list empty, and the search then shows no hits.
            if (read) sortedIDs = std::move(*read);
        }
        if (!current()) {
            finish();
            co_return;
        }
        const IDs sorted = std::make_shared<const std::vector<std::int64_t>>(std::move(sortedIDs));
        // The sorted ids give the order and the kept hits give the scores: ids 7, 3 with hits (3,
        // 0.9), (7, 0.6) become (7, 0.6), (3, 0.9).
        auto scored = [token, kept, sorted] { return cancellableScoreMap(token, *kept, *sorted); };
        result = co_await runCancellableTransform(task, source, scored);
        if (stopped()) co_return;
    }

    // Must come first: the total, the anchor lookup and the page load below all work on the new
    // list.
    replaceSearchHits(std::move(result));
    searchTotal_ = static_cast<std::int64_t>(searchOrdered_.size());
    Q_EMIT searchResultsChanged();
    std::int64_t firstPage = 0;
    // An anchor that the cut or the filters removed is treated like no anchor at all.
    const auto anchorIndex = anchorID ? searchIndexOfPhoto(*anchorID) : std::nullopt;
    if (anchorIndex) {
        setSearchPositionIndex(*anchorIndex);
        setSearchScrollTargetIndex(*anchorIndex);
        // Integer division: with 100 hits to a page, index 250 lies on page 2, counted from 0.
        firstPage = *anchorIndex / searchPageSize;
    } else {
        setSearchPositionIndex(searchOrdered_.empty() ? std::nullopt : OptionalIndex(0));
        bumpSearchScrollTopToken();
    }
    // The hydrating flag stays up until this page is in. A newer preparation may start during the
    // load, which is why finish() checks the generation again.
    if (auto claim = claimSearchPage(firstPage)) co_await loadSearchPage(firstPage, std::move(*claim));
    finish();
}

// ---- the relevance control ----

double BrowsePager::searchRelevance() const {
    return settings_.searchRelevance();
}

void BrowsePager::setSearchRelevance(double value) {
    settings_.setSearchRelevance(value);
    // Keyboard and accessibility steps come without a drag around them.
    if (!isEditingSearchRelevance_) scheduleRelevanceRefresh(true);
}

void BrowsePager::searchRelevanceEditingChanged(bool editing) {
    setEditingSearchRelevance(editing);
    if (!editing) {
        scheduleRelevanceRefresh(false);
    } else if (relevanceRefreshSource_) {
        // A refresh still waiting out its pause waits for the release instead.
        relevanceRefreshSource_->cancel();
        relevanceRefreshSource_.reset();
    }
}

void BrowsePager::scheduleRelevanceRefresh(bool debounce) {
    if (relevanceRefreshSource_) relevanceRefreshSource_->cancel();
    // Scope and search are noted now, at the time of the step, so that the refresh can tell after
    // its pause whether the pane still shows the same thing.
    const auto key = search_ ? search_->sessionSnapshot().cacheKey() : QString();
    relevanceRefreshSource_ = std::make_shared<CancellationSource>();
    runRelevanceRefresh(debounce, browseScopeKey(), key, relevanceRefreshSource_->token());
}

QCoro::Task<> BrowsePager::runRelevanceRefresh(bool debounce, QString scopeKey, QString searchKey,
                                               CancellationToken token) {
    Self self(this);
    try {
        // A cancelled pause ends in an exception. The other branch takes no token, so the check
        // after the try block is what stops it.
        if (debounce)
            co_await sleepFor(relevanceRefreshPause, token);
        else
            co_await NextTurn{};
    } catch (const CancelledError&) {
        co_return;
    }
    if (!self || token.isCancelled()) co_return;
    // Tied to the scope and the search shown when the slider moved. The scope
    // task takes a new scope at once here, so the scope is compared with the
    // one of that moment too.
    const auto scope = browseScopeKey();
    if (activeBrowseScopeKey_ != scope || scope != scopeKey) co_return;
    if (!search_ || !search_->hasActiveSearch()) co_return;
    if (search_->sessionSnapshot().cacheKey() != searchKey) co_return;
    // Saved once the pause is over, so a run of quick steps does not write the settings each time.
    // Passing the token on lets the next step cancel the preparation as well.
    settings_.save();
    co_await prepareSearchResults(std::nullopt, token);
}

QString BrowsePager::searchResultCountText() const {
    return resultCountText(searchResultCount());
}

}  // namespace pax
