// Floats its content over a black backdrop at 62 % opacity as a card with
// rounded corners, a hairline border and a soft shadow, 24 points from the
// edges; edge to edge in full screen (the shadow stays). A click on the
// backdrop, or Escape while it handles Escape, asks to dismiss it. Content
// without a size of its own fills the card.
import QtQuick
import Qt5Compat.GraphicalEffects

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
FocusScope {
    id: lightbox
    objectName: "lightbox"
    property bool handlesEscape: true
    property bool isFullscreen: false
    property Component content
    signal dismiss()

    // The clip and the shadow are shader effects, which the software renderer
    // cannot draw; there the card shows square and without a shadow.
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software

    focus: true
    Keys.onEscapePressed: event => {
        if (lightbox.handlesEscape) lightbox.dismiss()
        else event.accepted = false
    }

    Rectangle {
        objectName: "lightboxBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.62)
        // Takes the pointer's hover too, so what lies under the backdrop
        // neither lights up nor shows its tooltips.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onClicked: lightbox.dismiss()
        }
    }

    Item {
        id: card
        objectName: "lightboxCard"
        readonly property real padding: lightbox.isFullscreen ? 0 : 24
        readonly property real radius: lightbox.isFullscreen ? 0 : 14
        readonly property real borderWidth: lightbox.isFullscreen ? 0 : 1
        readonly property real room: 2 * padding
        anchors.centerIn: parent
        // A loader hands out its item as a plain object.
        readonly property Item loaded: loader.item as Item
        width: loaded && loaded.implicitWidth > 0
               ? Math.min(loaded.implicitWidth, lightbox.width - room) : lightbox.width - room
        height: loaded && loaded.implicitHeight > 0
                ? Math.min(loaded.implicitHeight, lightbox.height - room) : lightbox.height - room

        // The shadow is cast by the card's shape, not by its content: the
        // effect draws its source as well, and drawn from the content it laid
        // a shrunken second copy of it (a second toolbar) over the card.
        Rectangle {
            id: shadowShape
            anchors.fill: parent
            radius: card.radius
            color: "black"
            visible: false
        }
        DropShadow {
            objectName: "lightboxShadow"
            anchors.fill: shadowShape
            source: shadowShape
            visible: lightbox.effects
            color: Qt.rgba(0, 0, 0, 0.55)
            radius: 42
            samples: 85
            horizontalOffset: 0
            verticalOffset: 14
        }
        Item {
            id: clipped
            anchors.fill: parent
            layer.enabled: lightbox.effects && card.radius > 0
            // The effect is a component, in which this file's ids are in reach; this qmllint does not follow them.
            layer.effect: OpacityMask {
                maskSource: Rectangle { width: clipped.width; height: clipped.height; radius: card.radius } // qmllint disable unqualified
            }
            Loader {
                id: loader
                anchors.fill: parent
                sourceComponent: lightbox.content
            }
            // Clicks and hover on the content stay with it.
            MouseArea { anchors.fill: parent; z: -1; hoverEnabled: true }
        }
        Rectangle {
            objectName: "lightboxBorder"
            anchors.fill: parent
            radius: card.radius
            color: "transparent"
            border.width: card.borderWidth
            border.color: Qt.rgba(44 / 255, 44 / 255, 46 / 255, 1)
            visible: card.borderWidth > 0
        }
    }
}
