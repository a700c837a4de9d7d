// The idle-sleep inhibitor is asked of logind and let go with its descriptor.
// A logind double (python-dbusmock's template) on a private bus stands in for
// the machine's: each test points this process's system bus at it before the
// first use, so the machine's logind is never touched.

#include "Platform/SleepInhibitor.h"

#include "support/Eventually.h"
#include "support/FakeFileManager.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

using pax::testing::eventually;

struct Inhibitor {
    QString what, who, why, mode;
};

class LogindDouble {
public:
    explicit LogindDouble(const QString& busAddress) : address_(busAddress) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        mock_.setProcessEnvironment(environment);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                     QStringLiteral("--template"), QStringLiteral("logind")});
        EXPECT_TRUE(mock_.waitForStarted(10'000)) << "the logind double did not start";
        EXPECT_TRUE(eventually([&] { return bus().interface()->isServiceRegistered(name()).value(); }))
            << "the logind double never took its name";
    }
    ~LogindDouble() {
        QDBusConnection::disconnectFromBus(connectionName());
        mock_.terminate();
        if (!mock_.waitForFinished(5'000)) {
            mock_.kill();
            mock_.waitForFinished(5'000);
        }
    }

    // The inhibitors logind holds now, as `loginctl` would list them.
    std::vector<Inhibitor> inhibitors() const {
        auto call = QDBusMessage::createMethodCall(name(), QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = bus().call(call);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        std::vector<Inhibitor> listed;
        if (reply.arguments().isEmpty()) return listed;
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

private:
    static QString name() { return QStringLiteral("org.freedesktop.login1"); }
    QString connectionName() const { return QStringLiteral("logind-double-reader"); }
    QDBusConnection bus() const { return QDBusConnection::connectToBus(address_, connectionName()); }

    QString address_;
    QProcess mock_;
};

TEST(SleepInhibitorTests, ItIsHeldWhileItsDescriptorIsOpenAndEndsWhenReleased) {
    pax::testing::PrivateSessionBus systemBus(false);
    LogindDouble logind(systemBus.address());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());

    const auto descriptor = pax::SleepInhibitor::take("Sharing this library with paired devices");
    ASSERT_TRUE(descriptor.has_value());
    const auto held = logind.inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(held[0].who, QStringLiteral("Paxellon"));
    EXPECT_EQ(held[0].why, QStringLiteral("Sharing this library with paired devices"));
    EXPECT_EQ(held[0].mode, QStringLiteral("block"));

    // Only this process holds the inhibitor's pipe: closing it ends the inhibitor.
    pax::SleepInhibitor::release(*descriptor);
    EXPECT_TRUE(eventually([&] { return logind.inhibitors().empty(); }))
        << "logind still lists the inhibitor after its release";
}

TEST(SleepInhibitorTests, NothingIsHeldWhereNoLogindAnswers) {
    // A system bus without logind on it, then none at all.
    pax::testing::PrivateSessionBus systemBus(false);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
    EXPECT_FALSE(pax::SleepInhibitor::take("Indexing").has_value());
}

TEST(SleepInhibitorTests, NothingIsHeldWithoutASystemBus) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/paxellon-no-bus");
    EXPECT_FALSE(pax::SleepInhibitor::take("Indexing").has_value());
}

}  // namespace
