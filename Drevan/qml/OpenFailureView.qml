// The library could not be opened: the store's message, no action.
import QtQuick
import Paxellon.Shell

Item {
    id: failure
    objectName: "openFailureView"
    property string message
    Column {
        anchors.centerIn: parent
        spacing: 16
        width: Math.min(420, parent.width - 96)
        Icon {
            objectName: "openFailureSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "exclamationmark.triangle"
            size: 44
            color: DrevanTheme.accent
        }
        Text {
            objectName: "openFailureTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Something went wrong"
            textFormat: Text.PlainText
            font: DrevanTheme.headlineFont
            color: DrevanTheme.textPrimary
        }
        Text {
            objectName: "openFailureMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: failure.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
            Accessible.name: failure.message
        }
    }
}
