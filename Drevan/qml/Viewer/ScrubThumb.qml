// One 64 × 64 thumbnail of the stack strip: the frame's thumbnail filling a
// rounded square (dark until it loads), a star on the key photo, the frame's
// time in the lower-left corner, and a red outline on the frame on screen.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Viewer

Item {
    id: thumb
    property var viewer: null
    property var frameID: undefined
    property string fileName: ""
    property bool isCurrent: false
    property bool isRepresentative: false
    property string timestamp: ""
    readonly property bool hasImage: picture.hasImage
    width: 64; height: 64

    Accessible.role: Accessible.Button
    Accessible.name: thumb.fileName + (thumb.isRepresentative ? ", key photo" : "")

    Item {
        id: content
        anchors.fill: parent

        Rectangle { anchors.fill: parent; radius: 8; color: DrevanTheme.surface }
        ScrubThumbImage {
            id: picture
            objectName: "scrubThumbImage"
            anchors.fill: parent
            radius: 8
            viewer: thumb.viewer
            photoID: thumb.frameID
        }
        Rectangle {
            objectName: "scrubThumbStar"
            visible: thumb.isRepresentative
            anchors.top: parent.top; anchors.right: parent.right; anchors.margins: 2
            width: star.implicitWidth + 6; height: width; radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.5)
            Label { id: star; anchors.centerIn: parent; text: "★"; color: DrevanTheme.warning; font.pixelSize: 10 }
        }
        Rectangle {
            objectName: "scrubThumbTime"
            visible: thumb.timestamp !== ""
            anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: 3
            width: time.implicitWidth + 8; height: time.implicitHeight + 3; radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.6)
            Label {
                id: time
                anchors.centerIn: parent
                text: thumb.timestamp; textFormat: Text.PlainText
                color: "white"; font.pixelSize: 9; font.weight: Font.DemiBold
            }
        }
    }
    Rectangle {
        objectName: "scrubThumbBorder"
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: thumb.isCurrent ? 2 : 1
        border.color: thumb.isCurrent ? DrevanTheme.accent : Qt.rgba(1, 1, 1, 0.15)
    }
}
