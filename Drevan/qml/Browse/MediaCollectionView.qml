import QtQuick
import QtQuick.Controls
import Paxellon.Browse

// The media grid: a GridView that reuses its items over a list model whose
// rows are the grid's items, laid out and reported on by its coordinator. The
// owner hands in the model, its count and generation, the tile size, scroll
// requests and the cell (the delegate, reused as the grid scrolls). Tab
// brings the keyboard in: the current cell (the view's current item, which
// takes the focus; -1 until the keyboard comes) moves with the arrows and
// stays in view, and Return activates it.
Item {
    id: root
    objectName: "mediaCollection"

    property var model: null
    property real generation: 0
    property int count: 0
    property real tileSize: 170
    property real scrollToTopToken: 0
    // -1: none.
    property int scrollTargetIndex: -1
    property Component cell: null
    readonly property alias coordinator: coordinator
    readonly property alias grid: grid

    signal display(int index)
    // The settled centre item, and whether the grid stands at its top.
    signal visibleIndexChange(int index, bool atTop)
    signal scrolledToTarget()
    signal visibleRange(int first, int last)
    // The keyboard moved the current cell from `from` to `index` with an
    // arrow, holding `modifiers` (Qt.KeyboardModifiers).
    signal keyMoved(int index, int from, int modifiers)
    // Return or Enter on the current cell.
    signal activated(int index)

    readonly property int currentIndex: grid.currentIndex
    // Makes the cell current and gives it the keyboard, in view.
    function focusCell(index) {
        if (index < 0 || index >= root.count) return
        grid.currentIndex = index
        coordinator.bringIntoView(index)
        grid.forceActiveFocus()
    }

    clip: true
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Media")

    MediaCollectionCoordinator {
        id: coordinator
        view: grid
        generation: root.generation
        count: root.count
        tileSize: root.tileSize
        scrollToTopToken: root.scrollToTopToken
        scrollTargetIndex: root.scrollTargetIndex
        viewportWidth: root.width
        onDisplay: (index) => root.display(index)
        onVisibleIndexChange: (index, atTop) => root.visibleIndexChange(index, atTop)
        onScrolledToTarget: root.scrolledToTarget()
        onVisibleRange: (first, last) => root.visibleRange(first, last)
    }

    GridView {
        id: grid
        objectName: "mediaCollectionGrid"
        width: coordinator.gridWidth
        height: root.height
        model: root.model
        reuseItems: true
        cellWidth: coordinator.pitch
        cellHeight: coordinator.pitch
        leftMargin: coordinator.inset
        topMargin: coordinator.inset
        // Each cell carries its spacing below it, the last row too.
        bottomMargin: Math.max(0, coordinator.inset - coordinator.spacing)
        cacheBuffer: coordinator.pitch
        boundsBehavior: Flickable.StopAtBounds
        // The arrows are taken below: Shift extends a selection, which the
        // view's own navigation cannot tell its owner.
        keyNavigationEnabled: false
        activeFocusOnTab: true
        // The coordinator keeps the current cell in view, only as far as needed.
        highlightFollowsCurrentItem: false
        currentIndex: -1
        onContentYChanged: coordinator.noteScroll()
        // Entering by Tab, the keyboard starts on the first cell in view
        // unless it left a current cell there.
        onActiveFocusChanged: {
            if (!activeFocus || root.count < 1) return
            if (currentIndex < 0 || currentIndex >= root.count || !coordinator.wholeInView(currentIndex))
                currentIndex = coordinator.firstIndexInView()
        }
        // A new list starts without a current cell.
        Connections {
            target: coordinator
            function onGenerationChanged() { grid.currentIndex = -1 }
        }
        Keys.onPressed: (event) => {
            const arrows = [Qt.Key_Left, Qt.Key_Right, Qt.Key_Up, Qt.Key_Down]
            if (arrows.indexOf(event.key) >= 0 && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))) {
                event.accepted = true
                if (root.count < 1) return
                const from = grid.currentIndex >= 0 && grid.currentIndex < root.count
                             ? grid.currentIndex : coordinator.firstIndexInView()
                const to = from === grid.currentIndex ? coordinator.indexAfterKey(from, event.key) : from
                grid.currentIndex = to
                coordinator.bringIntoView(to)
                root.keyMoved(to, from, event.modifiers)
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && grid.currentIndex >= 0) {
                event.accepted = true
                root.activated(grid.currentIndex)
            }
        }

        // The cell is the delegate: it sees the row's roles, `index` and `model`,
        // and sizes itself from GridView.view.itemSide.
        readonly property real itemSide: coordinator.itemSide
        delegate: root.cell

        ScrollBar.vertical: ScrollBar {
            objectName: "mediaCollectionScrollBar"
            parent: root
            x: root.width - width
            y: 0
            height: root.height
            policy: ScrollBar.AlwaysOn
            Accessible.name: qsTr("Media scroll bar")
        }
    }
}
