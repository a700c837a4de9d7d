#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Shell/CrashApologyModel.h"
#include "Shell/TourModel.h"
#include "Store/CrashSentinels.h"

#include <optional>

namespace pax {

class CrashReportServices;
class LibraryStore;
class RemoteLibraries;

// What fills the main window: the launch view while the library opens, the
// failure view, a selected remote library, the welcome screen for an empty
// library or the library window; the indexing panel over it when expanded;
// and the tour, pairing and crash-apology sheets.
class RootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the root model.")
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    // The host id of the remote library shown; empty unless the screen is Remote.
    Q_PROPERTY(QString remoteTabId READ remoteTabId NOTIFY screenChanged)
    Q_PROPERTY(bool indexingOverlayShown READ indexingOverlayShown NOTIFY indexingOverlayShownChanged)
    Q_PROPERTY(bool showTour READ showTour WRITE setShowTour NOTIFY showTourChanged)
    Q_PROPERTY(bool showRemotePairing READ showRemotePairing WRITE setShowRemotePairing NOTIFY
                   showRemotePairingChanged)
    Q_PROPERTY(bool showCrashApology READ showCrashApology NOTIFY crashFindingsChanged)
    Q_PROPERTY(bool crashDuringTranscription READ crashDuringTranscription NOTIFY crashFindingsChanged)
    // The apology sheet's model while it shows; null without crash-report services.
    Q_PROPERTY(pax::CrashApologyModel* crashApology READ crashApology NOTIFY crashFindingsChanged)
    Q_PROPERTY(bool hasSeenTour READ hasSeenTour NOTIFY hasSeenTourChanged)
    // The tour's pages while it shows; each showing starts on the first slide.
    Q_PROPERTY(pax::TourModel* tour READ tour NOTIFY showTourChanged)
    // The library store, for the views that read it (the indexing panel).
    Q_PROPERTY(QObject* store READ storeObject CONSTANT)

public:
    enum class Phase { Opening, Failed, Empty, Library };
    Q_ENUM(Phase)
    enum class Screen { Launch, Failure, Welcome, Library, Remote };
    Q_ENUM(Screen)

    // `sentinels` is null in a test host, which writes no crash marks. Without
    // remote libraries no remote tab ever shows.
    RootModel(LibraryStore& store, CrashSentinels* sentinels, RemoteLibraries* remote = nullptr,
              QObject* parent = nullptr);
    ~RootModel() override;

    Phase phase() const;
    QString failureMessage() const;
    LibraryStore& store() const { return store_; }
    QObject* storeObject() const;
    Screen screen() const;
    QString remoteTabId() const;
    bool indexingOverlayShown() const;
    // The indexing panel's dismissal (Escape or a click beside it).
    Q_INVOKABLE void dismissIndexingOverlay();

    bool showTour() const { return showTour_; }
    void setShowTour(bool value);
    bool showRemotePairing() const { return showRemotePairing_; }
    void setShowRemotePairing(bool value);
    bool showCrashApology() const { return crashFindings_.has_value(); }
    bool crashDuringTranscription() const { return crashFindings_ && crashFindings_->wasTranscribing; }
    CrashApologyModel* crashApology() const { return crashApology_; }
    TourModel* tour() const { return tour_; }
    // What the apology sheet's crash mail is prepared with; set before start().
    void setCrashReportServices(CrashReportServices* services) { crashReports_ = services; }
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
    void screenChanged();
    void indexingOverlayShownChanged();
    // The opening has run its course.
    void started();
    void showTourChanged();
    void showRemotePairingChanged();
    void crashFindingsChanged();
    void hasSeenTourChanged();

private:
    void decideTour();

    void updateScreen();
    void updateIndexingOverlay();

    LibraryStore& store_;
    CrashSentinels* sentinels_;
    RemoteLibraries* remote_;
    Screen screen_ = Screen::Launch;
    QString remoteTabId_;
    bool indexingOverlayShown_ = false;
    bool started_ = false;
    bool showTour_ = false;
    bool showRemotePairing_ = false;
    std::optional<CrashFindings> crashFindings_;
    CrashReportServices* crashReports_ = nullptr;
    CrashApologyModel* crashApology_ = nullptr;
    TourModel* tour_ = nullptr;
};

}  // namespace pax
