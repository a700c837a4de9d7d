// An empty or no-result state: a symbol, a title and an optional detail line,
// in the middle of all the space it is given.
import QtQuick
import Paxellon.Shell

Item {
    id: message
    objectName: "centeredMessage"
    property string title
    property string systemImage
    // Empty: no detail line.
    property string detail

    Accessible.role: Accessible.StaticText
    Accessible.name: detail.length > 0 ? title + ". " + detail : title

    Column {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, message.width)
        spacing: 8
        Icon {
            objectName: "centeredMessageSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            name: message.systemImage
            size: 34
            color: DrevanTheme.textTertiary
        }
        Text {
            objectName: "centeredMessageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, message.width)
            text: message.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: DrevanTheme.textPrimary
        }
        Text {
            objectName: "centeredMessageDetail"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: message.detail.length > 0
            width: Math.min(implicitWidth, message.width)
            text: message.detail
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
    }
}
