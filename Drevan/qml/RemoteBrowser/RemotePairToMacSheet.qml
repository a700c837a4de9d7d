// Pairing with another computer from a pasted link, until it is built: the
// sheet's frame and its dismissal.
import QtQuick
import Paxellon.Shell

Rectangle {
    id: sheet
    objectName: "remotePairingSheet"
    signal dismiss()
    implicitWidth: 480
    implicitHeight: 160
    color: DrevanTheme.background
    DrevanSecondaryButtonStyle {
        objectName: "dismissPairing"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        text: "Cancel"
        onClicked: sheet.dismiss()
    }
}
