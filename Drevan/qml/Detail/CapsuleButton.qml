// A plain title-and-icon button of a floating capsule.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

AbstractButton {
    id: button
    property string symbol
    property string help
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    Accessible.name: text
    hoverEnabled: true
    // Helps can name another computer: as written.
    PlainToolTip {
        objectName: "capsuleHelp"
        visible: button.help.length > 0 && button.hovered
        text: button.help
    }
    contentItem: Row {
        spacing: 5
        opacity: button.enabled ? 1 : 0.4
        Icon { name: button.symbol; size: 14; color: DrevanTheme.textPrimary; anchors.verticalCenter: parent.verticalCenter }
        Text {
            visible: button.text.length > 0
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: DrevanTheme.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Item {}
}
