// What a check for updates the user asked for found: a newer version with a
// button to its release page, "up to date", or why the check failed.
import QtQuick
import QtQuick.Window
import Paxellon.Shell

Window {
    id: window
    required property SoftwareUpdateController controller
    objectName: "updateCheckWindow"
    title: "Software Update"
    width: 420
    height: 200
    minimumWidth: 420
    minimumHeight: 200
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: DrevanTheme.surface
    visible: controller.dialogShown
    onClosing: controller.dismissDialog()

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12
        Text {
            objectName: "updateCheckTitle"
            width: parent.width
            text: window.controller.dialogTitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.headlineFont
            color: DrevanTheme.textPrimary
            Accessible.name: text
        }
        Text {
            objectName: "updateCheckMessage"
            width: parent.width
            text: window.controller.dialogMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
            Accessible.name: text
        }
    }
    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        spacing: 12
        DrevanSecondaryButtonStyle {
            objectName: "updateCheckClose"
            text: window.controller.dialogOffersReleasePage ? "Not Now" : "OK"
            Accessible.name: text
            onClicked: window.controller.dismissDialog()
        }
        DrevanPrimaryButtonStyle {
            objectName: "updateCheckReleasePage"
            visible: window.controller.dialogOffersReleasePage
            text: "Open Release Page"
            Accessible.name: text
            onClicked: window.controller.openReleasePage()
        }
    }
}
