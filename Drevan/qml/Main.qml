import QtQuick
import QtQuick.Window
import Paxellon.Shell

Window {
    id: window
    objectName: "main"
    property bool testHost: false
    width: 1200
    height: 800
    minimumWidth: 980
    minimumHeight: 660
    visible: true
    title: "Paxellon"

    RootModel {
        id: root
        Component.onCompleted: if (!window.testHost) root.start()
    }

    Loader {
        anchors.fill: parent
        active: !window.testHost
        sourceComponent: {
            switch (root.phase) {
            case RootModel.Failed: return failureView
            case RootModel.Ready: return libraryView
            default: return launchView
            }
        }
    }

    Component { id: launchView; LaunchView {} }
    Component { id: failureView; OpenFailureView { message: root.failureMessage } }
    Component { id: libraryView; EmptyLibraryView {} }
}
