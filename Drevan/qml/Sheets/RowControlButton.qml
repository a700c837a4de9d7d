// A small round button of a hovered activity row.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

AbstractButton {
    id: control
    property string symbol
    property string help
    property bool destructive: false

    implicitWidth: 22
    implicitHeight: 22
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: help
    Accessible.role: Accessible.Button
    ToolTip.text: help
    ToolTip.visible: hovered && help.length > 0
    ToolTip.delay: 600

    background: Rectangle {
        radius: width / 2
        color: DrevanTheme.surface
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            width: 11
            height: 11
            size: 11
            name: control.symbol
            color: control.destructive ? DrevanTheme.warning : DrevanTheme.textSecondary
        }
    }
}
