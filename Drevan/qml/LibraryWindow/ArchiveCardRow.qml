// An archive as the sidebar draws it: the drive well, its name and its counts line.
import QtQuick
import Paxellon.Shell

Row {
    id: card
    property string name
    property string countsLine
    property bool isOffline: false
    property string offlineHelp
    // Empty: no tooltip of its own (the offline help shows when offline).
    property string help
    property real availableWidth: 200
    readonly property string tooltip: help.length > 0 ? help : (isOffline ? offlineHelp : "")

    spacing: 9
    topPadding: 2
    bottomPadding: 2

    SidebarIconWell {
        symbolSize: 12
        anchors.verticalCenter: parent.verticalCenter
        symbol: "externaldrive.fill"
        tint: card.isOffline ? DrevanTheme.warning : DrevanTheme.textSecondary
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        width: Math.max(0, card.availableWidth - 35)
        Text {
            objectName: "archiveName"
            width: parent.width
            text: card.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: DrevanTheme.bodyFont
            color: card.isOffline ? DrevanTheme.textSecondary : DrevanTheme.textPrimary
        }
        Text {
            objectName: "archiveCounts"
            width: parent.width
            text: card.countsLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            color: DrevanTheme.textTertiary
        }
    }
    HoverHandler { id: hover }
    // A remote archive's help names the host: as written.
    PlainToolTip {
        objectName: "archiveHelp"
        visible: hover.hovered && card.tooltip.length > 0
        text: card.tooltip
    }
}
