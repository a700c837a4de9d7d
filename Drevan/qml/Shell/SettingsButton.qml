// A plain button of a settings page.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic

Button {
    id: control
    Accessible.name: control.text
    // A screen reader's Press clicks it, as the mouse does (Qt's button
    // leaves the action unanswered).
    Accessible.onPressAction: if (control.enabled) control.clicked()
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
