// What the three filled looks share: 15 px medium label, 20 × 8 padding, a
// 12 px rounded shape that takes clicks everywhere inside it, transparent or
// not. The look follows the pressed state only; a disabled button draws the
// same as an enabled one. Reached by Tab, it wears the focus ring.
import QtQuick
import QtQuick.Controls.Basic

Button {
    id: control
    property color labelColor: DrevanTheme.textPrimary
    property color restFill: "transparent"
    property color pressedFill: "transparent"
    property color outline: "transparent"

    Accessible.name: control.text
    // A screen reader's Press clicks it, as the mouse does (Qt's button
    // leaves the action unanswered).
    Accessible.onPressAction: if (control.enabled) control.clicked()
    font: DrevanTheme.buttonFont
    leftPadding: 20
    rightPadding: 20
    topPadding: 8
    bottomPadding: 8
    hoverEnabled: false

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.labelColor
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: DrevanTheme.buttonRadius
        antialiasing: true
        color: control.pressed ? control.pressedFill : control.restFill
        border.width: control.outline.a > 0 ? 1 : 0
        border.color: control.outline
        FocusRing { objectName: "focusRing"; shown: control.visualFocus; radius: DrevanTheme.buttonRadius + 2 }
    }
}
