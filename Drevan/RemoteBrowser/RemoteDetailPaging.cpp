/*
 * Turns displayed grid cells into page requests and builds the context a viewer opens with.
 * RemoteGridPager::itemDisplayed asks for a page when a cell nears the end of the loaded rows, and
 * hands an index beyond them to pumpTowards, which replaces the earlier task with a new
 * pageTowards loop. That loop talks to the models only through GridPagingLists and looks again on
 * each pass, so rows that arrive while it sleeps decide when it stops. openRemoteViewer works
 * differently: it settles on one model at the click and reads that one from then on.
 */
#include "RemoteBrowser/RemoteDetailPaging.h"

#include "RemoteBrowser/RemoteCollectionEdits.h"

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModel.h"

#include "Platform/Coroutines.h"

#include <algorithm>

namespace pax {

namespace {

// The page after the last one loaded without a gap; page 0 when none is.
std::int64_t nextBrowsePage(const GridPagingLists& lists) {
    const auto last = lists.lastContiguousBrowsePage();
    return last ? *last + 1 : 0;
}

}  // namespace

// --- The lists over the models

ModelPagingLists::ModelPagingLists(std::weak_ptr<HostSession> session, std::function<BrowseModel*()> browse,
                                   std::function<SearchModel*()> search)
    : session_(std::move(session)), browse_(std::move(browse)), search_(std::move(search)) {}

bool ModelPagingLists::isConnected() const {
    // The lock keeps the session alive during the state check. An expired session counts as not
    // connected, which ends pageTowards with `disconnected`.
    const auto session = session_.lock();
    return session && session->state().is(ConnectionState::Case::connected);
}

bool ModelPagingLists::hasSearch() const {
    // Calling an empty std::function throws, so the getter is tested before its result. The other
    // accessors guard the same way and answer 0, false or nullopt when there is no model.
    return search_ && search_() != nullptr;
}

bool ModelPagingLists::searchHasResults() const {
    const SearchModel* search = search_ ? search_() : nullptr;
    return search && search->hasResults();
}

std::int64_t ModelPagingLists::searchResultCount() const {
    const SearchModel* search = search_ ? search_() : nullptr;
    return search ? std::int64_t(search->results().size()) : 0;
}

std::optional<std::int64_t> ModelPagingLists::lastContiguousHydratedPage() const {
    const SearchModel* search = search_ ? search_() : nullptr;
    return search ? search->lastContiguousHydratedPage() : std::nullopt;
}

std::int64_t ModelPagingLists::searchTotal() const {
    const SearchModel* search = search_ ? search_() : nullptr;
    return search ? search->totalCount() : 0;
}

void ModelPagingLists::searchRowAppeared(std::int64_t row) {
    if (SearchModel* search = search_ ? search_() : nullptr) search->rowAppeared(row);
}

void ModelPagingLists::loadNextSnapshotPage() {
    if (SearchModel* search = search_ ? search_() : nullptr) search->loadNextSnapshotPage();
}

bool ModelPagingLists::hasBrowse() const {
    return browse_ && browse_() != nullptr;
}

std::int64_t ModelPagingLists::browsePhotoCount() const {
    const BrowseModel* browse = browse_ ? browse_() : nullptr;
    return browse ? std::int64_t(browse->photos().size()) : 0;
}

bool ModelPagingLists::browseIsComplete() const {
    const BrowseModel* browse = browse_ ? browse_() : nullptr;
    return browse && browse->isComplete();
}

bool ModelPagingLists::browseHasError() const {
    const BrowseModel* browse = browse_ ? browse_() : nullptr;
    return browse && browse->lastError().has_value();
}

std::optional<std::int64_t> ModelPagingLists::lastContiguousBrowsePage() const {
    const BrowseModel* browse = browse_ ? browse_() : nullptr;
    return browse ? browse->lastContiguousPage() : std::nullopt;
}

void ModelPagingLists::loadBrowsePage(std::int64_t page) {
    if (BrowseModel* browse = browse_ ? browse_() : nullptr) browse->loadPage(page);
}

// --- The paging loop

QCoro::Task<PagingEnd> pageTowards(std::shared_ptr<GridPagingLists> lists, std::int64_t index,
                                   ContinuousTime time, CancellationToken token) {
    // 400 passes of 40 ms bound the loop to about 16 seconds of sleep for an index that never gets
    // covered.
    for (int pass = 0; pass < gridPaging::maximumPasses; ++pass) {
        // Cancellation is tested before anything else, so a replaced task asks for no more pages
        // and reports `cancelled` even if its index has been loaded meanwhile.
        if (token.isCancelled()) co_return PagingEnd::cancelled;
        if (!lists->isConnected()) co_return PagingEnd::disconnected;
        // The list is chosen again on every pass: a search that gains or loses its results during
        // the sleep changes which rows the index is measured against.
        if (lists->hasSearch() && lists->searchHasResults()) {
            if (index < lists->searchResultCount()) co_return PagingEnd::loaded;
            const auto hydrated = lists->lastContiguousHydratedPage();
            // Pages count from 0, so a last contiguous page of 2 means (2 + 1) * 200 = 600 rows
            // held. A total of 550 then ends the loop as exhausted, while 700 asks for another
            // page. With no page held the value is 0, and a total of 0 ends the loop too.
            const std::int64_t held = hydrated ? (*hydrated + 1) * gridPaging::pageSize : 0;
            if (held >= lists->searchTotal()) co_return PagingEnd::exhausted;
            lists->loadNextSnapshotPage();
        } else {
            if (!lists->hasBrowse()) co_return PagingEnd::noList;
            // Coverage is tested before the error and completeness, so an index that is already
            // loaded ends as `loaded` even when the list has stopped on an error.
            if (index < lists->browsePhotoCount()) co_return PagingEnd::loaded;
            if (lists->browseHasError()) co_return PagingEnd::failed;
            if (lists->browseIsComplete()) co_return PagingEnd::exhausted;
            // The page number is worked out anew each pass. Until that page joins the contiguous
            // run, the same number is asked for again.
            lists->loadBrowsePage(nextBrowsePage(*lists));
        }
        try {
            co_await time.sleep(gridPaging::passInterval, token);
        } catch (const CancelledError&) {
            // The next pass ends the loop.
        }
    }
    co_return PagingEnd::passesUsedUp;
}

// --- The pager

RemoteGridPager::RemoteGridPager(std::shared_ptr<GridPagingLists> lists, ContinuousTime time)
    : lists_(std::move(lists)), time_(std::move(time)) {}

// tasks_ is declared last and so destroyed first, while the lists_, time_ and onEnd_ that a posted
// task reaches through `this` still exist. Keep it the last member.
RemoteGridPager::~RemoteGridPager() = default;

void RemoteGridPager::setOnEnd(std::function<void(std::int64_t, PagingEnd)> onEnd) {
    onEnd_ = std::move(onEnd);
}

void RemoteGridPager::itemDisplayed(std::int64_t index) {
    if (lists_->hasSearch() && lists_->searchHasResults()) {
        lists_->searchRowAppeared(index);
        // With 200 results held, index 199 is covered and 200 is the first to need a task.
        if (index >= lists_->searchResultCount()) pumpTowards(index);
        return;
    }
    if (lists_->hasBrowse()) {
        const std::int64_t loaded = lists_->browsePhotoCount();
        // With 200 photos loaded the threshold is 140: index 140 asks for the next page, 139 does
        // not. With 30 loaded, every index from 0 up asks.
        if ((loaded < gridPaging::prefetchDistance && index >= 0) ||
            index >= loaded - gridPaging::prefetchDistance)
            lists_->loadBrowsePage(nextBrowsePage(*lists_));
        if (index >= loaded) pumpTowards(index);
        return;
    }
    // With neither list there is nothing to ask yet. The task looks again when it runs and ends
    // with `noList` if that is still so.
    if (index >= 0) pumpTowards(index);
}

void RemoteGridPager::pumpTowards(std::int64_t index) {
    if (task_) task_->cancel();
    // Cancelled by a newer jump or with the pager.
    auto source = std::make_shared<CancellationSource>(tasks_.token());
    // The posted lambda shares ownership of the source, so a later jump can replace task_ while
    // the earlier loop still reads its own token.
    task_ = source;
    ++started_;
    tasks_.post([this, source, index]() -> ScopedTask<> {
        const PagingEnd end = co_await pageTowards(lists_, index, time_, source->token());
        // onEnd_ is read after the loop has ended, so a handler set while the task runs is the one
        // called.
        if (onEnd_) onEnd_(index, end);
    });
}

// --- Opening the viewer

CollectionPickerRow viewerCollectionRow(const LibraryScope::Collection& collection,
                                        const std::optional<LibrarySnapshotDTO>& snapshot) {
    for (const auto& row : snapshotCollectionScopes(snapshot))
        if (row.id == collection.id) return row;
    return CollectionPickerRow{collection.id, QString::fromStdString(collection.name), 0, std::nullopt};
}

RemoteViewerContext openRemoteViewer(const RemoteViewerOpening& opening, const PhotoDTO& photo,
                                     std::int64_t index) {
    RemoteViewerSequence::Source source;
    const bool searchList = opening.search && opening.search->hasResults();
    if (searchList) {
        // A QPointer turns null when its model is deleted. The viewer's callbacks then report no
        // photo and a total of 0 instead of reading a dead object.
        QPointer<SearchModel> search = opening.search;
        source.photoAt = [search](std::int64_t row) -> std::optional<PhotoDTO> {
            if (!search) return std::nullopt;
            return RemoteViewerSequence::rowOf(search->results(), row);
        };
        source.total = [search] { return search ? search->totalCount() : std::int64_t(0); };
        // The wanted row is ignored: each call asks for the next page in order, so a distant row
        // can take several calls. The browse source below does the same.
        source.ensure = [search](std::int64_t) {
            if (search) search->loadNextSnapshotPage();
        };
    } else {
        QPointer<BrowseModel> browse = opening.browse;
        source.photoAt = [browse](std::int64_t row) -> std::optional<PhotoDTO> {
            if (!browse) return std::nullopt;
            return browse->photos().rowAt(row);
        };
        source.total = [browse] { return browse ? browse->itemCount() : std::int64_t(0); };
        source.ensure = [browse](std::int64_t) {
            if (!browse) return;
            const auto last = browse->lastContiguousPage();
            browse->loadPage(last ? *last + 1 : 0);
        };
    }

    RemoteViewerContext context;
    context.sequence = std::make_shared<RemoteViewerSequence>(std::move(source), index, photo, opening.time);
    // A viewer over search results gets no collection row, even when the scope is a collection.
    if (!searchList)
        if (const auto* collection = opening.scope.asCollection())
            context.collection = viewerCollectionRow(*collection, opening.snapshot);

    // The callback sits in the same context as the sequence and holds it weakly, so it does not
    // prolong the sequence's life. The index is read at dismissal, so the grid returns to where
    // the viewer ended up, not to the cell that was clicked.
    std::weak_ptr<RemoteViewerSequence> sequence = context.sequence;
    context.onDismiss = [sequence, returnTo = opening.returnToIndex] {
        const auto shown = sequence.lock();
        if (shown && returnTo) returnTo(shown->index());
    };
    context.onFindSimilar = opening.findSimilar;
    return context;
}

}  // namespace pax
