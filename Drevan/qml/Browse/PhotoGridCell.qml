import QtQuick
import Paxellon.Shell
import Paxellon.Browse

// The square tile of one library record: its picture with the stack cards
// behind it, and over it the stack and video badges, the pending cover, the
// selection mark and ring, and the hover bar and ring. Every value comes from
// the grid model's row; the tile only draws and reports the pointer.
// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// A loader hands out its item as a plain object, whose members this qmllint cannot see; the read of the
// picture's coversSquare is marked for it.
Item {
    id: tile

    property real photoID: -1
    property string qualityKey: ""
    property string fileName: ""
    property bool isVideo: false
    property string durationText: ""
    property bool isStacked: false
    property bool isPending: false
    // "87%", empty outside search results.
    property string relevanceText: ""
    property bool selectionActive: false
    property bool isSelected: false
    property string accessibleText: fileName
    // The picture of a record outside the local library; null: the local preview.
    property Component previewContent: null
    readonly property bool isHovering: pointer.containsMouse

    // A click with the modifiers held during it (Qt.KeyboardModifiers).
    signal clicked(int modifiers)
    signal hoverChanged(bool hovering)

    implicitWidth: 170
    implicitHeight: width

    readonly property real corner: 12
    readonly property int fade: DrevanTheme.reduceMotion ? 0 : 120

    Accessible.role: Accessible.Button
    Accessible.name: accessibleText
    Accessible.ignored: false
    Accessible.onPressAction: tile.clicked(Qt.NoModifier)

    // The stack cards behind the square.
    Item {
        anchors.fill: parent
        visible: tile.isStacked
        Rectangle {
            anchors.fill: parent
            radius: tile.corner
            color: DrevanTheme.surface
            border.width: 1
            border.color: DrevanTheme.border
            transform: [
                Rotation { origin.x: tile.width / 2; origin.y: tile.height / 2; angle: 3.5 },
                Translate { x: 5; y: 3 }
            ]
        }
        Rectangle {
            anchors.fill: parent
            radius: tile.corner
            color: DrevanTheme.surfaceRaised
            transform: [
                Rotation { origin.x: tile.width / 2; origin.y: tile.height / 2; angle: -2 },
                Translate { x: -2; y: 2 }
            ]
        }
    }

    // The shadow: larger while hovered. Only its edge shows past the square, so
    // it is drawn as a ring wider than the corner and the offset: a filled one
    // would blend a whole tile behind the square on every frame.
    Rectangle {
        objectName: "tileShadow"
        anchors.fill: square
        anchors.topMargin: tile.isHovering ? 5 : 1
        anchors.bottomMargin: tile.isHovering ? -5 : -1
        radius: tile.corner
        color: "transparent"
        border.width: tile.corner + 6
        border.color: Qt.rgba(0, 0, 0, tile.isHovering ? 0.35 : 0.1)
        Behavior on border.color { ColorAnimation { duration: tile.fade; easing.type: Easing.OutQuad } }
    }

    Item {
        id: square
        anchors.fill: parent

        // The picture, clipped to the rounded square.
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: tile.corner
            // Left undrawn under a picture that covers it; the local picture
            // clips itself, another library's is clipped here.
            // The loader's item is read by name.
            color: preview.item && preview.item.coversSquare === true ? "transparent" : DrevanTheme.surface // qmllint disable type
            clip: tile.previewContent !== null
            // Another library's picture (a remote host's preview) in place of the local one.
            Loader {
                id: preview
                anchors.fill: parent
                sourceComponent: tile.previewContent !== null ? tile.previewContent : localPreview
            }
            Component {
                id: localPreview
                // The tile's id is in reach in its components; this qmllint does not follow ids into components.
                SettledPhotoPreview {
                    objectName: "tilePreview"
                    photoID: tile.photoID // qmllint disable unqualified
                    qualityKey: tile.qualityKey // qmllint disable unqualified
                }
            }
        }

        Rectangle {
            objectName: "stackBadge"
            visible: tile.isStacked
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 6
            width: 24
            height: 24
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.5)
            Icon { anchors.centerIn: parent; name: "square.stack.3d.up"; size: 12; color: "white" }
        }

        Rectangle {
            objectName: "videoBadge"
            visible: tile.isVideo
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 6
            width: videoRow.implicitWidth + 12
            height: videoRow.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.6)
            Row {
                id: videoRow
                anchors.centerIn: parent
                spacing: 4
                Icon { anchors.verticalCenter: parent.verticalCenter; name: "play.fill"; size: 9; color: "white" }
                Text {
                    objectName: "videoDuration"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    text: tile.durationText
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: "white"
                }
            }
        }

        Rectangle {
            objectName: "pendingCover"
            visible: tile.isPending
            anchors.fill: parent
            radius: tile.corner
            color: Qt.rgba(DrevanTheme.surface.r, DrevanTheme.surface.g, DrevanTheme.surface.b, 0.6)
            Column {
                anchors.centerIn: parent
                width: parent.width - 16
                spacing: 6
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "photo.badge.arrow.down"
                    size: 18
                    color: DrevanTheme.textTertiary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: tile.fileName
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pixelSize: 10
                    color: DrevanTheme.textTertiary
                }
            }
        }

        Icon {
            objectName: "selectionMark"
            visible: tile.selectionActive
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 7
            name: tile.isSelected ? "checkmark.circle.fill" : "circle"
            size: 18
            color: tile.isSelected ? DrevanTheme.accent : Qt.rgba(1, 1, 1, 0.85)
        }

        Rectangle {
            objectName: "selectionRing"
            visible: tile.isSelected
            anchors.fill: parent
            radius: tile.corner
            color: "transparent"
            border.width: 2.5
            border.color: DrevanTheme.accent
        }

        // The hover bar: the file name and, in search results, the relevance.
        Rectangle {
            objectName: "hoverBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 4
            height: hoverRow.implicitHeight + 10
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.55)
            opacity: tile.isHovering ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: tile.fade; easing.type: Easing.OutQuad } }
            Row {
                id: hoverRow
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                width: parent.width - 16
                spacing: 4
                Text {
                    width: parent.width - (relevance.visible ? relevance.implicitWidth + 10 : 0)
                    text: tile.fileName
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pixelSize: 11
                    color: "white"
                }
                Text {
                    id: relevance
                    objectName: "hoverRelevance"
                    visible: text.length > 0
                    text: tile.relevanceText
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: DrevanTheme.accent
                }
            }
        }

        Rectangle {
            objectName: "hoverRing"
            anchors.fill: parent
            radius: tile.corner
            color: "transparent"
            border.width: 2
            border.color: DrevanTheme.accent
            opacity: tile.isHovering ? 0.9 : 0
            Behavior on opacity { NumberAnimation { duration: tile.fade; easing.type: Easing.OutQuad } }
        }
    }

    MouseArea {
        id: pointer
        objectName: "tilePointer"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onClicked: mouse => tile.clicked(mouse.modifiers)
        onContainsMouseChanged: tile.hoverChanged(containsMouse)
    }

    // The file's name as written (a remote library's names are another
    // computer's); made only while the pointer is over the tile.
    Loader {
        active: pointer.containsMouse && tile.fileName.length > 0
        // Ids of this file are in reach in its components; this qmllint does not follow ids into components.
        sourceComponent: PlainToolTip {
            objectName: "fileNameHelp"
            parent: tile // qmllint disable unqualified
            visible: true
            delay: 700
            text: tile.fileName // qmllint disable unqualified
        }
    }
}
