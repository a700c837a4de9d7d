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
    // The height the counts' lines after the first take.
    readonly property real extraHeight: counts.lineCount > 1
                                        ? counts.contentHeight * (counts.lineCount - 1) / counts.lineCount : 0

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
        // A narrow sidebar takes the counts onto more lines, breaking only
        // between the parts, rather than cutting the later parts off.
        Text {
            id: counts
            objectName: "archiveCounts"
            // As wide as its text, so that its place is the text's own.
            width: Math.min(implicitWidth, parent.width)
            text: card.countsLine.split(" \u00B7 ").map(part => part.replace(/ /g, "\u00A0")).join("\u00A0\u00B7 ")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            // Small type needs the stronger grey to stay readable on a hovered row.
            color: DrevanTheme.textSecondary
            Accessible.name: card.countsLine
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
