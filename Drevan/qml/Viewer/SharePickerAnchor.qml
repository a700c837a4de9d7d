// Opens the share menu at its own place once the viewer has files to share:
// on the next turn of the event loop, never inside a binding update. Taking
// the files clears the request.
import QtQuick
import QtQuick.Controls

// Qt.callLater is a method; this qmllint takes it for a property, so calls of it are marked for it.
Item {
    id: anchor
    property var viewer
    property var files: []
    width: 1
    height: 1

    Connections {
        target: anchor.viewer
        // Qt.callLater is a method; this qmllint takes it for a property.
        function onShareRequested() { Qt.callLater(anchor.present) } // qmllint disable type
    }
    function present() {
        const taken = anchor.viewer.takeShareItems()
        if (taken.length === 0) return
        anchor.files = taken
        shareMenu.popup(anchor, 0, anchor.height)
    }
    Menu {
        id: shareMenu
        objectName: "shareMenu"
        MenuItem {
            objectName: "shareCopyItem"; text: "Copy"
            onTriggered: anchor.viewer.copyFiles(anchor.files)
        }
        MenuItem {
            objectName: "shareShowInFileManagerItem"; text: "Show in File Manager"
            onTriggered: anchor.viewer.showInFileManager()
        }
    }
}
