/*
 * Subscribes to logind's sleep signal for the lifetime of the object and passes on only its waking
 * half as didWake. The subscription is dropped in the destructor only if it was made.
 */
#include "RemoteHost/WakeNotifier.h"

#include <QDBusConnection>

namespace pax {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString signal = QStringLiteral("PrepareForSleep");
}  // namespace

WakeNotifier::WakeNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        connected_ = bus.connect(service, path, interface, signal, this, SLOT(prepareForSleep(bool)));
}

WakeNotifier::~WakeNotifier() {
    if (connected_)
        QDBusConnection::systemBus().disconnect(service, path, interface, signal, this,
                                                SLOT(prepareForSleep(bool)));
}

// logind sends the signal twice per sleep: true before suspending, which is ignored, and false
// after resuming.
void WakeNotifier::prepareForSleep(bool starting) {
    if (!starting) Q_EMIT didWake();
}

}  // namespace pax
