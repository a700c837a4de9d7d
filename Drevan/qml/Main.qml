// The main window: the root view under the application's menus. In a test
// host it holds only an empty item.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
DrevanWindow {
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
            root: window.root // qmllint disable unqualified
            locations: window.locations // qmllint disable unqualified
            commands: window.commands // qmllint disable unqualified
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
                    onTriggered: window.commands.showTabAtPosition(index + 1) // qmllint disable unqualified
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
}
