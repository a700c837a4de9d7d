// The pane's side of the back and forward history: recording the current
// place, and restoring an entry in two ticketed phases (browse, then search),
// each step going on only while its ticket is still the current one.

#include "Browse/BrowseLog.h"
#include "Browse/BrowsePager.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <algorithm>

namespace pax {

using browse::NextTurn;

namespace {

// Records "everything selected" as nullopt and not as a list, so values that turn up later are
// included on restore. Only the sizes are compared, which relies on the selection being drawn from
// the available values: 3 of 3 gives nullopt, 2 of 3 gives those two.
std::optional<QSet<QString>> recordedFacet(const std::set<QString>& selection,
                                           const std::vector<QString>& available) {
    if (available.empty() || selection.size() == available.size()) return std::nullopt;
    return QSet<QString>(selection.begin(), selection.end());
}

// The inverse of recordedFacet: nullopt expands to whatever is available now, so the available
// list must be refreshed first. A recorded set comes back unchanged, without being narrowed to
// that list.
std::set<QString> restoredFacet(const std::optional<QSet<QString>>& entry,
                                const std::vector<QString>& available) {
    if (!entry) return std::set<QString>(available.begin(), available.end());
    return std::set<QString>(entry->begin(), entry->end());
}

QString similarityName(const SearchViewModel& search) {
    const auto& subject = search.similarSubject();
    if (!subject) return {};
    if (const auto* photo = std::get_if<SimilarSearchSubject::LibraryPhoto>(&subject->value))
        return QString::fromStdString(photo->photo.fileName);
    // std::get throws on any other alternative, so a further kind of subject needs its own branch
    // above.
    return std::get<SimilarSearchSubject::ExternalFile>(subject->value).name;
}

}  // namespace

void BrowsePager::recordHistoryEntry() {
    // While the scope is changing, the fields below may still describe the previous one, so
    // nothing is recorded.
    if (isReloadingScope_ || activeBrowseScopeKey_ != browseScopeKey() || !search_) return;
    NavigationEntry entry;
    entry.location = currentLocation();
    entry.search = search_->sessionSnapshot();
    entry.title = navigationEntryTitle(entry.search, similarityName(*search_), scopeTitle());
    entry.sort = settings_.browseSort();
    entry.mediaType = settings_.browseMediaType();
    entry.extensions = recordedFacet(selectedExtensions_, availableExtensions_);
    entry.cameras = recordedFacet(selectedCameras_, availableCameras_);
    entry.lenses = recordedFacet(selectedLenses_, availableLenses_);
    entry.dateFrom = dateFrom_;
    entry.dateTo = dateTo_;
    entry.relevance = settings_.searchRelevance();
    const auto browsePhoto = browsePositionPhoto();
    const OptionalID browseID = browsePhoto ? browsePhoto->id : std::nullopt;
    if (isSearching()) {
        OptionalID hitID;
        // The index may lie outside the present hits. Then the entry gets no photo ID, and only
        // the bare index is kept for the restore to clamp.
        if (searchPositionIndex_ && *searchPositionIndex_ >= 0 &&
            *searchPositionIndex_ < static_cast<std::int64_t>(searchOrdered_.size()))
            hitID = searchOrdered_[static_cast<std::size_t>(*searchPositionIndex_)].id;
        entry.positionID = hitID;
        entry.positionIndex = searchPositionIndex_.value_or(0);
    } else {
        entry.positionID = browseID;
        entry.positionIndex = browsePositionIndex_.value_or(0);
    }
    // The browse place is recorded during a search too, because a restore rebuilds the browse grid
    // before it restores the search.
    entry.browsePositionID = browseID;
    entry.browsePositionIndex = browsePositionIndex_.value_or(0);
    history_.record(std::move(entry));
}

// Cancels the previous run before starting the next, so one restore at most goes on. The coroutine
// is not awaited; it returns here at its first suspension.
void BrowsePager::scheduleHistoryRestore() {
    abandonHistoryRestore();
    if (restoreSource_) restoreSource_->cancel();
    restoreSource_ = std::make_shared<CancellationSource>();
    runHistoryRestore(restoreSource_->token());
}

void BrowsePager::abandonHistoryRestore() {
    const auto& intent = history_.pendingIntent();
    if (!history_.isRestoring() || !intent || !search_) return;
    // The stamp still matches both the search's revision and its text, so nobody has searched or
    // typed since and the restore may go on. Any difference means newer input, which wins over the
    // restore.
    if (search_->navigationIntentRevision() == intent->revision && search_->query() == intent->draft) return;
    if (restoreSource_) restoreSource_->cancel();
    historyRestoreGate_.drop();
    pendingHistorySearchPosition_.reset();
    history_.clearPendingRestore();
    reloadBrowseIfScopeChanged();
}

// Has to be asked again after each suspension, since the pane can change meanwhile. The ticket
// holds the restore request, scope, search revision and query text it was issued for; one
// difference is enough to end the run.
bool BrowsePager::isHistoryRestoreCurrent(const NavigationRestoreGate::Ticket& ticket,
                                          const CancellationToken& token) const {
    if (token.isCancelled() || !history_.isRestoring()) return false;
    if (historyRestoreGate_.active != ticket) return false;
    if (ticket.requestRevision != history_.restoreRevision()) return false;
    if (ticket.scopeKey != activeBrowseScopeKey_) return false;
    const std::int64_t intent = search_ ? search_->navigationIntentRevision() : -1;
    const QString draft = search_ ? search_->query() : QString();
    return ticket.intentRevision == intent && ticket.draftQuery == draft;
}

QCoro::Task<> BrowsePager::runHistoryRestore(CancellationToken token) {
    Self self(this);
    // Gives up one turn before touching anything. If several restores are scheduled in the same
    // turn, the earlier tokens are cancelled by the time they resume, and only the last does any
    // work.
    co_await NextTurn{};
    if (!self || token.isCancelled()) co_return;

    // ---- browse phase ----
    abandonHistoryRestore();
    if (isReloadingScope_ || activeBrowseScopeKey_ != browseScopeKey() || !history_.pendingRestore() ||
        history_.pendingRestore()->location != currentLocation() || !search_)
        co_return;
    // A copy, because the pending entry can be replaced or cleared during the awaits below.
    const NavigationEntry entry = *history_.pendingRestore();
    const auto first = historyRestoreGate_.begin(history_.restoreRevision(), browseScopeKey(),
                                                 search_->navigationIntentRevision(), search_->query());
    pendingHistorySearchPosition_.reset();

    {
        // All three reads are started before the first is awaited, so they can overlap. The ticket
        // is checked once they are all in, and the lists are then replaced together.
        auto extensionsTask = reads_.availableExtensions(scope_, folderPath_);
        auto camerasTask = reads_.availableCameras(scope_, folderPath_);
        auto lensesTask = reads_.availableLenses(scope_, folderPath_);
        auto extensions = co_await std::move(extensionsTask);
        auto cameras = co_await std::move(camerasTask);
        auto lenses = co_await std::move(lensesTask);
        if (!self || !isHistoryRestoreCurrent(first, token)) co_return;

        // The available lists go in before the selections, because restoredFacet fills an
        // unrestricted facet from them.
        availableExtensions_ = std::move(extensions);
        availableCameras_ = std::move(cameras);
        availableLenses_ = std::move(lenses);
        settings_.setBrowseSort(entry.sort);
        settings_.save();
        settings_.setBrowseMediaType(entry.mediaType);
        settings_.save();
        selectedExtensions_ = restoredFacet(entry.extensions, availableExtensions_);
        selectedCameras_ = restoredFacet(entry.cameras, availableCameras_);
        selectedLenses_ = restoredFacet(entry.lenses, availableLenses_);
        dateFrom_ = entry.dateFrom;
        dateTo_ = entry.dateTo;
        settings_.setSearchRelevance(entry.relevance);
        Q_EMIT filtersChanged();
    }

    const auto [anchorID, anchorIndex] = entry.browseRestorePosition();
    std::optional<Photo> anchor;
    if (anchorID) {
        std::vector<std::int64_t> wanted{*anchorID};
        const auto records = co_await reads_.photos(std::move(wanted));
        if (!self) co_return;
        if (!records.empty()) anchor = records.front();
    }
    if (!isHistoryRestoreCurrent(first, token)) co_return;
    co_await reloadBrowse(anchor, std::nullopt, std::nullopt, token);
    if (!self || !isHistoryRestoreCurrent(first, token)) co_return;

    // Without the recorded photo the old index has to do, clamped to the present list: index 950
    // with 900 photos left becomes 899. An empty list has no position to restore.
    if (!anchor && browseTotal_ >= 1) {
        const auto position = std::clamp<std::int64_t>(anchorIndex, 0, browseTotal_ - 1);
        const auto page = position / browsePageSize;
        // claimBrowsePage refuses a page that is marked as loading. Cancelling the hydration
        // clears those marks, so the page can be claimed and awaited here. If it is loaded already
        // there is no claim, and the position is set at once.
        cancelBrowseViewportHydration();
        if (const auto claim = claimBrowsePage(page)) {
            co_await loadBrowsePage(page, *claim, token);
            if (!self) co_return;
        }
        if (!isHistoryRestoreCurrent(first, token)) co_return;
        setBrowsePositionIndex(position);
        setBrowseScrollTargetIndex(position);
    }

    // ---- search phase ----
    if (history_.isRestoring())
        history_.setPendingIntent(
            NavigationHistory::IntentStamp{search_->navigationIntentRevision(), entry.search.query});
    // The second ticket carries the query the search is about to hold, not the one it holds now,
    // so it can match only after restore() has put that text in place.
    const auto second = historyRestoreGate_.begin(history_.restoreRevision(), browseScopeKey(),
                                                  search_->navigationIntentRevision(), entry.search.query);
    // Set before restore(), so that the position is already waiting when the results arrive.
    pendingHistorySearchPosition_ = PendingSearchPosition{entry.positionID, entry.positionIndex, second};
    // An entry with neither a submitted query nor a similarity subject is plain browsing, so there
    // is no search to return from.
    if (entry.search.submittedQuery.isEmpty() && !entry.search.subject)
        browseReturnFromSearch_.reset();
    else
        browseReturnFromSearch_ = ReturnPosition{browseScopeKey(), browsePositionIndex_.value_or(0)};
    search_->restore(entry.search);
    searchFocused_ = false;
    // With a search active the history stays in its restoring state, and
    // applyPendingHistorySearchPosition ends it once the hits are there. Without one, the restore
    // ends right here.
    if (search_->hasActiveSearch()) co_return;
    if (isHistoryRestoreCurrent(second, token)) {
        pendingHistorySearchPosition_.reset();
        historyRestoreGate_.finish(second);
        history_.clearPendingRestore();
        recordHistoryEntry();
    }
}

QCoro::Task<> BrowsePager::applyPendingHistorySearchPosition() {
    Self self(this);
    if (!pendingHistorySearchPosition_) co_return;
    // Copied because the field can be reset or replaced while the page loads; the finish lambda
    // refers to this copy.
    const auto pending = *pendingHistorySearchPosition_;
    const CancellationToken live = restoreSource_ ? restoreSource_->token() : CancellationToken();
    if (!isHistoryRestoreCurrent(pending.ticket, live)) co_return;
    if (!history_.pendingRestore() || history_.pendingRestore()->location != currentLocation()) co_return;
    // A search still running leaves the pending position in place for a later call.
    if (!search_ || search_->isSearching()) co_return;

    // The pending restore is cleared before the place is recorded, the same order as at the end of
    // runHistoryRestore.
    const auto finish = [this, &pending] {
        pendingHistorySearchPosition_.reset();
        historyRestoreGate_.finish(pending.ticket);
        history_.clearPendingRestore();
        recordHistoryEntry();
    };
    // The search settled under this ticket with another key (its transcript
    // mode may have been turned off since the entry was recorded): waiting for
    // the entry's key would hold the history in its restoring state forever.
    if (history_.pendingRestore()->search.cacheKey() != search_->sessionSnapshot().cacheKey() ||
        searchOrdered_.empty()) {
        finish();
        co_return;
    }

    const auto hits = static_cast<std::int64_t>(searchOrdered_.size());
    OptionalIndex found;
    // The photo's ID goes before its index, since the order may have changed. A photo recorded at
    // 40 and now at 37 is found at 37; if it is gone and 30 hits remain, the index is clamped to
    // 29.
    if (pending.id) found = searchIndexOfPhoto(*pending.id);
    const auto position = found ? *found : std::clamp<std::int64_t>(pending.index, 0, hits - 1);
    // Taken before the await: after a new set of hits, the same position would mean another photo.
    const auto generation = searchGeneration_;
    const auto page = position / searchPageSize;
    // No claim means the page is loaded already or another load has it, and the position is then
    // set without waiting.
    if (auto claim = claimSearchPage(page)) {
        co_await loadSearchPage(page, std::move(*claim));
        if (!self) co_return;
    }
    // Read anew, because a newer restore may have replaced the source during the load. The ticket
    // check then tells the two restores apart.
    const CancellationToken after = restoreSource_ ? restoreSource_->token() : CancellationToken();
    if (searchGeneration_ != generation || !isHistoryRestoreCurrent(pending.ticket, after)) co_return;
    setSearchPositionIndex(position);
    setSearchScrollTargetIndex(position);
    finish();
}

}  // namespace pax
