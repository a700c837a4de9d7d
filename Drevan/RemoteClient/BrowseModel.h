#pragma once

// Pages through one scope of a paired host's library, in the host's saved
// sort and with the session's effective filters, 200 photos a page, and
// follows the host's library changes by re-reading the first pages quietly.
//
// Main thread only. Page tasks and the quiet refresh run in the model's task
// scope, so they end with it; after every wait they check the generation
// (bumped by a reload or revoked access), the page epoch (bumped when a quiet
// refresh installs pages), the page's cache key and the session's connected
// generation, so a reply of an older state never reaches the screen.
// Observers hear of a property only when its value changed.

#include "Browse/LibraryScope.h"
#include "Browse/RemoteHostSession.h"
#include "RemoteClient/PhotoRows.h"

#include "PaxellonKit/Core/PhotoMessages.h"

#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace pax {

class HostSession;

class BrowseModel final : public LibraryChangeObserver {
    Q_OBJECT
    Q_PROPERTY(qint64 itemCount READ itemCount NOTIFY itemCountChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasLoadedFirstPage READ hasLoadedFirstPage NOTIFY hasLoadedFirstPageChanged)
    Q_PROPERTY(bool isStale READ isStale NOTIFY isStaleChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr std::int64_t pageSize = 200;
    // At most this many pages are re-read by a quiet refresh.
    static constexpr std::int64_t quietRefreshPageLimit = 3;
    // From this many rows shown, room in the shown ids' index for the host's
    // count is taken ahead of time, for at most reserveAheadLimit rows beyond
    // those shown.
    static constexpr std::int64_t reserveFromRows = 10'000;
    static constexpr std::int64_t reserveAheadLimit = 250'000;

    // Fetches one page; runs on the main thread and may fail.
    using PageLoader = std::function<QCoro::Task<BrowsePageDTO>(BrowseQueryDTO)>;

    // Without a page loader, pages are read on the session's library connection.
    BrowseModel(std::shared_ptr<HostSession> session, LibraryScope scope, PageLoader pageLoader = {},
                QObject* parent = nullptr);
    ~BrowseModel() override;

    // The model's work; idle() ends once none of it runs.
    TaskScope& taskScope() const { return tasks_; }

    // --- What the browser reads
    const PhotoRows& photos() const { return photos_; }
    // Counts the changes of photos(); the latest change left its first
    // photosKeptRows() rows as they were, so a reader that saw the revision
    // before it needs only the rows from there on.
    std::uint64_t photosRevision() const { return photosRevision_; }
    std::size_t photosKeptRows() const { return photosKeptRows_; }
    const std::optional<std::int64_t>& total() const { return total_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool hasLoadedFirstPage() const { return hasLoadedFirstPage_; }
    bool isStale() const { return isStale_; }
    std::int64_t itemCount() const;
    bool isComplete() const;
    std::optional<std::int64_t> lastContiguousPage() const;
    std::int64_t contiguousPhotoCount() const;
    const LibraryScope& scope() const { return scope_; }
    QString lastErrorText() const;

    // --- Internal state tests read
    const std::optional<std::string>& displayedContext() const { return displayedContext_; }
    const std::map<std::int64_t, PhotoRows>& pages() const { return pages_; }
    const std::set<std::int64_t>& loadingPages() const { return loadingPages_; }
    const std::set<std::int64_t>& failedPages() const { return failedPages_; }
    const std::optional<std::int64_t>& lastPage() const { return lastPage_; }
    const std::optional<std::int64_t>& revision() const { return revision_; }
    int generation() const { return generation_; }
    int pageEpoch() const { return pageEpoch_; }
    PhotoSortDTO sort() const { return sort_; }
    const LibraryFiltersDTO& fetchedFilters() const { return fetchedFilters_; }
    bool quietRefreshRunning() const { return quietRefreshRunning_; }
    bool quietRefreshAgain() const { return quietRefreshAgain_; }

    // The query of page n.
    BrowseQueryDTO pageQuery(std::int64_t page) const;

    // --- Operations
    void reloadPreservingIfUnchanged();
    void loadPage(std::int64_t page);
    void resumeAfterReconnect();
    void applyPreferenceChange();
    void removePhotos(const std::set<std::int64_t>& ids);

    // Quiet refresh after host library changes.
    void libraryDidChange(const LibraryChange& change) override;
    void quietRefresh();

    // The list a rebuild gives: `shown` in its order with fresher copies from
    // `fresh`, and the photos of `fresh` not shown placed among them where
    // `fresh` puts them; each id once, the first copy winning.
    static PhotoRows mergedPhotos(const PhotoRows& shown, const PhotoRows& fresh);

Q_SIGNALS:
    void photosChanged();
    void totalChanged();
    void itemCountChanged();
    void isLoadingChanged();
    void lastErrorChanged();
    void hasLoadedFirstPageChanged();
    void isStaleChanged();

private:
    struct PageTicket;
    struct QuietRefreshTicket;

    QCoro::Task<BrowsePageDTO> loadWithDefault(BrowseQueryDTO query);
    ScopedTask<> fetchPage(std::int64_t page, BrowseQueryDTO query, int generation, int epoch,
                           int connectedGeneration, std::optional<std::string> key);
    void applyPage(std::int64_t page, std::int64_t revision, const std::vector<PhotoDTO>& photos);
    void rebuildPhotos();
    void reload(PhotoRows keep);
    void startCountRequest();
    ScopedTask<> refreshCount(int generation);
    ScopedTask<> runQuietRefresh(std::vector<BrowseQueryDTO> queries, int generation,
                                 std::vector<std::optional<std::string>> keys);
    void applyQuietRefresh(std::vector<BrowsePageDTO> read, std::int64_t count);
    void endQuietRefresh(int generation);
    bool connected() const;
    std::optional<std::string> firstPageKey() const;
    // Keeps the contiguous run's length and photo count in step with pages_
    // after the pages from `from` on were added, replaced or removed.
    void notePagesChanged(std::int64_t from);
    // Makes room in the shown ids' index for `needed` rows, and for the
    // host's count when known.
    void reserveShown(std::size_t needed);

    // Setters that notify only on change.
    void setPhotos(PhotoRows photos);
    void notePhotosChanged(std::size_t keptRows);
    void setTotal(std::optional<std::int64_t> total);
    void setIsLoading(bool value);
    void setLastError(std::optional<std::string> text);
    void setHasLoadedFirstPage(bool value);
    void setIsStale(bool value);
    void noteItemCount();

    std::optional<std::string> displayedContext_;
    LibraryScope scope_;
    PhotoRows photos_;
    std::uint64_t photosRevision_ = 0;
    std::size_t photosKeptRows_ = 0;
    std::optional<std::int64_t> total_;
    bool isLoading_ = false;
    std::optional<std::string> lastError_;
    bool hasLoadedFirstPage_ = false;
    bool isStale_ = false;
    std::shared_ptr<HostSession> session_;
    PageLoader pageLoader_;
    std::map<std::int64_t, PhotoRows> pages_;
    std::set<std::int64_t> loadingPages_;
    std::set<std::int64_t> failedPages_;
    LibraryFiltersDTO fetchedFilters_;
    int generation_ = 0;
    int pageEpoch_ = 0;
    PhotoSortDTO sort_ = PhotoSortDTO::relevance;
    MediaFilterDTO mediaFilter_ = MediaFilterDTO::all;
    std::optional<std::int64_t> revision_;
    std::optional<std::int64_t> lastPage_;
    bool quietRefreshRunning_ = false;
    bool quietRefreshAgain_ = false;
    bool replaceOnFirstPage_ = false;
    std::int64_t notedItemCount_ = 0;
    // Pages 0 to contiguousPages_ - 1 are all held, with contiguousPhotos_
    // photos; read on every page applied, so never recounted from page 0.
    std::int64_t contiguousPages_ = 0;
    std::int64_t contiguousPhotos_ = 0;
    // While set, photos_ is exactly the fresh list of pages 0 to foldedPages_ - 1.
    bool photosAreFolded_ = false;
    std::int64_t foldedPages_ = 0;
    std::unordered_set<std::int64_t> foldedIDs_;

    mutable TaskScope tasks_;
};

}  // namespace pax
