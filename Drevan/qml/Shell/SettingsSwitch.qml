// A labelled switch of a settings page. Only `toggled` (a user's action)
// should change or save anything.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

Switch {
    id: control
    Layout.fillWidth: true
    Accessible.name: control.text
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: DrevanTheme.bodyFont
        color: control.enabled ? DrevanTheme.textPrimary : DrevanTheme.textTertiary
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
        wrapMode: Text.WordWrap
    }
}
