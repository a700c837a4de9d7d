/*
 * Checks how RootModel derives what the window shows from the store and the remote tabs. Most
 * tests set the store's phase and the selected host directly on real settings and a fake set of
 * remote libraries, so no library has to open and the results can be read at once. Only the
 * pairing test calls start().
 */
#include "FakeRemoteLibraries.h"
#include "Platform/UserDefaults.h"
#include "Shell/RootModel.h"
#include "Store/AppNotifications.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using pax::LibraryPhase;
using pax::RootModel;
using Screen = RootModel::Screen;

namespace {

// `tabs` is the number of remote tabs open from the beginning: with 1 there is "host-1", with 3
// "host-2" is among them. The fake is declared before the model because the model keeps using it
// through a pointer.
struct Root {
    explicit Root(int tabs = 0)
        : settings(pax::UserDefaults::standard()),
          store(settings, {}, pax::LibraryStore::Options{false}),
          remote(tabs),
          model(store, nullptr, &remote) {}
    pax::AppSettings settings;
    pax::LibraryStore store;
    pax::testing::FakeRemoteLibraries remote;
    RootModel model;
};

}  // namespace

// Launching and failed win over a selected remote tab; only the empty and library phases give way
// to it. In the first two the remote tab id stays empty despite the selection.
TEST(RootScreenTests, TheScreenFollowsThePhaseAndTheSelectedRemoteTab) {
    struct Case {
        LibraryPhase phase;
        std::optional<QString> selected;
        Screen screen;
        QString remoteTab;
    };
    const auto remoteHost = QStringLiteral("host-2");
    const std::vector<Case> cases{
        {LibraryPhase::launching(), std::nullopt, Screen::Launch, {}},
        {LibraryPhase::launching(), remoteHost, Screen::Launch, {}},
        {LibraryPhase::failed(QStringLiteral("Couldn't open the local index.\nbroken")),
         remoteHost,
         Screen::Failure,
         {}},
        {LibraryPhase::empty(), std::nullopt, Screen::Welcome, {}},
        {LibraryPhase::empty(), remoteHost, Screen::Remote, remoteHost},
        {LibraryPhase::library(), std::nullopt, Screen::Library, {}},
        {LibraryPhase::library(), remoteHost, Screen::Remote, remoteHost},
    };
    for (const auto& c : cases) {
        // A new Root for each row, so that neither the selection nor the phase carries over.
        Root root(3);
        root.remote.setSelected(c.selected);
        root.store.setPhase(c.phase);
        EXPECT_EQ(root.model.screen(), c.screen)
            << int(c.phase.kind) << c.selected.value_or(QString()).toStdString();
        EXPECT_EQ(root.model.remoteTabId(), c.remoteTab);
    }
}

TEST(RootScreenTests, ClosingTheShownRemoteTabBringsBackTheWelcomeScreen) {
    Root root(1);
    root.store.setPhase(LibraryPhase::empty());
    // The spy starts after the phase is set, so it counts only Welcome to Remote and Remote to
    // Welcome.
    QSignalSpy changed(&root.model, &RootModel::screenChanged);
    root.remote.setSelected(QStringLiteral("host-1"));
    EXPECT_EQ(root.model.screen(), Screen::Remote);
    root.remote.closeTab(QStringLiteral("host-1"));
    EXPECT_EQ(root.model.screen(), Screen::Welcome);
    EXPECT_TRUE(root.model.remoteTabId().isEmpty());
    EXPECT_EQ(changed.count(), 2);
}

// A selection counts only if its tab is open. With just "host-1" open, "host-9" is treated as no
// selection instead of giving an empty remote screen.
TEST(RootScreenTests, ASelectedHostWithoutAnOpenTabShowsTheLocalContent) {
    Root root(1);
    root.remote.setSelected(QStringLiteral("host-9"));
    root.store.setPhase(LibraryPhase::library());
    EXPECT_EQ(root.model.screen(), Screen::Library);
}

// The panel needs both a run and the expanded flag. The four signals are: shown when the run
// arrives, hidden by the dismissal, shown when expanded again, hidden when the run is taken away.
// Expanding without a run gives none.
TEST(RootScreenTests, TheIndexingPanelShowsWhileARunIsExpandedAndItsDismissalCollapsesIt) {
    Root root;
    QSignalSpy shown(&root.model, &RootModel::indexingOverlayShownChanged);
    root.store.setIsIndexingExpanded(true);
    EXPECT_FALSE(root.model.indexingOverlayShown());
    root.store.setIndexing(std::make_shared<pax::IndexingViewModel>(7));
    EXPECT_TRUE(root.model.indexingOverlayShown());
    root.model.dismissIndexingOverlay();
    // The dismissal is written back to the store, so the run goes on existing and can be expanded
    // again.
    EXPECT_FALSE(root.store.isIndexingExpanded());
    EXPECT_FALSE(root.model.indexingOverlayShown());
    root.store.setIsIndexingExpanded(true);
    root.store.setIndexing(nullptr);
    EXPECT_FALSE(root.model.indexingOverlayShown());
    EXPECT_EQ(shown.count(), 4);
}

// start() may be called repeatedly on one model, and each call uses up the pending flag. A repeat
// without a new request must not reopen the sheet, while a flag set again in between must.
TEST(RootScreenTests, AViewMadeAfterThePairingCommandShowsTheSheetOnceAndClearsTheFlag) {
    Root root;
    auto& notifications = pax::AppNotifications::instance();
    notifications.pendingRemotePairing = true;
    root.model.start();
    EXPECT_TRUE(root.model.showRemotePairing());
    EXPECT_FALSE(notifications.pendingRemotePairing);
    root.model.setShowRemotePairing(false);
    // A second view over the same model (the window made again) looks again.
    root.model.start();
    EXPECT_FALSE(root.model.showRemotePairing());
    notifications.pendingRemotePairing = true;
    root.model.start();
    EXPECT_TRUE(root.model.showRemotePairing());
    EXPECT_FALSE(notifications.pendingRemotePairing);
}
