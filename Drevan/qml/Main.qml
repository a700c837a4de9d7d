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

    // Made only in a test host: nothing of it reaches a user's screen reader.
    Loader {
        anchors.fill: parent
        active: window.testHost
        sourceComponent: Item { objectName: "isolated-test-host" }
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

    ApplicationMenuBar {
        id: menus
        commands: window.commands
    }
}
