// The information column: transcript, AI tags, then the fact sections.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: panel
    required property var viewer
    color: DrevanTheme.background
    ScrollView {
        anchors.fill: parent
        ColumnLayout {
            width: panel.width
            spacing: 14
            ViewerTranscriptSection {
                objectName: "transcriptSection"
                Layout.fillWidth: true; Layout.margins: 16
                transcript: panel.viewer.transcript
                visible: panel.viewer.transcript.hasTranscript
            }
            ColumnLayout {
                objectName: "tagsSection"
                visible: panel.viewer.tags.length > 0
                Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16
                spacing: 6
                Label { text: "AI TAGS"; color: DrevanTheme.textSecondary; font: DrevanTheme.labelFont }
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: panel.viewer.tags
                        delegate: Button {
                            required property string modelData
                            objectName: "tagChip_" + modelData
                            flat: true
                            // Each word capitalised; the stored text is what is searched.
                            text: modelData.replace(/\S+/g, w => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
                            font.pixelSize: 13
                            ToolTip.text: "Search for " + modelData
                            // The panel's id is in reach in its delegates; this qmllint does not follow ids into them.
                            onClicked: panel.viewer.selectTag(modelData) // qmllint disable unqualified
                        }
                    }
                }
            }
            Repeater {
                model: panel.viewer.infoSections
                delegate: ColumnLayout {
                    id: infoSection
                    required property var modelData
                    objectName: "infoSection_" + modelData.title
                    Layout.leftMargin: 16; Layout.rightMargin: 16
                    spacing: 4
                    Label { text: infoSection.modelData.title.toUpperCase(); color: DrevanTheme.textSecondary; font: DrevanTheme.labelFont }
                    Repeater {
                        model: infoSection.modelData.lines
                        delegate: Label {
                            required property string modelData
                            text: modelData; textFormat: Text.PlainText
                            color: DrevanTheme.textPrimary; wrapMode: Text.Wrap
                            Layout.maximumWidth: 268
                        }
                    }
                }
            }
        }
    }
}
