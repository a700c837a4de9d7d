#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pax {

class AppDatabase;

// What the main window shows while the library opens: the launch view, the
// failure view, or the library.
class RootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)

public:
    enum class Phase { Opening, Failed, Ready };
    Q_ENUM(Phase)

    explicit RootModel(QObject* parent = nullptr);
    ~RootModel() override;

    Phase phase() const { return phase_; }
    QString failureMessage() const { return failureMessage_; }
    std::shared_ptr<AppDatabase> database() const { return database_; }

    // Opens the library database off the main thread; the phase follows.
    Q_INVOKABLE void start();

Q_SIGNALS:
    void phaseChanged();

private:
    Phase phase_ = Phase::Opening;
    QString failureMessage_;
    std::shared_ptr<AppDatabase> database_;
    bool started_ = false;
};

}  // namespace pax
