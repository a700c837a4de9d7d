// The theme's slider: a thin raised track, filled with the accent up to a
// light knob (the Basic style's knob is the window's own near-black, a hole in
// a dark toolbar). Reached by Tab, the knob wears the focus ring.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Slider {
    id: control
    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 120
        implicitHeight: 4
        width: control.availableWidth
        height: implicitHeight
        radius: 2
        color: Qt.lighter(DrevanTheme.border, 1.6)
        opacity: control.enabled ? 1 : 0.45
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: DrevanTheme.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: control.pressed ? DrevanTheme.textSecondary : DrevanTheme.textPrimary
        opacity: control.enabled ? 1 : 0.45
        FocusRing {
            objectName: "focusRing"
            shown: control.visualFocus
            radius: height / 2
        }
    }
}
