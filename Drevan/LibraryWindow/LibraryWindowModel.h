#pragma once

// The library window's own state: the sidebar selection and visibility, the
// reveal and open-row requests of the archive tree, the dropped image, the
// viewer's full-screen flag, and the subjects of its sheets and
// confirmations. The views bind to it; every decision is made here.

#include "Database/Archive.h"
#include "Database/CollectionReads.h"
#include "LibraryWindow/SidebarItem.h"
#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace pax {

class LibraryStore;
class NavigationHistory;

// One source (a whole archive or one of its folders) as a sheet or a
// confirmation names it; each request has a new id, so asking twice presents twice.
struct SourceTarget {
    QUuid id = QUuid::createUuid();
    std::int64_t archiveID = -1;
    std::optional<std::string> folderPath;
    QString title;
};
using StorageTarget = SourceTarget;
using ClearPreviewsTarget = SourceTarget;

class LibraryWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The application's root model; the window reaches the library store through it.
    Q_PROPERTY(QObject* root READ root WRITE setRoot NOTIFY storeChanged)
    // The library store, for the views of higher areas the window holds.
    Q_PROPERTY(QObject* store READ storeObject NOTIFY storeChanged)

    Q_PROPERTY(int selectionKind READ selectionKind NOTIFY selectionChanged)
    Q_PROPERTY(qint64 selectionID READ selectionID NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionPath READ selectionPath NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionRowID READ selectionRowID NOTIFY selectionChanged)

    Q_PROPERTY(bool sidebarVisible READ isSidebarVisible NOTIFY sidebarVisibilityChanged)
    Q_PROPERTY(QString toggleSidebarTitle READ toggleSidebarTitle NOTIFY sidebarVisibilityChanged)
    Q_PROPERTY(QString sidebarRevealTarget READ sidebarRevealTarget NOTIFY sidebarRevealChanged)
    Q_PROPERTY(int sidebarRevealRevision READ sidebarRevealRevision NOTIFY sidebarRevealChanged)
    Q_PROPERTY(QStringList expandedNodeIDs READ expandedNodeIDList NOTIFY expandedNodeIDsChanged)

    Q_PROPERTY(QUrl droppedSimilarityImage READ droppedSimilarityImage WRITE setDroppedSimilarityImage NOTIFY
                   droppedSimilarityImageChanged)
    Q_PROPERTY(bool imageDropTargeted READ isImageDropTargeted WRITE setImageDropTargeted NOTIFY
                   imageDropTargetedChanged)

    Q_PROPERTY(bool viewerPresented READ isViewerPresented NOTIFY viewerChanged)
    Q_PROPERTY(QString viewerID READ viewerID NOTIFY viewerChanged)
    Q_PROPERTY(
        bool viewerFullscreen READ viewerFullscreen WRITE setViewerFullscreen NOTIFY viewerFullscreenChanged)
    Q_PROPERTY(bool toolbarVisible READ isToolbarVisible NOTIFY viewerFullscreenChanged)
    Q_PROPERTY(bool busyOverlayShown READ busyOverlayShown NOTIFY busyChanged)
    Q_PROPERTY(QString busyMessage READ busyMessage NOTIFY busyChanged)

    // Toolbar.
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY toolbarChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY toolbarChanged)
    Q_PROPERTY(bool canRevealCurrentFolder READ canRevealCurrentFolder NOTIFY toolbarChanged)
    Q_PROPERTY(bool canShowRecentLocations READ canShowRecentLocations NOTIFY toolbarChanged)
    Q_PROPERTY(bool swipesEnabled READ swipesEnabled NOTIFY toolbarChanged)
    Q_PROPERTY(int historyIndex READ historyIndex NOTIFY toolbarChanged)

    // Sheets, alerts and confirmations: shown while their text is not empty.
    Q_PROPERTY(bool storageSheetShown READ storageSheetShown NOTIFY sheetsChanged)
    Q_PROPERTY(QString storageTitle READ storageTitle NOTIFY sheetsChanged)
    // The source the storage sheet shows: -1 without one; an empty path for a whole archive.
    Q_PROPERTY(qint64 storageArchiveID READ storageArchiveID NOTIFY sheetsChanged)
    Q_PROPERTY(QString storageFolderPath READ storageFolderPath NOTIFY sheetsChanged)
    // The archive whose excluded folders the sheet edits; -1 without one.
    Q_PROPERTY(qint64 exclusionArchiveID READ exclusionArchiveID NOTIFY sheetsChanged)
    Q_PROPERTY(bool exclusionSheetShown READ exclusionSheetShown NOTIFY sheetsChanged)
    Q_PROPERTY(bool collectionExportShown READ collectionExportShown NOTIFY sheetsChanged)
    Q_PROPERTY(QString relinkMessage READ relinkMessage NOTIFY sheetsChanged)
    Q_PROPERTY(QString rebuildBlockedMessage READ rebuildBlockedMessage NOTIFY sheetsChanged)
    Q_PROPERTY(QString noticeMessage READ noticeMessage NOTIFY sheetsChanged)
    Q_PROPERTY(bool brawPromptShown READ brawPromptShown NOTIFY sheetsChanged)
    Q_PROPERTY(QString rebuildConfirmMessage READ rebuildConfirmMessage NOTIFY sheetsChanged)
    Q_PROPERTY(QString removeConfirmMessage READ removeConfirmMessage NOTIFY sheetsChanged)
    Q_PROPERTY(QString removeConfirmButton READ removeConfirmButton NOTIFY sheetsChanged)
    Q_PROPERTY(QString clearPreviewsConfirmMessage READ clearPreviewsConfirmMessage NOTIFY sheetsChanged)
    Q_PROPERTY(
        bool newCollectionPrompt READ newCollectionPrompt WRITE setNewCollectionPrompt NOTIFY sheetsChanged)
    Q_PROPERTY(
        QString newCollectionText READ newCollectionText WRITE setNewCollectionText NOTIFY sheetsChanged)
    // Why the last Create or Rename of the prompt was refused; empty while none was.
    Q_PROPERTY(QString newCollectionFailure READ newCollectionFailure NOTIFY sheetsChanged)
    Q_PROPERTY(bool renamePromptShown READ renamePromptShown NOTIFY sheetsChanged)
    Q_PROPERTY(QString renameCollectionFailure READ renameCollectionFailure NOTIFY sheetsChanged)
    Q_PROPERTY(QString renameCollectionText READ renameCollectionText WRITE setRenameCollectionText NOTIFY
                   sheetsChanged)
    Q_PROPERTY(QString deleteCollectionTitle READ deleteCollectionTitle NOTIFY sheetsChanged)

