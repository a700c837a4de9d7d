// Shows its content over a black backdrop at 62 % opacity; a click on the
// backdrop, or Escape while it handles Escape, asks to dismiss it.
import QtQuick

FocusScope {
    id: lightbox
    objectName: "lightbox"
    property bool handlesEscape: true
    property bool isFullscreen: false
    property Component content
    signal dismiss()

    focus: true
    Keys.onEscapePressed: event => {
        if (lightbox.handlesEscape) lightbox.dismiss()
        else event.accepted = false
    }

    Rectangle {
        objectName: "lightboxBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.62)
        MouseArea {
            anchors.fill: parent
            onClicked: lightbox.dismiss()
        }
    }
    Loader {
        anchors.centerIn: parent
        sourceComponent: lightbox.content
        // Clicks on the content stay with it.
        MouseArea { anchors.fill: parent; z: -1 }
    }
}
