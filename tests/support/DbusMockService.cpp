/*
 * Runs python-dbusmock as a child process and ties its life to the object's. The constructor hands
 * the child the bus address through its environment, then polls over a separate connection until
 * the service name has an owner. That named connection stays open for the test, and the destructor
 * closes it before ending the child.
 */
#include "support/DbusMockService.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QUuid>

namespace pax::testing {

DbusMockService::DbusMockService(const QString& busAddress, const QString& serviceName,
                                 const QStringList& templateArguments)
    : connection_(QStringLiteral("dbusmock-") + QUuid::createUuid().toString(QUuid::Id128)) {
    auto environment = QProcessEnvironment::systemEnvironment();
    // Set on a copy of the environment, so only the child sees this address as its system bus.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    mock_.setProcessEnvironment(environment);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's interpreter, where the distribution's dbusmock is installed.
    mock_.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("--template")} +
                    templateArguments);
    EXPECT_TRUE(mock_.waitForStarted(10'000))
        << "the double of " << serviceName.toStdString() << " did not start";
    const auto bus = QDBusConnection::connectToBus(busAddress, connection_);
    // A started process is not yet on the bus; only the registered name shows that calls will find
    // the double.
    EXPECT_TRUE(eventually([&] { return bus.interface()->isServiceRegistered(serviceName).value(); }))
        << "the double never took the name " << serviceName.toStdString();
}

DbusMockService::~DbusMockService() {
    QDBusConnection::disconnectFromBus(connection_);
    mock_.terminate();
    if (!mock_.waitForFinished(5'000)) {
        mock_.kill();
        mock_.waitForFinished(5'000);
    }
}

}  // namespace pax::testing
