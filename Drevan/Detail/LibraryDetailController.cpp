/*
 * Watches the pane, its search, the navigation history, the settings and the store state, and
 * reacts to what differs since the last look. Signals carry no meaning of their own: they only
 * schedule a pass, which takes a snapshot with observe(), compares it with last_ and lets
 * runHandlers call the pane's actions. Short actions run at once in a fixed order, while reloads,
 * search preparation and catalogue loads run as coroutines that outlast the pass. These hold a
 * QPointer to the controller and test it after each suspension.
 */
#include "Detail/LibraryDetailController.h"

#include "Browse/BrowseLog.h"
#include "Browse/BrowsePager.h"
#include "LibraryWindow/NavigationHistory.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <QTimer>

namespace pax {

using browse::NextTurn;

LibraryDetailController::LibraryDetailController(BrowsePager& model, DetailPaneActions& actions,
                                                 QObject* parent)
    : QObject(parent), model_(&model), actions_(actions) {
    auto& settings = model.settings();
    auto& history = model.history();
    // One slot for all sources; which of them fired is found later by comparing snapshots. A field
    // added to Observed needs a connection here or in watchSearch, or its change waits for some
    // other signal.
    const auto changed = [this] { scheduleChanges(); };
    connect(&history, &NavigationHistory::restoreRevisionChanged, this, changed);
    connect(&history, &NavigationHistory::isRestoringChanged, this, changed);
    connect(&model, &BrowsePager::browsePositionChanged, this, changed);
    connect(&model, &BrowsePager::searchPositionChanged, this, changed);
    connect(&model, &BrowsePager::searchResultsChanged, this, changed);
    connect(&model, &BrowsePager::droppedSimilarityImageChanged, this, changed);
    connect(&model, &BrowsePager::filterKeyChanged, this, changed);
    connect(&model, &BrowsePager::loadingChanged, this, changed);
    connect(&settings, &AppSettings::searchRelevanceChanged, this, changed);
    connect(&settings, &AppSettings::showDuplicatesChanged, this, changed);
    connect(&settings, &AppSettings::burstStackingChanged, this, changed);
    connect(&settings, &AppSettings::includePhotosLibraryChanged, this, changed);
    connect(&settings, &AppSettings::browseMediaTypeChanged, this, changed);
    connect(&model, &BrowsePager::searchModelChanged, this, [this] {
        // The pane makes its search model as it first shows a scope: part of
        // the first show, so its values fire nothing.
        watchSearch();
        // Only the search's own fields move into the baseline. Differences in the other fields,
        // such as a filter key that changed in the same turn, stay pending for the next pass.
        const Observed now = observe();
        last_.isSearching = now.isSearching;
        last_.snapshotKey = now.snapshotKey;
        last_.intentRevision = now.intentRevision;
        last_.searchRevision = now.searchRevision;
    });
    watchSearch();
    // The baseline is taken at the end, so the state found at construction fires no handler.
    last_ = observe();
}

LibraryDetailController::~LibraryDetailController() = default;

// The store's revisions and indexing flag are pushed in here, not read from a store object, so
// this call has to schedule the pass itself.
void LibraryDetailController::setStoreState(StoreState state) {
    store_ = state;
    scheduleChanges();
}

void LibraryDetailController::watchSearch() {
    SearchViewModel* search = model_ ? model_->search() : nullptr;
    // Makes repeated calls harmless: without it each pass would connect the same search once more.
    if (search == watchedSearch_) return;
    // Drops only the connections from the old search to this controller.
    if (watchedSearch_) disconnect(watchedSearch_, nullptr, this, nullptr);
    watchedSearch_ = search;
    if (!search) return;
    const auto changed = [this] { scheduleChanges(); };
    connect(search, &SearchViewModel::hasActiveSearchChanged, this, changed);
    connect(search, &SearchViewModel::sessionSnapshotChanged, this, changed);
    connect(search, &SearchViewModel::navigationIntentRevisionChanged, this, changed);
    connect(search, &SearchViewModel::revisionChanged, this, changed);
    connect(search, &SearchViewModel::isSearchingChanged, this, changed);
}

LibraryDetailController::Observed LibraryDetailController::observe() const {
    // Fields that cannot be read keep their defaults: all of them without a model, the three
    // search fields without a search.
    Observed now;
    if (!model_) return now;
    const auto& model = *model_;
    const auto& settings = model.settings();
    now.restoreRevision = model.history().restoreRevision();
    now.isSearching = model.isSearching();
    if (const SearchViewModel* search = model.search()) {
        now.snapshotKey = search->sessionSnapshot().cacheKey();
        now.intentRevision = search->navigationIntentRevision();
        now.searchRevision = search->revision();
    }
    now.browsePositionIndex = model.browsePositionIndex();
    now.searchPositionIndex = model.searchPositionIndex();
    now.searchRelevance = settings.searchRelevance();
    now.droppedImage = model.droppedSimilarityImage().toString();
    now.libraryRevision = store_.libraryRevision;
    now.showDuplicates = settings.showDuplicates();
    now.burstStacking = settings.burstStacking();
    now.includePhotosLibrary = settings.includePhotosLibrary();
    now.filterKey = model.browseFilterKey();
    now.mediaType = model.mediaTypeText();
    now.searchIndexGeneration = store_.searchIndexGeneration;
    return now;
}

void LibraryDetailController::scheduleChanges() {
    // Many signals in one turn lead to a single pass. If a filter key and a position both change,
    // the pass sees both in one snapshot.
    if (scheduled_) return;
    scheduled_ = true;
    QPointer<LibraryDetailController> self(this);
    QTimer::singleShot(0, this, [self] {
        // handleChangesNow may have been called directly in the meantime and cleared the flag; the
        // timer then has nothing left to do.
        if (self && self->scheduled_) self->handleChangesNow();
    });
}

void LibraryDetailController::handleChangesNow() {
    scheduled_ = false;
    if (!model_) return;
    // The search model may have been replaced since the last pass, so the connections are renewed
    // before its values are read.
    watchSearch();
    const Observed before = last_;
    const Observed now = observe();
    // What the handlers change themselves is seen as a new change next time.
    last_ = now;
    runHandlers(before, now);
}

void LibraryDetailController::filtersShown() {
    // Goes through the same deferred task style as the other loads, so the caller returns before
    // the catalogue is read.
    loadCatalog(QPointer<LibraryDetailController>(this));
}

std::optional<std::int64_t> LibraryDetailController::searchPositionPhotoID() const {
    const auto index = model_->searchPositionIndex();
    const auto& ordered = model_->searchOrdered();
    // The index can outlive the results it was set for: index 12 with 10 results gives no photo.
    // The caller must have checked model_.
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(ordered.size())) return std::nullopt;
    return ordered[static_cast<std::size_t>(*index)].id;
}

