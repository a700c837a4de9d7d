// A labelled check box in the theme: an accent box with a white tick while
// checked, a raised grey one while not; the label as plain text.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

CheckBox {
    id: box
    Accessible.name: box.text
    font: DrevanTheme.captionFont
    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        radius: 4
        color: box.checked ? DrevanTheme.accent : DrevanTheme.surfaceRaised
        border.width: box.checked ? 0 : 1
        border.color: Qt.lighter(DrevanTheme.border, 1.6)
        opacity: box.enabled ? 1 : 0.45
        Icon {
            anchors.centerIn: parent
            visible: box.checked
            name: "checkmark"
            color: DrevanTheme.textPrimary
            size: 12
        }
    }
    contentItem: Text {
        text: box.text
        textFormat: Text.PlainText
        font: box.font
        color: DrevanTheme.textPrimary
        verticalAlignment: Text.AlignVCenter
        leftPadding: box.indicator.width + box.spacing
    }
}
