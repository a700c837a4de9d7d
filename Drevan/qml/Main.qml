import QtQuick
import QtQuick.Window
import Paxellon.Shell

Window {
    id: window
    objectName: "main"
    property bool testHost: false
    required property RootModel root
    width: 1200
    height: 800
    minimumWidth: 980
    minimumHeight: 660
    visible: true
    title: "Paxellon"
    color: DrevanTheme.background

    Component.onCompleted: if (!window.testHost) window.root.start()

    Loader {
        anchors.fill: parent
        active: !window.testHost
        sourceComponent: {
            switch (window.root.phase) {
            case RootModel.Failed: return failureView
            case RootModel.Empty:
            case RootModel.Library: return libraryView
            default: return launchView
            }
        }
    }

    Component { id: launchView; LaunchView {} }
    Component { id: failureView; OpenFailureView { message: window.root.failureMessage } }
    Component { id: libraryView; EmptyLibraryView {} }
}
