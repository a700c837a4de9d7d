// The pairing sheet's content: a progress line while a code is made, the
// code as a QR image and a link with its countdown, the internet invite's
// problem, or the owner's approval of the device that presented the code.
// Device names and classes come from other machines: plain text only.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.RemoteHost

FocusScope {
    id: sheet
    objectName: "pairingContent"
    required property RemotePairingSheetModel model
    signal dismiss()

    // 404 wide, wider while a code shows beside its words; as tall as the page
    // shown (a stack is as tall as its tallest page).
    implicitWidth: stack.currentPage === invitePage ? Math.max(404, invitePage.implicitWidth) : 404
    implicitHeight: stack.currentPage ? stack.currentPage.implicitHeight : 0
    focus: true

    Connections {
        target: sheet.model
        function onDismissRequested() { sheet.dismiss() }
    }

    component Title: Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        font.pixelSize: DrevanTheme.titleFont.pixelSize - 2
        font.weight: Font.DemiBold
        color: DrevanTheme.textPrimary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    component Callout: Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        font: DrevanTheme.bodyFont
        color: DrevanTheme.textSecondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    component Fine: Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        font: DrevanTheme.captionFont
        color: DrevanTheme.textTertiary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    StackLayout {
        id: stack
        anchors.fill: parent
        // The pages in the order of the model's states.
        readonly property var pages: ["progress", "invite", "problem", "approval"]
        readonly property Item currentPage: stack.currentIndex >= 0
                                            ? [progressPage, invitePage, problemPage, approvalPage][stack.currentIndex]
                                            : null
        currentIndex: stack.pages.indexOf(sheet.model.state)

        // Progress.
        ColumnLayout {
            id: progressPage
            spacing: 14
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: sheet.model.state === "progress"
            }
            Callout {
                objectName: "pairingProgress"
                text: sheet.model.progressTitle
            }
        }

        // A code to scan or send: the code with its countdown beside what to
        // do with it, so that a code large enough for a camera and the words
        // around it fit the settings window together.
        RowLayout {
            id: invitePage
            spacing: 16
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 14
                // The code at whole pixels a module, on white with its quiet zone.
                Rectangle {
                    id: qrCard
                    Layout.alignment: Qt.AlignHCenter
                    visible: qr.valid
                    implicitWidth: qr.implicitWidth + 20
                    implicitHeight: qr.implicitHeight + 20
                    radius: 14
                    color: "white"
                    RemoteQrCode {
                        id: qr
                        objectName: "inviteQR"
                        x: 10
                        y: 10
                        width: implicitWidth
                        height: implicitHeight
                        targetSide: 240
                        text: sheet.model.link
                        Accessible.role: Accessible.Graphic
                        Accessible.name: sheet.model.qrAccessibleName
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 6
                    Icon {
                        name: "timer"
                        color: DrevanTheme.textSecondary
                        size: 14
                    }
                    Text {
                        objectName: "inviteCountdown"
                        text: sheet.model.countdownText
                        textFormat: Text.PlainText
                        font: DrevanTheme.bodyFont
                        color: DrevanTheme.textSecondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 260
                Layout.maximumWidth: 260
                spacing: 14
                Title {
                    objectName: "inviteTitle"
                    text: sheet.model.inviteTitle
                }
                Callout {
                    objectName: "inviteExplanation"
                    text: sheet.model.inviteExplanation
                }
                // Why New Code made no internet invite: the code beside stays.
                RowLayout {
                    Layout.fillWidth: true
                    visible: sheet.model.inviteProblem !== ""
                    spacing: 6
                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "exclamationmark.triangle"
                        color: DrevanTheme.warning
                        size: 15
                    }
                    Text {
                        objectName: "inviteProblem"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: sheet.model.inviteProblem
                        textFormat: Text.PlainText
                        font: DrevanTheme.bodyFont
                        color: DrevanTheme.warning
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SettingsButton {
                        objectName: "copyLink"
                        text: sheet.model.copyLinkTitle
                        onClicked: sheet.model.copyLink()
                    }
                    SettingsButton {
                        objectName: "newCode"
                        text: "New Code"
                        onClicked: sheet.model.newCode()
                    }
                    Item { Layout.fillWidth: true }
                    SettingsButton {
                        objectName: "inviteDone"
                        text: "Done"
                        onClicked: sheet.model.done()
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: DrevanTheme.border
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: sheet.model.internetInvite
                    spacing: 4
                    DrevanLinkButtonStyle {
                        objectName: "useSameNetworkCode"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Use a Same-Network Code Instead"
                        onClicked: sheet.model.useSameNetworkCode()
                    }
                    Fine {
                        text: "Anyone who has this link in the next few minutes can ask to pair, from anywhere. Send it only to the person you are inviting — you still approve every device here, after checking its code with them."
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: !sheet.model.internetInvite
                    spacing: 4
                    SettingsButton {
                        objectName: "inviteOverInternet"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Invite over the Internet…"
                        enabled: sheet.model.internetButtonEnabled
                        onClicked: sheet.model.inviteOverInternet()
                    }
                    Callout {
                        objectName: "internetCaption"
                        font: DrevanTheme.captionFont
                        text: sheet.model.internetCaption
                    }
                    Fine {
                        text: "Anyone who has this link within the next few minutes can ask to pair; you still approve every device here before it sees anything."
                    }
                }
            }
        }

        // The internet invite could not be made.
        ColumnLayout {
            id: problemPage
            spacing: 14
            Title {
                text: "Invite over the Internet"
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle"
                    color: DrevanTheme.warning
                    size: 15
                }
                Text {
                    objectName: "internetProblem"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: sheet.model.problemText
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.warning
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                SettingsButton {
                    objectName: "useSameNetwork"
                    text: "Use a Same-Network Code"
                    onClicked: sheet.model.useSameNetworkCode()
                }
                SettingsButton {
                    objectName: "tryAgain"
                    text: "Try Again"
                    enabled: sheet.model.tryAgainEnabled
                    onClicked: sheet.model.tryAgain()
                }
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "problemDone"
                    text: "Done"
                    onClicked: sheet.model.done()
                }
            }
        }

        // The owner's decision.
        ColumnLayout {
            id: approvalPage
            spacing: 14
            Icon {
                objectName: "approvalIcon"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                name: sheet.model.approvalIcon
                color: DrevanTheme.accent
                size: 40
            }
            Title {
                objectName: "approvalTitle"
                text: sheet.model.approvalTitle
            }
            RowLayout {
                objectName: "internetPairingNotice"
                Layout.alignment: Qt.AlignHCenter
                visible: sheet.model.internetNoticeVisible
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: "This request came over the internet."
                Icon {
                    name: "network"
                    color: DrevanTheme.warning
                    size: 15
                }
                Text {
                    text: "This request came over the internet."
                    textFormat: Text.PlainText
                    font.pixelSize: DrevanTheme.bodyFont.pixelSize
                    font.weight: Font.DemiBold
                    color: DrevanTheme.warning
                }
            }
            Callout {
                objectName: "approvalText"
                text: sheet.model.approvalText
            }
            Text {
                objectName: "approvalFingerprint"
                Layout.alignment: Qt.AlignHCenter
                text: sheet.model.approvalFingerprint
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: DrevanTheme.headlineFont.pixelSize
                color: DrevanTheme.textPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: "Fingerprint " + text
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RemoteCheckBox {
                    objectName: "grantEditing"
                    text: "Can edit collections"
                    font: DrevanTheme.bodyFont
                    checked: sheet.model.grantEditing
                    onToggled: {
                        sheet.model.grantEditing = checked
                        checked = Qt.binding(() => sheet.model.grantEditing)
                    }
                }
                SettingsCaption {
                    text: "It can always browse, search, view and save. Tick this to also let it create, rename and delete collections and add or remove photos. You can change this later in Paired Devices."
                }
            }
            // No room for one more device: said before Allow, which is off.
            RowLayout {
                Layout.fillWidth: true
                visible: sheet.model.approvalLimitText !== ""
                spacing: 6
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle"
                    color: DrevanTheme.warning
                    size: 15
                }
                Text {
                    objectName: "approvalLimit"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: sheet.model.approvalLimitText
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.warning
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                SettingsButton {
                    objectName: "deny"
                    text: "Deny"
                    onClicked: sheet.model.deny()
                }
                DrevanPrimaryButtonStyle {
                    objectName: "allow"
                    text: "Allow"
                    enabled: sheet.model.allowEnabled
                    opacity: enabled ? 1 : 0.5
                    onClicked: sheet.model.allow()
                }
            }
        }
    }

    // Escape is Done while a code or a problem shows; Return allows.
    Keys.onReturnPressed: (event) => {
        if (sheet.model.state === "approval") sheet.model.allow()
        else event.accepted = false
    }
}
