// The library window: the toolbar over a resizable sidebar beside the detail
// column, the photo viewer over both, the drop overlay, the busy overlay and
// the window's sheets, alerts and confirmations. Views of higher areas (the
// detail pane, the viewer, the sheets' contents, the remote tab strip) come
// in as components; the window model decides everything.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Paxellon.Shell
import Paxellon.LibraryWindow

// Qt.callLater is a method; this qmllint takes it for a property, so calls of it are marked for it.
// A loader hands out its item as a plain object, whose members this qmllint cannot see, and it warns of
// any id in a popup's deferred content item, also where the popup is made with the window; both are marked.
Item {
    id: view
    objectName: "libraryView"
    // The application's root model (the store comes through it).
    property QtObject root: null
    // The add-a-location flow's platform side, for the sidebar's add button.
    property var locations: null
    readonly property LibraryWindowModel model: windowModel

    // Each is created with `window` (this view's model) when it has that property.
    // A sheet's content with a `prepare()` function has it called right before
    // each opening, once the window holds the sheet's subject.
    property Component detailPane: null
    property Component tabStrip: null
    property Component viewerLayer: null
    property Component storageSheet: null
    property Component exclusionsSheet: null
    property Component collectionExportSheet: null

    LibraryWindowModel {
        id: windowModel
        root: view.root
    }

    // No background here or in the views below: the window's colour shows
    // (see RootView).

    // The sidebar's visibility, for the View menu's command in this window.
    LibrarySidebarVisibility {
        id: published
        window: view.Window.window
        detailOnly: !windowModel.sidebarVisible
        onDetailOnlyChanged: if (detailOnly === windowModel.sidebarVisible) windowModel.toggleSidebar()
    }
    Connections {
        target: windowModel
        function onSidebarVisibilityChanged() { published.detailOnly = !windowModel.sidebarVisible }
    }

    HistoryGestures {
        window: view.Window.window
        enabled: windowModel.swipesEnabled
        onBack: windowModel.goBack()
        onForward: windowModel.goForward()
    }

    // Once the viewer covers the window, what lies under it is neither drawn
    // nor offered to a screen reader; it keeps its size, so the grid keeps its place.
    readonly property bool coveredByViewer: windowModel.viewerPresented && viewer.status === Loader.Ready
                                            && viewer.opacity >= 1

    LibraryNavigationToolbar {
        id: toolbar
        window: windowModel
        visible: windowModel.toolbarVisible && !view.coveredByViewer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: windowModel.toolbarVisible ? implicitHeight : 0
        // Drawn into an opaque texture of its own, again only when it changes (see the sidebar).
        layer.enabled: true
        layer.effect: ShaderEffect { blending: false }
    }

    SidebarDividerWidth { id: storedWidth }

    SplitView {
        id: split
        objectName: "librarySplit"
        visible: !view.coveredByViewer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolbar.bottom
        anchors.bottom: parent.bottom
        orientation: Qt.Horizontal
        handle: Rectangle {
            objectName: "sidebarDivider"
            implicitWidth: 1
            color: DrevanTheme.border
            // A wider grip than the line.
            Item { anchors.centerIn: parent; width: 7; height: parent.height }
        }

        // The sidebar's place in the split; the sidebar is drawn as a layer in it.
        Item {
            id: sidebarPane
            // Puts the stored width back once; widths the restore itself causes are not saved.
            property bool restoring: true
            visible: windowModel.sidebarVisible
            SplitView.minimumWidth: storedWidth.minimumWidth
            SplitView.maximumWidth: storedWidth.maximumWidth
            SplitView.preferredWidth: storedWidth.restoredWidth
            function saveWidth() { if (!restoring && visible) storedWidth.save(width) }
            // Qt.callLater is a method; this qmllint takes it for a property.
            onWidthChanged: if (!restoring) Qt.callLater(saveWidth) // qmllint disable type
            onVisibleChanged: if (visible) restoreWidth()
            function restoreWidth() {
                restoring = true
                SplitView.preferredWidth = storedWidth.restoredWidth
                Qt.callLater(() => { sidebarPane.restoring = false }) // qmllint disable type
            }
            Component.onCompleted: restoreWidth()

            LibrarySidebar {
                anchors.fill: parent
                visible: windowModel.sidebarVisible
                window: windowModel
                locations: view.locations
                // Drawn into a texture of its own, again only when a row
                // changes: the OpenGL scene graph draws every item on every
                // frame, and a software rasteriser would draw every row's text
                // and symbols anew on each frame of the grid beside it, at the
                // cost of the grid. The texture is opaque, as the sidebar is:
                // put on screen without blending, like a picture of the grid.
                // (In a layer of its own place: a layer's effect is made beside
                // its item, which the split would take for another pane.)
                layer.enabled: true
                layer.effect: ShaderEffect { blending: false }
            }
        }

        Column {
            id: detailColumn
            objectName: "detailColumn"
            SplitView.minimumWidth: 440
            SplitView.fillWidth: true
            spacing: 0
            Loader {
                id: strip
                objectName: "tabStripSlot"
                width: parent.width
                sourceComponent: view.tabStrip
                // Drawn into an opaque texture of its own, again only when it changes (see the sidebar).
                layer.enabled: true
                layer.effect: ShaderEffect { blending: false }
                onLoaded: if (item.hasOwnProperty("window")) item.window = windowModel
            }
            Loader {
                objectName: "detailPaneSlot"
                width: parent.width
                height: detailColumn.height - strip.height
                sourceComponent: view.detailPane ? view.detailPane : detailStandIn
                onLoaded: {
                    if (item.hasOwnProperty("toolbarHost")) item.toolbarHost = toolbar.trailingItems
                    if (item.hasOwnProperty("window")) item.window = windowModel
                }
            }
        }
    }

    Component {
        id: detailStandIn
        Rectangle { objectName: "detailStandIn"; color: DrevanTheme.background }
    }

    // The photo viewer, over everything while the store presents one.
    Loader {
        id: viewer
        objectName: "viewerLayer"
        anchors.fill: parent
        active: windowModel.viewerPresented || opacity > 0
        opacity: windowModel.viewerPresented ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }
        sourceComponent: view.viewerLayer
        onLoaded: if (item.hasOwnProperty("window")) item.window = windowModel
    }

    DropOverlay {
        anchors.fill: parent
        visible: windowModel.imageDropTargeted
    }
    DropArea {
        objectName: "imageDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: windowModel.imageDropTargeted = true
        onExited: windowModel.imageDropTargeted = false
        onDropped: drop => {
            windowModel.imageDropTargeted = false
            if (windowModel.handleImageDrop(drop.urls)) drop.accept(Qt.CopyAction)
        }
    }

    // The store's busy message; hidden while a viewer is open.
    Rectangle {
        objectName: "busyOverlay"
        anchors.centerIn: parent
        visible: opacity > 0
        opacity: windowModel.busyOverlayShown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        width: busyRow.implicitWidth + 40
        height: busyRow.implicitHeight + 28
        radius: 12
        color: DrevanTheme.surface
        border.color: DrevanTheme.border
        Accessible.role: Accessible.StatusBar
        Accessible.name: windowModel.busyMessage
        Row {
            id: busyRow
            anchors.centerIn: parent
            spacing: 12
            BusyIndicator { running: parent.parent.visible; implicitWidth: 22; implicitHeight: 22 }
            Text {
                objectName: "busyMessage"
                anchors.verticalCenter: parent.verticalCenter
                text: windowModel.busyMessage
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textPrimary
            }
        }
    }

    // ---- sheets ----
    component SheetPopup: Popup {
        id: sheet
        // This window's model, handed to the content.
        required property LibraryWindowModel model
        property Component content
        // Open exactly while set; any dismissal reports `dismissed`.
        property bool shown: false
        signal dismissed()
        function present() {
            // The content is any item; this qmllint types a loader's item as a plain object.
            if (contentLoader.item && typeof contentLoader.item.prepare === "function") contentLoader.item.prepare() // qmllint disable type
            open()
        }
        onShownChanged: shown ? present() : close()
        Component.onCompleted: if (shown) present()
        onClosed: if (shown) dismissed()
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // Takes the keys while open, so Escape reaches it.
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { color: DrevanTheme.background; radius: 12; border.color: DrevanTheme.border }
        // Its id makes the content item immediate, which a popup made with the window may be.
        contentItem: Loader { // qmllint disable deferred-property-id
            id: contentLoader
            // A focus scope: without this the sheet's own keys (Return) never arrive.
            focus: true
            sourceComponent: sheet.content
            onLoaded: if (item.hasOwnProperty("window")) item.window = sheet.model
        }
    }
    SheetPopup {
        objectName: "storageSheet"
        model: windowModel
        content: view.storageSheet
        shown: windowModel.storageSheetShown && content !== null
        onDismissed: windowModel.closeStorageSheet()
    }
    SheetPopup {
        objectName: "exclusionsSheet"
        model: windowModel
        content: view.exclusionsSheet
        shown: windowModel.exclusionSheetShown && content !== null
        onDismissed: windowModel.cancelExclusions()
    }
    SheetPopup {
        objectName: "collectionExportSheet"
        model: windowModel
        content: view.collectionExportSheet
        shown: windowModel.collectionExportShown && content !== null
        onDismissed: windowModel.dismissCollectionExport()
    }

    // ---- alerts and confirmations, in the window's order ----
    WindowDialog {
        objectName: "relinkAlert"
        title: qsTr("Relink")
        shown: windowModel.relinkMessage.length > 0
        message: windowModel.relinkMessage
        onPrimary: windowModel.dismissRelinkMessage()
        onDismissed: windowModel.dismissRelinkMessage()
    }
    WindowDialog {
        objectName: "rebuildBlockedAlert"
        title: qsTr("Rebuild unavailable")
        shown: windowModel.rebuildBlockedMessage.length > 0
        message: windowModel.rebuildBlockedMessage
        onPrimary: windowModel.dismissRebuildBlocked()
        onDismissed: windowModel.dismissRebuildBlocked()
    }
    WindowDialog {
        objectName: "noticeAlert"
        title: qsTr("Paxellon")
        shown: windowModel.noticeMessage.length > 0
        message: windowModel.noticeMessage
        onPrimary: windowModel.dismissNotice()
        onDismissed: windowModel.dismissNotice()
    }
    WindowDialog {
        objectName: "brawPrompt"
        title: qsTr("Blackmagic RAW support required")
        shown: windowModel.brawPromptShown
        message: qsTr("Paxellon found .braw files, but Blackmagic RAW decoding was unavailable. The rest of the scan "
                      + "continued, and these files were saved for repair. This version normally includes its own "
                      + "decoder; reinstall or update Paxellon, or install compatible Blackmagic RAW support, then "
                      + "choose Repair BRAW Indexing in Settings.")
        primaryText: qsTr("Get Blackmagic RAW Support")
        cancelText: qsTr("Not Now")
        onPrimary: windowModel.answerBRAWPrompt(true)
        onCancelled: windowModel.answerBRAWPrompt(false)
        onDismissed: windowModel.answerBRAWPrompt(false)
    }
    WindowDialog {
        objectName: "rebuildConfirm"
        title: qsTr("Rebuild this archive's index?")
        shown: windowModel.rebuildConfirmMessage.length > 0
        message: windowModel.rebuildConfirmMessage
        primaryText: qsTr("Rebuild")
        primaryDestructive: true
        cancelText: qsTr("Cancel")
        onPrimary: windowModel.confirmRebuild()
        onCancelled: windowModel.cancelRebuild()
        onDismissed: windowModel.cancelRebuild()
    }
    WindowDialog {
        objectName: "removeConfirm"
        title: qsTr("Remove this archive from Paxellon?")
        shown: windowModel.removeConfirmMessage.length > 0
        message: windowModel.removeConfirmMessage
        primaryText: windowModel.removeConfirmButton
        primaryDestructive: true
        cancelText: qsTr("Cancel")
        onPrimary: windowModel.confirmRemove()
        onCancelled: windowModel.cancelRemove()
        onDismissed: windowModel.cancelRemove()
    }
    WindowDialog {
        objectName: "clearPreviewsConfirm"
        title: qsTr("Clear previews?")
        shown: windowModel.clearPreviewsConfirmMessage.length > 0
        message: windowModel.clearPreviewsConfirmMessage
        primaryText: qsTr("Clear Previews")
        primaryDestructive: true
        cancelText: qsTr("Cancel")
        onPrimary: windowModel.confirmClearPreviews()
        onCancelled: windowModel.cancelClearPreviews()
        onDismissed: windowModel.cancelClearPreviews()
    }
    WindowDialog {
        objectName: "newCollectionPrompt"
        title: qsTr("New Collection")
        shown: windowModel.newCollectionPrompt
        message: qsTr("Collections hold references to photos across every drive \u2014 nothing is copied or moved.")
        hasField: true
        fieldText: windowModel.newCollectionText
        failure: windowModel.newCollectionFailure
        onFieldEdited: text => windowModel.newCollectionText = text
        primaryText: qsTr("Create")
        cancelText: qsTr("Cancel")
        onPrimary: windowModel.createCollection()
        onCancelled: windowModel.cancelNewCollection()
        onDismissed: windowModel.cancelNewCollection()
    }
    WindowDialog {
        objectName: "renamePrompt"
        title: qsTr("Rename Collection")
        shown: windowModel.renamePromptShown
        hasField: true
        fieldText: windowModel.renameCollectionText
        failure: windowModel.renameCollectionFailure
        onFieldEdited: text => windowModel.renameCollectionText = text
        primaryText: qsTr("Rename")
        cancelText: qsTr("Cancel")
        onPrimary: windowModel.renameCollection()
        onCancelled: windowModel.cancelRename()
        onDismissed: windowModel.cancelRename()
    }
    WindowDialog {
        objectName: "deleteCollectionConfirm"
        title: windowModel.deleteCollectionTitle
        shown: windowModel.deleteCollectionTitle.length > 0
        message: qsTr("The photos themselves are untouched \u2014 a collection is only a list of references.")
        primaryText: qsTr("Delete Collection")
        primaryDestructive: true
        cancelText: qsTr("Cancel")
        onPrimary: windowModel.confirmDeleteCollection()
        onCancelled: windowModel.cancelDeleteCollection()
        onDismissed: windowModel.cancelDeleteCollection()
    }
}
