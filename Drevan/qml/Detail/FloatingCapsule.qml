// A row of plain title-and-icon buttons on a floating capsule that moves and
// fades in: the selection bars of the local and the remote library detail.
import QtQuick
import Paxellon.Shell

Item {
    id: capsule
    default property alias content: row.data
    property bool shown: true
    property real spacing: 14

    implicitWidth: background.implicitWidth + 36
    implicitHeight: background.implicitHeight + 36
    opacity: shown ? 1 : 0
    visible: opacity > 0
    transform: Translate { y: capsule.shown ? 0 : 24; Behavior on y { SpringAnimation { spring: 4; damping: 0.85 } } }
    Behavior on opacity { NumberAnimation { duration: DrevanTheme.reduceMotion ? 0 : 200 } }

    // The shadow: 45 % black, 6 below the capsule.
    Rectangle {
        anchors.centerIn: background
        anchors.verticalCenterOffset: 6
        width: background.width + 6
        height: background.height + 6
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.45)
        opacity: 0.6
    }
    Rectangle {
        id: background
        anchors.centerIn: parent
        implicitWidth: row.implicitWidth + 32
        implicitHeight: row.implicitHeight + 20
        radius: height / 2
        color: DrevanTheme.surface
        border.width: 1
        border.color: DrevanTheme.border
        Row {
            id: row
            anchors.centerIn: parent
            spacing: capsule.spacing
        }
    }
}
