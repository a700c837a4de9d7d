#pragma once

// LibraryDetailPane: the detail pane as its view sees it. Given the library
// window it makes the pane's model over the window's store, shows the
// window's selection, keeps the dropped image in step with the window, starts
// the change handlers and turns the store's state into the inputs of the
// body's decisions: the content area, the search results area, the search
// header and the titles. Tests attach a model of their own instead and set the
// store's inputs directly. Main thread only.

#include "Browse/BrowsePager.h"
#include "Browse/MediaGridModel.h"
#include "Detail/DetailSelectionController.h"
#include "Search/SearchViewModel.h"

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

namespace pax {

class AppSettings;
class DetailBatchActions;
class DetailPaneActions;
class DetailSortMenu;
class DetailToolbarModel;
class FilterPopoverModel;
class GroupingPopoverModel;
class LibraryDetailController;
class LibraryStore;
class LibraryWindowModel;
class SoftwareUpdateController;

class LibraryDetailPane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(BrowsePager* model READ model NOTIFY modelChanged)
    Q_PROPERTY(SearchViewModel* search READ search NOTIFY stateChanged)
    Q_PROPERTY(MediaGridModel* browseGrid READ browseGrid NOTIFY modelChanged)
    Q_PROPERTY(MediaGridModel* searchGrid READ searchGrid NOTIFY modelChanged)
    // The click rules of both grids and the selection they write.
    Q_PROPERTY(DetailSelectionController* selection READ selection NOTIFY modelChanged)
    // The settings the pane reads (the tile size among them).
    Q_PROPERTY(pax::AppSettings* settings READ settingsObject NOTIFY modelChanged)
    Q_MOC_INCLUDE("Store/AppSettings.h")
    // The controls' models, once the pane has a store: DetailToolbarModel,
    // DetailSortMenu, FilterPopoverModel, GroupingPopoverModel, DetailBatchActions.
    Q_PROPERTY(QObject* toolbar READ toolbarObject NOTIFY controlsChanged)
    Q_PROPERTY(QObject* sortMenu READ sortMenuObject NOTIFY controlsChanged)
    Q_PROPERTY(QObject* filters READ filtersObject NOTIFY controlsChanged)
    Q_PROPERTY(QObject* grouping READ groupingObject NOTIFY controlsChanged)
    Q_PROPERTY(QObject* batch READ batchObject NOTIFY controlsChanged)
    // The application's update checker, whose findings the toolbar's badge shows.
    Q_PROPERTY(SoftwareUpdateController* updater READ updater WRITE setUpdater NOTIFY updaterChanged)
    Q_MOC_INCLUDE("Shell/SoftwareUpdateController.h")
    // The store's side, set by the window's store (or a test).
    Q_PROPERTY(bool hasPreviewStore READ hasPreviewStore WRITE setHasPreviewStore NOTIFY stateChanged)
    Q_PROPERTY(bool hasEmbedder READ hasEmbedder WRITE setHasEmbedder NOTIFY stateChanged)
    Q_PROPERTY(bool transcriptSearchAvailable READ transcriptSearchAvailable WRITE
                   setTranscriptSearchAvailable NOTIFY stateChanged)

    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    // What the area below the header holds: nothing, search, message or browseGrid.
    Q_PROPERTY(QString content READ content NOTIFY stateChanged)
    Q_PROPERTY(QString messageTitle READ messageTitle NOTIFY stateChanged)
    Q_PROPERTY(QString messageSymbol READ messageSymbol NOTIFY stateChanged)
    Q_PROPERTY(QString messageDetail READ messageDetail NOTIFY stateChanged)
    Q_PROPERTY(bool isReloadingBrowse READ isReloadingBrowse NOTIFY stateChanged)
    // The search results area: grid or message.
    Q_PROPERTY(bool searchShowsGrid READ searchShowsGrid NOTIFY stateChanged)
    Q_PROPERTY(QString searchMessageTitle READ searchMessageTitle NOTIFY stateChanged)
    Q_PROPERTY(QString searchMessageSymbol READ searchMessageSymbol NOTIFY stateChanged)
    Q_PROPERTY(QString searchMessageDetail READ searchMessageDetail NOTIFY stateChanged)
    Q_PROPERTY(qint64 searchResultCount READ searchResultCount NOTIFY stateChanged)

    // The search header.
    Q_PROPERTY(bool showsSearchField READ showsSearchField NOTIFY stateChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY stateChanged)
    Q_PROPERTY(QString fieldSymbol READ fieldSymbol NOTIFY stateChanged)
    Q_PROPERTY(bool fieldSymbolHighlighted READ fieldSymbolHighlighted NOTIFY stateChanged)
    Q_PROPERTY(bool fieldDisabled READ fieldDisabled NOTIFY stateChanged)
    Q_PROPERTY(bool fieldPending READ fieldPending NOTIFY stateChanged)
    Q_PROPERTY(bool fieldSearching READ fieldSearching NOTIFY stateChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY stateChanged)
    Q_PROPERTY(bool showsTranscriptToggle READ showsTranscriptToggle NOTIFY stateChanged)
    Q_PROPERTY(bool transcriptMode READ transcriptMode NOTIFY stateChanged)
    Q_PROPERTY(QString transcriptToggleHelp READ transcriptToggleHelp NOTIFY stateChanged)
    // Under the field: nothing, banner or chips.
    Q_PROPERTY(QString belowField READ belowField NOTIFY stateChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY stateChanged)
    Q_PROPERTY(bool bannerUnavailable READ bannerUnavailable NOTIFY stateChanged)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY stateChanged)
    Q_PROPERTY(bool showsModelNotice READ showsModelNotice NOTIFY stateChanged)
    Q_PROPERTY(QString modelNoticeText READ modelNoticeText CONSTANT)

