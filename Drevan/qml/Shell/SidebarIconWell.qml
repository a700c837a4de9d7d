// A symbol in the sidebar's 26-point rounded well, at the start of most sidebar rows.
import QtQuick
import Paxellon.Shell

Rectangle {
    id: well
    property string symbol
    property color tint: DrevanTheme.textSecondary
    // The library sidebar's rows draw their symbol smaller.
    property int symbolSize: 14

    implicitWidth: 26
    implicitHeight: 26
    radius: 6
    color: DrevanTheme.surface
    border.width: 1
    border.color: DrevanTheme.border

    Icon {
        anchors.centerIn: parent
        width: well.symbolSize
        height: well.symbolSize
        size: well.symbolSize
        name: well.symbol
        color: well.tint
    }
}
