#pragma once

// One pass through adding a drive or folder: the open panel, the refusal of a
// location too broad to index, the overlap with an existing archive (rescan
// it, re-root it under the chosen folder, or add anyway), the naming sheet,
// and the store's add operation. At most one of the refusal, the overlap
// question and the naming sheet is up at a time; the button is disabled while
// the store changes archives.

#include "Shell/ArchiveLocations.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace pax {

class AddArchiveFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pax::ArchiveLocations* locations READ locations WRITE setLocations NOTIFY locationsChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString blockedReason READ blockedReason NOTIFY stateChanged)
    Q_PROPERTY(QString overlapMessage READ overlapMessage NOTIFY stateChanged)
    Q_PROPERTY(QString overlapActionTitle READ overlapActionTitle NOTIFY stateChanged)
    Q_PROPERTY(QString overlapCancelTitle READ overlapCancelTitle NOTIFY stateChanged)
    Q_PROPERTY(QString pendingPath READ pendingPath NOTIFY stateChanged)
    Q_PROPERTY(QString pendingDefaultName READ pendingDefaultName NOTIFY stateChanged)

public:
    enum class State { Idle, Choosing, Refused, Overlapping, Naming };
    Q_ENUM(State)

    explicit AddArchiveFlow(QObject* parent = nullptr);
    ~AddArchiveFlow() override;

    ArchiveLocations* locations() const { return locations_; }
    void setLocations(ArchiveLocations* locations);
    bool enabled() const;
    State state() const { return state_; }

    // "Too broad to index"
    QString blockedReason() const { return blockedReason_.value_or(QString()); }
    // "Overlapping location"
    QString overlapMessage() const;
    QString overlapActionTitle() const;
    QString overlapCancelTitle() const;

    QString pendingPath() const;
    // The volume's name when it can be read, else the folder's last component.
    QString pendingDefaultName() const { return pendingDefaultName_; }

    // The button: does nothing while the store changes archives or a pass runs.
    Q_INVOKABLE void start();
    // The refusal's "OK" or its dismissal.
    Q_INVOKABLE void dismissRefusal();
    // The overlap question's first button.
    Q_INVOKABLE void acceptOverlap();
    // Its cancel-role button, or any dismissal.
    Q_INVOKABLE void cancelOverlap();
    // The naming sheet's answers.
    Q_INVOKABLE void cancelNaming();
    Q_INVOKABLE void add(const QString& name, const QStringList& excluded);

    // The name an archive gets when the user gives none: the volume's name
    // when it can be read, else the folder's last path component.
    static QString defaultName(const std::string& path);

Q_SIGNALS:
    void locationsChanged();
    void enabledChanged();
    void stateChanged();
    // A store operation the flow started has run its course.
    void operationFinished();

private:
    QCoro::Task<> run();
    void setState(State state);
    void openNaming(const std::string& path);

    QPointer<ArchiveLocations> locations_;
    State state_ = State::Idle;
    std::optional<QString> blockedReason_;
    std::optional<std::string> pending_;
    QString pendingDefaultName_;
    std::optional<std::string> overlapPath_;
    ArchiveOverlap overlap_;
};

}  // namespace pax
