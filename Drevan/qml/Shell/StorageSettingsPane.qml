// The "Storage" page: the data folder's size against the storage limit.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

SettingsForm {
    id: pane
    objectName: "storagePane"
    required property SettingsWindowModel window
    readonly property StorageSettingsModel model: window.storage
    // Read by name: the limit is a 64-bit integer, which this qmllint cannot type.
    readonly property var settings: window.settings

    SettingsFormSection {
        title: "Storage"
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Paxellon is using on this device"
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
            }
            Text {
                objectName: "storageUsage"
                text: pane.model.usageText
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: DrevanTheme.accent
            }
        }
        ProgressBar {
            id: bar
            objectName: "storageBar"
            Accessible.name: "Storage used"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: pane.model.usageFraction
            readonly property color tint: pane.model.nearLimit ? DrevanTheme.warning : DrevanTheme.accent
            background: Rectangle { implicitHeight: 6; radius: 3; color: DrevanTheme.surfaceRaised }
            contentItem: Item {
                implicitHeight: 6
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: bar.tint
                }
            }
        }
        SettingsCaption {
            objectName: "storageLimitText"
            text: pane.model.limitText
        }
        SettingsStepper {
            objectName: "storageLimit"
            label: pane.model.limitLabel
            from: 5
            to: 250
            stepSize: 5
            value: pane.settings.storageLimitGB
            onValueModified: (value) => pane.model.limitModified(value)
        }
        SettingsCaption {
            text: "Indexing pauses when this limit is reached; raise it (up to 250 GB) or clear previews to continue. Indexing also pauses if your computer itself runs low on free space."
        }
    }
}
