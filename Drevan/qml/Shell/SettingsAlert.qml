// A confirmation over the settings window: a title, a message and two
// buttons over a dimmed window that takes no clicks meanwhile. Any way of
// closing it (a button, Escape) reports `dismissed`; the confirming button
// reports `confirmed` first.
import QtQuick
import Paxellon.Shell
import QtQuick.Layouts

FocusScope {
    id: alert
    property bool shown
    property string title
    property string message
    property string confirmText
    property string confirmName
    property string cancelText
    property string cancelName
    property bool destructive
    signal confirmed()
    signal dismissed()

    anchors.fill: parent
    visible: shown
    z: 100
    onShownChanged: if (shown) forceActiveFocus()
    Keys.onEscapePressed: alert.dismissed()
    Accessible.role: Accessible.AlertMessage
    Accessible.name: alert.title

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => { wheel.accepted = true }
        }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 360
        height: column.implicitHeight + 40
        radius: 10
        color: DrevanTheme.surfaceRaised
        border.color: DrevanTheme.border
        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12
            Text {
                objectName: alert.objectName + "Title"
                Layout.fillWidth: true
                text: alert.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: DrevanTheme.headlineFont
                color: DrevanTheme.textPrimary
            }
            Text {
                objectName: alert.objectName + "Message"
                Layout.fillWidth: true
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: alert.cancelName
                    text: alert.cancelText
                    onClicked: alert.dismissed()
                }
                SettingsButton {
                    id: confirm
                    objectName: alert.confirmName
                    text: alert.confirmText
                    contentItem: Text {
                        text: confirm.text
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: alert.destructive ? DrevanTheme.accent : DrevanTheme.textPrimary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        alert.confirmed()
                        alert.dismissed()
                    }
                }
            }
        }
    }
}
