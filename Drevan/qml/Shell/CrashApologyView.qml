// The apology after the previous run ended abruptly, until the report mail is
// built: it says so and can be dismissed.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Rectangle {
    id: root
    objectName: "crashApologyView"
    property bool duringTranscription: false
    signal dismiss()
    implicitWidth: 480
    implicitHeight: 180
    color: DrevanTheme.background
    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 16
        Text {
            width: parent.width
            text: "Paxellon didn't shut down cleanly"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.headlineFont
            color: DrevanTheme.textPrimary
        }
        DrevanSecondaryButtonStyle {
            objectName: "dismissCrashApology"
            anchors.right: parent.right
            text: "Not Now"
            onClicked: root.dismiss()
        }
    }
}
