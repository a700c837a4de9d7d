// The "Advanced" page: erasing the library, and the update check.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

SettingsForm {
    id: pane
    objectName: "advancedPane"
    required property SettingsWindowModel window

    SettingsFormSection {
        title: "Reset"
        SettingsButton {
            id: clearAll
            objectName: "clearAllData"
            text: "Clear All Data…"
            contentItem: Text {
                text: clearAll.text
                textFormat: Text.PlainText
                font: DrevanTheme.captionFont
                color: DrevanTheme.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: pane.window.showResetConfirm = true
        }
        SettingsCaption {
            text: "Removes every archive, preview, tag, and embedding, and restores default settings. Your original photo files are never touched."
        }
    }

    SettingsFormSection {
        title: "Updates"
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Version"
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
            }
            Text {
                objectName: "versionText"
                text: pane.window.versionText
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textSecondary
            }
        }
        SettingsCaption {
            objectName: "updateStatus"
            text: pane.window.updateStatusText
            color: pane.window.updateStatusIsError ? DrevanTheme.accent : DrevanTheme.textSecondary
        }
        SettingsButton {
            objectName: "checkForUpdates"
            text: "Check for Updates"
            enabled: pane.window.canCheckForUpdates
            onClicked: pane.window.checkForUpdates()
        }
    }
}
