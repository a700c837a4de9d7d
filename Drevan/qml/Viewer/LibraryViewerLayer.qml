// The photo viewer as the library window's viewer layer: the window passes
// itself as `window`; the viewer follows the store's presented viewer, and
// its full-screen state is the window's (the toolbar hides with it).
import QtQuick
import Paxellon.Viewer

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: layer
    objectName: "libraryViewerLayer"
    // The LibraryWindowModel of the window this layer sits in.
    property var window: null

    LibraryViewerPresenter {
        id: presenter
        store: layer.window ? layer.window.store : null
        onCloseRequested: if (layer.window) layer.window.dismissViewer()
        onViewerChanged: if (viewer && layer.window) viewer.isFullscreen = layer.window.viewerFullscreen
    }
    Connections {
        target: presenter.viewer
        ignoreUnknownSignals: true
        function onChanged() {
            if (layer.window && presenter.viewer && layer.window.viewerFullscreen !== presenter.viewer.isFullscreen)
                layer.window.viewerFullscreen = presenter.viewer.isFullscreen
        }
    }
    Connections {
        target: layer.window
        ignoreUnknownSignals: true
        function onViewerFullscreenChanged() {
            if (presenter.viewer && presenter.viewer.isFullscreen !== layer.window.viewerFullscreen)
                presenter.viewer.isFullscreen = layer.window.viewerFullscreen
        }
    }

    Loader {
        anchors.fill: parent
        active: presenter.viewer !== null
        sourceComponent: Component {
            Item {
                // The viewer covers the window: the grid under it takes no
                // hover (no tooltips, no highlight), no clicks and no wheel.
                MouseArea {
                    objectName: "viewerLayerShield"
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.AllButtons
                    onWheel: (wheel) => wheel.accepted = true
                }
                // Takes the keyboard from the grid under it as it opens.
                PhotoViewerView {
                    anchors.fill: parent
                    viewer: presenter.viewer // qmllint disable unqualified
                    Component.onCompleted: forceActiveFocus()
                }
                // The top-level window's own full screen, both ways: the
                // window manager ending it turns the viewer's off too.
                ViewerFullscreenWindow {
                    objectName: "viewerFullscreenWindow"
                    isFullscreen: presenter.viewer ? presenter.viewer.isFullscreen : false // qmllint disable unqualified
                    onIsFullscreenChanged: {
                        if (presenter.viewer && presenter.viewer.isFullscreen !== isFullscreen) // qmllint disable unqualified
                            presenter.viewer.isFullscreen = isFullscreen
                    }
                }
            }
        }
    }
}
