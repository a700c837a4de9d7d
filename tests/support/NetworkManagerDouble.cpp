#include "support/NetworkManagerDouble.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QUuid>

namespace pax::testing {

namespace {
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
}  // namespace

NetworkManagerDouble::NetworkManagerDouble(const QString& busAddress, bool metered)
    : address_(busAddress),
      connection_(QStringLiteral("network-manager-double-") + QUuid::createUuid().toString(QUuid::Id128)) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    mock_.setProcessEnvironment(environment);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's interpreter, where the distribution's dbusmock is
    // installed; NetworkManager's NMMetered is 1 for yes, 2 for no.
    mock_.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                 QStringLiteral("--template"),
                 QStringLiteral(PAXELLON_TEST_SUPPORT_DIR "/metered_network_manager.py"),
                 QStringLiteral("--parameters"),
                 metered ? QStringLiteral("{\"Metered\": 1}") : QStringLiteral("{\"Metered\": 2}")});
    EXPECT_TRUE(mock_.waitForStarted(10'000)) << "the NetworkManager double did not start";
    const auto bus = QDBusConnection::connectToBus(address_, connection_);
    EXPECT_TRUE(eventually([&] { return bus.interface()->isServiceRegistered(kNetworkManager).value(); }))
        << "the NetworkManager double never took its name";
}

NetworkManagerDouble::~NetworkManagerDouble() {
    QDBusConnection::disconnectFromBus(connection_);
    mock_.terminate();
    if (!mock_.waitForFinished(5'000)) {
        mock_.kill();
        mock_.waitForFinished(5'000);
    }
}

}  // namespace pax::testing
