// The selection bar of a remote library on the detail's floating capsule: the
// count, the collection group while the host lets this computer edit,
// Download, and the close button. The model decides what shows and what is
// enabled.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Sheets
import Paxellon.Detail

// This qmllint does not resolve StandardKey, the enumeration of a Qt Quick value type, so the shortcut
// that names one is marked for it.
FloatingCapsule {
    id: bar
    objectName: "remoteSelectionBar"
    // A RemoteSelectionBar.
    required property var model
    // False while the viewer covers the detail: Escape is then the viewer's.
    property bool keysActive: true

    shown: model.selection.isSelecting

    Text {
        objectName: "remoteSelectionCount"
        anchors.verticalCenter: parent.verticalCenter
        text: bar.model.selection.countText
        textFormat: Text.PlainText
        Accessible.name: text
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: DrevanTheme.textPrimary
    }
    Rectangle { width: 1; height: 16; color: DrevanTheme.border; anchors.verticalCenter: parent.verticalCenter }
    CapsuleButton {
        objectName: "remoteAddToCollection"
        visible: bar.model.collectionGroupShown
        text: "Add to Collection"
        symbol: "rectangle.stack.badge.plus"
        enabled: bar.model.actionsEnabled
        onClicked: bar.model.openCollectionPicker()
        Popup {
            objectName: "remoteCollectionPopover"
            y: -height - 8
            readonly property bool wanted: bar.model.selection.showBatchCollect
            onWantedChanged: wanted ? open() : close()
            onClosed: bar.model.selection.showBatchCollect = false
            padding: 0
            focus: true
            CollectionPickerPopover { model: bar.model.picker }
        }
    }
    CapsuleButton {
        objectName: "remoteRemoveFromCollection"
        visible: bar.model.removeShown
        text: "Remove from Collection"
        symbol: "rectangle.stack.badge.minus"
        enabled: bar.model.actionsEnabled
        onClicked: bar.model.removeFromShownCollection()
    }
    CapsuleButton {
        objectName: "remoteDownloadSelection"
        text: "Download"
        symbol: "square.and.arrow.down"
        help: bar.model.downloadHelp
        enabled: bar.model.downloadEnabled
        onClicked: bar.model.download()
    }
    Rectangle { width: 1; height: 16; color: DrevanTheme.border; anchors.verticalCenter: parent.verticalCenter }
    CapsuleButton {
        objectName: "remoteSelectionDone"
        symbol: "xmark"
        Accessible.name: "Done selecting"
        help: "Done selecting (Esc)"
        onClicked: bar.model.exitSelectionMode()
    }
    Shortcut {
        // A Qt Quick value type's enumeration this qmllint does not resolve.
        sequence: StandardKey.Cancel // qmllint disable unqualified
        enabled: bar.shown && bar.keysActive && !bar.model.selection.showBatchCollect
        onActivated: bar.model.exitSelectionMode()
    }
}
