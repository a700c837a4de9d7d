// The selection's batch actions on the pane's floating capsule; the models decide
// what shows and what is enabled.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Sheets
import Paxellon.Viewer

// This qmllint does not resolve StandardKey, the enumeration of a Qt Quick value type, so the shortcut
// that names one is marked for it.
FloatingCapsule {
    id: bar
    objectName: "batchActionBar"
    // DetailSelectionController and DetailBatchActions.
    required property var selection
    required property var actions
    // False while a viewer covers the pane: Escape and Ctrl+R are then the viewer's.
    property bool keysActive: true

    shown: selection.active
    onShownChanged: if (shown) actions.barShown()
    Component.onCompleted: actions.barShown()

    Text {
        objectName: "batchCount"
        anchors.verticalCenter: parent.verticalCenter
        text: bar.selection.countText
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: DrevanTheme.textPrimary
    }
    Rectangle { width: 1; height: 16; color: DrevanTheme.border; anchors.verticalCenter: parent.verticalCenter }
    CapsuleButton {
        id: addButton
        objectName: "batchAddToCollection"
        text: "Add to Collection"
        symbol: "rectangle.stack.badge.plus"
        enabled: bar.actions.actionsEnabled
        onClicked: bar.actions.openCollectionPicker()
        Popup {
            objectName: "batchCollectionPopover"
            y: -height - 8
            readonly property bool wanted: bar.actions.showBatchCollect
            onWantedChanged: wanted ? open() : close()
            onClosed: bar.actions.showBatchCollect = false
            padding: 0
            focus: true
            CollectionPickerPopover { model: bar.actions.picker }
        }
    }
    CapsuleButton {
        objectName: "batchCameraRaw"
        visible: bar.actions.cameraRawShown
        text: "Camera Raw"
        symbol: "camera.aperture"
        help: "Open selected RAW originals together in Camera Raw. Finish any existing Camera Raw session first."
        enabled: bar.actions.cameraRawEnabled
        onClicked: bar.actions.openInCameraRaw()
    }
    Shortcut {
        sequence: "Ctrl+R"
        enabled: bar.shown && bar.keysActive && bar.actions.cameraRawShown && bar.actions.cameraRawEnabled
        onActivated: bar.actions.openInCameraRaw()
    }
    CapsuleButton {
        objectName: "batchShare"
        text: "Share"
        symbol: "square.and.arrow.up"
        enabled: bar.actions.actionsEnabled
        onClicked: bar.actions.share()
        SharePickerAnchor { viewer: bar.actions }
    }
    CapsuleButton {
        objectName: "batchDownload"
        text: "Download"
        symbol: "square.and.arrow.down"
        enabled: bar.actions.actionsEnabled
        onClicked: bar.actions.download()
    }
    CapsuleButton {
        objectName: "batchRemoveFromCollection"
        visible: bar.actions.removeShown
        text: "Remove from Collection"
        symbol: "rectangle.stack.badge.minus"
        enabled: bar.actions.actionsEnabled
        onClicked: bar.actions.removeFromCollection()
    }
    Rectangle { width: 1; height: 16; color: DrevanTheme.border; anchors.verticalCenter: parent.verticalCenter }
    CapsuleButton {
        objectName: "batchDone"
        symbol: "xmark"
        Accessible.name: "Done selecting"
        help: "Done selecting (Esc)"
        onClicked: bar.selection.endSelection()
    }
    Shortcut {
        // StandardKey is a value type's enum, which this qmllint does not resolve.
        sequence: StandardKey.Cancel // qmllint disable unqualified
        enabled: bar.shown && bar.keysActive
        onActivated: bar.selection.endSelection()
    }
}
