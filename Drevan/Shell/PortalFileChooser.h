#pragma once

// The desktop's own file chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser on the session bus), drawn by the
// desktop in its own look. Every method call on the bus is bounded in time
// and answered on the event loop, so a portal that is gone, too old or silent
// never holds the window: the caller then shows a dialog of its own.
//
// Each open() is one request object, a child of the chooser: its replies and
// signals are taken only while it lives, and deleting the chooser (the
// application quitting while a chooser is up) ends every request as
// unavailable, so no reply ever reaches an object that is gone.

#include <QDBusConnection>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace pax {

class PortalFileChooser final : public QObject {
    Q_OBJECT

public:
    struct Request {
        QString title;
        QString acceptLabel;
        bool directory = false;
        // The window the chooser is modal for, as the portal names windows
        // ("x11:<id>"); empty: a chooser of its own.
        QString parentWindow;
    };
    struct Answer {
        enum class Outcome {
            // No portal showed a chooser (none on the bus, too old, silent,
            // failing or gone): the caller shows its own.
            unavailable,
            cancelled,
            chosen
        };
        Outcome outcome = Outcome::unavailable;
        // The local paths chosen.
        QStringList paths;
    };

    // The session bus when the environment names one (a bus is never
    // launched for this), else no bus.
    static QDBusConnection sessionBusIfAny();

    PortalFileChooser(QDBusConnection bus, std::chrono::milliseconds callTimeout, QObject* parent = nullptr);
    ~PortalFileChooser() override;

    const QDBusConnection& bus() const { return bus_; }

    // Asks the portal's version, then opens its chooser and waits for the
    // person's answer. The portal's method calls are bounded by the call
    // timeout; the answer itself waits for as long as the person takes, or
    // until the portal leaves the bus. The future always ends with an answer.
    QFuture<Answer> open(const Request& request);

private:
    QDBusConnection bus_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace pax
