// The call to action: white on the accent, 0.82 while pressed.
import QtQuick

DrevanFilledButton {
    labelColor: "white"
    restFill: DrevanTheme.accent
    pressedFill: Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.82)
}
