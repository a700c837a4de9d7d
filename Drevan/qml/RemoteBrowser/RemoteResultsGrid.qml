// A remote library's grid (browse list or search results): one cell per
// index up to the detail's visible count, a tile for each loaded photo and a
// placeholder for the rest. Each tile's picture is the host's preview from
// the session's loader; a tile counts as on screen only while it lies in the
// viewport and is not parked in the grid's pool (cells built ahead of the
// scroll are not on screen). The detail decides: this binds and reports.
import QtQuick
import Paxellon.Shell
import Paxellon.Browse
import Paxellon.RemoteBrowser

MediaCollectionView {
    id: remoteGrid
    objectName: "remoteResultsGrid"

    property RemoteGridModel cells: null
    // The session's previews for the tiles.
    property TilePreviewSource previews: null
    // The application settings: browseTileSize and browseFitImages.
    property QtObject settings: null
    property real scrollTopToken: 0
    property int scrollTarget: -1

    // A click on a loaded tile, with the modifiers held during it.
    signal tileClicked(int index, int modifiers)
    // The grid is about to show this index (the detail pages from it).
    signal cellDisplayed(int index)
    signal positionReported(int index)
    signal scrollTargetReached()

    model: cells
    generation: cells ? cells.generation : 0
    count: cells ? cells.count : 0
    tileSize: settings ? settings.browseTileSize : 190
    scrollToTopToken: scrollTopToken
    scrollTargetIndex: scrollTarget
    onDisplay: index => remoteGrid.cellDisplayed(index)
    onVisibleIndexChange: index => remoteGrid.positionReported(index)
    onScrolledToTarget: remoteGrid.scrollTargetReached()

    // Qt's grid loses its height and never leaves the top once its content
    // is some billions of pixels tall: a host's count gives no more rows than
    // fit in 2^28 pixels at this tile size (millions of cells).
    Binding {
        target: remoteGrid.cells
        property: "rowLimit"
        when: remoteGrid.cells !== null
        value: Math.floor(268435456 / Math.max(1, remoteGrid.coordinator.pitch))
               * Math.max(1, remoteGrid.coordinator.columns)
    }

    Rectangle {
        anchors.fill: parent
        z: -1
        color: DrevanTheme.background
    }

    cell: Component {
        Item {
            id: cell
            objectName: "remoteCell." + index
            width: GridView.view.itemSide
            height: width
            readonly property bool loaded: model.loaded
            readonly property Item view: GridView.view
            property bool pooled: false
            GridView.onPooled: pooled = true
            GridView.onReused: pooled = false
            // Where the grid lays this index out, known before the cell is placed:
            // a cell just made sits at 0 until the grid positions it.
            readonly property real rowTop: Math.floor(index / Math.max(1, remoteGrid.coordinator.columns))
                                           * remoteGrid.coordinator.pitch
            readonly property bool onScreen: !pooled && view !== null && loaded
                                             && rowTop + height > view.contentY
                                             && rowTop < view.contentY + view.height

            SearchPlaceholderCell {
                objectName: "remotePlaceholder." + index
                anchors.fill: parent
                visible: !cell.loaded
            }
            Loader {
                anchors.fill: parent
                active: cell.loaded
                sourceComponent: PhotoGridCell {
                    objectName: "remoteTile." + index
                    photoID: model.photoID === undefined ? -1 : model.photoID
                    fileName: model.fileName || ""
                    isVideo: model.isVideo || false
                    durationText: model.durationText || ""
                    isStacked: model.isStacked || false
                    isPending: model.isPending || false
                    selectionActive: model.selectionActive || false
                    isSelected: model.isSelected || false
                    accessibleText: model.accessibleText || ""
                    previewContent: tilePicture
                    onClicked: modifiers => remoteGrid.tileClicked(index, modifiers)
                }
            }
            Component {
                id: tilePicture
                Item {
                    objectName: "remoteTilePicture"
                    RemoteTilePreview {
                        id: preview
                        source: remoteGrid.previews
                        photoID: model.photoID === undefined ? -1 : model.photoID
                        isVideo: model.isVideo || false
                        isPending: model.isPending || false
                        onScreen: cell.onScreen
                    }
                    Rectangle {
                        anchors.fill: parent
                        color: Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1)
                    }
                    Image {
                        objectName: "remoteTileImage." + index
                        anchors.fill: parent
                        asynchronous: true
                        cache: false
                        smooth: true
                        fillMode: remoteGrid.settings && remoteGrid.settings.browseFitImages
                                  ? Image.PreserveAspectFit : Image.PreserveAspectCrop
                        source: preview.imageSource
                        visible: preview.hasPreview && status === Image.Ready
                    }
                    Icon {
                        objectName: "remoteTileSymbol." + index
                        anchors.centerIn: parent
                        visible: preview.showsSymbol
                        name: preview.symbol
                        size: 22
                        color: Qt.rgba(110 / 255, 110 / 255, 115 / 255, 1)
                    }
                }
            }
        }
    }
}
