// The sidebar's 26-point rounded well with one symbol in it.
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
    border.width: 1
    border.color: DrevanTheme.border

    Icon {
        anchors.centerIn: parent
        width: 14
        height: 14
        size: 14
        name: well.symbol
        color: well.tint
    }
}
