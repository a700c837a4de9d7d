// The fixed dark palette and type scale of every view: the same in light and
// dark desktops. Sizes are logical pixels.
pragma Singleton
import QtQuick
import Paxellon.Shell

QtObject {
    readonly property color background: Qt.rgba(10 / 255, 10 / 255, 10 / 255, 1)
    readonly property color surface: Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1)
    readonly property color surfaceRaised: Qt.rgba(36 / 255, 36 / 255, 38 / 255, 1)
    readonly property color accent: Qt.rgba(230 / 255, 57 / 255, 57 / 255, 1)
    readonly property color textPrimary: Qt.rgba(245 / 255, 245 / 255, 247 / 255, 1)
    readonly property color textSecondary: Qt.rgba(161 / 255, 161 / 255, 166 / 255, 1)
    readonly property color textTertiary: Qt.rgba(110 / 255, 110 / 255, 115 / 255, 1)
    readonly property color border: Qt.rgba(44 / 255, 44 / 255, 46 / 255, 1)
    readonly property color success: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 1)
    readonly property color warning: Qt.rgba(255 / 255, 204 / 255, 0 / 255, 1)

    readonly property font displayFont: Qt.font({ pixelSize: 32, weight: Font.DemiBold })
    readonly property font titleFont: Qt.font({ pixelSize: 24, weight: Font.DemiBold })
    readonly property font headlineFont: Qt.font({ pixelSize: 20, weight: Font.Medium })
    readonly property font bodyLargeFont: Qt.font({ pixelSize: 16, weight: Font.Normal })
    readonly property font bodyFont: Qt.font({ pixelSize: 15, weight: Font.Normal })
    readonly property font captionFont: Qt.font({ pixelSize: 13, weight: Font.Normal })
    readonly property font labelFont: Qt.font({ pixelSize: 12, weight: Font.DemiBold })
    readonly property font buttonFont: Qt.font({ pixelSize: 15, weight: Font.Medium })

    // The row background under the pointer.
    readonly property color hoverSurface: surfaceRaised

    // Set from the desktop's animation switch; every animation stops while it is on.
    property bool reduceMotion: MotionPreference.reduceMotion

    // Colours by the role names the models give.
    function roleColor(role) {
        switch (role) {
        case "accent": return accent
        case "primary": return textPrimary
        case "secondary": return textSecondary
        case "tertiary": return textTertiary
        case "success": return success
        case "warning": return warning
        case "track": return border
        case "surface": return surface
        }
        return textSecondary
    }

    // One corner radius for the filled button looks.
    readonly property real buttonRadius: 12
}
