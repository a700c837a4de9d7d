/*
 * Keeps the window's state between the library store, the navigation history and the views bound
 * to it. Setters return early on an unchanged value and otherwise emit a change signal; many
 * properties are computed on reading from the store, the selection or the history, so a new
 * dependency in a getter also needs its signal emitted. Store changes arrive through the
 * connections made in setStore. Opening and closing a viewer goes through the store and comes back
 * in presentedViewerChanged, which brings the full-screen flag and the dependent properties up to
 * date.
 */
#include "LibraryWindow/LibraryWindowModel.h"

#include "LibraryWindow/NavigationHistory.h"
#include "Search/ExternalImageQuery.h"
#include "Shell/RootModel.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"
#include "Store/ViewerNavigation.h"

#include <QDesktopServices>

#include <algorithm>

namespace pax {

LibraryWindowModel::LibraryWindowModel(QObject* parent)
    : QObject(parent), history_(std::make_unique<NavigationHistory>()) {
    openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The back, forward and recent-locations properties read the history directly, so a change of
    // its trail or its restoring state has to be passed on as toolbarChanged.
    for (auto signal : {&NavigationHistory::trailChanged, &NavigationHistory::isRestoringChanged})
        connect(history_.get(), signal, this, &LibraryWindowModel::toolbarChanged);
}

LibraryWindowModel::~LibraryWindowModel() {
    // Emitted in the destructor body because members are destroyed only after it: listeners can
    // still reach the history here and must let go of it now.
    Q_EMIT closing();
}

void LibraryWindowModel::setRoot(QObject* root) {
    if (root_ == root) return;
    root_ = root;
    if (auto* model = qobject_cast<RootModel*>(root)) setStore(&model->store());
}

LibraryStore* LibraryWindowModel::store() const {
    return store_;
}

QObject* LibraryWindowModel::storeObject() const {
    return store_;
}

void LibraryWindowModel::setStore(LibraryStore* store) {
    if (store_ == store) return;
    // The old store may live on, so its connections are cut before the switch; otherwise its
    // signals would keep driving this window.
    for (const auto& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    store_ = store;
    if (store) {
        auto on = [&](auto signal, auto slot) {
            storeConnections_.append(connect(store, signal, this, slot));
        };
        on(&LibraryStore::presentedViewerChanged, &LibraryWindowModel::presentedViewerChanged);
        on(&LibraryStore::busyMessageChanged, &LibraryWindowModel::busyChanged);
        on(&LibraryStore::isViewerPresentedChanged, &LibraryWindowModel::busyChanged);
        on(&LibraryStore::isViewerPresentedChanged, &LibraryWindowModel::sheetsChanged);
        for (auto signal :
             {&LibraryStore::noticeMessageChanged, &LibraryStore::rebuildBlockedMessageChanged,
              &LibraryStore::showBRAWSupportPromptChanged, &LibraryStore::collectionExportPlanChanged})
            on(signal, &LibraryWindowModel::sheetsChanged);
        on(&LibraryStore::archivesChanged, &LibraryWindowModel::toolbarChanged);
    }
    // The connections report only later changes, so everything derived from the store is announced
    // once here. The direct call to presentedViewerChanged picks up a viewer the new store may
    // already be showing, or clears the state of the old one.
    Q_EMIT storeChanged();
    Q_EMIT busyChanged();
    Q_EMIT sheetsChanged();
    presentedViewerChanged();
}

// ---- selection ----

void LibraryWindowModel::setSelection(std::optional<SidebarItem> item) {
    if (selection_ == item) return;
    selection_ = std::move(item);
    Q_EMIT selectionChanged();
    // canRevealCurrentFolder depends on the selection but is notified through toolbarChanged.
    Q_EMIT toolbarChanged();
}

int LibraryWindowModel::selectionKind() const {
    if (!selection_) return -1;
    // The enum value is passed on as a plain number, so SidebarItem::Kind and SelectionKind must
    // keep the same order for comparisons in QML to hold.
    return static_cast<int>(selection_->kind);
}

QString LibraryWindowModel::selectionRowID() const {
    return selection_ ? selection_->rowID().value_or(QString()) : QString();
}

// The path is read only for a folder row, and a kind outside the enum leaves the selection as it
// was.
void LibraryWindowModel::select(int kind, qint64 id, const QString& path) {
    switch (kind) {
        case AllMedia:
            setSelection(SidebarItem::all());
            break;
        case ArchiveRow:
            setSelection(SidebarItem::archive(id));
            break;
        case FolderRow:
            setSelection(SidebarItem::folder(id, path.toStdString()));
            break;
        case CollectionRow:
            setSelection(SidebarItem::collection(id));
            break;
        default:
            break;
    }
}

// A selected folder carries its archive's id, so it yields the archive that holds it. The lookup
// runs against the store's current list and gives nothing once the archive has left it.
std::optional<Archive> LibraryWindowModel::selectedArchive() const {
    if (!store_ || !selection_ || !selection_->hasArchive()) return std::nullopt;
    for (const auto& archive : store_->archives())
        if (archive.id == selection_->id) return archive;
    return std::nullopt;
}

std::optional<CollectionSummary> LibraryWindowModel::selectedCollection() const {
    if (!store_ || !selection_ || selection_->kind != SidebarItem::Kind::collection) return std::nullopt;
    for (const auto& collection : store_->collections())
        if (collection.id == selection_->id) return collection;
    return std::nullopt;
}

void LibraryWindowModel::selectFolder(qint64 archiveID, const QString& path) {
    const SidebarItem item =
        path.isEmpty() ? SidebarItem::archive(archiveID) : SidebarItem::folder(archiveID, path.toStdString());
    // Revealing first means that listeners of selectionChanged already find the parent rows open
    // and the reveal target set.
    revealInSidebar(item);
    setSelection(item);
}

// ---- sidebar ----

void LibraryWindowModel::setSidebarVisibility(SidebarVisibility visibility) {
    if (sidebarVisibility_ == visibility) return;
    sidebarVisibility_ = visibility;
    Q_EMIT sidebarVisibilityChanged();
}

void LibraryWindowModel::toggleSidebar() {
    // The automatic state counts as visible, so the first toggle from it hides the sidebar.
    // Toggling then alternates between detailOnly and all and does not return to automatic.
    setSidebarVisibility(isSidebarVisible() ? SidebarVisibility::detailOnly : SidebarVisibility::all);
}

QString LibraryWindowModel::toggleSidebarTitle() const {
    return isSidebarVisible() ? tr("Hide Sidebar") : tr("Show Sidebar");
}

void LibraryWindowModel::revealInSidebar(const SidebarItem& item) {
    const auto rowID = item.rowID();
    if (!rowID) return;
    QSet<QString> expanded = expandedNodeIDs_;
    const auto parents = store_ ? archiveParentIDs(store_->archiveTree()) : ArchiveParentMap{};
    // The ancestors are added to the rows already open, so a reveal closes nothing. The parent map
    // is needed because an archive can itself sit below other archives in the tree.
    expanded.unite(selectionAncestorIDs(item, parents));
    setExpandedNodeIDs(std::move(expanded));
    setSidebarVisibility(SidebarVisibility::all);
    sidebarRevealTarget_ = rowID;
    // The revision rises even when the same row is revealed again, which lets a view notice a
    // repeated request whose target has not changed.
    ++sidebarRevealRevision_;
    Q_EMIT sidebarRevealChanged();
}

void LibraryWindowModel::revealCurrentSelection() {
    if (selection_) revealInSidebar(*selection_);
}

bool LibraryWindowModel::finishReveal(int revision) {
    // If request 3 is overtaken by request 4, finishReveal(3) returns false and keeps the target
    // for 4. A second call for 4 also returns false, because the first one cleared the target.
    if (revision != sidebarRevealRevision_ || !sidebarRevealTarget_) return false;
    sidebarRevealTarget_.reset();
    Q_EMIT sidebarRevealChanged();
    return true;
}

QStringList LibraryWindowModel::expandedNodeIDList() const {
    QStringList ids(expandedNodeIDs_.begin(), expandedNodeIDs_.end());
    // A QSet has no stable order; sorting gives the same list for the same set of rows.
    ids.sort();
    return ids;
}

void LibraryWindowModel::setExpandedNodeIDs(QSet<QString> ids) {
    if (ids == expandedNodeIDs_) return;
    expandedNodeIDs_ = std::move(ids);
    Q_EMIT expandedNodeIDsChanged();
}

// Opening adds just this row's id. Closing has to work out which open rows lie inside it, so the
// id is first turned back into an item; an id that does not parse is ignored.
void LibraryWindowModel::setExpanded(const QString& nodeID, bool open) {
    if (open) {
        QSet<QString> ids = expandedNodeIDs_;
        ids.insert(nodeID);
        setExpandedNodeIDs(std::move(ids));
        return;
    }
    const auto item = sidebarItemForRowID(nodeID);
    if (!item) return;
    const auto kind = item->kind == SidebarItem::Kind::archive
                          ? SidebarNode::Kind::archiveNode(item->id)
                          : SidebarNode::Kind::folderNode(item->id, item->path);
    // Without a store the parent map is empty, so archives nested under the closed row cannot be
    // found through it.
    const auto parents = store_ ? archiveParentIDs(store_->archiveTree()) : ArchiveParentMap{};
    setExpandedNodeIDs(collapsedNodeIDs(expandedNodeIDs_, kind, parents));
}

// ---- drop ----

void LibraryWindowModel::setDroppedSimilarityImage(const QUrl& url) {
    if (droppedSimilarityImage_ == url) return;
    droppedSimilarityImage_ = url;
    Q_EMIT droppedSimilarityImageChanged();
}

void LibraryWindowModel::setImageDropTargeted(bool targeted) {
    if (imageDropTargeted_ == targeted) return;
    imageDropTargeted_ = targeted;
    Q_EMIT imageDropTargetedChanged();
}

bool LibraryWindowModel::handleImageDrop(const QList<QUrl>& urls) {
    if (!store_) return false;
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        store_->setNoticeMessage(tr("Drop one photo at a time to find similar images."));
        return false;
    }
    // A newer drop answers for itself.
    imageDropCheck_.cancel();
    imageDropCheck_ = tasks_.start([this, url = urls.front()]() -> ScopedTask<> {
        const bool isImage = co_await ExternalImageQuery::checkSupportedImage(url);
        applyImageDrop(url, isImage);
    });
    // The answer is given before the file has been examined. It is false while the embedder is not
    // ready, yet the examination still runs and applyImageDrop shows the matching notice.
    return static_cast<bool>(store_->embedder());
}

// Runs after the examination, when the store may have gone or the embedder become ready, so both
// are checked afresh. A drop answered with false can therefore still start a search.
void LibraryWindowModel::applyImageDrop(const QUrl& url, bool isImage) {
    if (!store_) return;
    if (!isImage) {
        store_->setNoticeMessage(tr("Drop one photo at a time to find similar images."));
        return;
    }
    if (!store_->embedder()) {
        store_->setNoticeMessage(tr("Similarity search is still getting ready. Try again in a moment."));
        return;
    }
    // The viewer is closed and a selected collection gives way to all media before the image is
    // set, so listeners of droppedSimilarityImageChanged find the window ready. A selected archive
    // or folder stays selected.
    if (store_->presentedViewer()) dismissViewer();
    if (selectedCollection()) setSelection(SidebarItem::all());
    setDroppedSimilarityImage(url);
}

// ---- viewer ----

bool LibraryWindowModel::isViewerPresented() const {
    return store_ && store_->presentedViewer() != nullptr;
}

QString LibraryWindowModel::viewerID() const {
    return isViewerPresented() ? store_->presentedViewer()->id.toString(QUuid::WithoutBraces) : QString();
}

void LibraryWindowModel::setViewerFullscreen(bool on) {
    if (viewerFullscreen_ == on) return;
    viewerFullscreen_ = on;
    Q_EMIT viewerFullscreenChanged();
}

void LibraryWindowModel::presentedViewerChanged() {
    const auto context = store_ ? store_->presentedViewer() : nullptr;
    // No viewer is represented by a null id, so closing one counts as a change of id and takes the
    // branch that turns full screen off.
    const QUuid id = context ? context->id : QUuid();
    const bool startsFullscreen = context && context->startsFullscreen;
    if (id != shownViewer_) {
        shownViewer_ = id;
        // Remembering the request makes it count once per viewer: someone who has left full screen
        // is not put back by another signal for the same id.
        shownStartsFullscreen_ = startsFullscreen;
        // A viewer closed by one of its callbacks leaves full screen too, so the
        // toolbar comes back.
        setViewerFullscreen(startsFullscreen);
    } else if (startsFullscreen && !shownStartsFullscreen_) {
        // An opener that presents first and then asks for full screen.
        shownStartsFullscreen_ = true;
        setViewerFullscreen(true);
    }
    // busyOverlayShown reads this flag from the store, so it is written before busyChanged goes
    // out below.
    if (store_) store_->setIsViewerPresented(context != nullptr);
    Q_EMIT viewerChanged();
    Q_EMIT toolbarChanged();
    Q_EMIT busyChanged();
    Q_EMIT sheetsChanged();
}

void LibraryWindowModel::dismissViewer() {
    if (!store_) return;
    const auto context = store_->presentedViewer();
    if (!context) return;
    setViewerFullscreen(false);
    // The callback receives the item and index the viewer ended on, so it runs before the store
    // drops the context. A viewer without navigation has no position to report and closes without
    // the callback.
    if (context->onDismiss && context->navigation)
        context->onDismiss(context->navigation->current(), context->navigation->index());
    store_->setPresentedViewer(nullptr);
}

bool LibraryWindowModel::busyOverlayShown() const {
    return store_ && store_->busyMessage() && !store_->isViewerPresented();
}

QString LibraryWindowModel::busyMessage() const {
    return store_ ? store_->busyMessage().value_or(QString()) : QString();
}

// ---- history and toolbar ----

void LibraryWindowModel::goBack() {
    navigateHistory(history_->index() - 1);
}

void LibraryWindowModel::goForward() {
    navigateHistory(history_->index() + 1);
}

// Checks entries against the store's present lists, since an archive or collection may have been
// removed after it was visited. If no reachable entry is found, neither the history nor the
// selection moves.
void LibraryWindowModel::navigateHistory(int index) {
    const auto exists = [this](const SidebarItem& location) {
        if (location.kind == SidebarItem::Kind::all) return true;
        if (!store_) return false;
        if (location.kind == SidebarItem::Kind::collection) {
            const auto& list = store_->collections();
            return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.id == location.id; });
        }
        // A folder location is accepted as soon as its archive exists; the folder path itself is
        // not checked.
        const auto& list = store_->archives();
        return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.id == location.id; });
    };
    const auto target = reachableHistoryIndex(history_->trail().entries(), history_->index(), index, exists);
    if (!target) return;
    if (const auto entry = history_->go(*target)) setSelection(entry->location);
}

bool LibraryWindowModel::canGoBack() const {
    return history_->index() >= 1 && swipesEnabled();
}

bool LibraryWindowModel::canGoForward() const {
    // With three entries and index 2, forward is off (3 < 3 fails) while back is on, as long as
    // swipes are enabled.
    return history_->index() + 1 < history_->count() && swipesEnabled();
}

bool LibraryWindowModel::canRevealCurrentFolder() const {
    return selection_ && selection_->hasArchive() && !isViewerPresented();
}

bool LibraryWindowModel::canShowRecentLocations() const {
    return history_->count() > 0 && swipesEnabled();
}

int LibraryWindowModel::historyIndex() const {
    return history_->index();
}

QStringList LibraryWindowModel::recentTitles() const {
    return history_->recentTitles();
}

int LibraryWindowModel::recentIndex(int row) const {
    return history_->recentIndex(row);
}

// Shared gate for back, forward and recent locations: all are off while the history is restoring
// or a viewer covers the window. Both conditions lead to toolbarChanged, through the constructor's
// connections and presentedViewerChanged.
bool LibraryWindowModel::swipesEnabled() const {
    return !history_->isRestoring() && !isViewerPresented();
}

}  // namespace pax
