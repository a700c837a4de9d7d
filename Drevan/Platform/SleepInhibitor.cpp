/*
 * Asks logind over the system bus for a sleep inhibitor and gives the caller a descriptor that
 * keeps it in force. The caller owns that descriptor and must hand it to release() once.
 */
#include "Platform/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace pax::SleepInhibitor {

std::optional<int> take(const std::string& why) {
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", bus);
    if (!manager.isValid()) return std::nullopt;
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call("Inhibit", QStringLiteral("sleep:idle"), QStringLiteral("Paxellon"),
                     QString::fromStdString(why), QStringLiteral("block"));
    if (!reply.isValid() || !reply.value().isValid()) return std::nullopt;
    // The reply's descriptor closes with it; the copy holds the inhibitor.
    const int descriptor = ::dup(reply.value().fileDescriptor());
    // dup() gives -1 on failure; the reply's own descriptor still closes, so no inhibitor is left
    // behind.
    if (descriptor < 0) return std::nullopt;
    return descriptor;
}

void release(int descriptor) {
    // 0 is a valid descriptor, so only negative values are skipped.
    if (descriptor >= 0) ::close(descriptor);
}

}  // namespace pax::SleepInhibitor