// Several handlers can fire in one pass, and their order matters. The coroutines are started
// without waiting: a QCoro task runs on after its Task object is dropped, and each one here first
// awaits NextTurn.
void LibraryDetailController::runHandlers(const Observed& before, const Observed& now) {
    QPointer<LibraryDetailController> self(this);
    auto& model = *model_;
    // A lambda rather than a stored flag, because handlers earlier in the pass may start or
    // abandon a restore.
    const auto restoring = [&model] { return model.history().isRestoring(); };
    SearchViewModel* search = model.search();

    if (now.restoreRevision != before.restoreRevision) actions_.scheduleHistoryRestore();
    if (now.isSearching != before.isSearching) {
        if (!now.isSearching)
            actions_.reloadBrowseIfScopeChanged();
        else if (!model.isReloadingScope() && !restoring())
            model.noteSearchBegan();
    }
    if (now.snapshotKey != before.snapshotKey) actions_.recordHistoryEntry();
    // The pending restore is given up before the entry is recorded, so the new entry is not made
    // while the old restore is still waiting.
    if (now.intentRevision != before.intentRevision) {
        actions_.abandonHistoryRestore();
        actions_.recordHistoryEntry();
    }
    if (now.browsePositionIndex != before.browsePositionIndex) actions_.recordHistoryEntry();
    if (now.searchPositionIndex != before.searchPositionIndex) actions_.recordHistoryEntry();
    if (now.searchRelevance != before.searchRelevance) actions_.recordHistoryEntry();
    if (now.droppedImage != before.droppedImage) actions_.consumeDroppedSimilarityImage();
    // A change the run held back is not lost: the grid's total would stay stale.
    if (now.libraryRevision != before.libraryRevision && store_.indexingActive) revisionHeldBack_ = true;
    // Example: the revision goes from 7 to 8 during indexing, which sets revisionHeldBack_. When
    // indexing ends a later pass sees 8 and 8, no difference, and the flag alone starts the
    // reload.
    if ((now.libraryRevision != before.libraryRevision || revisionHeldBack_) && !store_.indexingActive) {
        revisionHeldBack_ = false;
        // At most one reload loop runs at a time. A change during it only marks another round as
        // due, which the loop reads at its end.
        if (libraryReloadRunning_) {
            libraryReloadDue_ = true;
        } else {
            libraryReloadRunning_ = true;
            reloadThenLoadCatalog(self);
        }
    }
    // The anchor is read now, before the task suspends. The last argument tells whether the search
    // runs again too: yes for duplicates and library sources, no for stacking.
    if (now.showDuplicates != before.showDuplicates) reloadAt(self, model.browsePositionPhoto(), true);
    if (now.burstStacking != before.burstStacking) reloadAt(self, model.browsePositionPhoto(), false);
    if (now.includePhotosLibrary != before.includePhotosLibrary)
        reloadAt(self, model.browsePositionPhoto(), true);
    // While history is being restored, a filter change records no entry and starts no reload here.
    if (now.filterKey != before.filterKey && !restoring()) {
        actions_.recordHistoryEntry();
        reloadAt(self, model.browsePositionPhoto(), false);
    }
    if (now.mediaType != before.mediaType && !restoring()) {
        const auto& available = model.availableExtensions();
        // Switching the media type selects all available extensions again. If that moves the
        // filter key, the next pass handles it, since last_ was taken before the handlers ran.
        model.setSelectedExtensions(std::set<QString>(available.begin(), available.end()));
    }
    if (now.searchRevision != before.searchRevision && search) {
        // A new revision with an active search means results to prepare; without one the search
        // has ended, so its results are cleared and the browse grid takes over before the entry is
        // recorded.
        if (search->hasActiveSearch()) {
            prepareThenRestore(self);
        } else {
            actions_.clearSearchResults();
            actions_.reloadBrowseIfScopeChanged();
            actions_.recordHistoryEntry();
        }
    }
    // The results are prepared again around the photo at the current search position, whose id is
    // looked up before the task suspends.
    if (now.filterKey != before.filterKey && !restoring() && search && search->hasActiveSearch())
        prepareAt(self, searchPositionPhotoID());
    // A newer index may hold matches for a query that found nothing. The search is repeated only
    // then: a submitted query, no ranked results and no search under way.
    if (now.searchIndexGeneration != before.searchIndexGeneration && search &&
        !search->submittedQuery().isEmpty() && search->ranked().empty() && !search->isSearching())
        actions_.refreshSearch();
}

