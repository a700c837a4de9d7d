// An archive's drive state as a dot: green online, yellow when it needs
// attention, a grey ring when not connected. Its sentence is the tooltip.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow

Rectangle {
    id: dot
    // SidebarModel.Dot
    property int dotState: SidebarModel.Ring
    property string statusText
    implicitWidth: 7
    implicitHeight: 7
    radius: width / 2
    color: dotState === SidebarModel.Online ? DrevanTheme.success
         : dotState === SidebarModel.Warning ? DrevanTheme.warning : "transparent"
    border.width: dotState === SidebarModel.Ring ? 1.2 : 0
    border.color: DrevanTheme.textTertiary
    Accessible.role: Accessible.Indicator
    Accessible.name: statusText
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && statusText.length > 0
    ToolTip.text: statusText
}
