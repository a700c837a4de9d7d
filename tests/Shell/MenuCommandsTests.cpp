/*
 * Runs the tab, window and sidebar menu commands against a fake tab list and two real windows,
 * then checks selection, titles and visibility. The Menus fixture supplies the callbacks, so a
 * test picks the front window by assigning keyWindow. Positions count from 1 and start with this
 * computer, the default TabSelection, so position n shows remote tab n - 1. Some tests use the
 * shared AppNotifications instance, whose state and connections outlast a single test.
 */
#include "FakeRemoteLibraries.h"
#include "Shell/LibrarySidebarVisibility.h"
#include "Shell/MenuCommands.h"
#include "Shell/SoftwareUpdateController.h"
#include "Store/AppNotifications.h"

#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using pax::MenuCommands;
using pax::TabSelection;
using pax::testing::FakeRemoteLibraries;

namespace {

struct Menus {
    explicit Menus(int tabs) : remote(tabs) {
        MenuCommands::Actions actions;
        actions.showMainWindow = [this] {
            ++mainWindowShown;
            mainWindow.show();
        };
        actions.updater = [this]() -> pax::SoftwareUpdateController& {
            // Made on the first call, so a null updater tells a test that nothing has asked for it
            // yet.
            if (!updater) updater = std::make_unique<pax::SoftwareUpdateController>();
            return *updater;
        };
        actions.keyWindow = [this] { return keyWindow; };
        commands = std::make_unique<MenuCommands>(remote, std::move(actions));
        mainWindow.setTitle(QStringLiteral("Paxellon"));
        settingsWindow.setTitle(QStringLiteral("Paxellon Settings"));
        mainWindow.show();
        settingsWindow.show();
        // Marks the window that holds the tabs. With the settings window in front, closeTab() has
        // to close that window and leave the tabs alone.
        commands->setTabStripWindow(&mainWindow);
        keyWindow = &mainWindow;
    }
    FakeRemoteLibraries remote;
    QWindow mainWindow;
    QWindow settingsWindow;
    QWindow* keyWindow = nullptr;
    int mainWindowShown = 0;
    std::unique_ptr<pax::SoftwareUpdateController> updater;
    // Declared last and so destroyed first, while the tab list, windows and updater that its
    // callbacks use still exist.
    std::unique_ptr<MenuCommands> commands;
};

// The id that FakeRemoteLibraries gives its n-th tab, counted from 1.
QString host(int n) {
    return QStringLiteral("host-%1").arg(n);
}

}  // namespace

TEST(MenuCommandsTests, WithoutRemoteTabsTheWindowMenuHasOnlyThisComputer) {
    Menus menus(0);
    EXPECT_EQ(menus.commands->positionTitles(), QStringList{QStringLiteral("Show This Computer")});
    // With no remote tabs, next, previous, last and position 1 must all stay on this computer.
    menus.commands->showNextTab();
    menus.commands->showPreviousTab();
    menus.commands->showLastTab();
    menus.commands->showTabAtPosition(1);
    EXPECT_EQ(menus.remote.selected(), TabSelection{});
    // No remote tab is selected, so the command closes the front window instead.
    menus.commands->closeTab();
    EXPECT_FALSE(menus.mainWindow.isVisible());
    EXPECT_TRUE(menus.settingsWindow.isVisible());
}

TEST(MenuCommandsTests, TenTabsGiveEightPositionItemsAndTheLastTabOnCtrl9) {
    Menus menus(10);
    const auto titles = menus.commands->positionTitles();
    // This computer and tabs 1 to 7 fill the eight items; tabs 8 to 10 get none. The assertion
    // stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(titles.size(), 8);
    EXPECT_EQ(titles.first(), QStringLiteral("Show This Computer"));
    EXPECT_EQ(titles[1], QStringLiteral("Show Studio 1"));
    EXPECT_EQ(titles.last(), QStringLiteral("Show Studio 7"));
    menus.commands->showTabAtPosition(8);
    EXPECT_EQ(menus.remote.selected(), TabSelection{host(7)});
    menus.commands->showLastTab();
    EXPECT_EQ(menus.remote.selected(), TabSelection{host(10)});
    menus.commands->showTabAtPosition(1);
    EXPECT_EQ(menus.remote.selected(), TabSelection{});
}

