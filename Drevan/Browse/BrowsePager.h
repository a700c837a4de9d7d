#pragma once

// BrowsePager: the browse pager behind a library window's detail pane. It
// shows one browse scope (the whole library, an archive, a folder of an
// archive or a collection) as a grid that never holds the whole scope: it
// knows the total, keeps loaded rows by grid index and loads pages of 250 rows
// around what is visible. Search hits are held the same way, by photo id, in
// pages of 100. It also holds what its grids share with the pane's controls:
// the hovered cell, the selection and an image dropped for a similar search.
// The pane's own state (popovers shown, the batch bar, the rebuild prompt)
// lives with its controls in Detail.
//
// Main thread only. Every asynchronous step re-tests its request number,
// generation, scope key or restore ticket after each wait before it writes, so
// a superseded step writes nothing. Tasks hold the model through a QPointer and
// stop once it is gone. The views' change handlers and actions live elsewhere;
// this class keeps the state and the algorithms they call.

#include "Browse/DetailLibraryReads.h"
#include "Browse/GridCells.h"
#include "Database/Archive.h"
#include "Database/CollectionReads.h"
#include "Database/Photo.h"
#include "Database/SearchTypes.h"
#include "LibraryWindow/LibraryWindowHelpers.h"
#include "LibraryWindow/NavigationHistory.h"
#include "LibraryWindow/SidebarItem.h"
#include "Platform/Cancellation.h"
#include "Platform/Date.h"
#include "Platform/KeyedTask.h"
#include "Search/SearchViewModel.h"
#include "Store/ViewerContext.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class AppSettings;
class SearchSessionStore;
class ViewerNavigation;

// A browse reload held back while a search covers the grid; the first request
// for a scope wins.
template <class Anchor>
struct DeferredBrowseRefresh {
    struct Request {
        QString scope;
        std::optional<Anchor> anchor;
        std::optional<std::int64_t> fallbackIndex;
    };
    std::optional<Request> pending;
};

// The new selection of a facet: every value of `next` that the user had not
// switched off in `previous`.
std::set<QString> carryFilterSelection(const std::vector<QString>& previous,
                                       const std::set<QString>& selection, const std::vector<QString>& next);