public:
    explicit LibraryDetailPane(QObject* parent = nullptr);
    ~LibraryDetailPane() override;

    QObject* window() const;
    // Makes the pane over the window's store, once the window has one, and
    // shows its selection.
    void setWindow(QObject* window);
    // Uses a model made elsewhere (`actions`: what the handlers start; the
    // model's own when null). Both outlive the pane.
    void attach(BrowsePager& model, DetailPaneActions* actions = nullptr);

    // Makes the toolbar's, the popovers' and the batch bar's models over the
    // store (once, after `attach`); the pane's window does it itself.
    void attachControls(LibraryStore& store);

    BrowsePager* model() const { return model_; }
    SearchViewModel* search() const;
    MediaGridModel* browseGrid() const { return browseGrid_; }
    MediaGridModel* searchGrid() const { return searchGrid_; }
    LibraryDetailController* controller() const { return controller_.get(); }
    DetailSelectionController* selection() const { return selection_.get(); }
    AppSettings* settingsObject() const;
    DetailToolbarModel* toolbar() const { return toolbar_.get(); }
    DetailSortMenu* sortMenu() const { return sortMenu_.get(); }
    FilterPopoverModel* filters() const { return filters_.get(); }
    GroupingPopoverModel* grouping() const { return grouping_.get(); }
    DetailBatchActions* batch() const { return batch_.get(); }
    QObject* toolbarObject() const;
    QObject* sortMenuObject() const;
    QObject* filtersObject() const;
    QObject* groupingObject() const;
    QObject* batchObject() const;
    SoftwareUpdateController* updater() const;
    void setUpdater(SoftwareUpdateController* updater);

    bool hasPreviewStore() const { return hasPreviewStore_; }
    void setHasPreviewStore(bool has);
    bool hasEmbedder() const { return hasEmbedder_; }
    void setHasEmbedder(bool has);
    bool transcriptSearchAvailable() const { return transcriptSearchAvailable_; }
    void setTranscriptSearchAvailable(bool available);

    QString title() const;
    QString subtitle() const;
    QString content() const;
    QString messageTitle() const;
    QString messageSymbol() const;
    QString messageDetail() const;
    bool isReloadingBrowse() const;
    bool searchShowsGrid() const;
    QString searchMessageTitle() const;
    QString searchMessageSymbol() const;
    QString searchMessageDetail() const;
    qint64 searchResultCount() const;

    bool showsSearchField() const;
    QString query() const;
    void setQuery(const QString& query);
    QString placeholder() const;
    QString fieldSymbol() const;
    bool fieldSymbolHighlighted() const;
    bool fieldDisabled() const;
    bool fieldPending() const;
    bool fieldSearching() const;
    bool searchFocused() const;
    void setSearchFocused(bool focused);
    bool showsTranscriptToggle() const;
    bool transcriptMode() const;
    QString transcriptToggleHelp() const;
    QString belowField() const;
    QString bannerTitle() const;
    bool bannerUnavailable() const;
    QStringList suggestions() const;
    bool showsModelNotice() const;
    QString modelNoticeText() const;

    // The header's actions.
    Q_INVOKABLE void submitSearch();
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void pickSuggestion(const QString& suggestion);
    Q_INVOKABLE void toggleTranscriptMode();

Q_SIGNALS:
    void windowChanged();
    void modelChanged();
    void controlsChanged();
    void updaterChanged();
    // The toolbar's Settings item was chosen.
    void settingsRequested();
    void stateChanged();

private:
    struct Header;
    Header header() const;
    void setUpOverWindowStore();
    // Lets go of the model made over the window, before the window's history goes.
    void releaseWindowModel();
    // Store connections and the pane's controls, released before the model they watch.
    void releaseControls();
    void watchModel();
    void watchSearch();
    void showWindowSelection();
    void readStore();
    void onQueryChanged();
    // Opens the viewer of the search or browse grid on the loaded record at `index`.
    void openViewerAt(bool search, qint64 index);

    QPointer<LibraryWindowModel> window_;
    QPointer<LibraryStore> store_;
    std::unique_ptr<DetailLibraryReads> reads_;
    std::unique_ptr<BrowsePager> ownedModel_;
    std::unique_ptr<DetailPaneActions> ownedActions_;
    QPointer<BrowsePager> model_;
    std::unique_ptr<LibraryDetailController> controller_;
    std::unique_ptr<DetailSelectionController> selection_;
    std::unique_ptr<DetailToolbarModel> toolbar_;
    std::unique_ptr<DetailSortMenu> sortMenu_;
    std::unique_ptr<FilterPopoverModel> filters_;
    std::unique_ptr<GroupingPopoverModel> grouping_;
    std::unique_ptr<DetailBatchActions> batch_;
    QPointer<MediaGridModel> browseGrid_;
    QPointer<MediaGridModel> searchGrid_;
    QPointer<SearchViewModel> watchedSearch_;
    QPointer<SoftwareUpdateController> updater_;
    std::vector<QMetaObject::Connection> storeConnections_;
    bool hasPreviewStore_ = false;
    bool hasEmbedder_ = false;
    bool transcriptSearchAvailable_ = false;
};

}  // namespace pax
