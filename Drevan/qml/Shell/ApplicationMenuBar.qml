// The main window's menus over the application's menu commands. The Window
// menu names each open tab's host as the host wrote its name, never as markup.
// Each title has its mnemonic (Alt+F opens File), and F10 opens the first
// menu with its first item chosen, as on every Linux desktop.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
MenuBar {
    id: bar
    objectName: "menuBar"
    required property MenuCommands commands

    // The title a screen reader reads: without the mnemonic's mark.
    delegate: MenuBarItem {
        id: barItem
        Accessible.name: barItem.menu ? barItem.menu.title.replace("&", "") : ""
    }

    // Opens the menu at `index` from the keyboard, its first item chosen.
    function openMenu(index) {
        const item = bar.itemAt(index) as MenuBarItem
        const menu = bar.menuAt(index)
        if (!item || !menu) return
        if (!menu.opened) item.triggered()
        menu.currentIndex = 0
    }
    Shortcut {
        objectName: "firstMenuShortcut"
        sequence: "F10"
        onActivated: bar.openMenu(0)
    }

    FittingMenu {
        objectName: "fileMenu"
        title: "&File"
        MenuItem { objectName: "openAnotherComputer"; text: "Open Another Computer's Library…"; onTriggered: bar.commands.openAnotherComputersLibrary() }
        MenuItem { objectName: "closeTab"; text: "Close Tab"; onTriggered: bar.commands.closeTab() }
        MenuItem { objectName: "closeWindow"; text: "Close Window"; onTriggered: bar.commands.closeWindow() }
        MenuSeparator {}
        MenuItem { objectName: "settings"; text: "Settings…"; onTriggered: bar.commands.openSettings() }
        MenuSeparator {}
        MenuItem { objectName: "quit"; text: "Quit Paxellon"; onTriggered: bar.commands.quit() }
    }
    FittingMenu {
        objectName: "viewMenu"
        title: "&View"
        MenuItem {
            objectName: "toggleSidebar"
            text: bar.commands.sidebarTitle
            enabled: bar.commands.sidebarEnabled
            onTriggered: bar.commands.toggleSidebar()
        }
    }
    FittingMenu {
        id: windowMenu
        objectName: "windowMenu"
        title: "&Window"
        MenuItem { objectName: "showNextTab"; text: "Show Next Tab"; onTriggered: bar.commands.showNextTab() }
        MenuItem { objectName: "showPreviousTab"; text: "Show Previous Tab"; onTriggered: bar.commands.showPreviousTab() }
        Instantiator {
            model: bar.commands.positionTitles
            // The titles carry the hosts' names.
            delegate: PlainMenuItem {
                required property int index
                required property string modelData
                objectName: "showTab" + (index + 1)
                title: modelData
                onTriggered: bar.commands.showTabAtPosition(index + 1) // qmllint disable unqualified
            }
            onObjectAdded: (index, object) => windowMenu.insertItem(index + 2, object)
            onObjectRemoved: (index, object) => windowMenu.removeItem(object)
        }
        MenuItem { objectName: "showLastTab"; text: "Show Last Tab"; onTriggered: bar.commands.showLastTab() }
        MenuSeparator {}
        MenuItem { objectName: "paxellonWindow"; text: "Paxellon Window"; onTriggered: bar.commands.showMainWindow() }
    }
    FittingMenu {
        objectName: "helpMenu"
        title: "&Help"
        MenuItem { objectName: "welcomeTour"; text: "Paxellon Welcome Tour"; onTriggered: bar.commands.showWelcomeTour() }
        MenuItem {
            objectName: "checkForUpdates"
            text: "Check for Updates…"
            enabled: bar.commands.canCheckForUpdates
            onTriggered: bar.commands.checkForUpdates()
        }
    }
}
