// The theme's switch: an accent track while on, a raised grey one while off,
// a light knob; the label in the body font. Reached by Tab, its track wears
// the focus ring.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Switch {
    id: control
    font: DrevanTheme.bodyFont
    indicator: Rectangle {
        implicitWidth: 40
        implicitHeight: 24
        x: control.text ? control.leftPadding : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? DrevanTheme.accent : DrevanTheme.surfaceRaised
        border.width: control.checked ? 0 : 1
        border.color: Qt.lighter(DrevanTheme.border, 1.6)
        opacity: control.enabled ? 1 : 0.45
        FocusRing {
            objectName: "focusRing"
            shown: control.visualFocus
            radius: height / 2
        }
        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 2
            x: Math.max(2, Math.min(parent.width - width - 2, control.visualPosition * parent.width - width / 2))
            color: control.down ? DrevanTheme.textSecondary : DrevanTheme.textPrimary
            Behavior on x {
                enabled: !control.down && !DrevanTheme.reduceMotion
                NumberAnimation { duration: 120 }
            }
        }
    }
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? DrevanTheme.textPrimary : DrevanTheme.textTertiary
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
        wrapMode: Text.WordWrap
    }
}
