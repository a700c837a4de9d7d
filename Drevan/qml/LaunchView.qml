import QtQuick
import QtQuick.Controls

Rectangle {
    color: palette.window
    Column {
        anchors.centerIn: parent
        spacing: 12
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: true }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Opening your index…"
            textFormat: Text.PlainText
        }
    }
}
