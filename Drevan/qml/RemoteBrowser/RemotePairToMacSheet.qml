// Pairing with another computer from a pasted link: what to do on the other
// computer, the link field, where the pairing stands, Cancel and Pair. Each
// presentation gets a fresh model; the sheet closes when the pairing it
// watched succeeds.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.RemoteBrowser

Rectangle {
    id: sheet
    objectName: "remotePairingSheet"
    signal dismiss()
    property RemotePairingModel model: RemoteBrowser.makePairing(sheet)

    implicitWidth: 460
    implicitHeight: stack.implicitHeight + 48
    color: DrevanTheme.background

    Connections {
        target: sheet.model
        function onDismissRequested() { sheet.dismiss() }
    }

    Column {
        id: stack
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16

        Text {
            objectName: "pairingTitle"
            width: parent.width
            text: "Open another computer's library"
            wrapMode: Text.Wrap
            font.pixelSize: 20
            font.weight: Font.Medium
            color: DrevanTheme.textPrimary
        }
        Text {
            objectName: "pairingInstructions"
            width: parent.width
            text: "On the other computer, open Paxellon \u2192 Settings \u2192 Remote Access and choose Pair a Device "
                  + "\u2014 or Invite over the Internet if this computer isn't on the same Wi-Fi. Copy the link it "
                  + "shows and paste it here."
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: DrevanTheme.textSecondary
        }
        Row {
            objectName: "firstPairingHint"
            width: parent.width
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: hint.text
            Icon { name: "wifi"; size: 13; width: 16; height: 16; color: DrevanTheme.textSecondary }
            Text {
                id: hint
                width: parent.width - 24
                text: "The first pairing works on the same Wi-Fi as your computer \u2014 or ask for an internet "
                      + "invite. After that, it connects from anywhere."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: DrevanTheme.textSecondary
            }
        }

        // The link: three lines of monospaced text, room for three even when
        // empty; a longer link scrolls.
        Rectangle {
            width: parent.width
            height: threeLines.height + 20
            radius: 8
            color: DrevanTheme.background
            border.width: 1
            border.color: DrevanTheme.border
            Text {
                id: threeLines
                visible: false
                text: "x\nx\nx"
                font: linkField.font
            }
            ScrollView {
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                TextArea {
                    id: linkField
                    objectName: "pairingLink"
                    padding: 9
                    background: null
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    placeholderText: "paxellon://pair#\u2026"
                    placeholderTextColor: DrevanTheme.textTertiary
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: DrevanTheme.textPrimary
                    selectByMouse: true
                    Accessible.name: "Pairing link"
                    text: sheet.model ? sheet.model.link : ""
                    onTextChanged: if (sheet.model && sheet.model.link !== text) sheet.model.link = text
                }
            }
        }

        Row {
            objectName: "pairingStatus"
            visible: sheet.model !== null && sheet.model.statusShown
            width: parent.width
            spacing: 8
            Icon {
                name: sheet.model ? sheet.model.statusSymbol : ""
                size: 13
                width: 16
                height: 16
                color: statusText.color
            }
            Text {
                id: statusText
                objectName: "pairingStatusText"
                width: parent.width - 24
                text: sheet.model ? sheet.model.statusText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: sheet.model && sheet.model.statusIsWarning ? DrevanTheme.warning : DrevanTheme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // What the host's owner compares before allowing this computer.
        Text {
            objectName: "pairingFingerprint"
            visible: text !== ""
            leftPadding: 24
            text: sheet.model ? sheet.model.fingerprint : ""
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 17
            color: DrevanTheme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: "This computer's fingerprint: " + text
        }

        Row {
            anchors.right: parent.right
            spacing: 10
            DrevanSecondaryButtonStyle {
                objectName: "dismissPairing"
                text: "Cancel"
                onClicked: sheet.model ? sheet.model.cancel() : sheet.dismiss()
            }
            DrevanPrimaryButtonStyle {
                objectName: "pairButton"
                text: sheet.model ? sheet.model.pairTitle : "Pair"
                enabled: sheet.model !== null && sheet.model.pairEnabled
                onClicked: sheet.model.pair()
            }
        }
    }
}