// ---- the tasks ----

QCoro::Task<> LibraryDetailController::reloadThenLoadCatalog(QPointer<LibraryDetailController> self) {
    co_await NextTurn{};
    // A library that changes faster than a reload reads it (a long regrouping
    // moves the revision every few seconds) would otherwise supersede every
    // reload before it commits. The catalogue waits until the changes stop.
    do {
        if (!self || !self->model_) co_return;
        // Cleared before the reload starts, so a change that arrives while it runs sets the flag
        // again and earns another round.
        self->libraryReloadDue_ = false;
        // Read as each reload starts. The place is kept by its index too, for
        // a photo not loaded (or gone): the list changed under the reads. A
        // grid at its top has no place to keep: it opens at its top again.
        const auto& model = *self->model_;
        std::optional<Photo> anchor;
        std::optional<std::int64_t> fallback;
        if (model.browseTotal() > 0 && !model.browsePositionAtTop()) {
            anchor = model.browsePositionPhoto();
            fallback = model.browsePositionIndex();
        }
        co_await self->actions_.reloadBrowse(std::move(anchor), fallback);
    } while (self && self->libraryReloadDue_);
    if (!self || !self->model_) co_return;
    // Reset before the catalogue load: a change during that load then starts a new loop, where
    // otherwise it would be marked due with no loop left to notice.
    self->libraryReloadRunning_ = false;
    co_await self->actions_.loadFilterCatalog();
}

QCoro::Task<> LibraryDetailController::reloadAt(QPointer<LibraryDetailController> self,
                                                std::optional<Photo> anchor, bool refreshSearch) {
    co_await NextTurn{};
    if (!self || !self->model_) co_return;
    // The task is kept in a local so that the search can be refreshed before the reload is
    // awaited.
    auto reload = self->actions_.reloadBrowse(std::move(anchor));
    // The search runs again beside the reload, not after it.
    if (refreshSearch) self->actions_.refreshSearch();
    co_await std::move(reload);
}

// The order is fixed: a position from history can only be applied to prepared results, and the
// entry is recorded last so that it reflects the position reached.
QCoro::Task<> LibraryDetailController::prepareThenRestore(QPointer<LibraryDetailController> self) {
    co_await NextTurn{};
    if (!self || !self->model_) co_return;
    co_await self->actions_.prepareSearchResults(std::nullopt);
    if (!self || !self->model_) co_return;
    co_await self->actions_.applyPendingHistorySearchPosition();
    if (!self || !self->model_) co_return;
    self->actions_.recordHistoryEntry();
}

// Without an anchor id the results are prepared with no photo to hold on to, as in
// prepareThenRestore.
QCoro::Task<> LibraryDetailController::prepareAt(QPointer<LibraryDetailController> self,
                                                 std::optional<std::int64_t> anchorID) {
    co_await NextTurn{};
    if (!self || !self->model_) co_return;
    co_await self->actions_.prepareSearchResults(anchorID);
}

// Loads the catalogue alone, for the opened filter popover; reloadThenLoadCatalog does its own
// load after the last reload.
QCoro::Task<> LibraryDetailController::loadCatalog(QPointer<LibraryDetailController> self) {
    co_await NextTurn{};
    if (!self || !self->model_) co_return;
    co_await self->actions_.loadFilterCatalog();
}

}  // namespace pax