public:
    enum SelectionKind { AllMedia, ArchiveRow, FolderRow, CollectionRow };
    Q_ENUM(SelectionKind)
    enum class SidebarVisibility { automatic, all, detailOnly };

    explicit LibraryWindowModel(QObject* parent = nullptr);
    ~LibraryWindowModel() override;

    QObject* root() const { return root_; }
    void setRoot(QObject* root);
    LibraryStore* store() const;
    QObject* storeObject() const;
    void setStore(LibraryStore* store);
    NavigationHistory& history() const { return *history_; }

    // ---- selection ----
    const std::optional<SidebarItem>& selection() const { return selection_; }
    void setSelection(std::optional<SidebarItem> item);
    int selectionKind() const;
    qint64 selectionID() const { return selection_ ? selection_->id : 0; }
    QString selectionPath() const {
        return selection_ ? QString::fromStdString(selection_->path) : QString();
    }
    QString selectionRowID() const;
    // A row clicked in the sidebar (kind as SelectionKind).
    Q_INVOKABLE void select(int kind, qint64 id, const QString& path);
    std::optional<Archive> selectedArchive() const;
    std::optional<CollectionSummary> selectedCollection() const;
    // Reveals the folder (the archive for an empty path), then selects it.
    Q_INVOKABLE void selectFolder(qint64 archiveID, const QString& path);

    // ---- sidebar visibility, reveal and open rows ----
    SidebarVisibility sidebarVisibility() const { return sidebarVisibility_; }
    void setSidebarVisibility(SidebarVisibility visibility);
    bool isSidebarVisible() const { return sidebarVisibility_ != SidebarVisibility::detailOnly; }
    Q_INVOKABLE void toggleSidebar();
    QString toggleSidebarTitle() const;
    const std::optional<QString>& revealTarget() const { return sidebarRevealTarget_; }
    QString sidebarRevealTarget() const { return sidebarRevealTarget_.value_or(QString()); }
    int sidebarRevealRevision() const { return sidebarRevealRevision_; }
    void revealInSidebar(const SidebarItem& item);
    Q_INVOKABLE void revealCurrentSelection();
    // The reveal handler: true when `revision` is still the newest request (the
    // caller scrolls then); the target is cleared either way once current.
    Q_INVOKABLE bool finishReveal(int revision);
    const QSet<QString>& expandedNodeIDs() const { return expandedNodeIDs_; }
    QStringList expandedNodeIDList() const;
    Q_INVOKABLE bool isExpanded(const QString& nodeID) const { return expandedNodeIDs_.contains(nodeID); }
    // The disclosure of a tree row; closing closes every row inside it.
    Q_INVOKABLE void setExpanded(const QString& nodeID, bool open);

    // ---- dropping an image ----
    QUrl droppedSimilarityImage() const { return droppedSimilarityImage_; }
    void setDroppedSimilarityImage(const QUrl& url);
    bool isImageDropTargeted() const { return imageDropTargeted_; }
    void setImageDropTargeted(bool targeted);
    // One local file is taken at once and examined off the main thread (it may
    // sit on a drive that does not answer); the notice or the search follows.
    // The answer is whether the drop can start a search, as far as is known
    // without reading the file.
    Q_INVOKABLE bool handleImageDrop(const QList<QUrl>& urls);

    // ---- viewer ----
    bool isViewerPresented() const;
    QString viewerID() const;
    bool viewerFullscreen() const { return viewerFullscreen_; }
    void setViewerFullscreen(bool on);
    bool isToolbarVisible() const { return !viewerFullscreen_; }
    Q_INVOKABLE void dismissViewer();
    bool busyOverlayShown() const;
    QString busyMessage() const;

    // ---- history and toolbar ----
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    Q_INVOKABLE void navigateHistory(int index);
    bool canGoBack() const;
    bool canGoForward() const;
    bool canRevealCurrentFolder() const;
    bool canShowRecentLocations() const;
    bool swipesEnabled() const;
    int historyIndex() const;
    // Recent Locations: titles newest first, and the trail index of a row.
    Q_INVOKABLE QStringList recentTitles() const;
    Q_INVOKABLE int recentIndex(int row) const;

    // ---- sheets and confirmations ----
    const std::optional<StorageTarget>& storageTarget() const { return storageTarget_; }
    const std::optional<ClearPreviewsTarget>& clearPreviewsConfirm() const { return clearPreviewsConfirm_; }
    const std::optional<Archive>& exclusionTarget() const { return exclusionTarget_; }
    const std::optional<Archive>& rebuildConfirm() const { return rebuildConfirm_; }
    const std::optional<Archive>& removeConfirm() const { return removeConfirm_; }
    void requestStorage(std::int64_t archiveID, std::optional<std::string> folder, QString title);
    void requestClearPreviews(std::int64_t archiveID, std::optional<std::string> folder, QString title);
    void requestExclusions(const Archive& archive);
    void requestRebuild(const Archive& archive);
    void requestRemove(const Archive& archive);
    void requestRenameCollection(const CollectionSummary& collection);
    void requestDeleteCollection(const CollectionSummary& collection);
    // Runs the store's relink and shows its outcome.
    void relinkArchive(const Archive& archive);
    void applyRelinkOutcome(int kind, const QString& reason);

    bool storageSheetShown() const { return storageTarget_.has_value(); }
    QString storageTitle() const { return storageTarget_ ? storageTarget_->title : QString(); }
    qint64 storageArchiveID() const { return storageTarget_ ? storageTarget_->archiveID : -1; }
    QString storageFolderPath() const;
    qint64 exclusionArchiveID() const;
    bool exclusionSheetShown() const { return exclusionTarget_.has_value(); }
    bool collectionExportShown() const;
    QString relinkMessage() const { return relinkMessage_.value_or(QString()); }
    QString rebuildBlockedMessage() const;
    // Held back while a viewer is open.
    QString noticeMessage() const;
    bool brawPromptShown() const;
    QString rebuildConfirmMessage() const;
    QString removeConfirmMessage() const;
    QString removeConfirmButton() const;
    QString clearPreviewsConfirmMessage() const;
    bool newCollectionPrompt() const { return newCollectionPrompt_; }
    void setNewCollectionPrompt(bool shown);
    QString newCollectionText() const { return newCollectionText_; }
    void setNewCollectionText(const QString& text);
    QString newCollectionFailure() const { return newCollectionFailure_; }
    bool renamePromptShown() const { return renameCollectionTarget_.has_value(); }
    QString renameCollectionFailure() const { return renameCollectionFailure_; }
    QString renameCollectionText() const { return renameCollectionText_; }
    void setRenameCollectionText(const QString& text);
    QString deleteCollectionTitle() const;

    // Buttons and dismissals. Every dismissal clears its subject as Cancel does.
    Q_INVOKABLE void closeStorageSheet();
    Q_INVOKABLE void cancelExclusions();
    void saveExclusions(std::set<std::string> folders);
    Q_INVOKABLE void saveExcludedFolders(const QStringList& folders);
    Q_INVOKABLE void dismissCollectionExport();
    Q_INVOKABLE void dismissRelinkMessage();
    Q_INVOKABLE void dismissRebuildBlocked();
    Q_INVOKABLE void dismissNotice();
    // True: "Get Blackmagic RAW Support" (the page opens); false: "Not Now" or dismissal.
    Q_INVOKABLE void answerBRAWPrompt(bool getSupport);
    Q_INVOKABLE void confirmRebuild();
    Q_INVOKABLE void cancelRebuild();
    Q_INVOKABLE void confirmRemove();
    Q_INVOKABLE void cancelRemove();
    Q_INVOKABLE void confirmClearPreviews();
    Q_INVOKABLE void cancelClearPreviews();
    // Create and Rename keep their prompt open until the write is done; one
    // the library refused leaves it open with the reason.
    Q_INVOKABLE void createCollection();
    Q_INVOKABLE void cancelNewCollection();
    Q_INVOKABLE void renameCollection();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void confirmDeleteCollection();
    Q_INVOKABLE void cancelDeleteCollection();

    // Opens web addresses (the desktop's browser by default; tests replace it).
    std::function<void(const QUrl&)> openURL;
    static QUrl brawSupportURL();

