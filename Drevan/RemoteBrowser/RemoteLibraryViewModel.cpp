/*
 * Ties one tab of a remote library to its host session and holds what the tab shows: sidebar,
 * connection state, folder tree, viewer and notice. Once both a source and a tab id are set,
 * attach fetches the session and setSession builds the sidebar and connection models around it,
 * then starts the start-up task. That task makes the tree and hands it to the sidebar, so tree_
 * can be null while the sidebar already exists. Selection lives in the sidebar, with the initial
 * scope standing in until there is one.
 */
#include "RemoteBrowser/RemoteLibraryViewModel.h"

#include "Platform/MainThread.h"
#include "Platform/PathText.h"
#include "RemoteBrowser/RemoteConnectionModel.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "RemoteBrowser/RemoteTabSource.h"
#include "RemoteClient/HostSession.h"

#include <algorithm>

namespace pax {

namespace {
constexpr const char* typeName = "RemoteLibraryViewModel";
}  // namespace

// The scope of the folder a photo lies in, or of its archive when no folder path is left after
// trimming. The name falls back to "Archive" without a snapshot or when the snapshot lacks the
// photo's archive; the id comes from the photo either way.
LibraryScope photoLocationScope(const PhotoDTO& photo, const std::optional<LibrarySnapshotDTO>& snapshot) {
    std::string archiveName = "Archive";
    if (snapshot) {
        const auto found =
            std::find_if(snapshot->archives.begin(), snapshot->archives.end(),
                         [&](const ArchiveDTO& archive) { return archive.id == photo.archiveID; });
        if (found != snapshot->archives.end()) archiveName = found->name;
    }
    const std::string path = trimSlashes(photo.folderPath);
    if (path.empty()) return LibraryScope::archive(photo.archiveID, archiveName);
    return LibraryScope::folder(photo.archiveID, archiveName, path);
}

RemoteLibraryViewModel::RemoteLibraryViewModel(QObject* parent)
    : QObject(parent), startUpTask_(tasks_, [this](QString id, CancellationToken token) {
          return startUp(std::move(id), token);
      }) {}

// The task and the connected lambdas use this object, so both are stopped before its members go.
RemoteLibraryViewModel::~RemoteLibraryViewModel() {
    startUpTask_.cancel();
    for (const auto& connection : sessionConnections_) disconnect(connection);
}

void RemoteLibraryViewModel::setSource(RemoteTabSource* source) {
    assertMainThread(typeName);
    if (source == source_) return;
    source_ = source;
    Q_EMIT sourceChanged();
    attach();
}

void RemoteLibraryViewModel::setTabId(const QString& id) {
    assertMainThread(typeName);
    if (id == tabId_) return;
    tabId_ = id;
    Q_EMIT tabIdChanged();
    attach();
}

void RemoteLibraryViewModel::attach() {
    // The source and the tab id may be set in either order; the first of them stops here and the
    // second goes on.
    if (!source_ || tabId_.isEmpty()) return;
    setSession(source_->session(tabId_), tabId_);
}

void RemoteLibraryViewModel::setSession(std::shared_ptr<HostSession> session, QString tabId) {
    assertMainThread(typeName);
    // The old session's signals are cut first, so none of them reaches the models being replaced
    // below.
    for (const auto& connection : sessionConnections_) disconnect(connection);
    sessionConnections_.clear();
    if (tabId != tabId_) {
        tabId_ = std::move(tabId);
        Q_EMIT tabIdChanged();
    }
    session_ = std::move(session);
    sidebar_.reset();
    connection_.reset();
    if (session_) {
        // The two lambdas below hold the session weakly, so they do not keep it alive themselves.
        // Once it is gone, the host name is empty and the writer is null.
        std::weak_ptr<HostSession> weak = session_;
        RemoteSidebarModel::Hooks hooks;
        hooks.session = session_;
        hooks.hostName = [weak] {
            const auto session = weak.lock();
            return session ? QString::fromStdString(session->hostName()) : QString();
        };
        hooks.makeWriter = [weak]() -> std::unique_ptr<RemoteCollectionWriter> {
            const auto session = weak.lock();
            if (!session) return nullptr;
            return std::make_unique<HostSessionCollectionWriter>(session);
        };
        // The sidebar is this view's own.
        hooks.report = [this](const QString& text) { report(text); };
        sidebar_ = std::make_unique<RemoteSidebarModel>(std::move(hooks));
        // Set once by hand, because the signal connected below reports later changes alone.
        sidebar_->setCanEditCollections(session_->collectionEditingGranted());
        connection_ = std::make_unique<RemoteConnectionModel>(session_);
        auto* s = session_.get();
        sessionConnections_.push_back(connect(s, &HostSession::collectionEditingGrantedChanged, this, [this] {
            if (sidebar_ && session_) sidebar_->setCanEditCollections(session_->collectionEditingGranted());
        }));
        sessionConnections_.push_back(connect(s, &HostSession::snapshotChanged, this, [this] {
            if (sidebar_) sidebar_->refresh();
        }));
        // A reconnection loads again the folder lists that failed or never finished.
        sessionConnections_.push_back(connect(s, &HostSession::connectedGenerationChanged, this, [this] {
            // tree_ is read when the signal arrives, so this also serves a tree that start-up
            // makes after the connection.
            if (tree_) tree_->reloadStale();
        }));
    }
    // Told after the sidebar and connection models are in place, so listeners find those of the
    // new session.
    Q_EMIT sessionChanged();
    // Start-up work for the earlier session is cancelled before the key is set for the new one.
    startUpTask_.cancel();
    if (session_) startUpTask_.setKey(tabId_);
}

// Nothing is awaited in the body, so after the check at the top it runs through to the end in one
// go.
ScopedTask<> RemoteLibraryViewModel::startUp(QString, CancellationToken token) {
    if (token.isCancelled() || !session_) co_return;
    auto* tree = new RemoteSidebarTree(session_, this);
    tree->reveal(initialScope_);
    // Deletion waits for the event loop, by which time the sidebar below has been given the new
    // tree.
    if (tree_) tree_->deleteLater();
    tree_ = tree;
    if (sidebar_) {
        sidebar_->setTree(tree);
        sidebar_->setSelection(initialScope_);
    }
    // A tab's start-up drops an open viewer without its dismissal.
    if (viewer_) {
        viewer_.reset();
        Q_EMIT viewerChanged();
    }
    Q_EMIT startedUp();
}

RemoteTabAccess RemoteLibraryViewModel::access() const {
    return session_ ? RemoteTabAccess::forSession(*session_) : RemoteTabAccess{};
}

// Empty when the sidebar exists but has nothing selected; shownScope then takes the whole library.
std::optional<LibraryScope> RemoteLibraryViewModel::selection() const {
    return sidebar_ ? sidebar_->selection() : std::optional<LibraryScope>(initialScope_);
}

LibraryScope RemoteLibraryViewModel::shownScope() const {
    return selection().value_or(LibraryScope::all());
}

void RemoteLibraryViewModel::setSidebarShown(bool shown) {
    assertMainThread(typeName);
    if (shown == sidebarShown_) return;
    sidebarShown_ = shown;
    Q_EMIT sidebarShownChanged();
}

void RemoteLibraryViewModel::present(RemoteViewerContext context) {
    assertMainThread(typeName);
    viewer_ = std::move(context);
    Q_EMIT viewerChanged();
}

// Opens the sidebar, then unfolds the tree to the scope before selecting it, the same order as in
// start-up. Before start-up has made a tree, the selection alone is set.
void RemoteLibraryViewModel::showScope(const LibraryScope& scope) {
    assertMainThread(typeName);
    setSidebarShown(true);
    if (tree_) tree_->reveal(scope);
    if (sidebar_) sidebar_->setSelection(scope);
}

// The same text reported twice signals twice, since it is not compared with the present notice.
void RemoteLibraryViewModel::report(const QString& text) {
    assertMainThread(typeName);
    notice_ = text;
    Q_EMIT noticeChanged();
}

void RemoteLibraryViewModel::dismissNotice() {
    assertMainThread(typeName);
    if (!notice_) return;
    notice_.reset();
    Q_EMIT noticeChanged();
}

void RemoteLibraryViewModel::closeViewer() {
    assertMainThread(typeName);
    if (!viewer_) return;
    // Taken first, so a dismissal that closes again finds nothing to call.
    auto closing = std::move(*viewer_);
    viewer_.reset();
    // Runs before viewerChanged, so listeners see the state the dismissal leaves behind. If it
    // presents another viewer, that one stays, and the signal is sent once by present and once
    // here.
    if (closing.onDismiss) closing.onDismiss();
    Q_EMIT viewerChanged();
}

void RemoteLibraryViewModel::showInLocation(const PhotoDTO& photo) {
    assertMainThread(typeName);
    // Closed first, so the photo's scope is selected after the dismissal has run and has the last
    // word over any selection made there.
    closeViewer();
    showScope(photoLocationScope(photo, session_ ? session_->snapshot() : std::nullopt));
}

}  // namespace pax
