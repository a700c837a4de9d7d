#pragma once

// The one update checker of the process. It reads an update feed and reports a
// newer build; it never downloads or runs anything. Until the feed checker is
// in place it cannot check, and every command bound to it stays disabled.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace pax {

class SoftwareUpdateController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the update controller.")
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString currentBuild READ currentBuild CONSTANT)

public:
    explicit SoftwareUpdateController(QObject* parent = nullptr);
    ~SoftwareUpdateController() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // The last check's failure; empty when it did not fail.
    QString lastError() const { return lastError_; }
    // The project's version and the build number set when it was configured.
    static QString currentVersion();
    static QString currentBuild();
    // A check the user asked for; nothing while checks are impossible.
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void lastErrorChanged();

protected:
    void setLastError(const QString& text);

private:
    bool canCheckForUpdates_ = false;
    QString lastError_;
};

}  // namespace pax
