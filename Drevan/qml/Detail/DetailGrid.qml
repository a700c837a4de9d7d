// One of the pane's two grids (browse or search) over its grid model: the
// collection view with the pane's tile size, a tile for every loaded row and
// a placeholder for the rest. Clicks go to the pane's selection rules, hover
// to the pane's hover rule.
import QtQuick
import Paxellon.Shell
import Paxellon.Browse
import Paxellon.Detail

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
    onVisibleIndexChange: index => { if (grid) grid.setPositionIndex(index) }
    onScrolledToTarget: { if (grid) grid.scrollTargetReached() }
    onVisibleRange: (first, last) => { if (grid) grid.setVisibleRange(first, last) }

    cell: Component {
        Item {
            id: cell
            objectName: "gridCell." + index
            width: GridView.view.itemSide
            height: width
            readonly property bool loaded: model.loaded

            SearchPlaceholderCell {
                objectName: "gridPlaceholder." + index
                anchors.fill: parent
                visible: !cell.loaded
            }
            Loader {
                anchors.fill: parent
                active: cell.loaded
                sourceComponent: PhotoGridCell {
                    objectName: "gridTile." + index
                    photoID: model.previewID === undefined ? -1 : model.previewID
                    qualityKey: model.qualityKey || ""
                    fileName: model.fileName || ""
                    isVideo: model.isVideo || false
                    durationText: model.durationText || ""
                    isStacked: model.isStacked || false
                    isPending: model.isPending || false
                    relevanceText: model.relevanceText || ""
                    selectionActive: model.selectionActive || false
                    isSelected: model.isSelected || false
                    accessibleText: model.accessibleText || ""
                    onClicked: modifiers => {
                        if (detailGrid.pane && detailGrid.pane.selection)
                            detailGrid.pane.selection.click(index, modifiers)
                    }
                    onHoverChanged: hovering => {
                        if (detailGrid.pane && detailGrid.pane.model)
                            detailGrid.pane.model.gridHoverChanged(hovering, index)
                    }
                }
            }
        }
    }
}
