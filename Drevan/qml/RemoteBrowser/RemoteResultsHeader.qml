// The row above a remote library's search results: the count, the note for
// hosts whose ranking may stop at 5,000 matches, the depth note, and the
// relevance slider. The header model decides; this binds and lays out.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.RemoteBrowser

Item {
    id: header
    objectName: "remoteResultsHeader"
    property RemoteResultsHeaderModel model: null
    readonly property font caption2Font: Qt.font({ pixelSize: 11, weight: Font.Normal })

    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        Text {
            objectName: "remoteResultCount"
            Layout.alignment: Qt.AlignVCenter
            text: header.model ? header.model.countText : ""
            textFormat: Text.PlainText
            font.pixelSize: DrevanTheme.captionFont.pixelSize
            color: DrevanTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Icon {
            objectName: "remoteOlderHostNote"
            Layout.alignment: Qt.AlignVCenter
            visible: header.model ? header.model.olderHostNoteShown : false
            name: "info.circle"
            size: 13
            color: DrevanTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: header.model ? header.model.olderHostAccessibleName : ""
            HoverHandler { id: olderHover }
            PlainToolTip {
                objectName: "remoteOlderHostHelp"
                visible: olderHover.hovered
                delay: 600
                text: header.model ? header.model.olderHostHelp : ""
            }
        }

        Row {
            objectName: "remoteDepthNote"
            Layout.alignment: Qt.AlignVCenter
            visible: header.model ? header.model.depthNoteShown : false
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "sparkle.magnifyingglass"
                size: 13
                color: DrevanTheme.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: header.model ? header.model.depthNote : ""
                textFormat: Text.PlainText
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
            Accessible.role: Accessible.StaticText
            Accessible.name: header.model ? header.model.depthNote : ""
        }

        Item { Layout.fillWidth: true }

        Row {
            id: sliderRow
            objectName: "remoteRelevance"
            Layout.alignment: Qt.AlignVCenter
            visible: header.model ? header.model.sliderShown : false
            spacing: 6
            // Over the whole row: a disabled slider takes no hover of its own.
            HoverHandler { id: sliderHover }
            PlainToolTip {
                objectName: "remoteRelevanceHelp"
                visible: sliderHover.hovered
                delay: 600
                text: header.model ? header.model.relevanceHelp : ""
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Relevance"
                textFormat: Text.PlainText
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "All"
                textFormat: Text.PlainText
                font: header.caption2Font
                color: DrevanTheme.textSecondary
            }
            DrevanSlider {
                id: slider
                objectName: "search.relevance"
                anchors.verticalCenter: parent.verticalCenter
                width: 160
                from: 0.3
                to: 0.95
                stepSize: 0
                enabled: header.model ? header.model.sliderEnabled : false
                value: header.model ? header.model.relevance : 0.6
                Accessible.name: "Search relevance"
                // Stored on every move; the search is cut again only when let go.
                onMoved: if (header.model) header.model.setRelevance(value)
                onPressedChanged: if (!pressed && header.model) header.model.commitRelevance()
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Best"
                textFormat: Text.PlainText
                font: header.caption2Font
                color: DrevanTheme.textSecondary
            }
        }
    }
}
