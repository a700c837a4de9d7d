// Accent label, a faint accent wash while pressed.
import QtQuick

DrevanFilledButton {
    labelColor: DrevanTheme.accent
    restFill: "transparent"
    pressedFill: Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.12)
}
