// Outlined, raised fill while pressed.
import QtQuick

DrevanFilledButton {
    labelColor: DrevanTheme.textPrimary
    restFill: "transparent"
    pressedFill: DrevanTheme.surfaceRaised
    outline: DrevanTheme.border
}
