// One row of the activity panel: icon well, title, status line and bar, and a
// trailing area with the percentage at rest and the row's buttons on hover.
import QtQuick
import QtQuick.Layouts
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: row
    property string symbol
    property string tint: "accent"
    property string title
    property string subtitle
    property string subtitleTint: "secondary"
    property bool hasBar: false
    property bool hasFraction: false
    property real fraction: 0
    property string percent
    // [{id, symbol, help, destructive}]
    property var controls: []
    property bool tappable: false
    readonly property bool hovering: hover.hovered

    signal activated(string controlID)
    signal tapped()

    implicitWidth: 316
    implicitHeight: body.implicitHeight + 16 + 2
    Accessible.role: Accessible.ListItem
    Accessible.name: title + ", " + subtitle

    Rectangle {
        id: background
        objectName: "rowBackground"
        anchors.fill: parent
        anchors.bottomMargin: 2
        radius: 8
        color: row.hovering ? DrevanTheme.hoverSurface : "transparent"

        HoverHandler { id: hover }
        TapHandler {
            enabled: row.tappable
            onTapped: row.tapped()
        }

        RowLayout {
            id: body
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 10

            SidebarIconWell {
                objectName: "rowIcon"
                symbol: row.symbol
                tint: DrevanTheme.roleColor(row.tint)
                Layout.alignment: Qt.AlignVCenter
            }

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                // Title and status wrap rather than lose their middle: a
                // record's reason and counts are read whole.
                Text {
                    objectName: "rowTitle"
                    text: row.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: DrevanTheme.textPrimary
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "rowSubtitle"
                    text: row.subtitle
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: DrevanTheme.roleColor(row.subtitleTint)
                    Layout.fillWidth: true
                }
                JobProgressBar {
                    objectName: "rowBar"
                    visible: row.hasBar
                    hasFraction: row.hasFraction
                    fraction: row.fraction
                    Layout.fillWidth: true
                }
            }

            Item {
                objectName: "rowTrailing"
                Layout.minimumWidth: 8
                Layout.preferredWidth: Math.max(8, row.hovering ? buttons.implicitWidth : percentLabel.implicitWidth)
                Layout.preferredHeight: Math.max(buttons.implicitHeight, percentLabel.implicitHeight)
                Layout.alignment: Qt.AlignVCenter

                Text {
                    id: percentLabel
                    objectName: "rowPercent"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.hovering && row.percent.length > 0
                    text: row.percent
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: DrevanTheme.textSecondary
                }
                Row {
                    id: buttons
                    objectName: "rowControls"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    visible: row.hovering
                    Repeater {
                        model: row.controls
                        RowControlButton {
                            required property var modelData
                            objectName: "control_" + modelData.id
                            symbol: modelData.symbol
                            help: modelData.help
                            destructive: modelData.destructive
                            onClicked: row.activated(modelData.id) // qmllint disable unqualified
                        }
                    }
                }
            }
        }
    }
}