Q_SIGNALS:
    // The window is going: what it lent out (its history) is gone right after.
    void closing();
    void storeChanged();
    void selectionChanged();
    void sidebarVisibilityChanged();
    void sidebarRevealChanged();
    void expandedNodeIDsChanged();
    void droppedSimilarityImageChanged();
    void imageDropTargetedChanged();
    void viewerChanged();
    void viewerFullscreenChanged();
    void busyChanged();
    void toolbarChanged();
    void sheetsChanged();

public:
    // The examination of a dropped file runs here.
    TaskScope& taskScope() const { return tasks_; }

private:
    void presentedViewerChanged();
    void applyImageDrop(const QUrl& url, bool isImage);
    void setExpandedNodeIDs(QSet<QString> ids);
    void navigateTo(std::optional<int> index);

    QPointer<QObject> root_;
    QPointer<LibraryStore> store_;
    QList<QMetaObject::Connection> storeConnections_;
    std::unique_ptr<NavigationHistory> history_;

    std::optional<SidebarItem> selection_ = SidebarItem::all();
    SidebarVisibility sidebarVisibility_ = SidebarVisibility::automatic;
    std::optional<QString> sidebarRevealTarget_;
    int sidebarRevealRevision_ = 0;
    QUrl droppedSimilarityImage_;
    bool imageDropTargeted_ = false;
    std::optional<StorageTarget> storageTarget_;
    bool newCollectionPrompt_ = false;
    QString newCollectionText_;
    QString newCollectionFailure_;
    // A write of the prompt is under way: another Create or Rename waits for it.
    bool collectionWriteRunning_ = false;
    std::optional<CollectionSummary> renameCollectionTarget_;
    QString renameCollectionText_;
    QString renameCollectionFailure_;
    std::optional<CollectionSummary> deleteCollectionTarget_;
    bool viewerFullscreen_ = false;
    std::optional<QString> relinkMessage_;
    std::optional<Archive> rebuildConfirm_;
    std::optional<Archive> removeConfirm_;
    std::optional<ClearPreviewsTarget> clearPreviewsConfirm_;
    std::optional<Archive> exclusionTarget_;
    QSet<QString> expandedNodeIDs_;
    QUuid shownViewer_;
    bool shownStartsFullscreen_ = false;
    TaskChild imageDropCheck_;
    mutable TaskScope tasks_;
};

}  // namespace pax
