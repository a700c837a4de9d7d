#pragma once

// The application-wide notices that travel between areas which do not know
// each other (the store and the viewer, the menus and the root view), on the
// main thread. One instance per process.

#include <QObject>
#include <QString>

namespace pax {

class AppNotifications final : public QObject {
    Q_OBJECT

public:
    static AppNotifications& instance();

    // Set by the "open another computer's library" command just before it
    // shows the main window; read and cleared only by the root view, which
    // may not exist yet when the notice is sent.
    bool pendingRemotePairing = false;

Q_SIGNALS:
    void volumeWillUnmount(const QString& volumePath);
    void playbackSourceBecameUnavailable(qint64 archiveId);
    void showDrevanTour();
    void showRemotePairing();

private:
    AppNotifications() = default;
};

}  // namespace pax
