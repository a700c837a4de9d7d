#pragma once

// How the remote library grid pages its lists ahead of the user and opens the
// viewer. The grid shows `visibleCount` cells of which only the first pages
// of the browse list (or search results) are loaded: a displayed cell near
// the end of what is loaded asks for the next page, a cell past it starts a
// paging task that asks for one page every 40 ms until the cell is covered,
// and a click opens the viewer with a cursor over the list chosen at that
// moment. Main thread only.

#include "RemoteBrowser/RemoteViewerSequence.h"

#include "Browse/LibraryScope.h"
#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pax {

class BrowseModel;
class HostSession;
class SearchModel;

// What paging reads of the detail's lists and asks of them, read afresh at
// every use: a reload or a new search in between is seen at the next look.
class GridPagingLists {
public:
    virtual ~GridPagingLists() = default;

    virtual bool isConnected() const = 0;

    virtual bool hasSearch() const = 0;
    // Ranked ids, or kept snapshot rows with at least one result.
    virtual bool searchHasResults() const = 0;
    // The search results held (hydrated).
    virtual std::int64_t searchResultCount() const = 0;
    virtual std::optional<std::int64_t> lastContiguousHydratedPage() const = 0;
    virtual std::int64_t searchTotal() const = 0;
    virtual void searchRowAppeared(std::int64_t row) = 0;
    virtual void loadNextSnapshotPage() = 0;

    virtual bool hasBrowse() const = 0;
    virtual std::int64_t browsePhotoCount() const = 0;
    virtual bool browseIsComplete() const = 0;
    virtual bool browseHasError() const = 0;
    virtual std::optional<std::int64_t> lastContiguousBrowsePage() const = 0;
    virtual void loadBrowsePage(std::int64_t page) = 0;
};

// The lists over the detail's models as the getters hand them now (null:
// none); the session is held weakly.
class ModelPagingLists final : public GridPagingLists {
public:
    ModelPagingLists(std::weak_ptr<HostSession> session, std::function<BrowseModel*()> browse,
                     std::function<SearchModel*()> search);

    bool isConnected() const override;
    bool hasSearch() const override;
    bool searchHasResults() const override;
    std::int64_t searchResultCount() const override;
    std::optional<std::int64_t> lastContiguousHydratedPage() const override;
    std::int64_t searchTotal() const override;
    void searchRowAppeared(std::int64_t row) override;
    void loadNextSnapshotPage() override;
    bool hasBrowse() const override;
    std::int64_t browsePhotoCount() const override;
    bool browseIsComplete() const override;
    bool browseHasError() const override;
    std::optional<std::int64_t> lastContiguousBrowsePage() const override;
    void loadBrowsePage(std::int64_t page) override;

private:
    std::weak_ptr<HostSession> session_;
    std::function<BrowseModel*()> browse_;
    std::function<SearchModel*()> search_;
};

namespace gridPaging {
inline constexpr std::int64_t prefetchDistance = 60;
inline constexpr std::int64_t pageSize = 200;
inline constexpr int maximumPasses = 400;
inline constexpr std::chrono::milliseconds passInterval{40};
}  // namespace gridPaging

// Why a paging task stopped.
enum class PagingEnd {
    cancelled,     // a newer jump replaced it
    disconnected,  // the session is not connected
    loaded,        // the target index is loaded
    exhausted,     // the lists hold all there is (search pages reach the total; browse complete)
    failed,        // the browse list stopped on an error
    noList,        // neither list can page
    passesUsedUp,  // 400 passes went by
};

// The paging loop for one target index: one page asked per pass, 40 ms
// between passes on `time`. A wait cut short by cancellation does not end the
// loop by itself; the next pass does.
QCoro::Task<PagingEnd> pageTowards(std::shared_ptr<GridPagingLists> lists, std::int64_t index,
                                   ContinuousTime time, CancellationToken token);

// The detail's paging: the grid's display of an index, and the one paging
// task it holds at a time. The tasks are the pager's: they end with it.
class RemoteGridPager {
public:
    explicit RemoteGridPager(std::shared_ptr<GridPagingLists> lists,
                             ContinuousTime time = ContinuousTime::system());
    ~RemoteGridPager();
    RemoteGridPager(const RemoteGridPager&) = delete;
    RemoteGridPager& operator=(const RemoteGridPager&) = delete;

    // The grid's `display` of a newly visible index.
    void itemDisplayed(std::int64_t index);
    // Cancels the running task and starts one for `index`, at the next turn.
    void pumpTowards(std::int64_t index);

    // Told when a task ends (a replaced one included), while the pager lives.
    void setOnEnd(std::function<void(std::int64_t index, PagingEnd end)> onEnd);
    int tasksStarted() const { return started_; }
    TaskScope& taskScope() const { return tasks_; }

private:
    std::shared_ptr<GridPagingLists> lists_;
    ContinuousTime time_;
    // The running task's own cancel: a replaced task still ends its loop and says so.
    std::shared_ptr<CancellationSource> task_;
    std::function<void(std::int64_t, PagingEnd)> onEnd_;
    int started_ = 0;
    mutable TaskScope tasks_;
};

// What opening the viewer needs of the detail.
struct RemoteViewerOpening {
    QPointer<BrowseModel> browse;
    QPointer<SearchModel> search;
    LibraryScope scope = LibraryScope::all();
    // The host's last library snapshot, for the row of a collection scope.
    std::optional<LibrarySnapshotDTO> snapshot;
    // The grid returns to this index: `position` and `scrollTarget` take it.
    std::function<void(std::int64_t index)> returnToIndex;
    // The viewer's Find Similar: the detail searches the whole library for the photo.
    std::function<void(const PhotoDTO&)> findSimilar;
    ContinuousTime time = ContinuousTime::system();
};

// The viewer's context for a click on `photo` at `index`: the list chosen
// once (search results while the search has results, else the browse list),
// the collection row of a browsed collection, and the callbacks back into the
// detail.
RemoteViewerContext openRemoteViewer(const RemoteViewerOpening& opening, const PhotoDTO& photo,
                                     std::int64_t index);

// The collection row a viewer opened from a collection's browse list shows:
// the snapshot's row for its id, else the scope's id and name with no photos.
CollectionPickerRow viewerCollectionRow(const LibraryScope::Collection& collection,
                                        const std::optional<LibrarySnapshotDTO>& snapshot);

}  // namespace pax
