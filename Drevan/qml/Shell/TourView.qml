// The first-run tour, until its pages are built: it only offers to finish.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Rectangle {
    id: root
    objectName: "tourView"
    signal finish()
    implicitWidth: 520
    implicitHeight: 200
    color: DrevanTheme.background
    Column {
        anchors.centerIn: parent
        spacing: 16
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Paxellon Welcome Tour"
            textFormat: Text.PlainText
            font: DrevanTheme.headlineFont
            color: DrevanTheme.textPrimary
        }
        DrevanPrimaryButtonStyle {
            objectName: "finishTour"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Get Started"
            onClicked: root.finish()
        }
    }
}
