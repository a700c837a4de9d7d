#pragma once

// The desktop's own file chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser on the session bus), drawn by the
// desktop in its own look. Every call on the bus is awaited on the event loop
// and bounded in time, so a portal that is gone, too old or silent never
// holds the window: the caller then shows its own dialog.

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>

class QWindow;

namespace pax {

class PortalFileChooser {
public:
    struct Request {
        QString title;
        QString acceptLabel;
        bool directory = false;
        // The window the chooser is modal for; none: a chooser of its own.
        QWindow* parent = nullptr;
    };
    struct Answer {
        enum class Outcome {
            // No portal showed a chooser (none on the bus, too old, silent or
            // failing): the caller shows its own.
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

    explicit PortalFileChooser(QDBusConnection bus,
                               std::chrono::milliseconds callTimeout = std::chrono::seconds(10));

    // Asks the portal's version, then opens its chooser and waits for the
    // person's answer. The portal's method calls are bounded by the call
    // timeout; the answer itself waits for as long as the person takes, or
    // until the portal leaves the bus.
    QCoro::Task<Answer> open(Request request) const;

private:
    QDBusConnection bus_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace pax
