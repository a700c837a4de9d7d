// The "Browsing" page: sorting, duplicates and stacks, stored preview
// quality, and the external editor.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
SettingsForm {
    id: pane
    objectName: "browsingPane"
    required property SettingsWindowModel window
    readonly property BrowsingSettingsModel model: window.browsing
    readonly property AppSettings settings: window.settings

    SettingsFormSection {
        title: "Sorting"
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Default sort"
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
            }
            ComboBox {
                objectName: "defaultSort"
                Accessible.name: "Default sort"
                implicitWidth: 200
                model: pane.model.sortLabels
                currentIndex: pane.model.sortIndex
                onActivated: (index) => pane.model.chooseSort(index)
            }
        }
        SettingsCaption {
            text: "Your sort order is remembered across folders and app launches. Changing Sort in the grid updates this preference too."
        }
    }

    SettingsFormSection {
        title: "Duplicates"
        SettingsSwitch {
            objectName: "showDuplicates"
            text: "Show duplicates in browse and search"
            checked: pane.settings.showDuplicates
            onToggled: {
                pane.settings.showDuplicates = checked
                pane.settings.save()
            }
        }
        SettingsSwitch {
            objectName: "burstStacking"
            text: "Group bursts and near-identical frames"
            checked: pane.settings.burstStacking
            onToggled: {
                pane.settings.burstStacking = checked
                pane.settings.save()
            }
        }
        SettingsCaption {
            text: "Bursts are grouped by visual similarity and capture time. Toggling this is instant (it just shows or hides the grouped frames). Nothing is ever removed by turning it off."
        }
        ColumnLayout {
            objectName: "groupingStrength"
            visible: pane.settings.burstStacking
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 4
            Text {
                text: "Grouping strength"
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
            }
            RowLayout {
                Layout.fillWidth: true
                Text { text: "Stricter"; font.pixelSize: 11; color: DrevanTheme.textPrimary }
                DrevanSlider {
                    id: leniency
                    objectName: "leniency"
                    Accessible.name: "Grouping strength"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    stepSize: 0
                    value: pane.settings.stackingLeniency
                    onMoved: pane.model.leniencyMoved(value)
                    onPressedChanged: if (!pressed) pane.model.leniencyReleased()
                }
                Text { text: "Group more"; font.pixelSize: 11; color: DrevanTheme.textPrimary }
            }
            SettingsCaption {
                text: "Drag right to collapse more visually-similar shots into one stack (looser match + a wider capture-time window); left keeps only the tightest near-duplicates together. Takes effect when you regroup."
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "regroupNow"
                    text: "Regroup Stacks Now"
                    enabled: pane.model.canRegroup
                    onClicked: pane.model.regroupNow()
                }
            }
        }
    }

    SettingsFormSection {
        title: "Stored preview quality"
        Row {
            objectName: "previewQuality"
            spacing: 0
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Stored preview quality"
            Repeater {
                model: pane.model.qualityLabels
                delegate: SettingsButton {
                    id: quality
                    required property string modelData
                    required property int index
                    objectName: "quality-" + modelData
                    text: modelData
                    checkable: true
                    checked: pane.model.qualityIndex === index // qmllint disable unqualified
                    background: Rectangle {
                        implicitWidth: 96
                        implicitHeight: 28
                        color: quality.checked ? DrevanTheme.accent : DrevanTheme.surfaceRaised
                        border.color: DrevanTheme.border
                    }
                    onClicked: pane.model.chooseQuality(index) // qmllint disable unqualified
                }
            }
        }
        SettingsCaption {
            objectName: "qualitySummary"
            text: pane.model.qualitySummary
        }
        SettingsCaption {
            text: "Sizes refer to the longest edge. New previews use this quality level. Unsupported images use HEIC or JPEG instead."
        }
        SettingsSwitch {
            objectName: "previewUpgradeEnabled"
            text: "Upgrade older previews while idle"
            checked: pane.settings.previewUpgradeEnabled
            onToggled: {
                pane.settings.previewUpgradeEnabled = checked
                pane.settings.save()
            }
        }
        SettingsCaption {
            text: "Older HEIC and JPEG previews are gradually replaced with AVIF from available originals, using the selected quality level. Progress and pause controls appear in Activity. No re-index is needed; existing AVIF previews stay unchanged."
        }
        SettingsCaption {
            text: "When originals are available, the grid can load larger previews up to 1,024 px and the viewer up to 4,096 px on demand. These larger previews stay in memory."
        }
        SettingsCaption {
            objectName: "storageEstimate"
            visible: pane.model.showEstimate
            text: pane.model.estimateText
        }
    }

    SettingsFormSection {
        title: "External editor"
        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "editorName"
                Layout.fillWidth: true
                text: pane.model.editorName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
            }
            SettingsButton {
                objectName: "useDefaultEditor"
                visible: pane.model.showUseDefault
                text: "Use Default"
                onClicked: pane.model.useDefaultEditor()
            }
            SettingsButton {
                objectName: "chooseEditor"
                text: "Choose…"
                onClicked: pane.model.chooseEditor()
            }
        }
        SettingsCaption {
            text: "Used by the viewer's open button (Ctrl+R). Defaults to the desktop's default application for the photo."
        }
    }
}
