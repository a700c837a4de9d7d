// One of the pane's two grids (browse or search) over its grid model: the
// collection view with the pane's tile size, a tile for every loaded row and
// a placeholder for the rest. Clicks go to the pane's selection rules, hover
// to the pane's hover rule. From the keyboard, the arrows move the current
// cell (with Shift they select as they go), Return opens it, and the cell the
// viewer showed last takes the keyboard back when the viewer closes.
import QtQuick
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.Browse
import Paxellon.Detail

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// The attached GridView.view is typed as Qt's item view: this qmllint does not see the item side that the
// collection view's grid adds, so the cell's read of it is marked for it.
MediaCollectionView {
    id: detailGrid
    property LibraryDetailPane pane: null
    property MediaGridModel grid: null

    model: grid
    generation: grid ? grid.generation : 0
    count: grid ? grid.count : 0
    tileSize: pane && pane.settings ? pane.settings.browseTileSize : 190
    scrollToTopToken: grid ? grid.scrollTopToken : 0
    scrollTargetIndex: grid ? grid.scrollTargetIndex : -1
    onVisibleIndexChange: (index, atTop) => { if (grid) grid.setPositionIndex(index, atTop) }
    onScrolledToTarget: {
        const target = scrollTargetIndex
        if (grid) grid.scrollTargetReached()
        // The first target after the viewer closed is its photo; unless the
        // user has gone on to type somewhere meanwhile.
        const focused = Window.activeFocusItem
        const typing = focused !== null && focused.hasOwnProperty("cursorPosition")
        if (refocusAfterViewer && target >= 0 && !typing) focusCell(target)
        refocusAfterViewer = false
    }
    onKeyMoved: (index, from, modifiers) => {
        if (pane && pane.selection) pane.selection.keyMove(index, from, modifiers)
    }
    onActivated: index => { if (pane && pane.selection) pane.selection.open(index) }

    // The viewer closes on a photo; the grid brings its cell into view, and
    // then gives it the keyboard.
    property bool refocusAfterViewer: false
    Connections {
        target: detailGrid.pane ? detailGrid.pane.window : null
        function onViewerChanged() {
            const window = detailGrid.pane.window as LibraryWindowModel
            detailGrid.refocusAfterViewer = window !== null && !window.viewerPresented
        }
    }
    onVisibleRange: (first, last) => { if (grid) grid.setVisibleRange(first, last) }

    cell: Component {
        // A focus scope: the current cell's tile holds the keyboard, named
        // for a screen reader after its photo.
        FocusScope {
            id: cell
            // The row, handed in by the grid view.
            required property int index
            required property var model
            objectName: "gridCell." + index
            // The view is the collection view's grid, which adds itemSide.
            width: GridView.view.itemSide // qmllint disable type
            height: width
            readonly property bool loaded: model.loaded
            // The view keeps a row ready beyond each edge, which it does not
            // draw (above, it lies under the search header): a screen reader
            // is told only of the rows the view shows.
            readonly property bool inView: y + height > GridView.view.contentY
                                           && y < GridView.view.contentY + GridView.view.height

            SearchPlaceholderCell {
                objectName: "gridPlaceholder." + cell.index
                anchors.fill: parent
                visible: !cell.loaded
            }
            Loader {
                anchors.fill: parent
                active: cell.loaded
                focus: true
                // The cell's id is in reach in this component; this qmllint does not follow ids into components.
                sourceComponent: PhotoGridCell {
                    objectName: "gridTile." + cell.index // qmllint disable unqualified
                    photoID: cell.model.previewID === undefined ? -1 : cell.model.previewID // qmllint disable unqualified
                    qualityKey: cell.model.qualityKey || "" // qmllint disable unqualified
                    fileName: cell.model.fileName || "" // qmllint disable unqualified
                    isVideo: cell.model.isVideo || false // qmllint disable unqualified
                    durationText: cell.model.durationText || "" // qmllint disable unqualified
                    isStacked: cell.model.isStacked || false // qmllint disable unqualified
                    isPending: cell.model.isPending || false // qmllint disable unqualified
                    relevanceText: cell.model.relevanceText || "" // qmllint disable unqualified
                    selectionActive: cell.model.selectionActive || false // qmllint disable unqualified
                    isSelected: cell.model.isSelected || false // qmllint disable unqualified
                    accessibleText: cell.model.accessibleText || "" // qmllint disable unqualified
                    Accessible.ignored: !cell.inView // qmllint disable unqualified
                    focus: true
                    onClicked: modifiers => {
                        if (detailGrid.pane && detailGrid.pane.selection)
                            detailGrid.pane.selection.click(cell.index, modifiers)
                    }
                    onHoverChanged: hovering => {
                        if (detailGrid.pane && detailGrid.pane.model)
                            detailGrid.pane.model.gridHoverChanged(hovering, cell.index)
                    }
                }
            }
            FocusRing {
                objectName: "gridFocusRing." + cell.index
                shown: cell.activeFocus
                radius: 14
            }
        }
    }
}
