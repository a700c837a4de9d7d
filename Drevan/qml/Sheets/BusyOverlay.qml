// A centred card with a spinner and one sentence over the dimmed window.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

Item {
    id: overlay
    objectName: "busyOverlay"
    property string message

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)
    }
    // Swallows the pointer so nothing under the overlay reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }
    Rectangle {
        id: card
        objectName: "busyCard"
        anchors.centerIn: parent
        width: Math.max(200, Math.min(cardColumn.implicitWidth, overlay.width - 80) + 56)
        height: cardColumn.implicitHeight + 48
        radius: 14
        color: DrevanTheme.surface
        border.width: 1
        border.color: DrevanTheme.border
        Accessible.role: Accessible.AlertMessage
        Accessible.name: overlay.message
        Column {
            id: cardColumn
            anchors.centerIn: parent
            width: card.width - 56
            spacing: 14
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: overlay.visible
                palette.dark: DrevanTheme.accent
            }
            Text {
                objectName: "busyMessage"
                width: parent.width
                text: overlay.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 15
                color: DrevanTheme.textPrimary
            }
        }
    }
}
