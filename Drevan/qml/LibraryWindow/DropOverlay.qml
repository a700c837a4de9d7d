// What a drag over the window shows: a dashed frame inviting a photo. It takes
// no input, so the drop reaches the window beneath it.
import QtQuick
import QtQuick.Shapes
import Paxellon.Shell

Item {
    id: overlay
    objectName: "dropOverlay"
    enabled: false

    Rectangle {
        id: frame
        anchors.fill: parent
        anchors.margins: 16
        radius: 16
        color: Qt.rgba(DrevanTheme.background.r, DrevanTheme.background.g, DrevanTheme.background.b, 0.92)
    }
    Shape {
        id: border
        objectName: "dropOverlayBorder"
        x: frame.x
        y: frame.y
        width: frame.width
        height: frame.height
        antialiasing: true
        // Drawn inside the frame's edge: the path runs one stroke-half in.
        readonly property real r: 15
        readonly property real w: width - 1
        readonly property real h: height - 1
        ShapePath {
            strokeColor: DrevanTheme.accent
            strokeWidth: 2
            strokeStyle: ShapePath.DashLine
            // Dash lengths count in stroke widths: 8 on, 8 off.
            dashPattern: [4, 4]
            fillColor: "transparent"
            startX: 1 + border.r
            startY: 1
            PathLine { x: border.w - border.r; y: 1 }
            PathArc { x: border.w; y: 1 + border.r; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.w; y: border.h - border.r }
            PathArc { x: border.w - border.r; y: border.h; radiusX: border.r; radiusY: border.r }
            PathLine { x: 1 + border.r; y: border.h }
            PathArc { x: 1; y: border.h - border.r; radiusX: border.r; radiusY: border.r }
            PathLine { x: 1; y: 1 + border.r }
            PathArc { x: 1 + border.r; y: 1; radiusX: border.r; radiusY: border.r }
        }
    }
    Column {
        anchors.centerIn: frame
        spacing: 12
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "photo.on.rectangle.angled"
            size: 40
            color: DrevanTheme.accent
        }
        Text {
            objectName: "dropOverlayTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Drop a photo to find similar images")
            font.pixelSize: 20
            font.weight: Font.Medium
            color: DrevanTheme.accent
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Searches your library without adding the photo to your index.")
            font.pixelSize: 15
            color: DrevanTheme.textSecondary
        }
    }
}
