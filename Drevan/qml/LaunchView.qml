// While the library opens.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Item {
    objectName: "launchView"
    Column {
        anchors.centerIn: parent
        spacing: 14
        BusyIndicator {
            objectName: "launchProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
            width: 32
            height: 32
        }
        Text {
            objectName: "launchMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Opening your index…"
            textFormat: Text.PlainText
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
        }
    }
}
