// A remote library tab's sidebar: everything, the host's archives and their
// folders, the collections (with their actions while the host allows edits),
// and the host badge pinned below. The rows are the local sidebar's.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.RemoteBrowser

Rectangle {
    id: sidebar
    objectName: "remoteLibrarySidebar"
    property RemoteLibraryViewModel model: null
    readonly property RemoteSidebarModel rows: model ? model.sidebar : null
    // The row being dragged and the row it would land on, -1 when none.
    property int dragSource: -1
    property int dropTarget: -1

    color: DrevanTheme.background

    function dragTo(index, item, x, y) {
        const point = item.mapToItem(list.contentItem, x, y)
        const target = list.indexAt(10, point.y)
        sidebar.dragSource = index
        sidebar.dropTarget = target
    }
    function finishDrag(index, item, x, y) {
        const point = item.mapToItem(list.contentItem, x, y)
        const target = list.indexAt(10, point.y)
        sidebar.dragSource = -1
        sidebar.dropTarget = -1
        if (target >= 0) rows.moveCollectionRow(index, target)
    }

    ListView {
        id: list
        objectName: "remoteSidebarList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
        clip: true
        model: sidebar.rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: Item {
            id: cell
            required property int index
            required property int kind
            required property string rowID
            required property string title
            required property string subtitle
            required property int depth
            required property bool hasChildren
            required property bool open
            required property bool holdsSelection
            required property string hint
            required property bool showScope
            required property bool selected
            required property bool selectable
            required property string count
            required property int dot
            required property bool offline
            required property string status
            required property string help
            required property int quickAction
            required property string quickActionTip
            required property bool quickActionEnabled
            required property bool rowEnabled
            required property bool movable
            readonly property bool isMore: kind === RemoteSidebarModel.MoreFolders

            width: list.width
            height: isMore ? 24 : row.height

            // The line under a list the host cut short.
            Text {
                objectName: cell.isMore ? "sidebarRow:" + cell.rowID : ""
                visible: cell.isMore
                anchors.fill: parent
                leftPadding: 12 + cell.depth * 14 + 20
                verticalAlignment: Text.AlignVCenter
                text: cell.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: DrevanTheme.captionFont
                color: DrevanTheme.textTertiary
            }
            SidebarRow {
                id: row
                visible: !cell.isMore
                width: cell.width
                index: cell.index
                kind: cell.isMore ? SidebarModel.Header : cell.kind
                rowID: cell.isMore ? "" : cell.rowID
                title: cell.title
                subtitle: cell.subtitle
                depth: cell.depth
                hasChildren: cell.hasChildren
                open: cell.open
                holdsSelection: cell.holdsSelection
                hint: cell.hint
                showScope: cell.showScope
                selected: cell.selected
                selectable: cell.selectable
                count: cell.count
                dot: cell.dot
                offline: cell.offline
                status: cell.status
                help: cell.help
                quickAction: cell.quickAction
                quickActionTip: cell.quickActionTip
                quickActionEnabled: cell.quickActionEnabled
                rowEnabled: cell.rowEnabled
                movable: cell.movable
                menuAvailable: cell.kind === SidebarModel.Collection && sidebar.rows.canEditCollections
                onActivated: sidebar.rows.activate(cell.index)
                onOpenToggled: sidebar.rows.setOpen(cell.index, !cell.open)
                onMenuRequested: (anchor, x, y) => {
                    collectionMenu.row = cell.index
                    collectionMenu.popup(anchor, x, y)
                }
                onDragMoved: (x, y) => sidebar.dragTo(cell.index, row, x, y)
                onDragEnded: (x, y) => sidebar.finishDrag(cell.index, row, x, y)
                onDragCancelled: {
                    sidebar.dragSource = -1
                    sidebar.dropTarget = -1
                }
            }
        }
    }

    Rectangle {
        objectName: "remoteSidebarDropIndicator"
        readonly property Item target: sidebar.dropTarget >= 0 && sidebar.dropTarget !== sidebar.dragSource
                                       ? list.itemAtIndex(sidebar.dropTarget) : null
        visible: target !== null
        x: 12
        width: list.width - 24
        height: 2
        radius: 1
        color: DrevanTheme.accent
        y: target ? list.mapFromItem(target, 0, sidebar.dropTarget > sidebar.dragSource ? target.height : 0).y - 1 : 0
    }

    Menu {
        id: collectionMenu
        objectName: "remoteCollectionMenu"
        property int row: -1
        MenuItem {
            objectName: "menu.rename"
            text: "Rename\u2026"
            onTriggered: sidebar.rows.beginRename(collectionMenu.row)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menu.delete"
            text: "Delete Collection"
            onTriggered: sidebar.rows.beginDelete(collectionMenu.row)
        }
    }

    // The host badge, pinned at the foot.
    Rectangle {
        id: footer
        objectName: "remoteSidebarFooter"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: badge.implicitHeight + 24
        color: DrevanTheme.surface
        RemoteHostBadge {
            id: badge
            anchors.fill: parent
            anchors.margins: 12
            connection: sidebar.model ? sidebar.model.connection : null
        }
    }

    WindowDialog {
        objectName: "newCollectionPrompt"
        title: "New Collection"
        shown: sidebar.rows !== null && sidebar.rows.newCollectionPrompt
        message: sidebar.rows ? sidebar.rows.newCollectionMessage : ""
        hasField: true
        fieldText: sidebar.rows ? sidebar.rows.newCollectionText : ""
        onFieldEdited: text => sidebar.rows.newCollectionText = text
        primaryText: "Create"
        cancelText: "Cancel"
        onPrimary: sidebar.rows.createCollection()
        onCancelled: sidebar.rows.cancelNewCollection()
        onDismissed: sidebar.rows.cancelNewCollection()
    }
    WindowDialog {
        objectName: "renamePrompt"
        title: "Rename Collection"
        shown: sidebar.rows !== null && sidebar.rows.renamePromptShown
        hasField: true
        fieldText: sidebar.rows ? sidebar.rows.renameText : ""
        onFieldEdited: text => sidebar.rows.renameText = text
        primaryText: "Rename"
        cancelText: "Cancel"
        onPrimary: sidebar.rows.renameCollection()
        onCancelled: sidebar.rows.cancelRename()
        onDismissed: sidebar.rows.cancelRename()
    }
    WindowDialog {
        objectName: "deleteCollectionConfirm"
        title: sidebar.rows ? sidebar.rows.deleteTitle : ""
        shown: sidebar.rows !== null && sidebar.rows.deletePromptShown
        message: "The photos themselves are untouched \u2014 a collection is only a list of references."
        primaryText: "Delete Collection"
        primaryDestructive: true
        cancelText: "Cancel"
        onPrimary: sidebar.rows.deleteCollection()
        onCancelled: sidebar.rows.cancelDelete()
        onDismissed: sidebar.rows.cancelDelete()
    }
}
