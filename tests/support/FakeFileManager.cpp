/*
 * Starts a dbus-daemon for the test, reads the address it prints and opens up to two connections
 * to it: one that serves the fake file manager and one for the code under test. Both are kept by
 * name in QtDBus, so client() only looks its connection up, and the destructor closes them before
 * it ends the daemon.
 */
#include "support/FakeFileManager.h"

#include <gtest/gtest.h>

#include <QDBusError>
#include <QUuid>

namespace pax::testing {

PrivateSessionBus::PrivateSessionBus(bool withFileManager) {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                   QStringLiteral("--print-address=1")});
    EXPECT_TRUE(daemon_.waitForStarted(10000)) << "dbus-daemon did not start";
    // Waits for a whole line, as a partial read would cut the address short; ends when the daemon
    // closes its output or stays quiet for 10 s.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    EXPECT_FALSE(address_.isEmpty()) << "dbus-daemon gave no address";
    // Connection names are shared by the whole process, so a fresh tag keeps two buses in one test
    // from getting each other's connection.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128);
    serviceConnection_ = QStringLiteral("paxellon-fake-fm-") + tag;
    clientConnection_ = QStringLiteral("paxellon-client-") + tag;
    if (withFileManager) {
        auto service = QDBusConnection::connectToBus(address_, serviceConnection_);
        EXPECT_TRUE(service.isConnected()) << service.lastError().message().toStdString();
        EXPECT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_,
                                           QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    EXPECT_TRUE(QDBusConnection::connectToBus(address_, clientConnection_).isConnected());
}

PrivateSessionBus::~PrivateSessionBus() {
    QDBusConnection::disconnectFromBus(clientConnection_);
    // Closed while fileManager_, the object registered on it, still exists.
    QDBusConnection::disconnectFromBus(serviceConnection_);
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}

QDBusConnection PrivateSessionBus::client() const {
    return QDBusConnection(clientConnection_);
}

}  // namespace pax::testing
