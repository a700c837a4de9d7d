// A top-level window of the application in its one dark theme: every control
// inside, and every menu, popup and dialog opened from it, draws from this
// palette instead of the style's own light one.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

ApplicationWindow {
    color: DrevanTheme.background

    palette.window: DrevanTheme.background
    palette.windowText: DrevanTheme.textPrimary
    palette.base: DrevanTheme.surface
    palette.alternateBase: DrevanTheme.surfaceRaised
    palette.text: DrevanTheme.textPrimary
    palette.placeholderText: DrevanTheme.textSecondary
    palette.button: DrevanTheme.surfaceRaised
    palette.buttonText: DrevanTheme.textPrimary
    palette.brightText: DrevanTheme.textPrimary
    palette.toolTipBase: DrevanTheme.surfaceRaised
    palette.toolTipText: DrevanTheme.textPrimary
    palette.highlight: DrevanTheme.accent
    palette.highlightedText: DrevanTheme.textPrimary
    palette.link: DrevanTheme.accent
    palette.linkVisited: DrevanTheme.accent
    // What a style lights up under the pointer or while pressed, and frames.
    palette.light: Qt.lighter(DrevanTheme.surfaceRaised, 1.5)
    palette.midlight: Qt.lighter(DrevanTheme.surfaceRaised, 1.25)
    palette.mid: Qt.lighter(DrevanTheme.surfaceRaised, 1.9)
    palette.dark: DrevanTheme.border
    palette.shadow: "black"
    palette.disabled.text: DrevanTheme.textTertiary
    palette.disabled.buttonText: DrevanTheme.textTertiary
    palette.disabled.windowText: DrevanTheme.textTertiary
}
