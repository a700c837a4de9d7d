// Settings > Agents: agent access and its permissions, the export folder, and
// how to connect an agent client. Everything shown comes from the model.
pragma ComponentBehavior: Bound
import QtQuick
import Paxellon.Shell
import Paxellon.Agents
import QtQuick.Controls.Basic
import QtQuick.Layouts

SettingsForm {
    id: pane
    objectName: "agentsPane"
    required property AgentSettingsPaneModel model

    component ValueRow: RowLayout {
        id: row
        property string label
        property string value
        property string valueName
        Layout.fillWidth: true
        Text {
            text: row.label
            textFormat: Text.PlainText
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textPrimary
        }
        Text {
            objectName: row.valueName
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideMiddle
            text: row.value
            textFormat: Text.PlainText
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: row.label + ": " + row.value
        }
    }

    SettingsFormSection {
        title: "AI agents"
        SettingsSwitch {
            id: browsing
            objectName: "allowBrowsing"
            text: "Allow agents to browse this library"
            checked: pane.model.browsingEnabled
            // The service decides: a start that fails leaves the switch off.
            onToggled: {
                pane.model.setBrowsingEnabled(checked)
                checked = Qt.binding(() => pane.model.browsingEnabled)
            }
        }
        SettingsCaption {
            text: "Connected agents can search your indexed library, read file metadata, and view cached previews, including images on disconnected drives. Your agent provider may receive this content."
        }
        SettingsSwitch {
            objectName: "allowCollections"
            text: "Allow agents to create and add to collections"
            enabled: pane.model.collectionsSwitchEnabled
            checked: pane.model.allowCollections
            onToggled: {
                pane.model.allowCollections = checked
                checked = Qt.binding(() => pane.model.allowCollections)
            }
        }
        SettingsCaption {
            text: "Agents cannot delete items or edit originals."
        }
        ValueRow {
            label: "Connection"
            value: pane.model.status
            valueName: "connectionStatus"
        }
        ValueRow {
            label: "Recent activity"
            value: pane.model.lastActivity
            valueName: "recentActivity"
        }
    }

    SettingsFormSection {
        title: "Agent exports"
        SettingsSwitch {
            objectName: "allowExports"
            text: "Allow agents to export files"
            enabled: pane.model.exportsSwitchEnabled
            checked: pane.model.allowExports
            onToggled: {
                pane.model.allowExports = checked
                checked = Qt.binding(() => pane.model.allowExports)
            }
        }
        SettingsCaption {
            text: "Exports default to full-resolution originals. Agents can explicitly request cached preview JPEGs instead. Originals stay unchanged, and existing destination files are never overwritten."
        }
        ValueRow {
            label: "Save to"
            value: pane.model.exportFolderName
            valueName: "exportFolder"
        }
        SettingsButton {
            objectName: "chooseExportFolder"
            text: pane.model.folderButtonTitle
            onClicked: pane.model.chooseExportFolder()
        }
        SettingsCaption {
            objectName: "exportStatusMessage"
            visible: pane.model.exportStatusMessage !== ""
            text: pane.model.exportStatusMessage
        }
        SettingsCaption {
            text: "Batch exports include a result manifest. Export receipts stay on this computer across app restarts. Only enable this for agents you trust. Exported files can be read or uploaded by your agent. Turning access off cancels an active export; completed files remain in your folder."
        }
    }

    SettingsFormSection {
        title: "Connect your agent"
        Text {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Keep Paxellon open and enable browsing above. Choose your agent, then copy and run its setup command on this computer."
            textFormat: Text.PlainText
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textPrimary
        }
        Row {
            objectName: "agentClient"
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Agent"
            spacing: 0
            Repeater {
                model: pane.model.clientNames
                delegate: Button {
                    id: segment
                    required property int index
                    required property string modelData
                    objectName: "agentClient-" + index
                    text: modelData
                    checkable: true
                    checked: pane.model.selectedClient === index
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData
                    onClicked: {
                        pane.model.selectedClient = index
                        checked = Qt.binding(() => pane.model.selectedClient === segment.index)
                    }
                    contentItem: Text {
                        text: segment.text
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: segment.checked ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 96
                        implicitHeight: 26
                        color: segment.checked ? DrevanTheme.surfaceRaised : DrevanTheme.surface
                        border.color: DrevanTheme.border
                    }
                }
            }
        }
        Text {
            objectName: "clientDescription"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: pane.model.clientDescription
            textFormat: Text.PlainText
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textPrimary
        }
        ColumnLayout {
            objectName: "clientSetup"
            Layout.fillWidth: true
            visible: pane.model.hasClientSetup
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: command.implicitHeight + 20
                radius: 6
                color: DrevanTheme.surfaceRaised
                TextEdit {
                    id: command
                    objectName: "setupCommand"
                    x: 10
                    y: 10
                    width: parent.width - 20
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    text: pane.model.setupCommand
                    font.family: "monospace"
                    font.pixelSize: DrevanTheme.captionFont.pixelSize
                    color: DrevanTheme.textPrimary
                    selectionColor: DrevanTheme.accent
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Setup command"
                }
            }
            RowLayout {
                Layout.fillWidth: true
                SettingsButton {
                    id: copyCommand
                    objectName: "copyCommand"
                    text: pane.model.copyCommandTitle
                    onClicked: pane.model.copyCommand()
                    contentItem: Row {
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: pane.model.copied === "command" ? "checkmark" : "doc.on.doc"
                            color: DrevanTheme.textPrimary
                            size: 14
                        }
                        Text {
                            text: copyCommand.text
                            textFormat: Text.PlainText
                            font: copyCommand.font
                            color: DrevanTheme.textPrimary
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                DrevanLinkButtonStyle {
                    objectName: "setupDocumentation"
                    text: "Official setup docs ↗"
                    font: DrevanTheme.captionFont
                    onClicked: pane.model.openDocumentation()
                }
            }
            SettingsCaption {
                objectName: "clientFollowUp"
                text: pane.model.clientFollowUp
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: DrevanTheme.border
            }
            SettingsButton {
                objectName: "copyConfiguration"
                text: pane.model.copyConfigurationTitle
                onClicked: pane.model.copyConfiguration()
            }
            SettingsCaption {
                text: "For manual setup or other MCP clients, use the configuration’s command and arguments in your client’s MCP settings. No separate Paxellon server installation is needed."
            }
        }
        SettingsCaption {
            objectName: "setupUnavailable"
            visible: !pane.model.hasClientSetup
            text: "Connection setup is unavailable. Restart Paxellon and try again."
        }
        SettingsCaption {
            text: "The connection is limited to this computer. Turning access off disconnects agents immediately. Only connect agents you trust with your library."
        }
    }
}
