// The main window's content: the screen the root model chooses, the indexing
// panel over it, and the tour, pairing and crash-apology sheets.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Paxellon.Shell
import Paxellon.Sheets
import Paxellon.LibraryWindow
import Paxellon.Viewer
import Paxellon.Detail
import Paxellon.RemoteBrowser

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: view
    objectName: "rootView"
    required property RootModel root
    required property ArchiveLocations locations
    // The application's menu commands (the library toolbar's Settings item uses them).
    property MenuCommands commands: null

    Component.onCompleted: view.root.start()

    // No background of its own: the window clears to the theme's background,
    // and each opaque rectangle over that is filled again on every frame, by a
    // software rasteriser at a cost the grid's frames pay.

    Loader {
        id: content
        anchors.fill: parent
        sourceComponent: {
            switch (view.root.screen) {
            case RootModel.Failure: return failureScreen
            case RootModel.Welcome: return welcomeScreen
            case RootModel.Library: return libraryScreen
            case RootModel.Remote: return remoteScreen
            default: return launchScreen
            }
        }
    }

    Component { id: launchScreen; LaunchView {} }
    Component { id: failureScreen; OpenFailureView { message: view.root.failureMessage } } // qmllint disable unqualified
    Component {
        id: libraryScreen
        LibraryView {
            root: view.root // qmllint disable unqualified
            locations: view.locations // qmllint disable unqualified
            viewerLayer: viewerLayerComponent // qmllint disable unqualified
            storageSheet: storageSheetComponent // qmllint disable unqualified
            exclusionsSheet: exclusionsSheetComponent // qmllint disable unqualified
            collectionExportSheet: collectionExportSheetComponent // qmllint disable unqualified
            detailPane: libraryDetailPane // qmllint disable unqualified
            tabStrip: tabStripComponent // qmllint disable unqualified
        }
    }
    Component { id: tabStripComponent; LibraryTabStripBar {} }
    Component { id: viewerLayerComponent; LibraryViewerLayer {} }
    Component { id: libraryDetailPane; LibraryDetailView { commands: view.commands } } // qmllint disable unqualified
    // The library window's sheets: each gets the window as `window`, and its
    // subject in prepare(), right before it opens.
    Component {
        id: storageSheetComponent
        StorageInfoView {
            id: storage
            property var window: null
            model: storageModel
            function prepare() {
                if (window) storageModel.showTarget(window.storageArchiveID, window.storageFolderPath, window.storageTitle)
            }
            StorageInfoModel {
                id: storageModel
                store: view.root.store // qmllint disable unqualified
                onDismissRequested: if (storage.window) storage.window.closeStorageSheet()
            }
        }
    }
    Component {
        id: exclusionsSheetComponent
        ManageExclusionsSheet {
            id: exclusions
            property var window: null
            model: exclusionsModel
            function prepare() {
                if (window) exclusionsModel.showArchive(window.exclusionArchiveID)
            }
            ManageExclusionsModel {
                id: exclusionsModel
                store: view.root.store // qmllint disable unqualified
                onSaved: excluded => { if (exclusions.window) exclusions.window.saveExcludedFolders(excluded) }
                onCancelled: if (exclusions.window) exclusions.window.cancelExclusions()
            }
        }
    }
    Component {
        id: collectionExportSheetComponent
        CollectionExportWindow {
            model: exportModel
            CollectionExportModel {
                id: exportModel
                store: view.root.store // qmllint disable unqualified
            }
        }
    }
    Component {
        id: remoteScreen
        Item {
            // A fresh view for every tab.
            Repeater {
                model: [view.root.remoteTabId] // qmllint disable unqualified
                delegate: RemoteLibraryView {
                    required property string modelData
                    width: parent.width
                    height: parent.height
                    tabId: modelData
                    store: view.root.store // qmllint disable unqualified
                    commands: view.commands // qmllint disable unqualified
                }
            }
        }
    }
    Component {
        id: welcomeScreen
        Column {
            spacing: 0
            LibraryTabStripBar {
                id: strip
                width: parent.width
            }
            WelcomeView {
                width: parent.width
                height: parent.height - strip.height
                locations: view.locations // qmllint disable unqualified
                onOpenRemote: view.root.showRemotePairing = true // qmllint disable unqualified
            }
        }
    }

    Lightbox {
        id: indexingPanel
        anchors.fill: parent
        handlesEscape: true
        isFullscreen: false
        visible: opacity > 0
        opacity: view.root.indexingOverlayShown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        onVisibleChanged: if (visible) forceActiveFocus()
        content: Rectangle {
            implicitWidth: progress.implicitWidth
            implicitHeight: progress.implicitHeight
            color: DrevanTheme.background
            IndexingProgressView {
                id: progress
                anchors.fill: parent
                store: view.root.store // qmllint disable unqualified
            }
        }
        onDismiss: view.root.dismissIndexingOverlay()
    }

    component Sheet: Popup {
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: DrevanTheme.background; radius: 12; border.color: DrevanTheme.border }
    }

    Sheet {
        objectName: "tourSheet"
        visible: view.root.showTour
        contentItem: Loader {
            active: view.root.tour !== null
            sourceComponent: TourView { model: view.root.tour } // qmllint disable unqualified
        }
    }
    Sheet {
        objectName: "pairingSheet"
        visible: view.root.showRemotePairing
        closePolicy: Popup.CloseOnEscape
        onClosed: view.root.showRemotePairing = false
        // Each presentation starts with an empty link.
        contentItem: Loader {
            active: view.root.showRemotePairing
            sourceComponent: RemotePairToMacSheet { onDismiss: view.root.showRemotePairing = false } // qmllint disable unqualified
        }
    }
    Sheet {
        objectName: "crashApologySheet"
        visible: view.root.showCrashApology
        closePolicy: Popup.CloseOnEscape
        onClosed: view.root.dismissCrashApology()
        contentItem: Loader {
            active: view.root.crashApology !== null
            sourceComponent: CrashApologyView {
                model: view.root.crashApology // qmllint disable unqualified
                onDismiss: view.root.dismissCrashApology() // qmllint disable unqualified
            }
        }
    }
}
