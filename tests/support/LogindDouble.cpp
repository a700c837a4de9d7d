#include "support/LogindDouble.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcessEnvironment>
#include <QUuid>

namespace pax::testing {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
}

LogindDouble::LogindDouble(const QString& busAddress)
    : address_(busAddress),
      connection_(QStringLiteral("logind-double-") + QUuid::createUuid().toString(QUuid::Id128)) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    mock_.setProcessEnvironment(environment);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's interpreter, where the distribution's dbusmock is installed.
    mock_.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                 QStringLiteral("--template"), QStringLiteral("logind")});
    EXPECT_TRUE(mock_.waitForStarted(10'000)) << "the logind double did not start";
    const auto bus = QDBusConnection::connectToBus(address_, connection_);
    EXPECT_TRUE(eventually([&] { return bus.interface()->isServiceRegistered(kLogind).value(); }))
        << "the logind double never took its name";
}

LogindDouble::~LogindDouble() {
    QDBusConnection::disconnectFromBus(connection_);
    mock_.terminate();
    if (!mock_.waitForFinished(5'000)) {
        mock_.kill();
        mock_.waitForFinished(5'000);
    }
}

std::vector<LogindDouble::Inhibitor> LogindDouble::inhibitors() const {
    const auto call = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = QDBusConnection(connection_).call(call);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    std::vector<Inhibitor> listed;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return listed;
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Inhibitor inhibitor;
        uint user = 0, process = 0;
        argument.beginStructure();
        argument >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> user >> process;
        argument.endStructure();
        listed.push_back(inhibitor);
    }
    argument.endArray();
    return listed;
}

}  // namespace pax::testing
