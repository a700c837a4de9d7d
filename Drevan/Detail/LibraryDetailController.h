#pragma once

// LibraryDetailController: the detail pane's change handlers. It watches the
// pane's model, its search, the settings, the navigation history and the
// library store's revisions, and turns each later change into the reloads,
// search preparations and history entries that follow from it.
//
// Changes are gathered and handled together on the next turn of the event
// loop, in one fixed order of handlers, each comparing the value it watches
// with the one it saw last; so the values at attachment (and those of the
// search model when the pane makes it) fire nothing. Tasks a handler starts
// are not kept: they hold the model weakly and stale results are dropped by
// the model's own request and generation checks. Main thread only.

#include "Detail/DetailPaneActions.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace pax {

class BrowsePager;
class SearchViewModel;

class LibraryDetailController final : public QObject {
    Q_OBJECT

public:
    // `model` and `actions` outlive the controller.
    LibraryDetailController(BrowsePager& model, DetailPaneActions& actions, QObject* parent = nullptr);
    ~LibraryDetailController() override;

    // What the handlers watch of the library store, given again on each change.
    struct StoreState {
        std::int64_t libraryRevision = 0;
        // An indexing run that is not over (idle, scanning, processing, finalizing or paused).
        bool indexingActive = false;
        std::int64_t searchIndexGeneration = 0;
    };
    void setStoreState(StoreState state);

    // Handles what changed since the last time now, not on the next turn.
    void handleChangesNow();

    // The filter popover opened: its catalogue loads on the next turn.
    void filtersShown();

private:
    struct Observed {
        int restoreRevision = 0;
        bool isSearching = false;
        std::optional<QString> snapshotKey;
        std::optional<std::int64_t> intentRevision;
        std::optional<std::int64_t> browsePositionIndex;
        std::optional<std::int64_t> searchPositionIndex;
        double searchRelevance = 0;
        QString droppedImage;
        std::int64_t libraryRevision = 0;
        bool showDuplicates = false;
        bool burstStacking = false;
        bool includePhotosLibrary = false;
        QString filterKey;
        QString mediaType;
        std::optional<std::int64_t> searchRevision;
        std::int64_t searchIndexGeneration = 0;
    };

    Observed observe() const;
    void scheduleChanges();
    void watchSearch();
    void runHandlers(const Observed& before, const Observed& now);
    std::optional<std::int64_t> searchPositionPhotoID() const;

    // The "Task" rows: started here, kept by nobody.
    static QCoro::Task<> reloadThenLoadCatalog(QPointer<LibraryDetailController> self);
    static QCoro::Task<> reloadAt(QPointer<LibraryDetailController> self, std::optional<Photo> anchor,
                                  bool refreshSearch);
    static QCoro::Task<> prepareThenRestore(QPointer<LibraryDetailController> self);
    static QCoro::Task<> prepareAt(QPointer<LibraryDetailController> self,
                                   std::optional<std::int64_t> anchorID);
    static QCoro::Task<> loadCatalog(QPointer<LibraryDetailController> self);

    QPointer<BrowsePager> model_;
    DetailPaneActions& actions_;
    QPointer<SearchViewModel> watchedSearch_;
    StoreState store_;
    Observed last_;
    bool scheduled_ = false;
    // The library changed while an indexing run held the reload back.
    bool revisionHeldBack_ = false;
    // Library changes reload the grid one at a time: one that comes while such
    // a reload runs is folded, with any later ones, into one more after it.
    bool libraryReloadRunning_ = false;
    bool libraryReloadDue_ = false;
};

}  // namespace pax
