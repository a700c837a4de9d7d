// The transcript: header with the spoken time, search row, match row, notice
// or hint, and paragraphs of linked words in a lazy list.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell

// Qt.callLater is a method; this qmllint takes it for a property, so calls of it are marked for it.
ColumnLayout {
    id: section
    required property var transcript
    spacing: 6
    RowLayout {
        Layout.fillWidth: true
        Label { text: "TRANSCRIPT"; color: DrevanTheme.textSecondary; font: DrevanTheme.labelFont }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "transcriptTime"; text: section.transcript.currentTimeText
            visible: text !== ""; color: DrevanTheme.accent; font.pixelSize: 11
            Accessible.name: "Current transcript position"
        }
    }
    Label {
        objectName: "transcriptPlainText"
        visible: !section.transcript.hasWords
        text: section.transcript.plainText; textFormat: Text.PlainText
        wrapMode: Text.Wrap; color: DrevanTheme.textPrimary; font.pixelSize: 16
        Layout.fillWidth: true
    }
    Rectangle {
        visible: section.transcript.hasWords
        Layout.fillWidth: true
        implicitHeight: searchRow.implicitHeight + 14
        radius: 7; color: DrevanTheme.surface; border.color: DrevanTheme.border
        RowLayout {
            id: searchRow
            anchors.fill: parent; anchors.leftMargin: 9; anchors.rightMargin: 9
            spacing: 7
            TextField {
                objectName: "transcriptSearchField"
                Layout.fillWidth: true
                placeholderText: "Search this transcript"
                text: section.transcript.query
                onTextEdited: section.transcript.query = text
                onAccepted: section.transcript.refreshSearch()
            }
            ToolButton {
                objectName: "clearTranscriptSearch"; text: "✕"
                visible: section.transcript.showsClearButton
                ToolTip.text: "Clear transcript search"
                onClicked: section.transcript.clearSearch()
            }
        }
    }
    RowLayout {
        objectName: "transcriptMatchRow"
        visible: section.transcript.hasWords && section.transcript.showsMatchRow
        enabled: section.transcript.hasMatches
        Layout.fillWidth: true
        spacing: 7
        Label {
            objectName: "transcriptMatchCounter"; text: section.transcript.counterText
            color: section.transcript.hasMatches ? DrevanTheme.textSecondary : DrevanTheme.textTertiary
        }
        Item { Layout.fillWidth: true }
        ToolButton { objectName: "previousMatch"; text: "˄"; onClicked: section.transcript.stepMatch(-1) }
        ToolButton { objectName: "nextMatch"; text: "˅"; onClicked: section.transcript.stepMatch(1) }
    }
    Label {
        objectName: "transcriptNotice"
        visible: section.transcript.hasWords && text !== ""
        text: section.transcript.notice; wrapMode: Text.Wrap; Layout.fillWidth: true
        color: DrevanTheme.textTertiary; font: DrevanTheme.captionFont
    }
    Label {
        objectName: "transcriptHint"
        visible: section.transcript.hasWords && section.transcript.showsHint
        text: "Highlighted text follows playback. Click any word to play from there."
        wrapMode: Text.Wrap; Layout.fillWidth: true
        color: DrevanTheme.textTertiary; font: DrevanTheme.captionFont
    }
    ListView {
        id: paragraphs
        objectName: "transcriptParagraphs"
        visible: section.transcript.hasWords
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 320)
        clip: true
        spacing: 8
        model: section.transcript
        delegate: Text {
            required property string html
            required property int index
            width: ListView.view.width
            textFormat: Text.RichText
            text: html
            wrapMode: Text.Wrap
            color: DrevanTheme.textPrimary
            font.pixelSize: 16
            // Every link stays here; only a word's seek link plays.
            onLinkActivated: link => section.transcript.openLink(link)
        }
        Connections {
            target: section.transcript
            function onScrollRequested() {
                // Qt.callLater is a method; this qmllint takes it for a property.
                Qt.callLater(() => paragraphs.positionViewAtIndex(section.transcript.scrollParagraph, ListView.Center)) // qmllint disable type
            }
        }
    }
}
