#pragma once

// The grid column of a remote library tab: the browse model of the scope the
// sidebar shows, the tab's search model, the grid's tokens, the selection and
// the filter choices, with the reactions that keep them in step with scope
// changes, reconnections and the host's saved preferences. Also the decisions
// the column's views read: the content state, titles, the search area's rows,
// the photo drop, the toolbar's sort menu and the filter popover's values.
//
// Main thread only. Its work runs in its task scope: the scope task and the
// filter-choice task are keyed runs of it; the suggestion, submit and
// find-by-photo calls are posted to it and hold the search model by QPointer,
// as a new scope may replace that model meanwhile.

#include "Browse/LibraryScope.h"
#include "RemoteBrowser/RemoteCollectionEdits.h"
#include "RemoteBrowser/RemoteViewerSequence.h"

#include "PaxellonKit/Core/LibraryFilters.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/PhotoSort.h"

#include "Platform/KeyedTask.h"
#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class AppSettings;
class BrowseModel;
class HostSession;
class LibraryStore;
class PanelPresenter;
class RemoteBatchStrip;
class RemoteFilterPopoverModel;
class RemoteGridModel;
class RemoteGridPager;
class RemoteLibraryViewModel;
class RemoteResultsHeaderModel;
class RemoteSelection;
class RemoteSelectionBar;
class SearchModel;
class TilePreviewSource;

// What the content area shows; the first state that applies wins.
enum class RemoteContentState {
    preparingImage,
    searchResults,
    searching,
    noResults,
    emptyScope,
    browseGrid,
    browseError,
    loading,
    // The host removed this computer: nothing more will load.
    accessRemoved,
};

// A centred message: its title, symbol and optional detail.
struct RemoteCenteredMessage {
    QString title;
    QString symbol;
    QString detail;
    bool operator==(const RemoteCenteredMessage&) const = default;
};

// What the filter-choice load is for; an answer lands only while all three still hold.
struct RemoteFilterChoiceKey {
    LibraryScope scope;
    int connectedGeneration = 0;
    std::optional<bool> includePhotosLibrary;
    bool operator==(const RemoteFilterChoiceKey&) const = default;
    // The three values written out, joined with "-".
    QString text() const;
};

// The symbol of Find by Photo and the drop hint (one symbol on every system).
inline constexpr const char* remoteFindByPhotoSymbol = "photo.badge.magnifyingglass";

// The label of a sort in the sort menu.
QString remoteSortLabel(PhotoSortDTO sort);
// The menu's choices: every sort but relevance while browsing; with a search,
// all nine on a host that sorts search results, else relevance alone.
std::vector<PhotoSortDTO> remoteSortChoices(bool searchActive, bool hostSortsSearch);
// What the menu shows as chosen for the saved sort.
PhotoSortDTO remoteSortSelection(PhotoSortDTO saved, bool searchActive, bool hostSortsSearch);
// The union of the host's choices and the saved values, each once, in plain text order.
std::vector<std::string> remoteFacetChoices(const std::vector<std::string>& host,
                                            const std::optional<std::set<std::string>>& saved);
// The window title and subtitle of a scope.
QString remoteScopeTitle(const LibraryScope& scope);
QString remoteScopeSubtitle(const LibraryScope& scope, const QString& hostName);
// Whether the saved view differs from the default (the reset button's rule).
bool remoteViewDiffersFromDefault(PhotoSortDTO sort, const LibraryFiltersDTO& filters);

class RemoteDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The tab's window model: session, scope, report, showScope and present come from it.
    Q_PROPERTY(pax::RemoteLibraryViewModel* view READ view WRITE setView NOTIFY viewChanged)
    // The local library store: its panel presenter opens the photo chooser.
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY sessionChanged)
    Q_PROPERTY(QObject* browse READ browseObject NOTIFY browseChanged)
    Q_PROPERTY(QObject* search READ searchObject NOTIFY searchChanged)
    Q_PROPERTY(QObject* session READ sessionObject NOTIFY sessionChanged)
    Q_PROPERTY(pax::RemoteFilterPopoverModel* filterPopover READ filterPopover CONSTANT)
    // The grid's cells (browse list or search results, whichever shows), the
    // selection with its bar, the batch strip, the results header and the
    // session's tile previews.
    Q_PROPERTY(pax::RemoteGridModel* grid READ grid CONSTANT)
    Q_PROPERTY(pax::RemoteSelection* selection READ selection CONSTANT)
    Q_PROPERTY(pax::RemoteSelectionBar* selectionBar READ selectionBar NOTIFY sessionChanged)
    Q_PROPERTY(pax::RemoteBatchStrip* batchStrip READ batchStrip CONSTANT)
    Q_PROPERTY(pax::RemoteResultsHeaderModel* resultsHeader READ resultsHeader NOTIFY sessionChanged)
    Q_PROPERTY(pax::TilePreviewSource* previews READ previews NOTIFY sessionChanged)
    Q_MOC_INCLUDE("RemoteBrowser/RemoteBatchStrip.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteFilterPopoverModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteGridModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteLibraryViewModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteResultsHeader.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteSelection.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteSelectionBar.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteTilePreview.h")
    Q_MOC_INCLUDE("Store/AppSettings.h")

    // The stored view state.
    Q_PROPERTY(QString submitted READ submitted NOTIFY changed)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY changed)
    // Counts, numbers to QML (exact far past any count reached), as Qt's QML
    // tooling has no type for a 64-bit integer.
    Q_PROPERTY(double generation READ generation NOTIFY changed)
    Q_PROPERTY(double scrollTopToken READ scrollTopToken NOTIFY changed)
    Q_PROPERTY(int scrollTarget READ scrollTargetOrMinus NOTIFY changed)
    Q_PROPERTY(int position READ positionOrMinus NOTIFY changed)
    Q_PROPERTY(bool showingFilters READ showingFilters WRITE setShowingFilters NOTIFY changed)
    Q_PROPERTY(QString filterOptionsError READ filterOptionsErrorText NOTIFY changed)
    Q_PROPERTY(bool isImageDropTargeted READ isImageDropTargeted WRITE setImageDropTargeted NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(bool selectionArmed READ selectionArmed WRITE setSelectionArmed NOTIFY changed)
    Q_PROPERTY(bool showBatchCollect READ showBatchCollect WRITE setShowBatchCollect NOTIFY changed)
    Q_PROPERTY(QString batchNewCollectionName READ batchNewCollectionName WRITE setBatchNewCollectionName
                   NOTIFY changed)

    // Derived values.
    Q_PROPERTY(bool isSelecting READ isSelecting NOTIFY changed)
    Q_PROPERTY(bool showsSearchResults READ showsSearchResults NOTIFY changed)
    Q_PROPERTY(qint64 visibleCount READ visibleCount NOTIFY changed)
    Q_PROPERTY(int contentState READ contentStateIndex NOTIFY changed)
    Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY changed)
    Q_PROPERTY(QString messageSymbol READ messageSymbol NOTIFY changed)
    Q_PROPERTY(QString messageDetail READ messageDetail NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString hostName READ hostName NOTIFY changed)

    // The search area.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder NOTIFY changed)
    Q_PROPERTY(bool searchBusy READ searchBusy NOTIFY changed)
    Q_PROPERTY(bool searchPending READ searchPending NOTIFY changed)
    Q_PROPERTY(bool showsErrorLine READ showsErrorLine NOTIFY changed)
    Q_PROPERTY(QString searchError READ searchError NOTIFY changed)
    Q_PROPERTY(bool showsSimilarityBanner READ showsSimilarityBanner NOTIFY changed)
    Q_PROPERTY(QString similarityTitle READ similarityTitle NOTIFY changed)
    Q_PROPERTY(bool similarityUnavailable READ similarityUnavailable NOTIFY changed)
    Q_PROPERTY(bool showsSuggestions READ showsSuggestions NOTIFY changed)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY changed)
    Q_PROPERTY(bool findByPhotoEnabled READ findByPhotoEnabled NOTIFY changed)
    Q_PROPERTY(QString findByPhotoHelp READ findByPhotoHelp NOTIFY changed)

    // The toolbar.
    Q_PROPERTY(bool showsResetButton READ showsResetButton NOTIFY changed)
    Q_PROPERTY(bool isSearchActive READ isSearchActive NOTIFY changed)
    Q_PROPERTY(QVariantList sortChoices READ sortChoiceRows NOTIFY changed)
    Q_PROPERTY(int sortSelection READ sortSelectionIndex WRITE pickSort NOTIFY changed)
    Q_PROPERTY(QString sortHelp READ sortHelp NOTIFY changed)
    Q_PROPERTY(bool filtersApply READ filtersApply NOTIFY changed)
    Q_PROPERTY(QString filterSymbol READ filterSymbol NOTIFY changed)
    Q_PROPERTY(QString filterHelp READ filterHelp NOTIFY changed)
    Q_PROPERTY(bool hostFilters READ hostFilters NOTIFY changed)
    Q_PROPERTY(QString filterUpdateNotice READ filterUpdateNotice NOTIFY changed)
    Q_PROPERTY(QString selectLabel READ selectLabel NOTIFY changed)
    Q_PROPERTY(QString selectHelp READ selectHelp NOTIFY changed)
    // The application settings of the local library (the grid's tile size).
    Q_PROPERTY(pax::AppSettings* settings READ settingsObject NOTIFY storeChanged)

