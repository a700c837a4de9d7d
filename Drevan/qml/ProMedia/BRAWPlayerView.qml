// The in-app RAW player: the frame, a spinner while the clip is prepared, a
// failure panel, and a bar with play/pause, time, position and length. It only
// shows what the controller publishes and forwards the user's actions; the
// viewer prepares and tears the controller down. Below the shell's module, so
// it draws its own symbols.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.ProMedia

Item {
    id: view
    objectName: "brawPlayerView"
    property var controller: null
    readonly property bool hasController: controller !== null && controller !== undefined
    readonly property bool showsImage: hasController && controller.hasImage
    readonly property bool showsSpinner: hasController && !showsImage && controller.isPreparing
    readonly property bool showsFailure: hasController && !showsImage && !controller.isPreparing
                                         && controller.errorMessage !== ""

    Rectangle { anchors.fill: parent; color: "black" }

    // Space plays and pauses while the player is shown, as its button does.
    Shortcut {
        objectName: "brawSpace"
        sequence: "Space"
        enabled: view.visible && playPause.enabled
        onActivated: playPause.playing ? view.controller.pause() : view.controller.play()
    }

    BRAWFrameView {
        objectName: "brawFrame"
        anchors.fill: parent
        controller: view.controller
        visible: view.showsImage
    }

    ColumnLayout {
        objectName: "brawPreparing"
        anchors.centerIn: parent
        visible: view.showsSpinner
        spacing: 8
        BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
        Label {
            text: "Preparing Blackmagic RAW…"
            color: "white"
            Layout.alignment: Qt.AlignHCenter
        }
    }

    ColumnLayout {
        objectName: "brawFailure"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        visible: view.showsFailure
        spacing: 8
        Canvas {
            // exclamationmark.triangle
            objectName: "brawFailureSymbol"
            Layout.alignment: Qt.AlignHCenter
            width: 36; height: 32
            onPaint: {
                const c = getContext("2d")
                c.reset()
                c.strokeStyle = "white"; c.fillStyle = "white"; c.lineWidth = 2.5; c.lineJoin = "round"
                c.beginPath(); c.moveTo(18, 2); c.lineTo(34, 30); c.lineTo(2, 30); c.closePath(); c.stroke()
                c.fillRect(16.75, 10, 2.5, 11)
                c.fillRect(16.75, 24, 2.5, 2.5)
            }
        }
        Label {
            objectName: "brawFailureTitle"
            text: "Couldn't play this BRAW clip"
            color: "white"; font.pixelSize: 15; font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "brawFailureMessage"
            text: view.hasController ? view.controller.errorMessage : ""
            textFormat: Text.PlainText
            color: "white"; font.pixelSize: 11
            wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }

    Rectangle {
        objectName: "brawControlBar"
        anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
        height: bar.implicitHeight + 20
        color: Qt.rgba(0, 0, 0, 0.68)
        RowLayout {
            id: bar
            anchors.fill: parent
            anchors.leftMargin: 14; anchors.rightMargin: 14; anchors.topMargin: 10; anchors.bottomMargin: 10
            spacing: 12
            AbstractButton {
                id: playPause
                objectName: "brawPlayPause"
                readonly property bool playing: view.hasController && view.controller.isPlaying
                implicitWidth: 18; implicitHeight: 18
                enabled: view.hasController && !view.controller.isPreparing && view.controller.errorMessage === ""
                opacity: enabled ? 1 : 0.4
                Accessible.name: playing ? "Pause" : "Play"
                ToolTip.text: playing ? "Pause" : "Play"
                ToolTip.visible: hovered
                onClicked: playing ? view.controller.pause() : view.controller.play()
                contentItem: Item {
                    // pause.fill
                    Row {
                        anchors.centerIn: parent
                        spacing: 4
                        visible: playPause.playing
                        Rectangle { width: 5; height: 16; radius: 1; color: "white" }
                        Rectangle { width: 5; height: 16; radius: 1; color: "white" }
                    }
                    // play.fill
                    Canvas {
                        anchors.fill: parent
                        visible: !playPause.playing
                        onPaint: {
                            const c = getContext("2d")
                            c.reset()
                            c.fillStyle = "white"
                            c.beginPath(); c.moveTo(3, 1); c.lineTo(17, 9); c.lineTo(3, 17); c.closePath(); c.fill()
                        }
                    }
                }
            }
            Label {
                objectName: "brawCurrentTime"
                text: view.hasController ? view.controller.currentTimeText : "0:00"
                color: "white"; font.pixelSize: 11
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 48
            }
            Slider {
                id: position
                objectName: "brawPosition"
                Layout.fillWidth: true
                from: 0
                to: view.hasController ? Math.max(view.controller.duration, 0.001) : 0.001
                value: view.hasController ? view.controller.currentTime : 0
                Accessible.name: "Playback position"
                onMoved: view.controller.scrub(value)
                onPressedChanged: {
                    if (!view.hasController) return
                    if (pressed) {
                        view.controller.wasPlayingBeforeScrub = view.controller.isPlaying
                        view.controller.pause()
                    } else {
                        view.controller.seek(view.controller.currentTime, view.controller.wasPlayingBeforeScrub)
                        view.controller.wasPlayingBeforeScrub = false
                    }
                }
            }
            Label {
                objectName: "brawDuration"
                text: view.hasController ? view.controller.durationText : "0:00"
                color: "white"; font.pixelSize: 11
                horizontalAlignment: Text.AlignLeft
                Layout.preferredWidth: 48
            }
        }
    }
}