TEST(MenuCommandsTests, NextAndPreviousWrapAroundBothEnds) {
    Menus menus(3);
    // The ring is this computer, then tabs 1 to 3. One step back from the start gives tab 3, and
    // one step forward from there returns to this computer.
    menus.commands->showPreviousTab();
    EXPECT_EQ(menus.remote.selected(), TabSelection{host(3)});
    menus.commands->showNextTab();
    EXPECT_EQ(menus.remote.selected(), TabSelection{});
    menus.commands->showNextTab();
    EXPECT_EQ(menus.remote.selected(), TabSelection{host(1)});
}

TEST(MenuCommandsTests, CloseTabSelectsTheNeighbourTheStripWould) {
    struct Case {
        int tabs;
        int closing;
        TabSelection after;
    };
    // A row holds the tab count, the tab to close and the selection expected afterwards. Closing 2
    // of 3 leaves 1 and 3, and the fake selects the last one left, 3. Even when the only tab goes,
    // the main window must stay open.
    for (const auto& c : std::vector<Case>{{3, 2, host(3)}, {3, 3, host(2)}, {1, 1, TabSelection{}}}) {
        Menus menus(c.tabs);
        menus.remote.setSelected(host(c.closing));
        menus.commands->closeTab();
        EXPECT_EQ(menus.remote.selected(), c.after) << c.tabs << " tabs, closing " << c.closing;
        EXPECT_FALSE(menus.remote.tabForHost(host(c.closing)).has_value());
        EXPECT_TRUE(menus.mainWindow.isVisible());
    }
}

TEST(MenuCommandsTests, CloseTabClosesTheWindowWhenATabCannotBeClosedThere) {
    {
        // The settings window in front.
        Menus menus(2);
        // A remote tab is selected in all three blocks, so what differs is the state of the
        // windows.
        menus.remote.setSelected(host(1));
        menus.keyWindow = &menus.settingsWindow;
        menus.commands->closeTab();
        EXPECT_FALSE(menus.settingsWindow.isVisible());
        EXPECT_TRUE(menus.mainWindow.isVisible());
        EXPECT_EQ(menus.remote.closed, 0);
    }
    {
        // A sheet over the main window.
        Menus menus(2);
        menus.remote.setSelected(host(1));
        // The command learns about the sheet from this dynamic property. The window closes, while
        // the tab and its selection stay.
        menus.mainWindow.setProperty("sheetPresented", true);
        menus.commands->closeTab();
        EXPECT_FALSE(menus.mainWindow.isVisible());
        EXPECT_EQ(menus.remote.closed, 0);
        EXPECT_EQ(menus.remote.selected(), TabSelection{host(1)});
    }
    {
        // No window in front.
        Menus menus(2);
        menus.remote.setSelected(host(1));
        menus.keyWindow = nullptr;
        menus.commands->closeTab();
        // With no front window, neither command may fall back to the main window.
        menus.commands->closeWindow();
        EXPECT_TRUE(menus.mainWindow.isVisible());
        EXPECT_TRUE(menus.settingsWindow.isVisible());
        EXPECT_EQ(menus.remote.closed, 0);
    }
}

TEST(MenuCommandsTests, APositionTitleFollowsTheHostName) {
    Menus menus(2);
    QSignalSpy changed(menus.commands.get(), &MenuCommands::positionTitlesChanged);
    // Index 1 is the second remote tab. Its title is entry 2, since entry 0 is this computer. The
    // angle brackets must come through unescaped.
    menus.remote.rename(1, QStringLiteral("Attic <b>NAS</b>"));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(menus.commands->positionTitles()[2], QStringLiteral("Show Attic <b>NAS</b>"));
}

