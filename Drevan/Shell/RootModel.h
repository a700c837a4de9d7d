#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace pax {

class CrashSentinels;
class LibraryStore;

// What the main window shows while the library opens: the launch view, the
// failure view, or the library (empty or not), following the store's phase.
class RootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the root model.")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)

public:
    enum class Phase { Opening, Failed, Empty, Library };
    Q_ENUM(Phase)

    // `sentinels` is null in a test host, which writes no crash marks.
    RootModel(LibraryStore& store, CrashSentinels* sentinels, QObject* parent = nullptr);
    ~RootModel() override;

    Phase phase() const;
    QString failureMessage() const;
    LibraryStore& store() const { return store_; }

    // Once: reads the previous run's crash marks, opens the library, then
    // attaches the agent service.
    Q_INVOKABLE void start();

Q_SIGNALS:
    void phaseChanged();
    // The opening has run its course.
    void started();

private:
    LibraryStore& store_;
    CrashSentinels* sentinels_;
    bool started_ = false;
};

}  // namespace pax
