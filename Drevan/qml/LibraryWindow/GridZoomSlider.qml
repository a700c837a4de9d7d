// The grid's tile size (saved when a drag ends) and its fit or fill switch
// (saved at once), over the application settings.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Row {
    id: zoom
    objectName: "gridZoomSlider"
    // AppSettings: browseTileSize, browseFitImages and save().
    required property var settings
    property real leadingPadding: 0
    readonly property bool fit: settings.browseFitImages

    leftPadding: leadingPadding
    rightPadding: 8
    spacing: 6

    Icon {
        anchors.verticalCenter: parent.verticalCenter
        name: "square.grid.3x3"
        size: 9
        color: DrevanTheme.textTertiary
    }
    DrevanSlider {
        id: slider
        objectName: "thumbnailSize"
        anchors.verticalCenter: parent.verticalCenter
        width: 90
        from: 130
        to: 300
        stepSize: 0
        // Follows the setting without clamping what it holds; moving writes it.
        value: zoom.settings.browseTileSize
        Accessible.name: qsTr("Thumbnail size")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Thumbnail size")
        onMoved: zoom.settings.browseTileSize = value
        onPressedChanged: if (!pressed) zoom.settings.save()
    }
    Icon {
        anchors.verticalCenter: parent.verticalCenter
        name: "square.grid.2x2"
        size: 12
        color: DrevanTheme.textTertiary
    }
    Item { width: 3; height: 1 }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 1
        height: 14
        color: DrevanTheme.border
    }
    Item { width: 3; height: 1 }
    ToolButton {
        id: fitButton
        objectName: "library.gridImageFit"
        anchors.verticalCenter: parent.verticalCenter
        checkable: true
        checked: zoom.fit
        implicitWidth: 24
        implicitHeight: 22
        padding: 0
        Accessible.name: qsTr("Fit entire images")
        ToolTip.visible: hovered
        ToolTip.text: zoom.fit ? qsTr("Fit: showing entire images. Click to fill thumbnails.")
                               : qsTr("Fill: cropping to fill thumbnails. Click to show entire images.")
        background: Rectangle {
            radius: 5
            color: fitButton.checked ? DrevanTheme.surfaceRaised : "transparent"
        }
        contentItem: Icon {
            objectName: "gridImageFitIcon"
            name: zoom.fit ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right"
            size: 14
            color: DrevanTheme.textSecondary
        }
        onToggled: {
            zoom.settings.browseFitImages = checked
            zoom.settings.save()
            checked = Qt.binding(() => zoom.fit)
        }
    }
}
