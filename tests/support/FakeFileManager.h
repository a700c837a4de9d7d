#pragma once

// A private D-Bus session bus with a stand-in for the desktop file manager
// (org.freedesktop.FileManager1) that records every ShowItems call. The bus
// daemon lives as long as this object.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <vector>

namespace pax::testing {

class FakeFileManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    struct Call {
        QStringList uris;
        QString startupId;
    };
    std::vector<Call> calls;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        calls.push_back({uris, startupId});
        Q_EMIT showItemsCalled();
    }

Q_SIGNALS:
    void showItemsCalled();
};

class PrivateSessionBus {
public:
    // Starts the bus daemon; `withFileManager` registers the fake file manager.
    explicit PrivateSessionBus(bool withFileManager = true);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // A client connection of its own, as the application would have.
    QDBusConnection client() const;
    FakeFileManagerObject& fileManager() { return fileManager_; }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
    QString serviceConnection_;
    QString clientConnection_;
    FakeFileManagerObject fileManager_;
};

}  // namespace pax::testing
