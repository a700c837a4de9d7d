// Asks before an archive's index is rebuilt from scratch.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

// The button roles are the platform dialog's enumeration, which this qmllint does not find on
// DialogButtonBox, so the buttons' roles are marked for it.
Dialog {
    id: dialog
    objectName: "rebuildConfirmDialog"
    // DetailToolbarModel.
    required property var model
    title: "Rebuild this index?"
    modal: true
    readonly property bool wanted: model.rebuildPending
    onWantedChanged: wanted ? open() : close()
    anchors.centerIn: Overlay.overlay
    width: 420
    onRejected: model.cancelRebuild()
    onClosed: model.cancelRebuild()

    Text {
        objectName: "rebuildMessage"
        width: parent.width
        text: dialog.model.rebuildMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: DrevanTheme.textPrimary
    }
    footer: DialogButtonBox {
        Button {
            objectName: "rebuildCancel"
            text: "Cancel"
            // The roles are the platform dialog's enum, which this qmllint does not find on DialogButtonBox.
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
        Button {
            objectName: "rebuildConfirm"
            text: "Rebuild"
            Accessible.name: "Rebuild"
            palette.buttonText: DrevanTheme.accent
            // The roles are the platform dialog's enum, which this qmllint does not find on DialogButtonBox.
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable type
            onClicked: dialog.model.confirmRebuild()
        }
    }
}
