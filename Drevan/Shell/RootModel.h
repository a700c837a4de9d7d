#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Store/CrashSentinels.h"

#include <optional>

namespace pax {

class LibraryStore;

// What the main window shows while the library opens: the launch view, the
// failure view, or the library (empty or not), following the store's phase.
class RootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the root model.")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)
    Q_PROPERTY(bool showTour READ showTour WRITE setShowTour NOTIFY showTourChanged)
    Q_PROPERTY(bool showRemotePairing READ showRemotePairing WRITE setShowRemotePairing NOTIFY
                   showRemotePairingChanged)
    Q_PROPERTY(bool showCrashApology READ showCrashApology NOTIFY crashFindingsChanged)
    Q_PROPERTY(bool crashDuringTranscription READ crashDuringTranscription NOTIFY crashFindingsChanged)
    Q_PROPERTY(bool hasSeenTour READ hasSeenTour NOTIFY hasSeenTourChanged)

public:
    enum class Phase { Opening, Failed, Empty, Library };
    Q_ENUM(Phase)

    // `sentinels` is null in a test host, which writes no crash marks.
    RootModel(LibraryStore& store, CrashSentinels* sentinels, QObject* parent = nullptr);
    ~RootModel() override;

    Phase phase() const;
    QString failureMessage() const;
    LibraryStore& store() const { return store_; }

    bool showTour() const { return showTour_; }
    void setShowTour(bool value);
    bool showRemotePairing() const { return showRemotePairing_; }
    void setShowRemotePairing(bool value);
    bool showCrashApology() const { return crashFindings_.has_value(); }
    bool crashDuringTranscription() const { return crashFindings_ && crashFindings_->wasTranscribing; }
    // Persisted under "hasSeenTour" in the standard user defaults.
    bool hasSeenTour() const;

    // Once per model: reads the previous run's crash marks (once per process),
    // opens the library, attaches the agent service, then decides whether the
    // first-run tour is due. A pairing asked for before this view existed is
    // shown now.
    Q_INVOKABLE void start();
    // The tour's end: hides it and remembers that it was seen.
    Q_INVOKABLE void finishTour();
    Q_INVOKABLE void dismissCrashApology();

Q_SIGNALS:
    void phaseChanged();
    // The opening has run its course.
    void started();
    void showTourChanged();
    void showRemotePairingChanged();
    void crashFindingsChanged();
    void hasSeenTourChanged();

private:
    void decideTour();

    LibraryStore& store_;
    CrashSentinels* sentinels_;
    bool started_ = false;
    bool showTour_ = false;
    bool showRemotePairing_ = false;
    std::optional<CrashFindings> crashFindings_;
};

}  // namespace pax
