// The platform player: the picture fitted without cropping, with the
// viewer's own controls (play and pause, position, time). No full-screen
// control of its own: the viewer has one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia

Item {
    id: host
    property var player: null
    onPlayerChanged: if (player !== null) player.videoSink = output.videoSink

    VideoOutput {
        id: output
        objectName: "videoOutput"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
    }
    RowLayout {
        anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.margins: 12
        spacing: 8
        visible: host.player !== null
        ToolButton {
            objectName: "playerPlayPause"
            text: host.player !== null && host.player.isPlaying ? "❚❚" : "▶"
            Accessible.name: host.player !== null && host.player.isPlaying ? "Pause" : "Play"
            onClicked: host.player.isPlaying ? host.player.pause() : host.player.play()
        }
        Slider {
            objectName: "playerPosition"
            Layout.fillWidth: true
            from: 0; to: host.player !== null ? Math.max(host.player.duration, 0.001) : 1
            value: host.player !== null ? Math.max(host.player.shownTime, 0) : 0
            Accessible.name: "Playback position"
            onMoved: host.player.seek(value)
        }
        Label {
            objectName: "playerTime"
            color: "white"; font.pixelSize: 11
            text: host.player === null ? "" : Math.floor(Math.max(host.player.shownTime, 0) / 60) + ":"
                + String(Math.floor(Math.max(host.player.shownTime, 0) % 60)).padStart(2, "0")
        }
    }
}
