// The window toolbar: the sidebar toggle, Back, Forward, Reveal Current
// Folder and the Recent Locations menu, and at the trailing end the place
// where the detail pane puts its own items.
import QtQuick
import QtQuick.Controls.Basic
import QtQml.Models
import Paxellon.Shell
import Paxellon.LibraryWindow

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: toolbar
    objectName: "libraryToolbar"
    required property LibraryWindowModel window
    implicitHeight: 40
    color: DrevanTheme.surface
    // The detail pane's items are placed in here, against its trailing edge.
    readonly property Item trailingItems: trailing

    Shortcut {
        objectName: "backShortcut"
        sequence: "Ctrl+["
        enabled: toolbar.window.canGoBack
        onActivated: toolbar.window.goBack()
    }
    Shortcut {
        objectName: "forwardShortcut"
        sequence: "Ctrl+]"
        enabled: toolbar.window.canGoForward
        onActivated: toolbar.window.goForward()
    }

    component ToolbarButton: ToolButton {
        id: button
        property string symbol
        property string help
        // A screen reader says the shortcut too, not only the tooltip.
        property string shortcut
        implicitWidth: 30
        implicitHeight: 28
        padding: 0
        Accessible.name: text
        Accessible.description: shortcut
        ToolTip.visible: hovered && help.length > 0
        ToolTip.text: help
        ToolTip.delay: 500
        background: Rectangle {
            radius: 6
            color: button.down ? DrevanTheme.surfaceRaised : "transparent"
            FocusRing { objectName: "focusRing"; shown: button.visualFocus; spread: 0 }
        }
        contentItem: Icon {
            name: button.symbol
            size: 15
            color: button.enabled ? DrevanTheme.textSecondary : DrevanTheme.textTertiary
        }
    }

    Row {
        id: navigation
        anchors.verticalCenter: parent.verticalCenter
        x: 10
        spacing: 4
        ToolbarButton {
            objectName: "library.toggleSidebar"
            text: toolbar.window.toggleSidebarTitle
            help: text
            symbol: "sidebar.left"
            onClicked: toolbar.window.toggleSidebar()
        }
        ToolbarButton {
            objectName: "library.back"
            text: qsTr("Back")
            shortcut: "Ctrl+["
            help: qsTr("Back (%1)").arg(shortcut)
            symbol: "chevron.left"
            enabled: toolbar.window.canGoBack
            onClicked: toolbar.window.goBack()
        }
        ToolbarButton {
            objectName: "library.forward"
            text: qsTr("Forward")
            shortcut: "Ctrl+]"
            help: qsTr("Forward (%1)").arg(shortcut)
            symbol: "chevron.right"
            enabled: toolbar.window.canGoForward
            onClicked: toolbar.window.goForward()
        }
        ToolbarButton {
            objectName: "library.revealCurrentFolder"
            text: qsTr("Reveal Current Folder")
            help: qsTr("Reveal the current folder or archive in the sidebar")
            symbol: "scope"
            enabled: toolbar.window.canRevealCurrentFolder
            onClicked: toolbar.window.revealCurrentSelection()
        }
        ToolbarButton {
            id: recentButton
            objectName: "library.recentLocations"
            text: qsTr("Recent Locations")
            help: qsTr("Recent searches and locations (up to 50 this session)")
            symbol: "clock.arrow.circlepath"
            enabled: toolbar.window.canShowRecentLocations
            property var titles: []
            onClicked: {
                titles = toolbar.window.recentTitles()
                recentMenu.open()
            }
            Menu {
                id: recentMenu
                objectName: "recentLocationsMenu"
                y: recentButton.height
                // Newest first; the current place cannot be chosen. The titles
                // are names and searches the user typed: shown as written.
                Instantiator {
                    model: recentButton.titles
                    delegate: PlainMenuItem {
                        required property string modelData
                        required property int index
                        objectName: "recentLocation" + index
                        title: modelData
                        enabled: toolbar.window.recentIndex(index) !== toolbar.window.historyIndex // qmllint disable unqualified
                        onTriggered: toolbar.window.navigateHistory(toolbar.window.recentIndex(index)) // qmllint disable unqualified
                    }
                    onObjectAdded: (index, object) => recentMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => recentMenu.removeItem(object)
                }
            }
        }
    }

    // After the navigation, so that Tab reaches the items in the order they stand.
    Item {
        id: trailing
        objectName: "libraryToolbarTrailing"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Math.max(0, parent.width - navigation.width - 20)
        clip: true
    }
}