class BrowsePager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 browseTotal READ browseTotal NOTIFY browseResultChanged)
    Q_PROPERTY(qint64 browseGeneration READ browseGeneration NOTIFY browseResultChanged)
    Q_PROPERTY(bool isLoadingBrowse READ isLoadingBrowse NOTIFY loadingChanged)
    Q_PROPERTY(bool isReloadingBrowse READ isReloadingBrowse NOTIFY loadingChanged)
    Q_PROPERTY(bool isReloadingScope READ isReloadingScope NOTIFY loadingChanged)
    Q_PROPERTY(qint64 browseScrollTopToken READ browseScrollTopToken NOTIFY browseScrollTopTokenChanged)
    Q_PROPERTY(QString scopeTitle READ scopeTitle NOTIFY scopeChanged)
    Q_PROPERTY(QString browseScopeKey READ browseScopeKey NOTIFY scopeChanged)
    Q_PROPERTY(SearchViewModel* search READ search NOTIFY searchModelChanged)
    // The pane's own state; optional indexes read -1 when absent.
    Q_PROPERTY(QUrl droppedSimilarityImage READ droppedSimilarityImage WRITE setDroppedSimilarityImage NOTIFY
                   droppedSimilarityImageChanged)
    Q_PROPERTY(qint64 hoveredGridIndex READ hoveredGridIndexValue NOTIFY hoveredGridIndexChanged)
    Q_PROPERTY(bool selectionArmed READ selectionArmed WRITE setSelectionArmed NOTIFY selectionChanged)
    Q_PROPERTY(bool selectionActive READ selectionActive NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(qint64 searchScrollTopToken READ searchScrollTopToken NOTIFY searchScrollTopTokenChanged)
    Q_PROPERTY(bool isHydratingSearch READ isHydratingSearch NOTIFY isHydratingSearchChanged)
    Q_PROPERTY(bool isEditingSearchRelevance READ isEditingSearchRelevance WRITE setEditingSearchRelevance
                   NOTIFY isEditingSearchRelevanceChanged)
    // The relevance control: the setting, and the number of results it lets through.
    Q_PROPERTY(
        double searchRelevance READ searchRelevance WRITE setSearchRelevance NOTIFY searchRelevanceChanged)
    Q_PROPERTY(qint64 searchResultCount READ searchResultCount NOTIFY searchResultCountChanged)
    Q_PROPERTY(QString searchResultCountText READ searchResultCountText NOTIFY searchResultCountChanged)
    Q_PROPERTY(bool hasActiveFilters READ hasActiveFilters NOTIFY filterKeyChanged)
    Q_PROPERTY(bool isNonDefaultView READ isNonDefaultView NOTIFY filterKeyChanged)
    Q_PROPERTY(QString browseFilterKey READ browseFilterKey NOTIFY filterKeyChanged)
    Q_PROPERTY(QStringList extensionsForMediaType READ extensionsForMediaTypeList NOTIFY filterKeyChanged)
    Q_PROPERTY(QString mediaType READ mediaTypeText WRITE setMediaTypeText NOTIFY filterKeyChanged)
    Q_PROPERTY(bool includePhotosLibrary READ includePhotosLibrary WRITE setIncludePhotosLibrary NOTIFY
                   filterKeyChanged)

public:
    static constexpr std::int64_t browsePageSize = 250;
    static constexpr std::int64_t searchPageSize = 100;
    // Loaded browse pages this far from the page just stored (and off screen) are dropped.
    static constexpr std::int64_t browseEvictionRadius = 8;
    static constexpr std::size_t searchPagesBeforeEviction = 80;
    static constexpr std::int64_t searchEvictionRadius = 40;
    static constexpr int suggestionLimit = 8;

    using OptionalID = std::optional<std::int64_t>;
    using OptionalIndex = std::optional<std::int64_t>;
    using PageSet = std::set<std::int64_t>;

    struct BrowsePageClaim {
        std::int64_t loadRequest = 0;
        std::int64_t generation = 0;
        std::int64_t lower = 0;
        std::int64_t upper = 0;
    };
    struct SearchPageClaim {
        std::int64_t generation = 0;
        std::vector<ScoredID> hits;
    };
    struct ReturnPosition {
        QString scope;
        std::int64_t index = 0;
    };
    struct PendingSearchPosition {
        OptionalID id;
        std::int64_t index = 0;
        NavigationRestoreGate::Ticket ticket;
    };

    // `reads`, `settings`, `history` and `searchStore` outlive the model.
    BrowsePager(DetailLibraryReads& reads, AppSettings& settings, NavigationHistory& history,
                SearchSessionStore& searchStore, QObject* parent = nullptr);
    ~BrowsePager() override;

    // ---- inputs: the scope the window shows ----
    // Sets the inputs and, when the scope key changed, cancels the running
    // scope task and starts reloadScope for the new key (the first call too).
    void showScope(OptionalID scope, std::optional<std::string> folderPath, std::optional<Archive> archive,
                   std::optional<CollectionSummary> collection);
    // The collections revision is part of a shown collection's key.
    void collectionsRevisionChanged();
    OptionalID scope() const { return scope_; }
    const std::optional<std::string>& folderPath() const { return folderPath_; }
    const std::optional<CollectionSummary>& collection() const { return collection_; }

    // ---- derived values ----
    QString browseScopeKey() const;
    QString scopeTitle() const;
    SidebarItem currentLocation() const;
    std::optional<Date> dateFilterStart() const;
    std::optional<Date> dateFilterEnd() const;
    std::optional<std::set<QString>> extensionFilter() const;
    std::optional<std::set<QString>> cameraFilter() const;
    std::optional<std::set<QString>> lensFilter() const;
    bool hasActiveFilters() const;
    bool isSearching() const;
    // The inputs of a browse read, taken now.
    BrowseQuery browseQuery() const;
    // The loaded row at the browse position; none while the grid stands at its
    // top, whose place is its top rather than whichever photo is at its centre.
    std::optional<Photo> browsePositionPhoto() const;

    // ---- the scope task and browse reloads ----
    QCoro::Task<> reloadScope(CancellationToken token = {});
    QCoro::Task<> reloadBrowse(std::optional<Photo> anchor, std::optional<QString> scope,
                               OptionalIndex fallbackIndex, CancellationToken token = {});
    void reloadBrowseIfScopeChanged();
    QCoro::Task<> revealBrowseScrollTarget(CancellationToken token = {});
    QCoro::Task<> revealBrowsePhoto(Photo photo);
    // Records where a search began (the pane's search handler calls it).
    void noteSearchBegan();

    // ---- the browse reads (logged, never failing) ----
    QCoro::Task<std::vector<Photo>> fetchBrowsePage(std::int64_t lower, std::int64_t upper,
                                                    CancellationToken token = {});
    QCoro::Task<std::int64_t> readBrowseTotal(CancellationToken token = {});
    // The page holding `index` with the list's length, read together.
    QCoro::Task<std::optional<BrowseWindow>> fetchBrowseWindow(std::int64_t index);
    QCoro::Task<std::optional<std::int64_t>> readBrowsePosition(Photo photo);

    // ---- viewport hydration and page loads ----
    void hydrateBrowseViewport(std::int64_t lower, std::int64_t upper);
    void cancelBrowseViewportHydration();
    std::optional<BrowsePageClaim> claimBrowsePage(std::int64_t page);
    QCoro::Task<> loadBrowsePage(std::int64_t page, BrowsePageClaim claim, CancellationToken token = {});
    void hydrateSearchViewport(std::int64_t lower, std::int64_t upper);
    std::optional<SearchPageClaim> claimSearchPage(std::int64_t page);
    QCoro::Task<> loadSearchPage(std::int64_t page, SearchPageClaim claim);
    OptionalIndex searchIndexOfPhoto(std::int64_t photoID) const;
    bool isSearchPhotoMissing(std::int64_t photoID) const;
    std::int64_t searchResultCount() const;
    // Replaces the hits the search grid shows as they are, uncut.
    void setSearchResults(std::vector<ScoredID> ordered);

    // ---- search preparation and the relevance control ----
    // Cuts the search's hits at the relevance threshold, narrows them by the
    // filters in effect, orders them by the sort and loads the first page to
    // show: the one holding `anchorID` when the result has it, else the top.
    // A newer preparation, a cleared search or a new scope supersedes it; so
    // does a cancellation of `task`.
    QCoro::Task<> prepareSearchResults(OptionalID anchorID, CancellationToken task = {});
    double searchRelevance() const;
    // The slider's write: a change not made by dragging refreshes after a pause.
    void setSearchRelevance(double value);
    // A drag began (true) or ended (false); its end refreshes at once.
    Q_INVOKABLE void searchRelevanceEditingChanged(bool editing);
    // Replaces the pending refresh with one for the search shown now.
    void scheduleRelevanceRefresh(bool debounce);
    bool hasRelevanceRefreshTask() const {
        return relevanceRefreshSource_ && !relevanceRefreshSource_->isCancelled();
    }
    // "1 result", "12,345 results".
    QString searchResultCountText() const;

    // ---- the photo viewer, opened from the grids ----
    struct ViewerHooks {
        // Shows the context; null closes the viewer.
        std::function<void(std::shared_ptr<const ViewerContext>)> present;
        // The library window selects the archive's folder in its sidebar.
        std::function<void(std::int64_t archiveID, std::string folder)> selectFolder;
    };
    void setViewerHooks(ViewerHooks hooks);
    void openBrowseViewer(const Photo& photo, std::int64_t position);
    void openViewer(const Photo& photo, std::int64_t position);
    // One entry per hit of lower ..< upper; empty where the record has gone.
    QCoro::Task<std::vector<std::optional<Photo>>> fetchSearchViewerBlock(std::int64_t lower,
                                                                          std::int64_t upper,
                                                                          std::vector<ScoredID> hits);
    void viewerFindSimilar(const Photo& photo);
    void viewerSelectTag(const QString& tag);
    void viewerOpenFileLocation(const Photo& photo);
    void browseViewerDismissed(const Photo& photo, std::int64_t position);
    void searchViewerDismissed(const Photo& photo, std::int64_t position);

    // ---- filter catalogue ----
    QCoro::Task<> loadFilterCatalog(CancellationToken token = {});
    void setSelectedExtensions(std::set<QString> values);
    void setSelectedCameras(std::set<QString> values);
    void setSelectedLenses(std::set<QString> values);
    void setDateRange(std::optional<Date> from, std::optional<Date> to);

    // ---- navigation history ----
    void recordHistoryEntry();
    void scheduleHistoryRestore();
    void abandonHistoryRestore();
    bool isHistoryRestoreCurrent(const NavigationRestoreGate::Ticket& ticket,
                                 const CancellationToken& token) const;
    QCoro::Task<> applyPendingHistorySearchPosition();

    // ---- state ----
    SearchViewModel* search() const { return search_; }
    std::int64_t browseTotal() const { return browseTotal_; }
    std::int64_t browseGeneration() const { return browseGeneration_; }
    std::int64_t browseLoadRequest() const { return browseLoadRequest_; }
    bool isLoadingBrowse() const { return isLoadingBrowse_; }
    bool isReloadingBrowse() const { return isReloadingBrowse_; }
    bool isReloadingScope() const { return isReloadingScope_; }
    const QString& activeBrowseScopeKey() const { return activeBrowseScopeKey_; }
    const LoadedPhotos& browseLoaded() const { return browseLoaded_; }
    const PageSet& browseLoadedPages() const { return browseLoadedPages_; }
    const PageSet& browseLoadingPages() const { return browseLoadingPages_; }
    const PageSet& browseVisiblePages() const { return browseVisiblePages_; }
    std::int64_t browseViewportHydrationRequest() const { return browseViewportHydrationRequest_; }
    bool hasBrowseViewportHydrationTask() const { return hydrationSource_ != nullptr; }
    OptionalIndex browsePositionIndex() const { return browsePositionIndex_; }
    // The grid stands at its top: placed there by a reload, or so it reported.
    bool browsePositionAtTop() const { return browsePositionAtTop_; }
    void setBrowsePositionIndex(OptionalIndex index);
    // Where the browse grid settled: its centre row, or its top (position 0).
    void setBrowsePlace(std::int64_t centre, bool atTop);
    OptionalIndex browseScrollTargetIndex() const { return browseScrollTargetIndex_; }
    std::int64_t browseScrollTopToken() const { return browseScrollTopToken_; }
    OptionalID browseScrollTargetID() const { return browseScrollTargetID_; }
    void setBrowseScrollTargetID(OptionalID id) { browseScrollTargetID_ = id; }
    // The grid reached its scroll target: the target (and its record) are dropped.
    void browseScrollTargetReached();
    void searchScrollTargetReached();
    const std::optional<ReturnPosition>& browseReturnFromSearch() const { return browseReturnFromSearch_; }
    const DeferredBrowseRefresh<Photo>& deferredBrowseRefresh() const { return deferredBrowseRefresh_; }

    const std::vector<ScoredID>& searchOrdered() const { return searchOrdered_; }
    const LoadedPhotos& searchLoaded() const { return searchLoaded_; }
    const LoadedIndexes& searchLoadedAt() const { return searchLoadedAt_; }
    const PageSet& loadedPages() const { return loadedPages_; }
    const PageSet& loadingPages() const { return loadingPages_; }
    const PageSet& searchVisiblePages() const { return searchVisiblePages_; }
    std::int64_t searchTotal() const { return searchTotal_; }
    std::int64_t searchGeneration() const { return searchGeneration_; }
    OptionalIndex searchPositionIndex() const { return searchPositionIndex_; }
    void setSearchPositionIndex(OptionalIndex index);
    OptionalIndex searchScrollTargetIndex() const { return searchScrollTargetIndex_; }

    const std::vector<QString>& availableExtensions() const { return availableExtensions_; }
    const std::vector<QString>& availableCameras() const { return availableCameras_; }
    const std::vector<QString>& availableLenses() const { return availableLenses_; }
    const std::set<QString>& selectedExtensions() const { return selectedExtensions_; }
    const std::set<QString>& selectedCameras() const { return selectedCameras_; }
    const std::set<QString>& selectedLenses() const { return selectedLenses_; }
    std::optional<Date> dateFrom() const { return dateFrom_; }
    std::optional<Date> dateTo() const { return dateTo_; }
    const std::vector<QString>& suggestions() const { return suggestions_; }
    bool searchFocused() const { return searchFocused_; }
    void setSearchFocused(bool focused) { searchFocused_ = focused; }

    const NavigationRestoreGate& historyRestoreGate() const { return historyRestoreGate_; }
    const std::optional<PendingSearchPosition>& pendingHistorySearchPosition() const {
        return pendingHistorySearchPosition_;
    }
    bool isHistoryRestoreRunning() const { return restoreSource_ && !restoreSource_->isCancelled(); }

    // ---- what the grids share with the pane (writes of an equal value notify nobody) ----
    // An image dropped on the window, waiting to start a find-similar search; empty: none.
    QUrl droppedSimilarityImage() const { return droppedSimilarityImage_; }
    void setDroppedSimilarityImage(const QUrl& url);
    // Starts the find-similar search of a dropped image once the scope change
    // is done; a collection or a running scope change keeps it waiting.
    void consumeDroppedSimilarityImage();
    OptionalIndex hoveredGridIndex() const { return hoveredGridIndex_; }
    qint64 hoveredGridIndexValue() const { return hoveredGridIndex_.value_or(-1); }
    // The pointer entered (or left) the cell at `index`; a late exit of a cell
    // the pointer already left for another keeps the other's index.
    Q_INVOKABLE void gridHoverChanged(bool hovering, qint64 index);
    const std::set<std::int64_t>& selectedIDs() const { return selectedIDs_; }
    void setSelectedIDs(std::set<std::int64_t> ids);
    // Ids, anchor and armed state in one write: one notice.
    void setSelection(std::set<std::int64_t> ids, OptionalIndex anchor, bool armed);
    // Adds `ids` (any order, repeats allowed) to the selection in place,
    // keeping the anchor and selection mode; one notice when any was new.
    void addSelectedIDs(std::vector<std::int64_t> ids);
    OptionalIndex selectionAnchor() const { return selectionAnchor_; }
    void setSelectionAnchor(OptionalIndex index);
    bool selectionArmed() const { return selectionArmed_; }
    void setSelectionArmed(bool armed);
    bool selectionActive() const { return selectionArmed_ || !selectedIDs_.empty(); }
    int selectedCount() const { return static_cast<int>(selectedIDs_.size()); }
    std::int64_t searchScrollTopToken() const { return searchScrollTopToken_; }
    void bumpSearchScrollTopToken();
    bool isHydratingSearch() const { return isHydratingSearch_; }
    void setHydratingSearch(bool hydrating);
    float searchGlobalMax() const { return searchGlobalMax_; }
    bool isEditingSearchRelevance() const { return isEditingSearchRelevance_; }
    void setEditingSearchRelevance(bool editing);
    const std::optional<Archive>& archive() const { return archive_; }
    // Empties the prepared search results at once; a running preparation stops.
    void clearSearchResults();

    // ---- view and filter keys ----
    // The view differs from all media, no filters, newest first.
    bool isNonDefaultView() const;
    // The extensions the filter popover offers for the media type.
    std::vector<QString> extensionsForMediaType() const;
    QStringList extensionsForMediaTypeList() const;
    // Sort, facet filters, day bounds and media type: changes of the filters in effect.
    QString browseFilterKey() const;
    QString searchFilterKey() const { return browseFilterKey(); }
    // The browse media type and the Photos-library switch: written when
    // different, saved always.
    MediaFilter mediaType() const;
    void setMediaType(MediaFilter type);
    QString mediaTypeText() const;
    void setMediaTypeText(const QString& type);
    bool includePhotosLibrary() const;
    void setIncludePhotosLibrary(bool include);
    AppSettings& settings() const { return settings_; }
    DetailLibraryReads& reads() const { return reads_; }
    NavigationHistory& history() const { return history_; }

Q_SIGNALS:
    void scopeChanged();
    // Total, generation and the loaded rows were replaced together.
    void browseResultChanged();
    // Rows lower ..< upper were stored or dropped.
    void browseRowsChanged(qint64 lower, qint64 upper);
    void loadingChanged();
    void browseScrollTopTokenChanged();
    void browseScrollTargetChanged();
    void browsePositionChanged();
    void searchResultsChanged();
    void searchRowsChanged();
    void searchScrollTargetChanged();
    void searchPositionChanged();
    void filtersChanged();
    void suggestionsChanged();
    // The pane made its search model (once, at its first scope).
    void searchModelChanged();
    void droppedSimilarityImageChanged();
    void hoveredGridIndexChanged();
    void selectionChanged();
    void searchScrollTopTokenChanged();
    void isHydratingSearchChanged();
    void isEditingSearchRelevanceChanged();
    void searchRelevanceChanged();
    // The number of results shown may have changed (results, filters, sort or relevance).
    void searchResultCountChanged();
    // The filters in effect, the sort or the media type may have changed.
    void filterKeyChanged();

private:
    using Self = QPointer<BrowsePager>;

    void setLoadingFlags(std::optional<bool> loadingBrowse, std::optional<bool> reloadingBrowse,
                         std::optional<bool> reloadingScope);
    void setBrowseScrollTargetIndex(OptionalIndex index);
    void setSearchScrollTargetIndex(OptionalIndex index);
    void deferBrowseRefresh(const QString& key, std::optional<Photo> anchor, OptionalIndex fallbackIndex);
    void resetSearchResults();
    // New hits: none of their records or pages are loaded.
    void replaceSearchHits(std::vector<ScoredID> ordered);
    void installIntentReader();
    QCoro::Task<> runHistoryRestore(CancellationToken token);
    QCoro::Task<> loadScopeSuggestions(QString key);
    QCoro::Task<> runBrowseHydration(std::vector<std::int64_t> wanted, std::int64_t request,
                                     std::int64_t loadRequest, std::int64_t generation,
                                     CancellationToken token);
    QCoro::Task<> runSearchPageLoad(std::int64_t page, SearchPageClaim claim);
    QCoro::Task<> runDeferredReload(DeferredBrowseRefresh<Photo>::Request request);
    QCoro::Task<> runRelevanceRefresh(bool debounce, QString scopeKey, QString searchKey,
                                      CancellationToken token);

    DetailLibraryReads& reads_;
    AppSettings& settings_;
    NavigationHistory& history_;
    SearchSessionStore& searchStore_;

    // inputs
    OptionalID scope_;
    std::optional<std::string> folderPath_;
    std::optional<Archive> archive_;
    std::optional<CollectionSummary> collection_;
    bool shown_ = false;
    KeyedTask<QString> scopeTask_;

    // search and restore
    QPointer<SearchViewModel> search_;
    NavigationRestoreGate historyRestoreGate_;
    std::shared_ptr<CancellationSource> restoreSource_;
    std::optional<PendingSearchPosition> pendingHistorySearchPosition_;

    // browse
    bool isReloadingScope_ = false;
    bool isLoadingBrowse_ = true;
    bool isReloadingBrowse_ = false;
    QString activeBrowseScopeKey_;
    std::int64_t browseLoadRequest_ = 0;
    std::int64_t browseGeneration_ = 0;
    LoadedPhotos browseLoaded_;
    PageSet browseLoadedPages_;
    PageSet browseLoadingPages_;
    PageSet browseVisiblePages_;
    std::shared_ptr<CancellationSource> hydrationSource_;
    std::int64_t browseViewportHydrationRequest_ = 0;
    std::int64_t browseTotal_ = 0;
    OptionalIndex browsePositionIndex_;
    // The grid stands at its top: a reload that keeps its place keeps the top.
    bool browsePositionAtTop_ = false;
    OptionalIndex browseScrollTargetIndex_;
    std::int64_t browseScrollTopToken_ = 0;
    OptionalID browseScrollTargetID_;
    std::optional<ReturnPosition> browseReturnFromSearch_;
    DeferredBrowseRefresh<Photo> deferredBrowseRefresh_;

    // search results
    std::vector<ScoredID> searchOrdered_;
    LoadedPhotos searchLoaded_;
    LoadedIndexes searchLoadedAt_;
    PageSet loadedPages_;
    PageSet loadingPages_;
    PageSet searchVisiblePages_;
    std::int64_t searchTotal_ = 0;
    float searchGlobalMax_ = 0;
    std::int64_t searchGeneration_ = 0;
    OptionalIndex searchPositionIndex_;
    OptionalIndex searchScrollTargetIndex_;
    std::shared_ptr<CancellationSource> searchPreparationCancellation_;
    std::shared_ptr<CancellationSource> relevanceRefreshSource_;

    // filters
    std::vector<QString> availableExtensions_;
    std::vector<QString> availableCameras_;
    std::vector<QString> availableLenses_;
    std::set<QString> selectedExtensions_;
    std::set<QString> selectedCameras_;
    std::set<QString> selectedLenses_;
    std::optional<Date> dateFrom_;
    std::optional<Date> dateTo_;

    bool searchFocused_ = false;
    std::vector<QString> suggestions_;

    ViewerHooks viewerHooks_;
    void presentViewer(std::shared_ptr<ViewerNavigation> navigation,
                       std::function<void(const Photo&, std::int64_t)> onDismiss);

    QUrl droppedSimilarityImage_;
    OptionalIndex hoveredGridIndex_;
    std::set<std::int64_t> selectedIDs_;
    OptionalIndex selectionAnchor_;
    bool selectionArmed_ = false;
    std::int64_t searchScrollTopToken_ = 0;
    bool isHydratingSearch_ = false;
    bool isEditingSearchRelevance_ = false;
};

}  // namespace pax