TEST(MenuCommandsTests, OpeningAnotherComputersLibraryShowsTheWindowThenAsksForPairing) {
    Menus menus(0);
    menus.mainWindow.close();
    auto& notifications = pax::AppNotifications::instance();
    // Cleared first, so a true value seen in the slot must come from the command under test.
    notifications.pendingRemotePairing = false;
    bool pendingWhenAsked = false;
    // Stays at -1 if the slot never runs, which differs from a run before the window was shown.
    int shownWhenAsked = -1;
    // Samples both values while the signal is being delivered. This proves the order: the window
    // is shown once and the flag is set before pairing is asked for.
    const auto connection = QObject::connect(&notifications, &pax::AppNotifications::showRemotePairing, [&] {
        pendingWhenAsked = notifications.pendingRemotePairing;
        shownWhenAsked = menus.mainWindowShown;
    });
    menus.commands->openAnotherComputersLibrary();
    // The slot refers to local variables, and the shared instance lives on after this test, so the
    // connection must end here.
    QObject::disconnect(connection);
    EXPECT_TRUE(pendingWhenAsked);
    EXPECT_EQ(shownWhenAsked, 1);
    EXPECT_TRUE(menus.mainWindow.isVisible());
    notifications.pendingRemotePairing = false;
}

TEST(MenuCommandsTests, TheWelcomeTourCommandAsksForTheTour) {
    Menus menus(0);
    QSignalSpy asked(&pax::AppNotifications::instance(), &pax::AppNotifications::showDrevanTour);
    menus.commands->showWelcomeTour();
    EXPECT_EQ(asked.count(), 1);
}

TEST(MenuCommandsTests, UpdateChecksStayDisabledAndTheControllerIsMadeOnFirstUse) {
    Menus menus(0);
    // Building the menus must not create the controller. The query below does, even though its
    // answer is no.
    EXPECT_EQ(menus.updater, nullptr);
    EXPECT_FALSE(menus.commands->canCheckForUpdates());
    EXPECT_NE(menus.updater, nullptr);
}

TEST(MenuCommandsTests, TheSidebarCommandFollowsWhatTheFrontWindowPublishes) {
    Menus menus(0);
    EXPECT_FALSE(menus.commands->sidebarEnabled());
    EXPECT_EQ(menus.commands->sidebarTitle(), QStringLiteral("Hide Sidebar"));
    {
        // Lives in its own block so that it is gone before the last check, which expects the
        // command to be disabled again.
        pax::LibrarySidebarVisibility visibility;
        QSignalSpy changed(menus.commands.get(), &MenuCommands::sidebarChanged);
        visibility.setWindow(&menus.mainWindow);
        visibility.setDetailOnly(true);
        // At least one change for each of the two setter calls; more are allowed.
        EXPECT_GE(changed.count(), 2);
        EXPECT_TRUE(menus.commands->sidebarEnabled());
        EXPECT_EQ(menus.commands->sidebarTitle(), QStringLiteral("Show Sidebar"));
        menus.commands->toggleSidebar();
        EXPECT_FALSE(visibility.detailOnly());
        EXPECT_EQ(menus.commands->sidebarTitle(), QStringLiteral("Hide Sidebar"));
        // The settings window publishes nothing.
        menus.keyWindow = &menus.settingsWindow;
        EXPECT_FALSE(menus.commands->sidebarEnabled());
        EXPECT_EQ(menus.commands->sidebarTitle(), QStringLiteral("Hide Sidebar"));
        // Must do nothing with this window in front, although the main window still has a
        // visibility object.
        menus.commands->toggleSidebar();
        EXPECT_FALSE(visibility.detailOnly());
        // Puts the main window back in front. Otherwise the last check would pass because of the
        // settings window, not because the visibility object is gone.
        menus.keyWindow = &menus.mainWindow;
    }
    EXPECT_FALSE(menus.commands->sidebarEnabled());
}
