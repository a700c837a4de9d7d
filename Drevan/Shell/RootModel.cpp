/*
 * Turns the state of the library store and the remote tabs into what the main window shows, and
 * runs the start-up sequence. Store and tab signals feed updateScreen and updateIndexingOverlay,
 * which recompute a cached value and signal only when it differs. start() reads the crash marks,
 * opens the store in a coroutine and then lets decideTour choose whether the tour is due. The tour
 * and crash-apology models are children of this object that exist only while their sheets are
 * wanted.
 */
#include "Shell/RootModel.h"

#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"
#include "Shell/CrashApologyModel.h"
#include "Shell/RemoteLibraries.h"
#include "Shell/SoftwareUpdateController.h"
#include "Store/AppNotifications.h"
#include "Store/AppSettings.h"
#include "Store/CrashSentinels.h"
#include "Store/LibraryStore.h"

#include <QPointer>

namespace pax {

RootModel::RootModel(LibraryStore& store, CrashSentinels* sentinels, RemoteLibraries* remote, QObject* parent)
    : QObject(parent), store_(store), sentinels_(sentinels), remote_(remote) {
    // phaseChanged goes out for every store signal, even between two phases that share a screen;
    // updateScreen then signals only a real change of screen.
    connect(&store_, &LibraryStore::phaseChanged, this, [this] {
        const auto& phase = store_.phase();
        if (phase.kind == LibraryPhase::Kind::failed)
            qCWarning(lcShell).noquote() << "library phase: failed:" << phase.message;
        else
            qCInfo(lcShell) << "library phase:" << int(phase.kind);
        Q_EMIT phaseChanged();
        updateScreen();
    });
    if (remote_) {
        connect(remote_, &RemoteLibraries::selectedChanged, this, &RootModel::updateScreen);
        connect(remote_, &RemoteLibraries::tabsChanged, this, &RootModel::updateScreen);
    }
    connect(&store_, &LibraryStore::indexingChanged, this, &RootModel::updateIndexingOverlay);
    connect(&store_, &LibraryStore::isIndexingExpandedChanged, this, &RootModel::updateIndexingOverlay);
    // The connections report only later changes, so both cached values are first computed from the
    // state the store and the tabs already have.
    updateScreen();
    updateIndexingOverlay();
    auto& notifications = AppNotifications::instance();
    connect(&notifications, &AppNotifications::showDrevanTour, this, [this] { setShowTour(true); });
    connect(&notifications, &AppNotifications::showRemotePairing, this, [this] {
        // The request is being met here, so the flag is lowered; left up, the next start() would
        // show the pairing sheet a second time.
        AppNotifications::instance().pendingRemotePairing = false;
        setShowRemotePairing(true);
    });
}

RootModel::~RootModel() = default;

QObject* RootModel::storeObject() const {
    return &store_;
}

RootModel::Phase RootModel::phase() const {
    switch (store_.phase().kind) {
        case LibraryPhase::Kind::failed:
            return Phase::Failed;
        case LibraryPhase::Kind::launching:
            return Phase::Opening;
        case LibraryPhase::Kind::empty:
            return Phase::Empty;
        case LibraryPhase::Kind::library:
            return Phase::Library;
    }
    return Phase::Opening;
}

QString RootModel::failureMessage() const {
    return store_.phase().message;
}

RootModel::Screen RootModel::screen() const {
    return screen_;
}

QString RootModel::remoteTabId() const {
    return remoteTabId_;
}

// Chooses the screen and the remote tab id together. With an empty library and the open tab "a"
// selected the result is Remote and "a"; once "a" is no longer listed it is Welcome and no id.
// While the library is launching or has failed, a selected tab is not considered.
void RootModel::updateScreen() {
    auto screen = Screen::Launch;
    QString remoteTab;
    const auto phase = store_.phase().kind;
    if (phase == LibraryPhase::Kind::failed) {
        screen = Screen::Failure;
    } else if (phase == LibraryPhase::Kind::empty || phase == LibraryPhase::Kind::library) {
        // A selected id whose tab has gone falls back to the local content.
        const auto selected = remote_ ? remote_->selected() : std::nullopt;
        const auto tab = selected ? remote_->tabForHost(*selected) : std::nullopt;
        if (tab) {
            screen = Screen::Remote;
            remoteTab = tab->id;
        } else {
            screen = phase == LibraryPhase::Kind::empty ? Screen::Welcome : Screen::Library;
        }
    }
    // The id is compared too: going from tab "a" to tab "b" keeps the screen at Remote but must
    // still be signalled.
    if (screen == screen_ && remoteTab == remoteTabId_) return;
    screen_ = screen;
    remoteTabId_ = remoteTab;
    Q_EMIT screenChanged();
}

bool RootModel::indexingOverlayShown() const {
    return indexingOverlayShown_;
}

// The panel needs both an indexing object and the expanded flag, so it goes away when either does.
void RootModel::updateIndexingOverlay() {
    const bool shown = store_.indexing() != nullptr && store_.isIndexingExpanded();
    if (shown == indexingOverlayShown_) return;
    indexingOverlayShown_ = shown;
    Q_EMIT indexingOverlayShownChanged();
}

void RootModel::dismissIndexingOverlay() {
    // Only the store is written; the cached flag follows through isIndexingExpandedChanged.
    store_.setIsIndexingExpanded(false);
}

namespace {
constexpr const char* hasSeenTourKey = "hasSeenTour";
}  // namespace

void RootModel::setShowTour(bool value) {
    if (showTour_ == value) return;
    showTour_ = value;
    // The tour's own finish signal leads here through finishTour, so the model may still be
    // emitting and is deleted later, from the event loop.
    if (tour_) tour_->deleteLater();
    tour_ = nullptr;
    if (value) {
        tour_ = new TourModel(
            store_.settings(),
            [store = QPointer<LibraryStore>(&store_)](bool on) {
                if (store) store->setTranscribeVideo(on);
            },
            this);
        connect(tour_, &TourModel::finish, this, &RootModel::finishTour);
    }
    Q_EMIT showTourChanged();
}

void RootModel::setShowRemotePairing(bool value) {
    if (showRemotePairing_ == value) return;
    showRemotePairing_ = value;
    Q_EMIT showRemotePairingChanged();
}

bool RootModel::hasSeenTour() const {
    return UserDefaults::standard().boolValue(hasSeenTourKey, false);
}

// Hiding comes first and happens every time; the stored mark and its signal follow only the first
// finished tour, so a replayed tour writes nothing.
void RootModel::finishTour() {
    setShowTour(false);
    if (hasSeenTour()) return;
    UserDefaults::standard().setBool(hasSeenTourKey, true);
    Q_EMIT hasSeenTourChanged();
}

void RootModel::dismissCrashApology() {
    if (!crashFindings_) return;
    crashFindings_.reset();
    if (crashApology_) {
        // The apology model's dismiss signal calls this method, so its sender must outlive the
        // call.
        crashApology_->deleteLater();
        crashApology_ = nullptr;
    }
    Q_EMIT crashFindingsChanged();
}

void RootModel::start() {
    // Every new root view looks for a pairing asked for before it existed.
    auto& notifications = AppNotifications::instance();
    // This stands ahead of the started_ check because a later view calling start() again must
    // still find a waiting pairing request.
    if (notifications.pendingRemotePairing) {
        notifications.pendingRemotePairing = false;
        setShowRemotePairing(true);
    }
    if (started_) return;
    started_ = true;
    // The application makes one root model, so the marks are read once per
    // process: after the first reading they hold this run's own values.
    if (sentinels_) {
        const auto findings = sentinels_->detectAtLaunch();
        if (findings.previousRunCrashed) {
            // Set before the store is opened below, so that the suspension is already in place
            // when the library comes up.
            if (findings.transcriptionCrashed()) store_.setTranscriptionSuspendedThisSession(true);
            qCInfo(lcShell) << "the previous run did not end cleanly; during transcription:"
                            << findings.transcriptionCrashed();
            crashFindings_ = findings;
            if (crashReports_) {
                crashApology_ = new CrashApologyModel(*crashReports_, findings.transcriptionCrashed(),
                                                      SoftwareUpdateController::currentVersion(),
                                                      SoftwareUpdateController::currentBuild(), this);
                connect(crashApology_, &CrashApologyModel::dismiss, this, &RootModel::dismissCrashApology);
            }
            Q_EMIT crashFindingsChanged();
        }
    }
    // The pointers are passed as parameters, not captured: a coroutine keeps its parameters in its
    // frame, while the closure of this temporary lambda is gone once the call returns. Both are
    // checked again after the wait, since either object may have been deleted meanwhile.
    [](QPointer<RootModel> self, QPointer<LibraryStore> store) -> QCoro::Task<> {
        co_await store->open();
        if (!store || !self) co_return;
        if (auto* agents = store->agentAccess()) agents->attach(*store);
        self->decideTour();
        // Sent without looking at the phase, so it marks the end of the opening, not its success.
        Q_EMIT self->started();
    }(this, &store_);
}

void RootModel::decideTour() {
    if (hasSeenTour()) return;
    switch (store_.phase().kind) {
        case LibraryPhase::Kind::library:
            setShowTour(true);
            break;
        case LibraryPhase::Kind::empty: {
            // A first start on an empty library suggests video with speech.
            auto& settings = store_.settings();
            // Written and saved before setShowTour, which hands these same settings to the new
            // tour model.
            settings.setIndexVideo(true);
            settings.setTranscribeVideo(true);
            settings.save();
            setShowTour(true);
            break;
        }
        case LibraryPhase::Kind::launching:
        // Without an opened library nothing is shown or remembered, so a later run decides afresh.
        case LibraryPhase::Kind::failed:
            break;
    }
}

}  // namespace pax
