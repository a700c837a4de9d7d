/*
 * Puts a mock login1 service on the given bus and asks it over D-Bus which sleep inhibitors it
 * holds. The query goes through the connection that the mock service object names, so it reaches
 * the test's bus.
 */
#include "support/LogindDouble.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>

namespace pax::testing {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
}

LogindDouble::LogindDouble(const QString& busAddress)
    : service_(busAddress, kLogind, {QStringLiteral("logind")}) {}

std::vector<LogindDouble::Inhibitor> LogindDouble::inhibitors() const {
    const auto call = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = QDBusConnection(service_.connectionName()).call(call);
    // A failed call is recorded as a test failure without ending the function, which is why an
    // empty list is returned just below.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    std::vector<Inhibitor> listed;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return listed;
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Inhibitor inhibitor;
        uint user = 0, process = 0;
        argument.beginStructure();
        // The fields must be read in the order of the D-Bus structure. The user and process
        // numbers are read only to get past them.
        argument >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> user >> process;
        argument.endStructure();
        listed.push_back(inhibitor);
    }
    argument.endArray();
    return listed;
}

}  // namespace pax::testing
