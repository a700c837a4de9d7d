#pragma once

// A remote library tab's window content: the state that joins its sidebar,
// its detail and the viewer over them (the selected scope, the sidebar's
// tree, the open viewer, the notice shown), the callbacks its parts call, and
// the start-up that each tab id runs once. Built afresh for each tab. Main
// thread only.

#include "Browse/LibraryScope.h"
#include "Platform/KeyedTask.h"
#include "Platform/TaskScope.h"
#include "RemoteBrowser/RemoteCollectionEdits.h"
#include "RemoteBrowser/RemoteSidebarTree.h"
#include "RemoteBrowser/RemoteTabSource.h"
#include "RemoteBrowser/RemoteViewerSequence.h"

#include "PaxellonKit/Core/PhotoMessages.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace pax {

class HostSession;
class RemoteConnectionModel;
class RemoteSidebarModel;

// Where a photo lies: its folder (the path without slashes at either end)
// or, without one, its archive; the archive named as the snapshot lists it,
// else "Archive".
LibraryScope photoLocationScope(const PhotoDTO& photo, const std::optional<LibrarySnapshotDTO>& snapshot);

class RemoteLibraryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pax::RemoteTabSource* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString tabId READ tabId WRITE setTabId NOTIFY tabIdChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY sessionChanged)
    Q_PROPERTY(pax::RemoteSidebarModel* sidebar READ sidebar NOTIFY sessionChanged)
    Q_PROPERTY(pax::RemoteConnectionModel* connection READ connection NOTIFY sessionChanged)
    Q_PROPERTY(bool sidebarShown READ sidebarShown WRITE setSidebarShown NOTIFY sidebarShownChanged)
    Q_PROPERTY(bool viewerOpen READ viewerOpen NOTIFY viewerChanged)
    Q_PROPERTY(QString viewerKey READ viewerKey NOTIFY viewerChanged)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_MOC_INCLUDE("RemoteBrowser/RemoteConnectionModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteSidebarModel.h")

public:
    explicit RemoteLibraryViewModel(QObject* parent = nullptr);
    ~RemoteLibraryViewModel() override;

    // For a session given directly (tests, and views without a source).
    void setSession(std::shared_ptr<HostSession> session, QString tabId);

    RemoteTabSource* source() const { return source_; }
    void setSource(RemoteTabSource* source);
    QString tabId() const { return tabId_; }
    void setTabId(const QString& id);
    bool ready() const { return session_ != nullptr; }
    const std::shared_ptr<HostSession>& session() const { return session_; }

    RemoteSidebarModel* sidebar() const { return sidebar_.get(); }
    RemoteConnectionModel* connection() const { return connection_.get(); }
    RemoteSidebarTree* tree() const { return tree_; }
    RemoteTabAccess access() const;

    const LibraryScope& initialScope() const { return initialScope_; }
    // The sidebar's selection; absent when no row is selected.
    std::optional<LibraryScope> selection() const;
    // What the detail shows: the selection, or everything.
    LibraryScope shownScope() const;

    bool sidebarShown() const { return sidebarShown_; }
    void setSidebarShown(bool shown);

    const std::optional<RemoteViewerContext>& viewer() const { return viewer_; }
    bool viewerOpen() const { return viewer_.has_value(); }
    QString viewerKey() const { return viewer_ ? viewer_->id.toString() : QString(); }
    bool noticeShown() const { return notice_.has_value(); }
    QString noticeText() const { return notice_.value_or(QString()); }

    // --- The callbacks the tab's parts call
    void present(RemoteViewerContext context);
    void showScope(const LibraryScope& scope);
    Q_INVOKABLE void report(const QString& text);
    Q_INVOKABLE void dismissNotice();
    // Calls the open viewer's dismissal once, then closes it.
    Q_INVOKABLE void closeViewer();
    void showInLocation(const PhotoDTO& photo);

    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void sourceChanged();
    void tabIdChanged();
    void sessionChanged();
    void sidebarShownChanged();
    void viewerChanged();
    void noticeChanged();
    // The tree and selection are in place for the tab.
    void startedUp();

private:
    void attach();
    ScopedTask<> startUp(QString tabId, CancellationToken token);

    QPointer<RemoteTabSource> source_;
    QString tabId_;
    std::shared_ptr<HostSession> session_;
    LibraryScope initialScope_ = LibraryScope::all();
    std::unique_ptr<RemoteSidebarModel> sidebar_;
    std::unique_ptr<RemoteConnectionModel> connection_;
    QPointer<RemoteSidebarTree> tree_;
    bool sidebarShown_ = true;
    std::optional<RemoteViewerContext> viewer_;
    std::optional<QString> notice_;
    KeyedTask<QString> startUpTask_;
    std::vector<QMetaObject::Connection> sessionConnections_;
    mutable TaskScope tasks_;
};

}  // namespace pax
