// An explanatory line of a settings page.
import QtQuick
import Paxellon.Shell
import QtQuick.Layouts

Text {
    Layout.fillWidth: true
    wrapMode: Text.WordWrap
    textFormat: Text.PlainText
    font: DrevanTheme.captionFont
    color: DrevanTheme.textSecondary
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