public:
    // What the detail asks of the tab around it.
    struct Hooks {
        std::function<void(const LibraryScope&)> showScope;
        std::function<void(const QString&)> report;
        std::function<void(RemoteViewerContext)> present;
    };

    explicit RemoteDetailModel(QObject* parent = nullptr);
    ~RemoteDetailModel() override;

    // Takes the tab's session (none detaches); the detail starts fresh. The
    // scope task runs at once for `scope`.
    void attach(std::shared_ptr<HostSession> session, Hooks hooks, LibraryScope scope = LibraryScope::all());
    // The sidebar's selection changed (none shows everything).
    void setScope(LibraryScope scope);

    RemoteLibraryViewModel* view() const;
    void setView(RemoteLibraryViewModel* view);
    QObject* store() const;
    void setStore(QObject* store);
    void setPanelPresenter(PanelPresenter* presenter);

    bool ready() const { return session_ != nullptr; }
    const std::shared_ptr<HostSession>& session() const { return session_; }
    QObject* sessionObject() const;
    const LibraryScope& scope() const { return scope_; }
    RemoteTabAccess access() const;

    // --- The stored view state
    BrowseModel* browse() const;
    SearchModel* search() const;
    QObject* browseObject() const;
    QObject* searchObject() const;
    const QString& submitted() const { return submitted_; }
    bool searchFocused() const { return searchFocused_; }
    void setSearchFocused(bool focused);
    std::int64_t generation() const { return generation_; }
    std::int64_t scrollTopToken() const { return scrollTopToken_; }
    const std::optional<int>& scrollTarget() const { return scrollTarget_; }
    void setScrollTarget(std::optional<int> index);
    const std::optional<int>& position() const { return position_; }
    void setPosition(std::optional<int> index);
    bool showingFilters() const { return showingFilters_; }
    void setShowingFilters(bool shown);
    const FilterOptionsDTO& filterOptions() const { return filterOptions_; }
    const std::optional<QString>& filterOptionsError() const { return filterOptionsError_; }
    bool isImageDropTargeted() const { return isImageDropTargeted_; }
    void setImageDropTargeted(bool targeted);
    // The selection fields live in the selection object the bar shares.
    const std::set<std::int64_t>& selectedIDs() const;
    void setSelectedIDs(std::set<std::int64_t> ids);
    std::optional<std::int64_t> selectionAnchor() const;
    void setSelectionAnchor(std::optional<std::int64_t> index);
    bool selectionArmed() const;
    void setSelectionArmed(bool armed);
    bool showBatchCollect() const;
    void setShowBatchCollect(bool shown);
    QString batchNewCollectionName() const;
    void setBatchNewCollectionName(const QString& name);
    // The paging task that loads towards a far position: a new one cancels the previous one.
    void setPumpTask(std::shared_ptr<CancellationSource> task);
    const std::shared_ptr<CancellationSource>& pumpTask() const { return pumpTask_; }

    // --- Derived values
    bool isSelecting() const;
    bool showsSearchResults() const;
    std::vector<PhotoDTO> visiblePhotos() const;
    std::int64_t visibleCount() const;
    LibraryScope filterOptionsScope() const;
    RemoteFilterChoiceKey filterChoiceKey() const;

    // --- Layout
    RemoteContentState contentState() const;
    // The message of a message state (preparing, searching, empty scope, error, loading).
    RemoteCenteredMessage message() const;
    QString title() const;
    QString subtitle() const;
    QString hostName() const;
    bool showsResetButton() const;
    // The drop of file URLs. One local file is taken at once and examined off
    // the main thread; the report or the search follows. The answer is whether
    // the drop can start a search, as far as is known without reading the file.
    Q_INVOKABLE bool dropURLs(const QList<QUrl>& urls);
    Q_INVOKABLE void findSimilarToFile(const QUrl& url);
    // The viewer's Find Similar: over the whole library.
    void findSimilarToPhoto(const PhotoDTO& photo);

    // --- Search area
    QString query() const;
    void setQuery(const QString& text);
    bool canSearch() const;
    QString searchPlaceholder() const;
    bool searchBusy() const;
    bool searchPending() const;
    bool showsErrorLine() const;
    QString searchError() const;
    bool showsSimilarityBanner() const;
    QString similarityTitle() const;
    bool similarityUnavailable() const;
    bool showsSuggestions() const;
    QStringList suggestions() const;
    bool findByPhotoEnabled() const;
    QString findByPhotoHelp() const;
    Q_INVOKABLE void submitSearch(const QString& text);
    Q_INVOKABLE void clearSearch();
    // The photo chooser behind Find by Photo; ends when the panel was answered.
    ScopedTask<> chooseSearchPhoto();
    Q_INVOKABLE void chooseSearchPhotoLater();

    // --- Toolbar and filters
    Q_INVOKABLE void resetView();
    bool isSearchActive() const;
    std::vector<PhotoSortDTO> sortChoices() const;
    PhotoSortDTO sortSelection() const;
    void setSortSelection(PhotoSortDTO sort);
    QString sortHelp() const;
    bool filtersApply() const;
    QString filterSymbol() const;
    QString filterHelp() const;
    bool hostFilters() const;
    QString filterUpdateNotice() const;
    // Facets: 0 extensions, 1 cameras, 2 lenses.
    std::vector<std::string> facetChoices(int facet) const;
    std::set<std::string> facetSelection(int facet) const;
    void setFacetSelection(int facet, std::set<std::string> values);
    // The filter-choice load once (the popover's content runs it when shown).
    ScopedTask<> loadFilterChoices(CancellationToken token = {});
    Q_INVOKABLE void toggleFilters() { setShowingFilters(!showingFilters_); }
    // The popover's content appeared: its choices load once.
    Q_INVOKABLE void filterPopoverShown();
    // The toolbar's selection button: leaves selection mode while selecting, else arms it.
    Q_INVOKABLE void toggleSelectionMode();
    QString selectLabel() const;
    QString selectHelp() const;
    AppSettings* settingsObject() const;
    Q_INVOKABLE void gridReportedTarget();
    Q_INVOKABLE void gridShowed(int index);

    RemoteFilterPopoverModel* filterPopover() const { return popover_.get(); }

    // --- Grid, paging, selection and batches
    RemoteGridModel* grid() const { return grid_; }
    RemoteSelection* selection() const { return selection_; }
    // Made per session: none while detached.
    RemoteSelectionBar* selectionBar() const { return bar_; }
    RemoteBatchStrip* batchStrip() const { return strip_; }
    RemoteResultsHeaderModel* resultsHeader() const { return header_; }
    TilePreviewSource* previews() const;
    // The grid is about to show a newly visible index: pages ahead of it.
    Q_INVOKABLE void itemDisplayed(int index);
    // Replaces the paging task with one that loads towards `index`.
    Q_INVOKABLE void pumpTowards(int index);
    // A click on the tile at `index` with the modifiers held during it (Qt::KeyboardModifiers).
    Q_INVOKABLE void handleTileClick(int index, int modifiers);
    // Presents the viewer over the list shown now, starting at `photo`.
    void openViewer(const PhotoDTO& photo, std::int64_t index);
    Q_INVOKABLE void exitSelectionMode();

    // The model's work; tests await its idle().
    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void viewChanged();
    void storeChanged();
    void sessionChanged();
    void browseChanged();
    void searchChanged();
    // Any value the views read changed.
    void changed();

