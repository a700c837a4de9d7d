#pragma once

// The one update checker of the process. It reads an update feed and reports a
// newer build; it never downloads or runs anything. Until the feed checker is
// in place it cannot check, and every command bound to it stays disabled.

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace pax {

class SoftwareUpdateController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the update controller.")
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    explicit SoftwareUpdateController(QObject* parent = nullptr);
    ~SoftwareUpdateController() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // A check the user asked for; nothing while checks are impossible.
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    bool canCheckForUpdates_ = false;
};

}  // namespace pax
