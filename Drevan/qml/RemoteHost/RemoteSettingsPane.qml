// Settings > Remote Access: sharing and its status, this computer's name and
// reach, keep-awake and the tray item, the paired devices, the pairing sheet
// and recent activity. Everything shown and done comes from the model; texts
// that come from other machines are plain text.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Paxellon.Shell
import Paxellon.RemoteHost

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: pane
    objectName: "remotePane"
    required property RemoteSettingsPaneModel model

    component Caption: SettingsCaption {}

    // A field of the relay service.
    component RelayField: TextField {
        Layout.preferredWidth: 240
        placeholderTextColor: DrevanTheme.textTertiary
        color: DrevanTheme.textPrimary
        font: DrevanTheme.bodyFont
        leftPadding: 8
        rightPadding: 8
        topPadding: 5
        bottomPadding: 5
        background: Rectangle {
            radius: 6
            color: DrevanTheme.surfaceRaised
            border.width: 1
            border.color: DrevanTheme.border
        }
    }

    component StatusLine: RowLayout {
        id: line
        property string icon
        property color tint
        property string text
        property string textName
        Layout.fillWidth: true
        spacing: 6
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: line.icon
            color: line.tint
            size: 13
        }
        Text {
            objectName: line.textName
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: line.text
            textFormat: Text.PlainText
            font: DrevanTheme.captionFont
            color: line.tint
            Accessible.role: Accessible.StaticText
            Accessible.name: line.text
        }
    }

    SettingsForm {
        id: form
        anchors.fill: parent

        // Sharing and its status.
        SettingsFormSection {
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 14
                Item {
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    Icon {
                        objectName: "statusIcon"
                        anchors.centerIn: parent
                        name: pane.model.statusIcon
                        color: DrevanTheme.roleColor(pane.model.statusIconRole)
                        size: 28
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        objectName: "statusTitle"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: pane.model.statusTitle
                        textFormat: Text.PlainText
                        font.pixelSize: DrevanTheme.headlineFont.pixelSize
                        font.weight: Font.DemiBold
                        color: DrevanTheme.textPrimary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        objectName: "statusDetail"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: pane.model.statusDetail
                        textFormat: Text.PlainText
                        font: DrevanTheme.bodyFont
                        color: DrevanTheme.textSecondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            SettingsSwitch {
                objectName: "shareLibrary"
                text: "Share this library with paired devices"
                checked: pane.model.sharingEnabled
                onToggled: {
                    pane.model.setSharingEnabled(checked)
                    checked = Qt.binding(() => pane.model.sharingEnabled)
                }
            }
            Caption {
                text: "Off by default. Paired devices browse, search and view previews of this library over an end-to-end encrypted connection. Nothing is served until you turn this on, and turning it back off closes every open session at once — your library and pairings are kept."
            }
            RowLayout {
                objectName: "storageRow"
                visible: pane.model.storageRowVisible
                spacing: 8
                SettingsButton {
                    objectName: "retryStorage"
                    visible: pane.model.retryStorageVisible
                    text: "Retry Storage"
                    onClicked: pane.model.retryStorage()
                }
                SettingsButton {
                    objectName: "copyDiagnostics"
                    enabled: pane.model.copyDiagnosticsEnabled
                    text: pane.model.copyDiagnosticsTitle
                    onClicked: pane.model.copyDiagnostics()
                }
            }
        }

        SettingsFormSection {
            title: "This Computer"
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Name"
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.textPrimary
                }
                Item { Layout.fillWidth: true }
                TextField {
                    objectName: "hostName"
                    Layout.preferredWidth: 240
                    Accessible.name: "Name"
                    text: pane.model.hostName
                    placeholderText: pane.model.hostNamePlaceholder
                    placeholderTextColor: DrevanTheme.textTertiary
                    color: DrevanTheme.textPrimary
                    font: DrevanTheme.bodyFont
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 5
                    bottomPadding: 5
                    background: Rectangle {
                        radius: 6
                        color: DrevanTheme.surfaceRaised
                        border.width: 1
                        border.color: DrevanTheme.border
                    }
                    // Typing alone stores nothing; Return does.
                    onTextEdited: pane.model.hostName = text
                    onAccepted: pane.model.submitHostName()
                }
            }
            SettingsSwitch {
                objectName: "discoverable"
                text: "Discoverable on the local network"
                checked: pane.model.discoverable
                onToggled: {
                    pane.model.setDiscoverable(checked)
                    checked = Qt.binding(() => pane.model.discoverable)
                }
            }
            Caption {
                objectName: "discoverableCaption"
                text: pane.model.discoverabilityCaption
            }
            SettingsSwitch {
                objectName: "reachFromAnywhere"
                text: "Reach this computer from anywhere"
                checked: pane.model.reachFromAnywhere
                onToggled: {
                    pane.model.setReachFromAnywhere(checked)
                    checked = Qt.binding(() => pane.model.reachFromAnywhere)
                }
            }
            Caption {
                text: "Off by default. With this on, paired devices can also reach this computer when they are not on your network, through Paxellon's relay. The relay only passes encrypted bytes along — it cannot read your library, and nothing is stored there."
            }
            StatusLine {
                visible: pane.model.reachStatusText !== ""
                icon: pane.model.reachStatusIcon
                tint: DrevanTheme.roleColor(pane.model.reachStatusRole)
                text: pane.model.reachStatusText
                textName: "reachStatus"
            }
            // Where the relay is: none ships with Paxellon. The key, once
            // saved, is never shown again.
            Text {
                objectName: "relayServiceTitle"
                Layout.topMargin: 4
                text: "Relay Service"
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Address"
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.textSecondary
                }
                Item { Layout.fillWidth: true }
                RelayField {
                    objectName: "relayAddress"
                    Accessible.name: "Relay service address"
                    placeholderText: "https://relay.example.org"
                    text: pane.model.relayAddress
                    onTextEdited: pane.model.relayAddress = text
                    onAccepted: pane.model.saveRelayService()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "Key"
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.textSecondary
                }
                Item { Layout.fillWidth: true }
                RelayField {
                    objectName: "relayKey"
                    Accessible.name: "Relay service key"
                    echoMode: TextInput.Password
                    placeholderText: pane.model.relayKeyPlaceholder
                    text: pane.model.relayKey
                    onTextEdited: pane.model.relayKey = text
                    onAccepted: pane.model.saveRelayService()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                SettingsButton {
                    objectName: "saveRelayService"
                    text: "Save Relay Service"
                    enabled: pane.model.relayServiceEdited
                    onClicked: pane.model.saveRelayService()
                }
                Item { Layout.fillWidth: true }
            }
            StatusLine {
                visible: pane.model.relayServiceProblem !== ""
                icon: "exclamationmark.triangle"
                tint: DrevanTheme.warning
                text: pane.model.relayServiceProblem
                textName: "relayServiceProblem"
            }
            Caption {
                objectName: "relayServiceCaption"
                text: "No relay service comes with Paxellon. To reach this computer from anywhere, enter the address of a relay service's lease server and the service's public key."
            }
            SettingsSwitch {
                objectName: "sharePhotos"
                visible: pane.model.photosToggleVisible
                text: "Share the Photos library too"
                checked: pane.model.sharePhotosLibrary
                onToggled: {
                    pane.model.setSharePhotosLibrary(checked)
                    checked = Qt.binding(() => pane.model.sharePhotosLibrary)
                }
            }
            Caption {
                visible: pane.model.photosToggleVisible
                text: "Off by default: only your imported drives and folders are shared. Turn on to include the on-device Photos library in what paired devices can see."
            }
            RowLayout {
                objectName: "fingerprintRow"
                Layout.fillWidth: true
                visible: pane.model.fingerprint !== ""
                Text {
                    text: "This computer's fingerprint"
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.textPrimary
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "fingerprint"
                    text: pane.model.fingerprint
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: DrevanTheme.captionFont.pixelSize
                    color: DrevanTheme.textSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "This computer's fingerprint: " + text
                }
            }
            Caption {
                objectName: "fileProtectionCaption"
                visible: pane.model.fileProtectionCaptionVisible
                color: DrevanTheme.warning
                text: "Identity keys are file-protected on this computer (no Secret Service keyring available)."
            }
        }

        SettingsFormSection {
            title: "While Sharing"
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "Keep this computer awake while sharing"
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.textPrimary
                }
                ComboBox {
                    id: keepAwake
                    objectName: "keepAwake"
                    Accessible.name: "Keep this computer awake while sharing"
                    implicitWidth: 190
                    font: DrevanTheme.captionFont
                    model: ["Only when on power", "Always", "Never"]
                    currentIndex: pane.model.keepAwakeIndex
                    onActivated: (index) => pane.model.setKeepAwakeIndex(index)
                    contentItem: Text {
                        leftPadding: 10
                        text: keepAwake.displayText
                        textFormat: Text.PlainText
                        font: keepAwake.font
                        color: DrevanTheme.textPrimary
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    indicator: Icon {
                        x: keepAwake.width - width - 8
                        y: (keepAwake.height - height) / 2
                        name: "chevron.right"
                        rotation: 90
                        color: DrevanTheme.textSecondary
                        size: 12
                    }
                    background: Rectangle {
                        implicitHeight: 28
                        radius: 6
                        color: keepAwake.down ? DrevanTheme.surface : DrevanTheme.surfaceRaised
                        border.color: DrevanTheme.border
                    }
                    // Ids outside a delegate are in reach at run time; the
                    // linter does not follow them into the component.
                    delegate: ItemDelegate {
                        id: option
                        required property int index
                        required property string modelData
                        width: keepAwake.width // qmllint disable unqualified
                        highlighted: keepAwake.highlightedIndex === index // qmllint disable unqualified
                        contentItem: Text {
                            text: option.modelData
                            textFormat: Text.PlainText
                            font: keepAwake.font // qmllint disable unqualified
                            color: DrevanTheme.textPrimary
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            color: option.highlighted ? DrevanTheme.hoverSurface : DrevanTheme.surface
                        }
                    }
                    popup.background: Rectangle {
                        radius: 6
                        color: DrevanTheme.surface
                        border.color: DrevanTheme.border
                    }
                }
            }
            Caption {
                objectName: "keepAwakeCaption"
                text: pane.model.keepAwakeCaption
            }
            SettingsSwitch {
                objectName: "showMenuBarItem"
                text: "Show in tray while sharing"
                checked: pane.model.showMenuBarItem
                onToggled: {
                    pane.model.setShowMenuBarItem(checked)
                    checked = Qt.binding(() => pane.model.showMenuBarItem)
                }
            }
            Caption {
                text: "A tray item shows whether this computer is reachable, which devices are connected, and lets you pause sharing without opening Paxellon."
            }
        }

        SettingsFormSection {
            title: "Paired Devices"
            Text {
                objectName: "devicesEmpty"
                Layout.fillWidth: true
                visible: pane.model.devicesEmptyText !== ""
                wrapMode: Text.WordWrap
                text: pane.model.devicesEmptyText
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Repeater {
                model: pane.model.devices
                delegate: RowLayout {
                    id: device
                    required property var modelData
                    required property int index
                    objectName: "device-" + index
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 12
                    Item {
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        Icon {
                            objectName: "deviceIcon-" + device.index
                            anchors.centerIn: parent
                            name: device.modelData.icon
                            color: DrevanTheme.textSecondary
                            size: 20
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            spacing: 6
                            Layout.fillWidth: true
                            Text {
                                objectName: "deviceName-" + device.index
                                // Room for the badge; a longer name wraps.
                                Layout.maximumWidth: 260
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                text: device.modelData.name
                                textFormat: Text.PlainText
                                font.pixelSize: DrevanTheme.bodyFont.pixelSize
                                font.weight: Font.Medium
                                color: DrevanTheme.textPrimary
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Rectangle {
                                objectName: "deviceConnected-" + device.index
                                visible: device.modelData.connected
                                implicitWidth: badge.implicitWidth + 12
                                implicitHeight: badge.implicitHeight + 4
                                radius: height / 2
                                color: Qt.rgba(DrevanTheme.success.r, DrevanTheme.success.g, DrevanTheme.success.b, 0.15)
                                Accessible.role: Accessible.StaticText
                                Accessible.name: badge.text
                                Text {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: "Connected"
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    font.weight: Font.DemiBold
                                    color: DrevanTheme.success
                                }
                            }
                        }
                        Text {
                            objectName: "deviceIdentity-" + device.index
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: device.modelData.identityLine
                            textFormat: Text.PlainText
                            font: DrevanTheme.captionFont
                            color: DrevanTheme.textSecondary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Text {
                            objectName: "deviceAccess-" + device.index
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            text: device.modelData.accessLine
                            textFormat: Text.PlainText
                            font: DrevanTheme.captionFont
                            color: DrevanTheme.textTertiary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        RemoteCheckBox {
                            id: editBox
                            objectName: "deviceEdit-" + device.index
                            text: "Can edit collections"
                            Accessible.description: device.modelData.helpText
                            checked: device.modelData.canEdit
                            hoverEnabled: true
                            // The help names the device: as written.
                            PlainToolTip {
                                objectName: "deviceEditHelp-" + device.index
                                visible: editBox.hovered
                                delay: 600
                                text: device.modelData.helpText
                            }
                            // The box shows the stored right until the model republishes it.
                            // (The pane's id is in reach here; the linter does not see it.)
                            onToggled: {
                                pane.model.setCollectionEditing(device.modelData.peerID, checked) // qmllint disable unqualified
                                checked = Qt.binding(() => device.modelData.canEdit)
                            }
                        }
                    }
                    SettingsButton {
                        objectName: "deviceRemove-" + device.index
                        text: "Remove"
                        onClicked: pane.model.requestRemoval(device.modelData.peerID) // qmllint disable unqualified
                    }
                }
            }
            SettingsButton {
                id: pairButton
                objectName: "pairDevice"
                text: "Pair a Device…"
                enabled: pane.model.pairButtonEnabled
                onClicked: pane.model.openPairing()
                contentItem: Row {
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "qrcode"
                        color: pairButton.enabled ? DrevanTheme.textPrimary : DrevanTheme.textTertiary
                        size: 14
                    }
                    Text {
                        text: pairButton.text
                        textFormat: Text.PlainText
                        font: pairButton.font
                        color: pairButton.enabled ? DrevanTheme.textPrimary : DrevanTheme.textTertiary
                    }
                }
            }
            Caption {
                objectName: "pairHint"
                visible: pane.model.pairHintVisible
                text: "Turn on sharing to pair a device."
            }
        }

        SettingsFormSection {
            title: "Recent Activity"
            Text {
                objectName: "activityEmpty"
                visible: pane.model.activityRows.count === 0
                text: "Nothing yet."
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textSecondary
            }
            Repeater {
                model: pane.model.activityRows
                delegate: RowLayout {
                    id: entry
                    required property int index
                    required property string time
                    required property string peerName
                    required property string op
                    required property string opRole
                    required property string bytes
                    objectName: "activity-" + index
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "activityTime-" + entry.index
                        text: entry.time
                        textFormat: Text.PlainText
                        font.pixelSize: DrevanTheme.captionFont.pixelSize
                        color: DrevanTheme.textTertiary
                    }
                    Text {
                        objectName: "activityPeer-" + entry.index
                        Layout.maximumWidth: 160
                        elide: Text.ElideRight
                        text: entry.peerName
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: DrevanTheme.textPrimary
                    }
                    Text {
                        objectName: "activityOp-" + entry.index
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: entry.op
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: DrevanTheme.roleColor(entry.opRole)
                    }
                    Text {
                        objectName: "activityBytes-" + entry.index
                        visible: entry.bytes !== ""
                        text: entry.bytes
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: DrevanTheme.textTertiary
                    }
                }
            }
        }
    }

    SettingsAlert {
        objectName: "removeAlert"
        shown: pane.model.removeAlertShown
        title: pane.model.removeAlertTitle
        message: "The device loses access immediately and has to be paired again with a new code. Its own copy of the library view is not touched."
        confirmText: "Remove"
        confirmName: "removeConfirm"
        cancelText: "Cancel"
        cancelName: "removeCancel"
        destructive: true
        onConfirmed: pane.model.confirmRemoval()
        onDismissed: pane.model.cancelRemoval()
    }

    Popup {
        id: sheet
        objectName: "pairingSheet"
        parent: T.Overlay.overlay
        // Centred at whole pixels, so the code's modules stay whole.
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        width: Math.max(460, implicitContentWidth + leftPadding + rightPadding)
        modal: true
        focus: true
        padding: 28
        closePolicy: Popup.CloseOnEscape
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
        background: Rectangle {
            radius: 12
            color: DrevanTheme.surfaceRaised
            border.color: DrevanTheme.border
        }
        // However it closes, the pane withdraws what it offered.
        onClosed: pane.model.pairingClosed()
        Connections {
            target: pane.model
            function onShowPairingChanged() {
                if (pane.model.showPairing) sheet.open()
                else sheet.close()
            }
        }
        contentItem: Loader {
            active: pane.model.pairingSheet !== null
            // Made by this Loader in this file's context, where both ids are in reach.
            sourceComponent: RemotePairingSheet {
                model: pane.model.pairingSheet // qmllint disable unqualified
                onDismiss: sheet.close() // qmllint disable unqualified
            }
        }
    }
}