private:
    ScopedTask<> runScopeTask(LibraryScope scope, CancellationToken token);
    ScopedTask<> runFilterChoiceTask(RemoteFilterChoiceKey key, CancellationToken token);
    // Posts `call` on the search model shown now, if it is still there when it runs.
    void postToSearch(std::function<QCoro::Task<>(SearchModel&, CancellationToken)> call);
    void applyImageDrop(const QUrl& url, bool isImage);
    void connectSession();
    void connectReactions();
    void connectSearch();
    void connectBrowse();
    void reconnected();
    void applyFiltersToModels();
    void refreshFilterChoiceKey();
    void startSuggestions();
    void watchHello();
    void watchBrowseCount();
    void clearSelection();
    void syncGrid();
    void syncGridPhotos();
    void syncGridSelection();
    // The grid's list is read again whole at the next sync.
    void forgetGridSource();
    void makeSessionParts();
    void bumpGeneration();
    void bumpScrollTop();
    void detach();
    bool helloLists(const char* feature) const;
    void report(const QString& text) const;

    int contentStateIndex() const { return int(contentState()); }
    QString messageTitle() const { return message().title; }
    QString messageSymbol() const { return message().symbol; }
    QString messageDetail() const { return message().detail; }
    int scrollTargetOrMinus() const { return scrollTarget_.value_or(-1); }
    int positionOrMinus() const { return position_.value_or(-1); }
    QString filterOptionsErrorText() const { return filterOptionsError_.value_or(QString()); }
    int selectedCount() const { return int(selectedIDs().size()); }
    QVariantList sortChoiceRows() const;
    int sortSelectionIndex() const { return int(sortSelection()); }
    void pickSort(int index);

    QPointer<RemoteLibraryViewModel> view_;
    QPointer<QObject> store_;
    PanelPresenter* presenter_ = nullptr;
    std::shared_ptr<HostSession> session_;
    Hooks hooks_;
    LibraryScope scope_ = LibraryScope::all();
    std::vector<QMetaObject::Connection> connections_;
    std::vector<QMetaObject::Connection> viewConnections_;
    std::vector<QMetaObject::Connection> browseConnections_;

    // The view state.
    QPointer<BrowseModel> browse_;
    QPointer<SearchModel> search_;
    QString submitted_;
    bool searchFocused_ = false;
    std::int64_t generation_ = 0;
    std::int64_t scrollTopToken_ = 0;
    std::optional<int> scrollTarget_;
    std::optional<int> position_;
    std::shared_ptr<CancellationSource> pumpTask_;
    bool showingFilters_ = false;
    FilterOptionsDTO filterOptions_;
    std::optional<QString> filterOptionsError_;
    bool isImageDropTargeted_ = false;

    // The last seen values of what the reactions watch.
    bool helloFilters_ = false;
    bool helloRelevance_ = false;
    bool helloSnapshots_ = false;
    bool sortsSearch_ = true;
    LibraryFiltersDTO effectiveFilters_;
    std::optional<std::size_t> browseCount_;
    bool canEdit_ = false;

    std::unique_ptr<RemoteFilterPopoverModel> popover_;
    RemoteGridModel* grid_ = nullptr;
    // Which list the grid holds and at which of its revisions.
    enum class GridSource { none, browse, search };
    GridSource gridSource_ = GridSource::none;
    std::uint64_t gridRevision_ = 0;
    RemoteSelection* selection_ = nullptr;
    RemoteBatchStrip* strip_ = nullptr;
    RemoteSelectionBar* bar_ = nullptr;
    RemoteResultsHeaderModel* header_ = nullptr;
    std::unique_ptr<RemoteGridPager> pager_;
    KeyedTask<LibraryScope> scopeTask_;
    KeyedTask<RemoteFilterChoiceKey> filterTask_;
    TaskChild imageDropCheck_;
    mutable TaskScope tasks_;
};

}  // namespace pax
