import QtQuick
import QtQuick.Window
import Paxellon.Browse

// A tile's picture: the stored preview, covered by a sharper image decoded
// from the original once the grid has settled. Neither Image caches: the
// bounded preview caches behind the providers are the only image memory.
// Qt.size makes a QSizeF, which the engine turns into an image's QSize; this qmllint does not, so the
// source sizes made with it are marked for it.
Item {
    id: root
    objectName: "settledPhotoPreview"

    // -1 for a record without an id.
    property real photoID: -1
    // The model's qualityKey role; empty: no sharper image.
    property string qualityKey: ""
    // Fitted inside the square instead of filling it.
    property bool fit: false
    property real displayScale: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property int maxPixel: GridPreviewState.maxPixelForTile(width, displayScale)
    readonly property bool upgradeEnabled: GridPreviewState.isSettled
    // The side both pictures are asked at (Qt turns it into device pixels): the
    // square's, so that they come at its pixels. While the square keeps changing
    // size (a zoom drag) the last side holds and the pictures stretch; they are
    // asked again once it rests.
    readonly property int side: Math.ceil(Math.max(width, height))
    property int requestedSide: 0
    onSideChanged: {
        if (requestedSide <= 0)
            requestedSide = side
        else
            sideRest.restart()
    }
    Component.onCompleted: requestedSide = side
    Timer {
        id: sideRest
        interval: 150
        onTriggered: root.requestedSide = root.side
    }
    // The stored picture fills the square (the providers hand over opaque
    // pictures only): nothing behind it needs drawing.
    readonly property bool coversSquare: !fit && stored.status === Image.Ready

    clip: true

    Rectangle {
        objectName: "previewBackdrop"
        visible: !root.coversSquare
        anchors.fill: parent
        color: Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1)
    }

    Image {
        id: stored
        objectName: "storedPreview"
        anchors.fill: parent
        asynchronous: true
        cache: false
        // A cropped picture at the square's own pixels (its shorter side the
        // square's) is drawn texel for pixel: the nearest texel shows the same as
        // blending four, at a fraction of a software rasteriser's fill. A smaller
        // preview stretched, or one not yet asked again after a resize, blends.
        smooth: root.fit || root.width !== root.height || Math.min(implicitWidth, implicitHeight) !== root.width
        fillMode: root.fit ? Image.PreserveAspectFit : Image.PreserveAspectCrop
        // Qt.size makes a QSizeF, which the engine turns into the image's QSize; this qmllint does not.
        sourceSize: Qt.size(root.requestedSide, root.requestedSide) // qmllint disable type
        // Not asked before the tile has its size: that answer would come at full size.
        source: root.requestedSide > 0 ? "image://stored-preview/" + root.photoID : ""
        // Another record's picture goes at once; the backdrop shows until this one comes.
        visible: status === Image.Ready
    }

    Image {
        id: quality
        objectName: "qualityPreview"
        anchors.fill: parent
        asynchronous: true
        cache: false
        // As the stored picture.
        smooth: root.fit || root.width !== root.height || Math.min(implicitWidth, implicitHeight) !== root.width
        fillMode: stored.fillMode
        // Qt.size makes a QSizeF, which the engine turns into the image's QSize; this qmllint does not.
        sourceSize: Qt.size(root.requestedSide, root.requestedSide) // qmllint disable type
        source: root.qualityKey === "" || root.requestedSide <= 0 ? ""
                : "image://quality-preview/" + root.maxPixel + "/" + (root.upgradeEnabled ? 1 : 0) + "/"
                  + root.qualityKey
        visible: status === Image.Ready
    }
}
