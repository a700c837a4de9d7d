// The pane's inputs and derived values, scope changes, browse reloads and
// their deferral while a search covers the grid, reveals, and the filter
// catalogue.

#include "Browse/BrowsePager.h"

#include "Browse/BrowseLog.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <algorithm>

namespace pax {

using browse::elapsedMilliseconds;
using browse::milliseconds;
using browse::MonotonicClock;
using browse::NextTurn;
using browse::Signpost;

namespace {

// Turns the user's selection into a query filter, where no value means no restriction. With jpg,
// heic and raw available, selecting jpg alone gives {jpg}, and selecting all three gives no
// filter. Selecting none gives an empty set, which is still a filter and not the same as no value.
std::optional<std::set<QString>> facetFilter(const std::set<QString>& selection,
                                             const std::vector<QString>& available) {
    // Before the catalogue is loaded there is nothing to compare the selection with, so it does
    // not restrict the query yet.
    if (available.empty()) return std::nullopt;
    // Counts, not values: a restored selection of other values the same size is no filter.
    if (selection.size() == available.size()) return std::nullopt;
    return selection;
}

// Converts to the UTF-8 strings the query takes. An absent filter stays absent and an empty one
// stays empty, because the two mean different things to the query.
std::optional<std::set<std::string>> utf8Set(const std::optional<std::set<QString>>& values) {
    if (!values) return std::nullopt;
    std::set<std::string> result;
    for (const auto& value : *values) result.insert(value.toStdString());
    return result;
}

}  // namespace

// Carries a selection over to a new list of values by remembering what was switched off, not what
// was on. With previous jpg, png, heic, selection jpg, heic and next jpg, png, raw, only png
// counts as switched off, so the result is jpg, raw: a value seen for the first time starts
// selected. An empty previous list switches nothing off, so the whole next list comes back
// selected.
std::set<QString> carryFilterSelection(const std::vector<QString>& previous,
                                       const std::set<QString>& selection, const std::vector<QString>& next) {
    std::set<QString> switchedOff;
    for (const auto& value : previous)
        if (!selection.contains(value)) switchedOff.insert(value);
    std::set<QString> result;
    for (const auto& value : next)
        if (!switchedOff.contains(value)) result.insert(value);
    return result;
}

BrowsePager::BrowsePager(DetailLibraryReads& reads, AppSettings& settings, NavigationHistory& history,
                         SearchSessionStore& searchStore, QObject* parent)
    : QObject(parent),
      reads_(reads),
      settings_(settings),
      history_(history),
      searchStore_(searchStore),
      scopeTask_([this](QString, CancellationToken token) { return reloadScope(std::move(token)); }),
      suggestions_{QStringLiteral("golden hour"),     QStringLiteral("portrait"), QStringLiteral("sunset"),
                   QStringLiteral("city street"),     QStringLiteral("snow"),     QStringLiteral("forest"),
                   QStringLiteral("black and white"), QStringLiteral("beach")} {
    // The filter keys read these settings besides the pane's own filters.
    connect(this, &BrowsePager::filtersChanged, this, &BrowsePager::filterKeyChanged);
    // These settings change what browseQuery() returns without touching the pane's own filters, so
    // they feed the same signal.
    connect(&settings_, &AppSettings::browseSortChanged, this, &BrowsePager::filterKeyChanged);
    connect(&settings_, &AppSettings::browseMediaTypeChanged, this, &BrowsePager::filterKeyChanged);
    connect(&settings_, &AppSettings::includePhotosLibraryChanged, this, &BrowsePager::filterKeyChanged);
    // The count shown follows the results, the filters, the sort, the relevance and the ranking.
    connect(&settings_, &AppSettings::searchRelevanceChanged, this, &BrowsePager::searchRelevanceChanged);
    connect(this, &BrowsePager::searchRelevanceChanged, this, &BrowsePager::searchResultCountChanged);
    connect(this, &BrowsePager::searchResultsChanged, this, &BrowsePager::searchResultCountChanged);
    // Signals chain here: one filtersChanged leads to filterKeyChanged, and that leads to
    // searchResultCountChanged.
    connect(this, &BrowsePager::filterKeyChanged, this, &BrowsePager::searchResultCountChanged);
    // The search model does not exist yet at construction. The first reloadScope() creates it and
    // emits searchModelChanged, and that is when its ranking can be connected.
    connect(this, &BrowsePager::searchModelChanged, this, [this] {
        if (search_)
            connect(search_, &SearchViewModel::rankedChanged, this, &BrowsePager::searchResultCountChanged);
    });
}

// Cancels the work still in flight, so that coroutines resuming later find their token cancelled
// as well as the pane gone.
BrowsePager::~BrowsePager() {
    scopeTask_.cancel();
    if (hydrationSource_) hydrationSource_->cancel();
    if (restoreSource_) restoreSource_->cancel();
    if (searchPreparationCancellation_) searchPreparationCancellation_->cancel();
    if (relevanceRefreshSource_) relevanceRefreshSource_->cancel();
    // The reader holds the search weakly; it must not outlive this pane's wiring.
    history_.readCurrentIntent = nullptr;
}

// Replaces ids, anchor and armed state together, so listeners get one signal and do not see a new
// selection with an old anchor. Identical values emit nothing.
void BrowsePager::setSelection(std::set<std::int64_t> ids, OptionalIndex anchor, bool armed) {
    if (ids == selectedIDs_ && anchor == selectionAnchor_ && armed == selectionArmed_) return;
    selectedIDs_ = std::move(ids);
    selectionAnchor_ = anchor;
    selectionArmed_ = armed;
    Q_EMIT selectionChanged();
}

void BrowsePager::addSelectedIDs(std::vector<std::int64_t> ids) {
    // Sorted, a whole list's worth of ids goes in at the end hint without a
    // search per id.
    std::sort(ids.begin(), ids.end());
    // The set can only grow here, so comparing sizes is enough to tell whether any id was new. Ids
    // already selected, or repeated in the input, cause no signal.
    const auto before = selectedIDs_.size();
    auto hint = selectedIDs_.begin();
    // insert() returns the new or already present element, and the position after it is the right
    // hint for the next id, which is equal or larger.
    for (const auto id : ids) hint = std::next(selectedIDs_.insert(hint, id));
    if (selectedIDs_.size() != before) Q_EMIT selectionChanged();
}

// ---- inputs and derived values ----

void BrowsePager::showScope(OptionalID scope, std::optional<std::string> folderPath,
                            std::optional<Archive> archive, std::optional<CollectionSummary> collection) {
    scope_ = scope;
    folderPath_ = std::move(folderPath);
    archive_ = std::move(archive);
    collection_ = std::move(collection);
    shown_ = true;
    Q_EMIT scopeChanged();
    // The key is built from the members assigned above, so it has to come after them. The task
    // behind it runs reloadScope(), which reads those same members and not the key it is handed.
    scopeTask_.setKey(browseScopeKey());
}

// Only an open collection depends on the collections revision. Its key contains that revision, so
// the same collection gets a new key here and its content is read again.
void BrowsePager::collectionsRevisionChanged() {
    if (!shown_ || !collection_) return;
    Q_EMIT scopeChanged();
    scopeTask_.setKey(browseScopeKey());
}

// Identifies what the pane shows, and is compared after each wait to detect that the user moved
// on. Archive 3 with folder 2024/Trip gives "3|2024/Trip|c-1r0"; collection 7 at revision 4 with
// no archive gives "-1||c7r4". The revision is left at 0 outside a collection, so edits to
// collections do not invalidate an archive or folder view.
QString BrowsePager::browseScopeKey() const {
    QString key = scope_ ? QString::number(*scope_) : QStringLiteral("-1");
    key += QLatin1Char('|');
    if (folderPath_) key += QString::fromStdString(*folderPath_);
    key += QStringLiteral("|c");
    key += collection_ ? QString::number(collection_->id) : QStringLiteral("-1");
    key += QLatin1Char('r');
    key += collection_ ? QString::number(reads_.collectionsRevision()) : QStringLiteral("0");
    return key;
}

QString BrowsePager::scopeTitle() const {
    if (collection_) return QString::fromStdString(collection_->name);
    if (folderPath_) {
        const auto path = QString::fromStdString(*folderPath_);
        // Empty parts are skipped, so a trailing slash does no harm: both "2024/Trip" and
        // "2024/Trip/" give "Trip".
        return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    }
    if (archive_) return QString::fromStdString(archive_->name);
    return QStringLiteral("All Photos");
}

// The order decides: a collection wins over everything, and a folder counts only together with its
// archive. reloadScope() compares this value with the location of a pending history restore.
SidebarItem BrowsePager::currentLocation() const {
    if (collection_) return SidebarItem::collection(collection_->id);
    if (!scope_) return SidebarItem::all();
    if (folderPath_) return SidebarItem::folder(*scope_, *folderPath_);
    return SidebarItem::archive(*scope_);
}

std::optional<Date> BrowsePager::dateFilterStart() const {
    if (!dateFrom_) return std::nullopt;
    return startOfDay(*dateFrom_);
}

// Widened to the end of the chosen day, so photos taken during that day are still inside the
// range.
std::optional<Date> BrowsePager::dateFilterEnd() const {
    if (!dateTo_) return std::nullopt;
    return endOfDay(*dateTo_);
}

std::optional<std::set<QString>> BrowsePager::extensionFilter() const {
    return facetFilter(selectedExtensions_, availableExtensions_);
}

std::optional<std::set<QString>> BrowsePager::cameraFilter() const {
    return facetFilter(selectedCameras_, availableCameras_);
}

std::optional<std::set<QString>> BrowsePager::lensFilter() const {
    return facetFilter(selectedLenses_, availableLenses_);
}

// Tests whether each filter is present, not whether it holds values. A facet with everything
// switched off is an empty set and therefore counts as active.
bool BrowsePager::hasActiveFilters() const {
    return extensionFilter() || cameraFilter() || lensFilter() || dateFilterStart() || dateTo_ ||
           settings_.browseMediaType() != MediaFilter::all;
}

// There is no search model until the first scope load, which counts as not searching.
bool BrowsePager::isSearching() const {
    return search_ && search_->hasActiveSearch();
}

BrowseQuery BrowsePager::browseQuery() const {
    BrowseQuery query;
    query.collectionId = collection_ ? OptionalID(collection_->id) : std::nullopt;
    query.archiveId = scope_;
    query.folderPath = folderPath_;
    // The archive restriction applies to archive, folder and all-photos views; a collection is
    // queried by its id without it.
    if (!collection_) query.archiveRestriction = reads_.browseArchiveRestriction(scope_);
    // Duplicates are left out only when showing them is off and burst stacking is on; either
    // setting alone can bring them in.
    query.includeDuplicates = settings_.showDuplicates() || !settings_.burstStacking();
    query.extensions = utf8Set(extensionFilter());
    query.cameras = utf8Set(cameraFilter());
    query.lenses = utf8Set(lensFilter());
    query.dateFrom = dateFilterStart();
    query.dateTo = dateFilterEnd();
    query.media = settings_.browseMediaType();
    query.sort = settings_.browseSort();
    return query;
}

// The photo a reload can use as its anchor, so that the grid finds the same photo again after the
// order changes. There is none when the row at the current position is not loaded.
std::optional<Photo> BrowsePager::browsePositionPhoto() const {
    // At the top the photo at the centre is no place of the user's: a new order
    // can put it anywhere, and keeping it in view would move the grid away.
    if (!browsePositionIndex_ || browsePositionAtTop_) return std::nullopt;
    const auto found = browseLoaded_.find(*browsePositionIndex_);
    if (found == browseLoaded_.end()) return std::nullopt;
    return found->second;
}

// ---- small writers ----

void BrowsePager::setLoadingFlags(std::optional<bool> loadingBrowse, std::optional<bool> reloadingBrowse,
                                  std::optional<bool> reloadingScope) {
    // A flag passed without a value keeps its state, and however many flags change, loadingChanged
    // is emitted once.
    bool changed = false;
    const auto write = [&changed](bool& field, std::optional<bool> value) {
        if (value && field != *value) {
            field = *value;
            changed = true;
        }
    };
    write(isLoadingBrowse_, loadingBrowse);
    write(isReloadingBrowse_, reloadingBrowse);
    write(isReloadingScope_, reloadingScope);
    if (changed) Q_EMIT loadingChanged();
}

void BrowsePager::setBrowsePositionIndex(OptionalIndex index) {
    // Cleared before the equality test on purpose: being given the same index again still turns it
    // from a resting top into a real place.
    browsePositionAtTop_ = false;
    if (browsePositionIndex_ == index) return;
    browsePositionIndex_ = index;
    Q_EMIT browsePositionChanged();
}

void BrowsePager::setBrowsePlace(std::int64_t centre, bool atTop) {
    // The setter clears the at-top mark, so the mark must be written after it. With centre 12 and
    // atTop true, the index becomes 0 and the mark ends up true.
    setBrowsePositionIndex(atTop ? 0 : centre);
    browsePositionAtTop_ = atTop;
}

void BrowsePager::setBrowseScrollTargetIndex(OptionalIndex index) {
    browseScrollTargetIndex_ = index;
    // Unlike the position setters, there is no equality test: asking for the same target twice
    // must scroll twice. Clearing the target is silent.
    if (index) Q_EMIT browseScrollTargetChanged();
}

void BrowsePager::setSearchPositionIndex(OptionalIndex index) {
    if (searchPositionIndex_ == index) return;
    searchPositionIndex_ = index;
    Q_EMIT searchPositionChanged();
}

void BrowsePager::setSearchScrollTargetIndex(OptionalIndex index) {
    searchScrollTargetIndex_ = index;
    if (index) Q_EMIT searchScrollTargetChanged();
}

// Drops the results together with everything that refers to them. Position and scroll target are
// reset directly, without their own signals, so searchResultsChanged is the one announcement and
// comes when all the fields agree.
void BrowsePager::resetSearchResults() {
    if (searchPreparationCancellation_) searchPreparationCancellation_->cancel();
    ++searchGeneration_;
    replaceSearchHits({});
    searchVisiblePages_.clear();
    searchTotal_ = 0;
    searchGlobalMax_ = 0;
    searchPositionIndex_.reset();
    searchScrollTargetIndex_.reset();
    Q_EMIT searchResultsChanged();
}

void BrowsePager::installIntentReader() {
    QPointer<SearchViewModel> weak = search_;
    history_.readCurrentIntent = [weak]() {
        // The weak pointer turns null when the model is destroyed, and the reader then answers
        // with revision -1 and an empty query.
        if (!weak) return NavigationHistory::IntentStamp{-1, QString()};
        return NavigationHistory::IntentStamp{weak->navigationIntentRevision(), weak->query()};
    };
}

// Remembers where the grid stood, so that reloadBrowseIfScopeChanged() can return there. During a
// scope reload or a history restore the position is in flux and not worth keeping; reloadScope()
// records its own once it has finished.
void BrowsePager::noteSearchBegan() {
    if (isReloadingScope_ || history_.isRestoring()) return;
    browseReturnFromSearch_ = ReturnPosition{browseScopeKey(), browsePositionIndex_.value_or(0)};
}

// ---- scope change ----

QCoro::Task<> BrowsePager::reloadScope(CancellationToken token) {
    Self self(this);
    setLoadingFlags(std::nullopt, std::nullopt, true);
    browseReturnFromSearch_.reset();

    abandonHistoryRestore();
    if (restoreSource_) restoreSource_->cancel();
    historyRestoreGate_.drop();

    const auto here = currentLocation();
    // Evaluated anew at each use, because a restore can be requested or dropped while this
    // coroutine waits. The location it compares with is the one read at the start.
    const auto pendingHere = [this, &here] {
        return history_.pendingRestore() && history_.pendingRestore()->location == here;
    };
    // A restore aimed at another location is void once the pane has moved here.
    if (history_.isRestoring() && !pendingHere()) {
        historyRestoreGate_.drop();
        history_.clearPendingRestore();
        pendingHistorySearchPosition_.reset();
    }

    const auto key = browseScopeKey();
    // Changing the active key and raising the request number both make a reload in flight see
    // itself as superseded. Such a reload no longer lowers its own flags, so the reloading flag is
    // lowered here.
    activeBrowseScopeKey_ = key;
    ++browseLoadRequest_;
    setLoadingFlags(std::nullopt, false, std::nullopt);

    if (search_) {
        search_->setScope(scope_);
        search_->setFolderPath(folderPath_);
        if (pendingHere()) {
            search_->clear();
            // Stamped after clear(), so that the stamp describes the emptied search and not the
            // query that was there before.
            if (history_.isRestoring())
                history_.setPendingIntent(
                    NavigationHistory::IntentStamp{search_->navigationIntentRevision(), search_->query()});
        } else if (collection_) {
            // The search is handed an archive and a folder above, neither of which expresses a
            // collection, so opening one ends the search.
            search_->clear();
        } else {
            // In an archive or folder the query is kept and run again for the new scope.
            search_->refreshResults();
        }
    } else {
        search_ = new SearchViewModel(searchStore_, scope_, folderPath_, this);
        Q_EMIT searchModelChanged();
    }
    installIntentReader();

    resetSearchResults();

    setSelectedIDs({});
    setSelectionAnchor(std::nullopt);
    setSelectionArmed(false);
    consumeDroppedSimilarityImage();

    // A reload put aside for the old scope, and all its rows, go before the first wait, so nothing
    // of the old scope stays on screen while the new one loads.
    deferredBrowseRefresh_.pending.reset();
    browseLoaded_.clear();
    browseLoadedPages_.clear();
    browseLoadingPages_.clear();
    browseVisiblePages_.clear();
    browseTotal_ = 0;
    setBrowsePositionIndex(std::nullopt);
    browseScrollTargetIndex_.reset();
    setLoadingFlags(true, std::nullopt, std::nullopt);
    Q_EMIT browseResultChanged();

    // The restore takes over from here. The plain reload, the suggestions and the new history
    // entry below are skipped, since going back must not add an entry.
    if (pendingHere()) {
        setLoadingFlags(std::nullopt, std::nullopt, false);
        scheduleHistoryRestore();
        co_return;
    }

    // The reloading-scope flag is still up, which makes reloadBrowse() run even when a kept search
    // covers the grid.
    co_await reloadBrowse(std::nullopt, key, std::nullopt, token);
    if (!self || token.isCancelled() || activeBrowseScopeKey_ != key) co_return;
    co_await revealBrowseScrollTarget(token);
    if (!self || token.isCancelled() || activeBrowseScopeKey_ != key) co_return;

    // Started without being awaited, so slow catalogue reads do not hold up the end of the scope
    // change.
    if (!pendingHere()) loadScopeSuggestions(key);
    searchFocused_ = reads_.hasEmbedder();
    setLoadingFlags(std::nullopt, std::nullopt, false);
    // A search kept across the scope change never passed through noteSearchBegan() for this scope,
    // so its return place is set here.
    if (isSearching())
        browseReturnFromSearch_ = ReturnPosition{browseScopeKey(), browsePositionIndex_.value_or(0)};
    if (pendingHere())
        scheduleHistoryRestore();
    else
        recordHistoryEntry();
}

QCoro::Task<> BrowsePager::loadScopeSuggestions(QString key) {
    Self self(this);
    // Lets reloadScope() finish its remaining steps, such as lowering its flag and recording
    // history, before these reads begin.
    co_await NextTurn{};
    if (!self) co_return;
    co_await loadFilterCatalog();
    if (!self) co_return;
    auto suggestions = co_await reads_.keywordSuggestions(scope_, folderPath_, suggestionLimit);
    // An older scope's answer arriving last must not show its chips here.
    if (!self || activeBrowseScopeKey_ != key || !suggestions) co_return;
    suggestions_ = std::move(*suggestions);
    Q_EMIT suggestionsChanged();
}

// ---- browse reload ----

QCoro::Task<> BrowsePager::reloadBrowse(std::optional<Photo> anchor, std::optional<QString> scope,
                                        OptionalIndex fallbackIndex, CancellationToken token) {
    Self self(this);
    const QString key = scope ? *scope : browseScopeKey();
    // A caller may have waited a turn since it chose its scope; if the pane has moved on, its
    // reload has no purpose.
    if (token.isCancelled() || key != activeBrowseScopeKey_) co_return;
    // Behind a search the grid is not visible, so the reload is put aside until the search ends. A
    // scope change or a history restore needs the rows regardless.
    if (isSearching() && !history_.isRestoring() && !isReloadingScope_) {
        deferBrowseRefresh(key, anchor, fallbackIndex);
        co_return;
    }

    deferredBrowseRefresh_.pending.reset();
    cancelBrowseViewportHydration();
    // Each reload takes a new number, so an older one still waiting finds the counter changed and
    // discards what it read.
    const auto request = ++browseLoadRequest_;
    const auto start = MonotonicClock::now();
    Signpost signpost("Browse Reload");
    signpost.begin(QStringLiteral("request=%1 anchored=%2").arg(request).arg(anchor ? 1 : 0));
    setLoadingFlags(std::nullopt, true, std::nullopt);
    browseScrollTargetIndex_.reset();

    // The pane itself is tested first: if it is gone, the later terms, which read its members, are
    // not evaluated.
    const auto superseded = [&] {
        return !self || token.isCancelled() || browseLoadRequest_ != request || activeBrowseScopeKey_ != key;
    };
    bool committed = false;
    std::int64_t total = 0;
    {
        // Both reads start now and both are awaited, also when superseded.
        auto pageTask = fetchBrowsePage(0, browsePageSize, token);
        auto totalTask = readBrowseTotal(token);
        auto firstPage = co_await std::move(pageTask);
        total = co_await std::move(totalTask);
        if (!superseded()) {
            OptionalIndex position;
            bool placed = true;
            if (anchor) {
                const auto read = co_await readBrowsePosition(*anchor);
                if (superseded())
                    placed = false;
                else if (total >= 1)
                    position = read ? read : fallbackIndex;
            } else if (total >= 1 && fallbackIndex) {
                position = fallbackIndex;
            }
            // The list may have shrunk: with a total of 500, a position of 742 becomes 499. A
            // position is set only when the total is at least 1, so the upper bound is not
            // negative.
            if (position) position = std::clamp<std::int64_t>(*position, 0, total - 1);

            std::vector<Photo> extraPage;
            std::int64_t extraStart = 0;
            if (placed && position) {
                // When the position falls on the first page, its rows are already in hand.
                // Otherwise a second page is needed, so the grid has rows both at its top and
                // where it will stand.
                const auto range = browsePageRange(*position, total, browsePageSize);
                if (range && range->first != 0) {
                    // The place's page comes with the length it was read
                    // with: the count above is older, and a library changing
                    // meanwhile (a regrouping commits for minutes) can end
                    // the list before the count, so the grid's end would
                    // show empty tiles until the next reload.
                    auto window = co_await fetchBrowseWindow(*position);
                    if (superseded()) {
                        placed = false;
                    } else if (window) {
                        total = window->total;
                        // Fitted again to the newer length: position 499 in a list that now has
                        // 480 rows becomes 479.
                        position = total < 1 ? OptionalIndex()
                                             : OptionalIndex(std::min<std::int64_t>(*position, total - 1));
                        extraStart = window->offset;
                        extraPage = std::move(window->rows);
                    } else {
                        // Without a window, the plain page is read and the earlier count stands.
                        extraStart = range->first;
                        extraPage = co_await fetchBrowsePage(range->first, range->second, token);
                        if (superseded()) placed = false;
                    }
                }
            }
            if (placed) {
                LoadedPhotos rows;
                for (std::size_t i = 0; i < firstPage.size() && static_cast<std::int64_t>(i) < total; ++i)
                    rows.emplace(static_cast<std::int64_t>(i), std::move(firstPage[i]));
                // The second page was read later, so its rows replace first-page rows at the same
                // index.
                for (std::size_t i = 0; i < extraPage.size(); ++i)
                    rows.insert_or_assign(extraStart + static_cast<std::int64_t>(i), std::move(extraPage[i]));
                PageSet pages;
                if (!firstPage.empty() && total > 0) pages.insert(0);
                if (!extraPage.empty()) pages.insert(extraStart / browsePageSize);
                // From here to the signals nothing waits, and fields are written directly instead
                // of through their setters. Listeners therefore run when rows, total, position and
                // flags already belong together.
                browseLoaded_ = std::move(rows);
                browseLoadedPages_ = std::move(pages);
                browseLoadingPages_.clear();
                browseVisiblePages_.clear();
                browseTotal_ = total;
                isLoadingBrowse_ = false;
                // Put at its top, the grid stands there until it reports
                // otherwise: a reload that starts before that report (library
                // changes follow each other closely after a first indexing)
                // must not take the first photo for a place of the user's,
                // which a new order can move anywhere.
                browsePositionAtTop_ = !position;
                if (!position) {
                    browsePositionIndex_ = total < 1 ? OptionalIndex() : OptionalIndex(0);
                    // Raising a counter asks the grid to go to its top even if the index was
                    // already 0.
                    ++browseScrollTopToken_;
                } else {
                    browsePositionIndex_ = position;
                    browseScrollTargetIndex_ = position;
                }
                // Lets revealBrowsePhoto() notice that an index it read earlier belongs to a
                // replaced list.
                ++browseGeneration_;
                isReloadingBrowse_ = false;
                committed = true;
                Q_EMIT browseResultChanged();
                Q_EMIT loadingChanged();
                Q_EMIT browsePositionChanged();
                if (position)
                    Q_EMIT browseScrollTargetChanged();
                else
                    Q_EMIT browseScrollTopTokenChanged();
            }
        }
    }

    // A reload that was superseded is logged with a total of -1, which no real count can be.
    const auto shownTotal = committed ? total : -1;
    signpost.end(QStringLiteral("request=%1 total=%2").arg(request).arg(shownTotal));
    qCInfo(lcBrowsePerformance).noquote()
        << QStringLiteral("reload request=%1 outcome=%2 total=%3 elapsed_ms=%4")
               .arg(request)
               .arg(committed ? QStringLiteral("committed") : QStringLiteral("superseded"))
               .arg(shownTotal)
               .arg(milliseconds(elapsedMilliseconds(start)));
    // The logging above uses only locals, so it also works for a destroyed pane; members are
    // touched only after this test.
    if (!self) co_return;
    // An older reload must leave the flags alone, because a newer one is still loading under them.
    // If this one was cancelled while a search is active, it is put aside so that it runs when the
    // search ends.
    if (browseLoadRequest_ == request && activeBrowseScopeKey_ == key) {
        if (token.isCancelled() && isSearching()) deferBrowseRefresh(key, anchor, fallbackIndex);
        setLoadingFlags(false, false, std::nullopt);
    }
}

void BrowsePager::deferBrowseRefresh(const QString& key, std::optional<Photo> anchor,
                                     OptionalIndex fallbackIndex) {
    // The place is chosen in order: the caller's index, then the place remembered when the search
    // began if it belongs to this scope, then the current position.
    OptionalIndex fallback = fallbackIndex;
    if (!fallback) {
        if (browseReturnFromSearch_ && browseReturnFromSearch_->scope == key)
            fallback = browseReturnFromSearch_->index;
        else
            fallback = browsePositionIndex_;
    }
    if (!anchor) anchor = browsePositionPhoto();
    // The first request for a scope is kept and later ones are dropped: one reload reads the
    // library as it is by then, and the first holds the earliest known place. A request left from
    // another scope is replaced.
    if (deferredBrowseRefresh_.pending && deferredBrowseRefresh_.pending->scope == key) return;
    deferredBrowseRefresh_.pending = DeferredBrowseRefresh<Photo>::Request{key, std::move(anchor), fallback};
}

// Brings the grid back once a search no longer covers it, either by running the reload put aside
// or, if there is none, by scrolling to the remembered place.
void BrowsePager::reloadBrowseIfScopeChanged() {
    if (isReloadingScope_ || history_.isRestoring() || isSearching()) return;
    const auto key = browseScopeKey();
    // Taken out before use, so it runs at most once; one for another scope is dropped here.
    auto request = std::exchange(deferredBrowseRefresh_.pending, std::nullopt);
    if (request && request->scope == key) {
        // The reload places the grid from its own anchor and fallback, so the remembered place
        // must not move it a second time.
        browseReturnFromSearch_.reset();
        setLoadingFlags(true, std::nullopt, std::nullopt);
        runDeferredReload(std::move(*request));
        return;
    }
    auto back = std::exchange(browseReturnFromSearch_, std::nullopt);
    if (!back || back->scope != key || browseTotal_ < 1) return;
    // The list may have become shorter during the search: a remembered index of 120 in a list of
    // 90 becomes 89.
    const auto index = std::clamp<std::int64_t>(back->index, 0, browseTotal_ - 1);
    setBrowsePositionIndex(index);
    setBrowseScrollTargetIndex(index);
}

QCoro::Task<> BrowsePager::runDeferredReload(DeferredBrowseRefresh<Photo>::Request request) {
    Self self(this);
    co_await NextTurn{};
    if (!self) co_return;
    // reloadBrowse() checks again whether the scope still matches and whether a new search has
    // begun, since a turn has passed.
    co_await reloadBrowse(std::move(request.anchor), request.scope, request.fallbackIndex);
}

// ---- reveals ----

QCoro::Task<> BrowsePager::revealBrowseScrollTarget(CancellationToken token) {
    Self self(this);
    const auto id = browseScrollTargetID_;
    if (!id) co_return;
    std::vector<std::int64_t> wanted{*id};
    const auto records = co_await reads_.photos(std::move(wanted));
    // A photo that no longer exists leaves the grid where it is.
    if (!self || token.isCancelled() || records.empty()) co_return;
    co_await revealBrowsePhoto(records.front());
}

QCoro::Task<> BrowsePager::revealBrowsePhoto(Photo photo) {
    Self self(this);
    const auto position = co_await readBrowsePosition(std::move(photo));
    // No position means the photo is not in the list as currently filtered, so there is nowhere to
    // scroll.
    if (!self || !position) co_return;
    // Noted before the page load. If a reload commits during that wait, the index describes the
    // old list and the scroll below is given up.
    const auto generation = browseGeneration_;
    const auto page = *position / browsePageSize;
    cancelBrowseViewportHydration();
    // Without a claim no load is started here, and the scroll still takes place.
    if (const auto claim = claimBrowsePage(page)) {
        co_await loadBrowsePage(page, *claim);
        if (!self) co_return;
    }
    if (browseGeneration_ != generation) co_return;
    setBrowsePositionIndex(*position);
    setBrowseScrollTargetIndex(*position);
}

// ---- filter catalogue ----

QCoro::Task<> BrowsePager::loadFilterCatalog(CancellationToken token) {
    Self self(this);
    // Copied once, so that all three reads ask about the same place even if the pane moves on
    // between them.
    const auto key = browseScopeKey();
    const auto scope = scope_;
    const auto folder = folderPath_;
    auto extensions = co_await reads_.availableExtensions(scope, folder);
    if (!self) co_return;
    auto cameras = co_await reads_.availableCameras(scope, folder);
    if (!self) co_return;
    auto lenses = co_await reads_.availableLenses(scope, folder);
    // Checked after the last read and before the first write, so the three facets are replaced
    // together or not at all.
    if (!self || token.isCancelled() || activeBrowseScopeKey_ != key || history_.isRestoring()) co_return;
    // The carry needs the old lists to know what was switched off, so it must come before they are
    // overwritten below.
    selectedExtensions_ = carryFilterSelection(availableExtensions_, selectedExtensions_, extensions);
    selectedCameras_ = carryFilterSelection(availableCameras_, selectedCameras_, cameras);
    selectedLenses_ = carryFilterSelection(availableLenses_, selectedLenses_, lenses);
    availableExtensions_ = std::move(extensions);
    availableCameras_ = std::move(cameras);
    availableLenses_ = std::move(lenses);
    Q_EMIT filtersChanged();
}

// Stores the values and signals, but starts no reload itself; the constructor passes the signal on
// as filterKeyChanged.
void BrowsePager::setSelectedExtensions(std::set<QString> values) {
    if (selectedExtensions_ == values) return;
    selectedExtensions_ = std::move(values);
    Q_EMIT filtersChanged();
}

void BrowsePager::setSelectedCameras(std::set<QString> values) {
    if (selectedCameras_ == values) return;
    selectedCameras_ = std::move(values);
    Q_EMIT filtersChanged();
}

void BrowsePager::setSelectedLenses(std::set<QString> values) {
    if (selectedLenses_ == values) return;
    selectedLenses_ = std::move(values);
    Q_EMIT filtersChanged();
}

// Sets both ends under one signal, so no query is prompted by a half-changed range. The dates are
// kept as given and widened to whole days when the query is built; a missing one leaves that side
// open.
void BrowsePager::setDateRange(std::optional<Date> from, std::optional<Date> to) {
    if (dateFrom_ == from && dateTo_ == to) return;
    dateFrom_ = from;
    dateTo_ = to;
    Q_EMIT filtersChanged();
}

}  // namespace pax
