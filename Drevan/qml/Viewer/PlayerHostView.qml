// The platform player: the picture fitted without cropping, with the
// viewer's own controls (play and pause, position, time). No full-screen
// control of its own: the viewer has one. Until the player has a frame on
// screen the host draws nothing behind its controls, so the poster under it
// stays in sight. Space plays and pauses while the host is shown.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Paxellon.Shell

Item {
    id: host
    property var player: null
    readonly property bool showsPicture: host.player !== null && host.player.hasPicture
    // Where the frame on screen lies in the clip, in seconds.
    readonly property real time: host.player !== null ? Math.max(host.player.shownTime, 0) : 0
    onPlayerChanged: if (player !== null) player.videoSink = output.videoSink

    function togglePlayback() {
        if (host.player === null) return
        if (host.player.isPlaying) host.player.pause()
        else host.player.play()
    }

    Shortcut {
        objectName: "playerSpace"
        sequence: "Space"
        enabled: host.visible && host.player !== null
        onActivated: host.togglePlayback()
    }

    Rectangle { anchors.fill: parent; color: "black"; visible: host.showsPicture }
    VideoOutput {
        id: output
        objectName: "videoOutput"
        anchors.fill: parent
        visible: host.showsPicture
        fillMode: VideoOutput.PreserveAspectFit
    }
    RowLayout {
        anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.margins: 12
        spacing: 8
        visible: host.player !== null
        ToolButton {
            id: playPause
            objectName: "playerPlayPause"
            readonly property bool playing: host.player !== null && host.player.isPlaying
            Accessible.name: playing ? "Pause" : "Play"
            // Space stays the host's, not a focused button's.
            focusPolicy: Qt.NoFocus
            onClicked: host.togglePlayback()
            background: null
            contentItem: Icon { name: playPause.playing ? "pause.fill" : "play.fill"; size: 16; color: "white" }
        }
        DrevanSlider {
            id: position
            objectName: "playerPosition"
            Layout.fillWidth: true
            focusPolicy: Qt.NoFocus
            from: 0; to: host.player !== null ? Math.max(host.player.duration, 0.001) : 1
            Accessible.name: "Playback position"
            onMoved: host.player.seek(value)
            // The frame on screen moves the handle, except while the user holds it.
            Binding on value {
                when: !position.pressed
                value: host.time
                restoreMode: Binding.RestoreNone
            }
        }
        Label {
            objectName: "playerTime"
            color: "white"; font.pixelSize: 11
            text: host.player === null ? "" : Math.floor(host.time / 60) + ":"
                + String(Math.floor(host.time % 60)).padStart(2, "0")
        }
    }
}
