#pragma once

// The remote browser as the views reach it: the client's tabs and sessions
// (none in an application without remote libraries, and then the tab strip
// takes no room), the tab strip's model over them, and a pairing model for
// each presentation of the pairing sheet. The application installs the
// source once at start-up. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace pax {

class RemotePairingModel;
class RemoteTabSource;
class RemoteTabsModel;

class RemoteBrowserContext final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RemoteBrowser)
    QML_SINGLETON
    Q_PROPERTY(bool available READ available NOTIFY sourceChanged)
    Q_PROPERTY(pax::RemoteTabSource* source READ source NOTIFY sourceChanged)
    Q_PROPERTY(pax::RemoteTabsModel* tabs READ tabs NOTIFY sourceChanged)
    Q_MOC_INCLUDE("RemoteBrowser/RemoteTabSource.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemoteTabsModel.h")
    Q_MOC_INCLUDE("RemoteBrowser/RemotePairingModel.h")

public:
    static RemoteBrowserContext& instance();
    static RemoteBrowserContext* create(QQmlEngine*, QJSEngine*);

    // The client's tabs; null removes them.
    void install(RemoteTabSource* source);

    bool available() const { return source_ != nullptr; }
    RemoteTabSource* source() const { return source_; }
    RemoteTabsModel* tabs() const { return tabs_.get(); }
    // A fresh model for one presentation of the pairing sheet; null without a source.
    Q_INVOKABLE pax::RemotePairingModel* makePairing(QObject* owner);

Q_SIGNALS:
    void sourceChanged();

private:
    RemoteBrowserContext() = default;
    ~RemoteBrowserContext() override;

    QPointer<RemoteTabSource> source_;
    std::unique_ptr<RemoteTabsModel> tabs_;
};

}  // namespace pax
