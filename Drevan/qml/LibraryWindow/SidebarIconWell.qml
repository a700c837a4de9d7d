// A symbol in a small rounded well, at the start of most sidebar rows.
import QtQuick
import Paxellon.Shell

Rectangle {
    id: well
    property string symbol
    property color tint: DrevanTheme.textSecondary
    implicitWidth: 26
    implicitHeight: 26
    radius: 6
    color: DrevanTheme.surface
    border.color: DrevanTheme.border
    border.width: 1
    Icon {
        anchors.centerIn: parent
        name: well.symbol
        size: 12
        color: well.tint
    }
}
