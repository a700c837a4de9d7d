// Which computer a remote tab shows, how this computer reaches it now and
// whether it may edit the host's collections; one accessible element whose
// help sentence says the same.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.RemoteBrowser

Item {
    id: badge
    objectName: "remoteHostBadge"
    property RemoteConnectionModel connection: null

    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: connection ? connection.hostName + ", " + connection.summary + ", " + connection.accessWord : ""
    Accessible.description: connection ? connection.helpText : ""

    HoverHandler { id: hover }
    PlainToolTip {
        objectName: "remoteHostBadgeHelp"
        visible: hover.hovered && badge.connection !== null
        delay: 600
        text: badge.connection ? badge.connection.helpText : ""
    }

    Row {
        id: row
        width: parent.width
        spacing: 9
        SidebarIconWell {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "desktopcomputer"
            tint: DrevanTheme.accent
        }
        Column {
            id: lines
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 26 - row.spacing
            spacing: 2
            Text {
                objectName: "badgeHostName"
                width: parent.width
                text: badge.connection ? badge.connection.hostName : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: DrevanTheme.textPrimary
                Accessible.ignored: true
            }
            Row {
                width: parent.width
                spacing: 5
                Rectangle {
                    objectName: "badgeDot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: badge.connection && badge.connection.connected ? DrevanTheme.success : DrevanTheme.warning
                }
                Text {
                    objectName: "badgeSummary"
                    anchors.verticalCenter: parent.verticalCenter
                    // The access word is never cut: the summary gives way.
                    width: Math.min(implicitWidth, parent.width - 6 - dotText.implicitWidth - access.implicitWidth
                                                   - 3 * parent.spacing)
                    text: badge.connection ? badge.connection.summary : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    color: DrevanTheme.textTertiary
                    Accessible.ignored: true
                }
                Text {
                    id: dotText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u00B7"
                    font.pixelSize: 11
                    color: DrevanTheme.textTertiary
                    Accessible.ignored: true
                }
                Text {
                    id: access
                    objectName: "badgeAccess"
                    anchors.verticalCenter: parent.verticalCenter
                    text: badge.connection ? badge.connection.accessWord : ""
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: badge.connection && badge.connection.canEditCollections ? DrevanTheme.accent
                                                                                 : DrevanTheme.textSecondary
                    Accessible.ignored: true
                }
            }
        }
    }
}
