// A plain button of a settings page.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic

Button {
    id: control
    Accessible.name: control.text
    font: DrevanTheme.captionFont
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? DrevanTheme.textPrimary : DrevanTheme.textTertiary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 28
        radius: 6
        color: control.down ? DrevanTheme.surface : DrevanTheme.surfaceRaised
        border.color: DrevanTheme.border
    }
}
