// The frames strip: 64-point cells of the stack's or video's frames, the
// shown one inside a 2-point accent border, a time badge on video frames. A
// cell registers with the strip's preview window only while it is on screen:
// the list builds cells ahead of the viewport, and those do not count.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.RemoteBrowser

// Qt.callLater is a method; this qmllint takes it for a property, so calls of it are marked for it.
// The owner hands in a function as a var, which this qmllint cannot call as one; calls of it are marked too.
Item {
    id: root
    objectName: "remoteFramesStrip"
    // RemoteFramesStripModel; a standalone view makes its own.
    property RemoteFramesStripModel model: RemoteFramesStripModel {}
    // The image URL of a frame's preview held by the loader.
    property var previewUrl: function(id, revision) { return "" }
    signal frameChosen(var id)

    implicitHeight: 64 + 16

    Connections {
        target: root.model
        function onFrameChosen(id) { root.frameChosen(id) }
    }

    ListView {
        id: list
        objectName: "framesList"
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 6
        leftMargin: 8; rightMargin: 8; topMargin: 8; bottomMargin: 8
        clip: true
        // Cells are built a little ahead of the viewport.
        cacheBuffer: 140
        boundsBehavior: Flickable.StopAtBounds
        model: root.model
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: AbstractButton {
            id: cell
            required property int index
            required property var frameId
            required property string timeBadge
            required property bool shown
            required property bool hasPreview
            required property int previewRevision
            objectName: "frameCell:" + frameId
            width: 64; height: 64
            Accessible.name: timeBadge !== "" ? "Frame at " + timeBadge : "Frame " + (index + 1)
            onClicked: root.model.choose(frameId)

            // On screen: inside the list's viewport while the strip shows.
            readonly property bool onScreen: root.visible && list.width > 0
                && x + width > list.contentX && x < list.contentX + list.width
            // A new cell is placed after it completes: its place counts from then.
            property bool placed: false
            property bool registered: false
            function sync() {
                if (!placed || onScreen === registered) return
                registered = onScreen
                if (registered) root.model.cellAppeared(frameId)
                else root.model.cellDisappeared(frameId)
            }
            onOnScreenChanged: sync()
            // Qt.callLater is a method; this qmllint takes it for a property.
            Component.onCompleted: Qt.callLater(function() { cell.placed = true; cell.sync() }) // qmllint disable type
            Component.onDestruction: if (registered) root.model.cellDisappeared(frameId)

            background: null
            contentItem: Item {
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: DrevanTheme.surface
                    clip: true
                    Image {
                        objectName: "framePreview:" + cell.frameId
                        anchors.fill: parent
                        visible: cell.hasPreview
                        // The owner hands in a function; this qmllint cannot type one.
                        source: cell.hasPreview ? root.previewUrl(cell.frameId, cell.previewRevision) : "" // qmllint disable type
                        fillMode: Image.PreserveAspectCrop
                        smooth: true
                        cache: false
                        asynchronous: false
                    }
                }
                Rectangle {
                    objectName: "frameBorder:" + cell.frameId
                    anchors.fill: parent
                    radius: 6
                    color: "transparent"
                    border.width: cell.shown ? 2 : 1
                    border.color: cell.shown ? DrevanTheme.accent : DrevanTheme.border
                }
                Text {
                    objectName: "frameTime:" + cell.frameId
                    visible: cell.timeBadge !== ""
                    anchors.right: parent.right; anchors.bottom: parent.bottom
                    anchors.margins: 3
                    text: cell.timeBadge
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 9
                    style: Text.Raised
                    styleColor: Qt.rgba(0, 0, 0, 0.6)
                }
            }
        }
    }
}
