#pragma once

// The detail pane's toolbar: which items show, their labels and help texts,
// and their actions (update badge, Clear Filters, Find Similar, Select / Done,
// the filter and grouping popovers, the tile size, the archive's scan and
// rebuild menu with its confirmation, Settings), plus the hidden F key that
// opens the current photo full screen and the collection export action.

#include "Database/Archive.h"
#include "Database/Photo.h"

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pax {

class AppSettings;
class DetailSelectionController;
class BrowsePager;
class LibraryStore;
class PanelPresenter;
class SoftwareUpdateController;

// "Update to 1.4" or "Update ready".
QString updateBadgeText(const std::optional<QString>& version);

class DetailToolbarModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes its toolbar model.")
    Q_PROPERTY(bool updateShown READ updateShown NOTIFY changed)
    Q_PROPERTY(QString updateText READ updateText NOTIFY changed)
    Q_PROPERTY(bool activityShown READ activityShown NOTIFY changed)
    Q_PROPERTY(bool clearFiltersShown READ clearFiltersShown NOTIFY changed)
    Q_PROPERTY(bool findSimilarEnabled READ findSimilarEnabled NOTIFY changed)
    Q_PROPERTY(QString filterSymbol READ filterSymbol NOTIFY changed)
    Q_PROPERTY(bool showingFilters READ showingFilters WRITE setShowingFilters NOTIFY changed)
    Q_PROPERTY(bool showingGrouping READ showingGrouping WRITE setShowingGrouping NOTIFY changed)
    Q_PROPERTY(double tileSize READ tileSize WRITE setTileSize NOTIFY changed)
    Q_PROPERTY(bool archiveMenuShown READ archiveMenuShown NOTIFY changed)
    Q_PROPERTY(QString scanLabel READ scanLabel NOTIFY changed)
    Q_PROPERTY(QString rebuildLabel READ rebuildLabel NOTIFY changed)
    Q_PROPERTY(bool rebuildPending READ rebuildPending NOTIFY changed)
    Q_PROPERTY(QString rebuildMessage READ rebuildMessage NOTIFY changed)
    Q_PROPERTY(bool fullScreenEntryShown READ fullScreenEntryShown NOTIFY changed)

public:
    DetailToolbarModel(BrowsePager& pane, AppSettings& settings, LibraryStore& store,
                       DetailSelectionController& selection, QObject* parent = nullptr);

    // Set by the window: the update checker, the file panel and the viewer openers.
    void setUpdater(SoftwareUpdateController* updater);
    void setPanelPresenter(PanelPresenter* presenter) { presenter_ = presenter; }
    // Opens the search (true) or browse viewer on a loaded record at a grid index.
    std::function<void(bool search, const Photo& photo, std::int64_t index)> openViewer;
    // An update the checker reports, with its version when known.
    void setAvailableUpdate(bool available, std::optional<QString> version);

    bool updateShown() const { return updateAvailable_; }
    QString updateText() const { return updateBadgeText(availableVersion_); }
    bool activityShown() const;
    bool clearFiltersShown() const;
    bool findSimilarEnabled() const;
    QString filterSymbol() const;
    bool showingFilters() const { return showingFilters_; }
    void setShowingFilters(bool shown);
    bool showingGrouping() const { return showingGrouping_; }
    void setShowingGrouping(bool shown);
    double tileSize() const;
    // Live while dragging; saved once at the end of the drag.
    void setTileSize(double size);
    bool archiveMenuShown() const;
    QString scanLabel() const;
    QString rebuildLabel() const;
    bool rebuildPending() const { return rebuildConfirm_.has_value(); }
    QString rebuildMessage() const;
    bool fullScreenEntryShown() const;

    Q_INVOKABLE void install();
    Q_INVOKABLE void clearFilters();
    Q_INVOKABLE void findSimilar();
    QCoro::Task<> chooseSimilarityImage();
    Q_INVOKABLE void toggleSelectionMode();
    Q_INVOKABLE void toggleFilters() { setShowingFilters(!showingFilters_); }
    Q_INVOKABLE void toggleGrouping() { setShowingGrouping(!showingGrouping_); }
    Q_INVOKABLE void commitTileSize();
    Q_INVOKABLE void scanArchive();
    Q_INVOKABLE void requestRebuild();
    Q_INVOKABLE void confirmRebuild();
    Q_INVOKABLE void cancelRebuild();
    Q_INVOKABLE void openSettings() { Q_EMIT settingsRequested(); }
    // The F key; does nothing while a text input has the focus. True when a viewer opened.
    Q_INVOKABLE bool viewFullScreen(bool textInputFocused);
    // The collection command "Export Originals…".
    QCoro::Task<> exportCollection(std::int64_t collectionID, QString name, std::int64_t photoCount);

Q_SIGNALS:
    void changed();
    void settingsRequested();
    // The filter popover opened: the pane's handlers load its catalogue.
    void filtersShown();

private:
    BrowsePager& pane_;
    AppSettings& settings_;
    LibraryStore& store_;
    DetailSelectionController& selection_;
    QPointer<SoftwareUpdateController> updater_;
    PanelPresenter* presenter_ = nullptr;
    bool updateAvailable_ = false;
    std::optional<QString> availableVersion_;
    bool showingFilters_ = false;
    bool showingGrouping_ = false;
    std::optional<Archive> rebuildConfirm_;
};

}  // namespace pax
