import QtQuick
import QtQuick.Controls
import Paxellon.Browse

// The media grid: a GridView that reuses its items over a list model whose
// rows are the grid's items, laid out and reported on by its coordinator. The
// owner hands in the model, its count and generation, the tile size, scroll
// requests and the cell (the delegate, reused as the grid scrolls).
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
        keyNavigationEnabled: false
        onContentYChanged: coordinator.noteScroll()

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
