/*
 * Sends key presses to real windows and checks that the application's shortcuts turn them into
 * menu commands, whichever window the keys go to. The fixture builds the commands over two fake
 * remote libraries and the shortcuts over the commands, with actions that count their calls and
 * create what is needed on demand. One test destroys the main window first and works from the
 * settings window; the other steps through the tabs and checks that keys without a command pass
 * on.
 */
#include "FakeRemoteLibraries.h"
#include "Shell/ApplicationShortcuts.h"
#include "Shell/MenuCommands.h"
#include "Shell/SoftwareUpdateController.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using pax::ApplicationShortcuts;
using pax::MenuCommands;
using pax::testing::FakeRemoteLibraries;

namespace {

// The application's commands with a main window that goes away when closed,
// as the application's does.
struct App {
    // The actions capture this, so the fixture must stay where it was built. The main window is
    // shown directly here, which leaves the count of showMainWindow calls at zero.
    App() : remote(2) {
        MenuCommands::Actions actions;
        actions.showMainWindow = [this] {
            ++mainWindowShown;
            if (!mainWindow) mainWindow = std::make_unique<QWindow>();
            mainWindow->show();
        };
        actions.openSettings = [this] { ++settingsOpened; };
        actions.updater = [this]() -> pax::SoftwareUpdateController& {
            if (!updater) updater = std::make_unique<pax::SoftwareUpdateController>();
            return *updater;
        };
        actions.keyWindow = [this] { return keyWindow; };
        commands = std::make_unique<MenuCommands>(remote, std::move(actions));
        shortcuts = std::make_unique<ApplicationShortcuts>(*commands);
        mainWindow = std::make_unique<QWindow>();
        mainWindow->show();
        settingsWindow.show();
        commands->setTabStripWindow(mainWindow.get());
    }
    // Keys as the window system hands them to a window of the application.
    bool press(QWindow& window, int key, Qt::KeyboardModifiers modifiers) {
        // Set before the event is sent, so that a command asking for the key window during the
        // press gets this one.
        keyWindow = &window;
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        // A new event starts out accepted. Clearing that first means an accepted event afterwards
        // was really taken by someone.
        event.setAccepted(false);
        return QCoreApplication::sendEvent(&window, &event) && event.isAccepted();
    }
    // Members are destroyed in reverse order, so the shortcuts go before the commands they refer
    // to, and those before the libraries.
    FakeRemoteLibraries remote;
    std::unique_ptr<QWindow> mainWindow;
    QWindow settingsWindow;
    QWindow* keyWindow = nullptr;
    int mainWindowShown = 0;
    int settingsOpened = 0;
    std::unique_ptr<pax::SoftwareUpdateController> updater;
    std::unique_ptr<MenuCommands> commands;
    std::unique_ptr<ApplicationShortcuts> shortcuts;
};

}  // namespace

TEST(ApplicationShortcutsTests, KeysWorkFromAnyWindowAfterTheMainWindowIsGone) {
    App app;
    // This is also the window the commands were given for the tab strip, so the keys below have to
    // work without it.
    app.mainWindow.reset();
    app.press(app.settingsWindow, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(app.mainWindowShown, 1);
    ASSERT_TRUE(app.mainWindow);
    EXPECT_TRUE(app.mainWindow->isVisible());

    app.press(app.settingsWindow, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(app.settingsOpened, 1);

    // Ctrl+W closes the settings window it was pressed in.
    ASSERT_TRUE(app.settingsWindow.isVisible());
    app.press(app.settingsWindow, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(app.settingsWindow.isVisible());
}

TEST(ApplicationShortcutsTests, TabKeysStepThroughTheTabsAndOtherKeysPassOn) {
    App app;
    using pax::TabSelection;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        TabSelection selected;
    };
    const auto ctrl = Qt::ControlModifier;
    // The cases share one application and build on each other. Position 1 is the tab with no host,
    // 2 is host-1 and 3 is host-2: Ctrl+2 selects host-1, Ctrl+Tab moves to host-2, Shift with it
    // goes back, Ctrl+9 takes the last tab, and 1 on the keypad counts like the ordinary key.
    for (const Case& c :
         {Case{Qt::Key_2, ctrl, true, QStringLiteral("host-1")},
          Case{Qt::Key_Tab, ctrl, true, QStringLiteral("host-2")},
          Case{Qt::Key_Backtab, ctrl | Qt::ShiftModifier, true, QStringLiteral("host-1")},
          Case{Qt::Key_9, ctrl, true, QStringLiteral("host-2")},
          Case{Qt::Key_1, ctrl | Qt::KeypadModifier, true, std::nullopt},
          // Only three tabs: nothing at position 8.
          Case{Qt::Key_8, ctrl, false, std::nullopt}, Case{Qt::Key_I, ctrl, false, std::nullopt},
          Case{Qt::Key_W, Qt::NoModifier, false, std::nullopt}}) {
        // Unhandled keys must stay unaccepted and leave the selection alone, so the last three
        // cases still find what Ctrl+1 selected.
        EXPECT_EQ(app.press(*app.mainWindow, c.key, c.modifiers), c.handled) << c.key;
        EXPECT_EQ(app.remote.selected(), c.selected) << c.key;
    }
}
