// The main window: the root view under the application's menus. In a test
// host it holds only an empty item.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

ApplicationWindow {
    id: window
    objectName: "main"
    required property bool testHost
    required property RootModel root
    required property MenuCommands commands
    required property ArchiveLocations locations

    width: 1200
    height: 800
    minimumWidth: window.testHost ? 0 : 980
    minimumHeight: window.testHost ? 0 : 660
    visible: false
    title: "Paxellon"
    color: window.testHost ? "transparent" : DrevanTheme.background
    palette.window: DrevanTheme.background
    palette.windowText: DrevanTheme.textPrimary

    menuBar: window.testHost ? null : menus

    Item {
        objectName: "isolated-test-host"
        Accessible.name: "isolated-test-host"
        visible: window.testHost
        anchors.fill: parent
    }

    Loader {
        anchors.fill: parent
        active: !window.testHost
        sourceComponent: RootView {
            root: window.root
            locations: window.locations
            commands: window.commands
        }
    }

    MenuBar {
        id: menus
        objectName: "menuBar"
        Menu {
            objectName: "fileMenu"
            title: "File"
            MenuItem { objectName: "openAnotherComputer"; text: "Open Another Computer's Library…"; onTriggered: window.commands.openAnotherComputersLibrary() }
            MenuItem { objectName: "closeTab"; text: "Close Tab"; onTriggered: window.commands.closeTab() }
            MenuItem { objectName: "closeWindow"; text: "Close Window"; onTriggered: window.commands.closeWindow() }
            MenuSeparator {}
            MenuItem { objectName: "settings"; text: "Settings…"; onTriggered: window.commands.openSettings() }
            MenuSeparator {}
            MenuItem { objectName: "quit"; text: "Quit Paxellon"; onTriggered: window.commands.quit() }
        }
        Menu {
            objectName: "viewMenu"
            title: "View"
            MenuItem {
                objectName: "toggleSidebar"
                text: window.commands.sidebarTitle
                enabled: window.commands.sidebarEnabled
                onTriggered: window.commands.toggleSidebar()
            }
        }
        Menu {
            id: windowMenu
            objectName: "windowMenu"
            title: "Window"
            MenuItem { objectName: "showNextTab"; text: "Show Next Tab"; onTriggered: window.commands.showNextTab() }
            MenuItem { objectName: "showPreviousTab"; text: "Show Previous Tab"; onTriggered: window.commands.showPreviousTab() }
            Instantiator {
                model: window.commands.positionTitles
                delegate: MenuItem {
                    required property int index
                    required property string modelData
                    objectName: "showTab" + (index + 1)
                    text: modelData
                    onTriggered: window.commands.showTabAtPosition(index + 1)
                }
                onObjectAdded: (index, object) => windowMenu.insertItem(index + 2, object)
                onObjectRemoved: (index, object) => windowMenu.removeItem(object)
            }
            MenuItem { objectName: "showLastTab"; text: "Show Last Tab"; onTriggered: window.commands.showLastTab() }
            MenuSeparator {}
            MenuItem { objectName: "paxellonWindow"; text: "Paxellon Window"; onTriggered: window.commands.showMainWindow() }
        }
        Menu {
            objectName: "helpMenu"
            title: "Help"
            MenuItem { objectName: "welcomeTour"; text: "Paxellon Welcome Tour"; onTriggered: window.commands.showWelcomeTour() }
            MenuItem {
                objectName: "checkForUpdates"
                text: "Check for Updates…"
                enabled: window.commands.canCheckForUpdates
                onTriggered: window.commands.checkForUpdates()
            }
        }
    }

    // The keys work from every window of the application while this one exists.
    component AppShortcut: Shortcut {
        context: Qt.ApplicationShortcut
        enabled: !window.testHost
    }
    AppShortcut { sequence: "Ctrl+Alt+S"; onActivated: if (window.commands.sidebarEnabled) window.commands.toggleSidebar() }
    AppShortcut { sequence: "Ctrl+Shift+O"; onActivated: window.commands.openAnotherComputersLibrary() }
    AppShortcut { sequence: "Ctrl+W"; onActivated: window.commands.closeTab() }
    AppShortcut { sequence: "Ctrl+Shift+W"; onActivated: window.commands.closeWindow() }
    AppShortcut { sequence: "Ctrl+,"; onActivated: window.commands.openSettings() }
    AppShortcut { sequence: "Ctrl+Q"; onActivated: window.commands.quit() }
    AppShortcut { sequence: "Ctrl+Tab"; onActivated: window.commands.showNextTab() }
    AppShortcut { sequence: "Ctrl+Shift+Tab"; onActivated: window.commands.showPreviousTab() }
    AppShortcut { sequence: "Ctrl+Backtab"; onActivated: window.commands.showPreviousTab() }
    AppShortcut { sequence: "Ctrl+9"; onActivated: window.commands.showLastTab() }
    AppShortcut { sequence: "Ctrl+0"; onActivated: window.commands.showMainWindow() }
    Instantiator {
        model: 8
        delegate: Shortcut {
            required property int index
            context: Qt.ApplicationShortcut
            enabled: !window.testHost && index < window.commands.positionTitles.length
            sequence: "Ctrl+" + (index + 1)
            onActivated: window.commands.showTabAtPosition(index + 1)
        }
    }
}
