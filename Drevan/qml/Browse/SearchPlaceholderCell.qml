import QtQuick
import Paxellon.Shell

// The empty square of a grid position whose record is not loaded yet.
Rectangle {
    implicitWidth: 170
    implicitHeight: width
    radius: 12
    color: DrevanTheme.surface
    border.width: 1
    border.color: DrevanTheme.border
    Accessible.ignored: true
}
