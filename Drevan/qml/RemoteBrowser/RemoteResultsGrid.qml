// A remote library's grid (browse list or search results): one cell per
// index up to the detail's visible count, a tile for each loaded photo and a
// placeholder for the rest. Each tile's picture is the host's preview from
// the session's loader; a tile counts as on screen only while it lies in the
// viewport and is not parked in the grid's pool (cells built ahead of the
// scroll are not on screen). The detail decides: this binds and reports.
// From the keyboard the current tile holds the focus with its ring, and
// Return is a plain click on it.
import QtQuick
import Paxellon.Shell
import Paxellon.Browse
import Paxellon.RemoteBrowser

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
MediaCollectionView {
    id: remoteGrid
    objectName: "remoteResultsGrid"

    property RemoteGridModel cells: null
    // The session's previews for the tiles.
    property TilePreviewSource previews: null
    // The application settings, read by name (browseTileSize and browseFitImages).
    property var settings: null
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
    onActivated: index => remoteGrid.tileClicked(index, Qt.NoModifier)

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
        // A focus scope: the current cell's tile holds the keyboard.
        FocusScope {
            id: cell
            required property int index
            // The row's roles; a loaded row has them all.
            required property var model
            objectName: "remoteCell." + index
            // Ids of this file are in reach in its components, also where a view of another file makes them; this qmllint does not follow ids into components.
            width: remoteGrid.coordinator.itemSide // qmllint disable unqualified
            height: width
            readonly property bool loaded: model.loaded
            property bool pooled: false
            GridView.onPooled: pooled = true
            GridView.onReused: pooled = false
            // Where the grid lays this index out, known before the cell is placed:
            // a cell just made sits at 0 until the grid positions it.
            readonly property real rowTop: Math.floor(cell.index / Math.max(1, remoteGrid.coordinator.columns)) // qmllint disable unqualified
                                           * remoteGrid.coordinator.pitch
            readonly property bool onScreen: !pooled && loaded
                                             && rowTop + height > remoteGrid.grid.contentY // qmllint disable unqualified
                                             && rowTop < remoteGrid.grid.contentY + remoteGrid.grid.height

            SearchPlaceholderCell {
                objectName: "remotePlaceholder." + cell.index
                anchors.fill: parent
                visible: !cell.loaded
            }
            Loader {
                anchors.fill: parent
                active: cell.loaded
                focus: true
                sourceComponent: PhotoGridCell {
                    objectName: "remoteTile." + cell.index // qmllint disable unqualified
                    focus: true
                    photoID: cell.model.photoID === undefined ? -1 : cell.model.photoID // qmllint disable unqualified
                    fileName: cell.model.fileName || "" // qmllint disable unqualified
                    isVideo: cell.model.isVideo || false // qmllint disable unqualified
                    durationText: cell.model.durationText || "" // qmllint disable unqualified
                    isStacked: cell.model.isStacked || false // qmllint disable unqualified
                    isPending: cell.model.isPending || false // qmllint disable unqualified
                    selectionActive: cell.model.selectionActive || false // qmllint disable unqualified
                    isSelected: cell.model.isSelected || false // qmllint disable unqualified
                    accessibleText: cell.model.accessibleText || "" // qmllint disable unqualified
                    previewContent: tilePicture // qmllint disable unqualified
                    onClicked: modifiers => remoteGrid.tileClicked(cell.index, modifiers)
                }
            }
            FocusRing {
                objectName: "remoteFocusRing." + cell.index
                shown: cell.activeFocus
                radius: 14
            }
            Component {
                id: tilePicture
                Item {
                    id: picture
                    objectName: "remoteTilePicture"
                    readonly property bool fit: remoteGrid.settings && remoteGrid.settings.browseFitImages || false // qmllint disable unqualified
                    // A cropped picture fills the square: nothing behind it needs drawing.
                    readonly property bool coversSquare: !fit && preview.hasPreview && image.status === Image.Ready
                    RemoteTilePreview {
                        id: preview
                        source: remoteGrid.previews // qmllint disable unqualified
                        photoID: cell.model.photoID === undefined ? -1 : cell.model.photoID // qmllint disable unqualified
                        isVideo: cell.model.isVideo || false // qmllint disable unqualified
                        isPending: cell.model.isPending || false // qmllint disable unqualified
                        isOnScreen: cell.onScreen // qmllint disable unqualified
                    }
                    Rectangle {
                        objectName: "remoteTileBackdrop." + cell.index // qmllint disable unqualified
                        visible: !picture.coversSquare
                        anchors.fill: parent
                        color: Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1)
                    }
                    Image {
                        id: image
                        objectName: "remoteTileImage." + cell.index // qmllint disable unqualified
                        anchors.fill: parent
                        asynchronous: true
                        cache: false
                        smooth: true
                        fillMode: picture.fit ? Image.PreserveAspectFit : Image.PreserveAspectCrop
                        source: preview.imageSource
                        visible: preview.hasPreview && status === Image.Ready
                    }
                    Icon {
                        objectName: "remoteTileSymbol." + cell.index // qmllint disable unqualified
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
