// The platform player for a remote clip's URL, with the viewer's player
// controls. Showing it, and a new URL while shown, starts a new player under
// a new failure watch; hiding it pauses and ends the watch. `failure` says
// once per started URL that the clip cannot be played here. Until the
// player has a frame on screen it draws nothing behind its controls.
import QtQuick
import Paxellon.Viewer
import Paxellon.RemoteBrowser

Item {
    id: root
    objectName: "remoteClipPlayer"
    property url url
    // False holds a loopback stream back until its first bytes are here.
    property bool ready: true
    signal failure()
    readonly property alias playback: playback
    // A frame of the clip is on screen; until then the still under it shows.
    readonly property alias showsPicture: host.showsPicture

    RemoteClipPlayback {
        id: playback
        url: root.url
        canOpen: root.ready
        // Visible on screen, its parents included.
        shown: root.visible && root.Window.window !== null
        onFailed: root.failure()
    }

    PlayerHostView {
        id: host
        objectName: "remoteClipHost"
        anchors.fill: parent
        player: playback.player
    }
}
