// The browse grid's reload indicator: a capsule at the top of the grid while
// a reload reads, fading and sliding in from the top edge. Clicks pass through.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Rectangle {
    id: capsule
    objectName: "updatingCapsule"
    property bool shown: false
    property string text: qsTr("Updating\u2026")

    enabled: false
    visible: opacity > 0
    opacity: shown ? 1 : 0
    y: shown ? 12 : -height
    Behavior on opacity { NumberAnimation { duration: 140; easing.type: Easing.OutQuad } }
    Behavior on y { NumberAnimation { duration: 140; easing.type: Easing.OutQuad } }

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 14
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Qt.rgba(DrevanTheme.surface.r, DrevanTheme.surface.g, DrevanTheme.surface.b, 0.85)
    border.color: DrevanTheme.border
    border.width: 1
    Accessible.role: Accessible.StatusBar
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            running: capsule.shown
            implicitWidth: 14
            implicitHeight: 14
        }
        Text {
            objectName: "updatingCapsuleLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: capsule.text
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: DrevanTheme.textPrimary
        }
    }
}
