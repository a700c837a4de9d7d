// The sidebar: all media, the archive tree with the Photos library, and the
// collections, with one menu shown both as a row's context menu and behind
// its Actions button, and the add button pinned below the list. Tab brings
// the keyboard to the selected row; the arrows move it (Left and Right close
// and open a tree row), Return or Space chooses the row, and the menu key
// opens its menu.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: sidebar
    objectName: "librarySidebar"
    required property LibraryWindowModel window
    // The add-a-location flow's platform side; no footer without it.
    property var locations: null
    readonly property alias model: rows
    readonly property alias list: list

    color: DrevanTheme.background

    SidebarModel {
        id: rows
        window: sidebar.window
    }

    // Scrolls to a revealed row once the rows are built, only while its request is the newest.
    function revealRow() {
        const revision = sidebar.window.sidebarRevealRevision
        if (sidebar.window.sidebarRevealTarget.length === 0) return
        Qt.callLater(() => {
            if (revision !== sidebar.window.sidebarRevealRevision) return
            rows.refresh()
            const index = rows.rowOf(sidebar.window.sidebarRevealTarget)
            if (index >= 0) list.positionViewAtIndex(index, ListView.Center)
            sidebar.window.finishReveal(revision)
        })
    }
    Connections {
        target: sidebar.window
        function onSidebarRevealChanged() { sidebar.revealRow() }
    }
    Component.onCompleted: revealRow()

    // A row being dragged and the row it would take the place of (-1: none, or no drop there).
    property int dragSource: -1
    property int dropTarget: -1
    function targetAt(item, x, y) {
        const point = item.mapToItem(list.contentItem, x, y)
        const index = list.indexAt(point.x, point.y)
        return rows.canDrop(sidebar.dragSource, index) ? index : -1
    }
    function dragTo(index, item, x, y) {
        dragSource = index
        dropTarget = targetAt(item, x, y)
    }
    function finishDrag(index, item, x, y) {
        dragSource = index
        const target = targetAt(item, x, y)
        dragSource = -1
        dropTarget = -1
        if (target >= 0 && target !== index) rows.drop(index, target)
    }

    // As wide as its longest action ("Repair Failed or Missing Previews").
    FittingMenu {
        id: rowMenu
        objectName: "sidebarRowMenu"
        property int row: -1
        function show(index, anchor, x, y) {
            while (count > 0) takeItem(0).destroy()
            row = index
            for (const entry of rows.menuItems(index)) {
                if (entry.separator)
                    addItem(separatorItem.createObject(rowMenu))
                else
                    addItem(menuEntry.createObject(rowMenu, { text: entry.text, enabled: entry.enabled,
                                                           actionName: entry.action,
                                                           destructive: entry.destructive }))
            }
            if (count > 0) popup(anchor, x, y)
        }
    }
    Component {
        id: separatorItem
        MenuSeparator {}
    }
    Component {
        id: menuEntry
        MenuItem {
            property string actionName
            property bool destructive: false
            objectName: "menu." + actionName
            Accessible.name: text
            palette.windowText: destructive ? DrevanTheme.accent : DrevanTheme.textPrimary
            onTriggered: rows.trigger(rowMenu.row, actionName) // qmllint disable unqualified
        }
    }

    ListView {
        id: list
        objectName: "sidebarList"
        anchors.fill: parent
        anchors.bottomMargin: footer.visible ? footer.height : 0
        clip: true
        model: rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        activeFocusOnTab: true
        // The keys are taken below: they pass over the headings.
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        currentIndex: -1
        function focusRow(index) {
            if (index < 0) return
            currentIndex = index
            positionViewAtIndex(index, ListView.Contain)
        }
        onActiveFocusChanged: if (activeFocus && currentIndex < 0) focusRow(rows.keyStartRow())
        Keys.onPressed: (event) => {
            const row = list.currentItem as SidebarRow
            switch (event.key) {
            case Qt.Key_Up:
            case Qt.Key_Down:
                list.focusRow(rows.keyRowAfter(list.currentIndex, event.key === Qt.Key_Up ? -1 : 1))
                break
            case Qt.Key_Left:
            case Qt.Key_Right:
                if (!row || !row.hasChildren || row.open === (event.key === Qt.Key_Right)) return
                rows.setOpen(list.currentIndex, event.key === Qt.Key_Right)
                break
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Space:
                if (!row) return
                rows.activate(list.currentIndex)
                break
            case Qt.Key_Menu:
                if (!row || !row.hasMenu) return
                rowMenu.show(list.currentIndex, row, 0, row.height)
                break
            default:
                return
            }
            event.accepted = true
        }
        delegate: SidebarRow {
            id: delegateRow
            width: list.width // qmllint disable unqualified
            onMenuRequested: (anchor, x, y) => rowMenu.show(index, anchor, x, y)
            onActivated: rows.activate(index) // qmllint disable unqualified
            onOpenToggled: rows.setOpen(index, !open) // qmllint disable unqualified
            onQuickActionClicked: rows.runQuickAction(index) // qmllint disable unqualified
            onRevealRequested: sidebar.window.revealCurrentSelection() // qmllint disable unqualified
            onDragMoved: (x, y) => sidebar.dragTo(index, delegateRow, x, y)
            onDragEnded: (x, y) => sidebar.finishDrag(index, delegateRow, x, y)
            onDragCancelled: {
                sidebar.dragSource = -1 // qmllint disable unqualified
                sidebar.dropTarget = -1
            }
        }
    }

    // Where the dragged row would land: above the target row when it moves
    // up, below it when it moves down.
    Rectangle {
        id: dropIndicator
        objectName: "sidebarDropIndicator"
        readonly property Item target: sidebar.dropTarget >= 0 && sidebar.dropTarget !== sidebar.dragSource
                                       ? list.itemAtIndex(sidebar.dropTarget) : null
        visible: target !== null
        x: 10
        width: list.width - 20
        height: 2
        radius: 1
        color: DrevanTheme.accent
        y: target ? target.mapToItem(sidebar, 0, sidebar.dragSource < sidebar.dropTarget ? target.height : 0).y - 1
                  : 0
    }

    Rectangle {
        id: footer
        objectName: "sidebarFooter"
        visible: sidebar.locations !== null
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: visible ? addLoader.implicitHeight + 24 : 0
        color: DrevanTheme.surface
        Loader {
            id: addLoader
            anchors.fill: parent
            anchors.margins: 12
            active: sidebar.locations !== null
            sourceComponent: AddArchiveButton {
                locations: sidebar.locations // qmllint disable unqualified
                label: qsTr("Add Drive or Folder")
                prominent: false
            }
        }
    }
}
