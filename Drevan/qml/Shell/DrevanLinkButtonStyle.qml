// Accent text with no frame, keeping the surrounding font; the whole text
// rectangle (between words too) takes clicks. 0.6 while pressed.
import QtQuick
import QtQuick.Controls.Basic

Button {
    id: control
    Accessible.name: control.text
    // A screen reader's Press clicks it, as the mouse does (Qt's button
    // leaves the action unanswered).
    Accessible.onPressAction: if (control.enabled) control.clicked()
    padding: 0
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: false
    background: null
    contentItem: Text {
        text: control.text
        font: control.font
        color: DrevanTheme.accent
        opacity: control.pressed ? 0.6 : 1
        textFormat: Text.PlainText
    }
}
