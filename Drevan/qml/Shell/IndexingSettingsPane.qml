// The "Indexing" page: formats, video, images without camera data, launch.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
SettingsForm {
    id: pane
    objectName: "indexingPane"
    required property SettingsWindowModel window
    readonly property IndexingSettingsModel model: window.indexing
    // Read by name: the frame cap is a 64-bit integer, which this qmllint cannot type.
    readonly property var settings: window.settings

    SettingsFormSection {
        title: "Indexed file formats"
        SettingsSwitch {
            objectName: "indexVideo"
            text: "Index video files"
            checked: pane.settings.indexVideo
            onToggled: pane.model.indexVideoToggled(checked)
        }
        // What indexing does with videos reads under the switch that turns it on.
        SettingsCaption {
            objectName: "framesText"
            text: pane.model.framesText
        }
        SettingsStepper {
            objectName: "frameCap"
            visible: pane.settings.indexVideo
            label: pane.model.frameCapLabel
            from: 12
            to: 120
            stepSize: 4
            value: pane.settings.videoFrameCap
            onValueModified: (value) => pane.model.frameCapModified(value)
        }
        SettingsSwitch {
            objectName: "transcribeVideo"
            visible: pane.settings.indexVideo
            text: "Transcribe speech in videos"
            checked: pane.settings.transcribeVideo
            onToggled: pane.model.transcribeToggled(checked)
        }
        SettingsCaption {
            objectName: "transcribeText"
            visible: pane.settings.indexVideo
            text: "Transcribes the spoken words in your videos on-device, in the background, so you can search what was said. The audio never leaves your computer. It uses the English speech model installed with Paxellon."
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DrevanTheme.border }
        SettingsSwitch {
            objectName: "ignoreNonCameraImages"
            text: "Ignore images with no camera data"
            checked: pane.settings.ignoreNonCameraImages
            onToggled: {
                pane.settings.ignoreNonCameraImages = checked
                pane.settings.save()
            }
        }
        SettingsCaption {
            text: "Skips screenshots, memes, and exports that have no camera EXIF. RAW files are always kept. Applies on the next index or re-index."
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DrevanTheme.border }
        RowLayout {
            spacing: 6
            Text {
                text: "Indexed formats"
                textFormat: Text.PlainText
                font.pixelSize: DrevanTheme.captionFont.pixelSize
                font.weight: Font.Medium
                color: DrevanTheme.textPrimary
            }
            Item { Layout.fillWidth: true }
        }
        SettingsCaption {
            text: "Paxellon indexes these extensions. Changes apply the next time you index or re-index."
        }
        Repeater {
            model: pane.model.formatGroups
            delegate: ColumnLayout {
                id: group
                required property var modelData
                objectName: "formatGroup-" + modelData.title
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                spacing: 6
                Text {
                    text: group.modelData.title.toUpperCase()
                    textFormat: Text.PlainText
                    font: DrevanTheme.labelFont
                    color: DrevanTheme.textSecondary
                }
                GridLayout {
                    Layout.fillWidth: true
                    columns: Math.max(1, Math.floor((pane.availableWidth - 64 + 8) / (92 + 8))) // qmllint disable unqualified
                    columnSpacing: 8
                    rowSpacing: 6
                    Repeater {
                        model: group.modelData.extensions
                        delegate: CheckBox {
                            id: box
                            required property string modelData
                            objectName: "format-" + modelData
                            Layout.preferredWidth: 92
                            text: modelData.toUpperCase()
                            Accessible.name: text
                            checked: pane.settings.indexedExtensions.indexOf(modelData) >= 0 // qmllint disable unqualified
                            onToggled: pane.model.extensionToggled(modelData, checked) // qmllint disable unqualified
                            contentItem: Text {
                                text: box.text
                                textFormat: Text.PlainText
                                font: DrevanTheme.captionFont
                                color: DrevanTheme.textPrimary
                                verticalAlignment: Text.AlignVCenter
                                leftPadding: box.indicator.width + box.spacing
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            SettingsCaption {
                objectName: "enabledFormats"
                Layout.fillWidth: true
                text: pane.model.enabledFormatsText
            }
            SettingsButton {
                objectName: "resetFormats"
                text: "Reset to defaults"
                onClicked: pane.model.resetExtensions()
            }
        }
        ColumnLayout {
            objectName: "brawRepair"
            visible: pane.model.showRepair
            Layout.fillWidth: true
            spacing: 8
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DrevanTheme.border }
            RowLayout {
                spacing: 6
                Icon { name: "exclamationmark.triangle.fill"; color: DrevanTheme.accent; size: 16 }
                Text {
                    objectName: "brawRepairTitle"
                    text: pane.model.repairTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: DrevanTheme.textPrimary
                }
            }
            SettingsCaption {
                objectName: "brawRepairText"
                text: pane.model.repairText
            }
            RowLayout {
                SettingsButton {
                    objectName: "getBRAWSupport"
                    visible: pane.model.showGetBRAWSupport
                    text: "Get BRAW Support"
                    onClicked: Qt.openUrlExternally(pane.model.brawSupportAddress)
                }
                SettingsButton {
                    objectName: "repairBRAW"
                    text: "Repair BRAW Indexing"
                    enabled: pane.model.canRepair
                    onClicked: pane.model.repair()
                }
            }
        }
    }

    SettingsFormSection {
        title: "On launch"
        SettingsSwitch {
            objectName: "autoResumeOnOpen"
            text: "Resume interrupted indexing"
            checked: pane.settings.autoResumeOnOpen
            onToggled: {
                pane.settings.autoResumeOnOpen = checked
                pane.settings.save()
            }
        }
        SettingsSwitch {
            objectName: "autoScanNewOnOpen"
            text: "Scan drives for new files"
            checked: pane.settings.autoScanNewOnOpen
            onToggled: {
                pane.settings.autoScanNewOnOpen = checked
                pane.settings.save()
            }
        }
        SettingsCaption {
            text: "Resume finishes an index that was interrupted last session, picking up where it stopped without re-scanning. Scanning for new files re-walks your drives to catch anything added elsewhere — at most once every 12 hours, since a full walk over a network drive takes a while. Scan for New Files in a drive's menu always checks immediately."
        }
    }
}
