// Another computer's library in the main window: its sidebar beside the
// detail column (the tab strip over the detail), the viewer over both, and
// the notice alert. A fresh view, and model, for every tab.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.Viewer
import Paxellon.RemoteBrowser

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// Qt.callLater is a method; this qmllint takes it for a property, so calls of it are marked for it.
Item {
    id: view
    objectName: "remoteLibraryView"
    required property string tabId
    readonly property RemoteLibraryViewModel model: viewModel
    // The local library store and the menu commands, handed to the detail.
    property QtObject store: null
    property MenuCommands commands: null

    RemoteLibraryViewModel {
        id: viewModel
        source: RemoteBrowser.source
        tabId: view.tabId
    }

    Rectangle {
        anchors.fill: parent
        color: DrevanTheme.background
    }

    SidebarDividerWidth { id: storedWidth }

    SplitView {
        id: split
        objectName: "remoteLibrarySplit"
        anchors.fill: parent
        orientation: Qt.Horizontal
        handle: Rectangle {
            objectName: "sidebarDivider"
            implicitWidth: 1
            color: DrevanTheme.border
            Item { anchors.centerIn: parent; width: 7; height: parent.height }
        }

        RemoteLibrarySidebar {
            id: sidebar
            // Puts the stored width back once; widths the restore itself causes are not saved.
            property bool restoring: true
            model: viewModel
            visible: viewModel.sidebarShown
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
                Qt.callLater(() => { sidebar.restoring = false }) // qmllint disable type
            }
            Component.onCompleted: restoreWidth()
        }

        Column {
            id: detailColumn
            objectName: "remoteDetailColumn"
            SplitView.minimumWidth: 440
            SplitView.fillWidth: true
            spacing: 0
            LibraryTabStripBar {
                id: strip
                width: parent.width
            }
            Loader {
                objectName: "remoteDetailSlot"
                width: parent.width
                height: detailColumn.height - strip.height
                sourceComponent: remoteDetail
            }
        }
    }

    Component {
        id: remoteDetail
        RemoteLibraryDetail {
            // Ids of this file are in reach in its components, also where a view of another file makes them; this qmllint does not follow ids into components.
            model: viewModel // qmllint disable unqualified
            store: view.store // qmllint disable unqualified
            commands: view.commands // qmllint disable unqualified
        }
    }

    // The viewer over everything while one is open; opening and closing fade.
    Lightbox {
        objectName: "remoteViewerLayer"
        anchors.fill: parent
        handlesEscape: false
        isFullscreen: false
        visible: opacity > 0
        opacity: viewModel.viewerOpen ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: DrevanTheme.reduceMotion ? 0 : 160; easing.type: Easing.OutQuad } }
        content: viewModel.viewerOpen ? viewerContent : null
        onDismiss: viewModel.closeViewer()
    }

    // A fresh viewer for every opening.
    Component {
        id: viewerContent
        Item {
            Repeater {
                model: viewModel.viewerOpen ? [viewModel.viewerKey] : [] // qmllint disable unqualified
                delegate: RemoteViewer {
                    required property string modelData
                    width: parent.width
                    height: parent.height
                    libraryView: viewModel // qmllint disable unqualified
                    store: view.store // qmllint disable unqualified
                }
            }
        }
    }

    WindowDialog {
        objectName: "remoteNoticeAlert"
        title: "Paxellon"
        shown: viewModel.noticeShown
        message: viewModel.noticeText
        onPrimary: viewModel.dismissNotice()
        onDismissed: viewModel.dismissNotice()
    }
}
