// A job's thin bar: the done share, or a sliding segment while there is none.
import QtQuick
import Paxellon.Shell

Item {
    id: bar
    property bool hasFraction: false
    property real fraction: 0
    readonly property bool reduceMotion: DrevanTheme.reduceMotion
    // Whether the sliding segment is animating now.
    readonly property bool sweeping: sweep.running

    implicitHeight: 5
    onReduceMotionChanged: if (reduceMotion) segment.x = 0
    implicitWidth: 120

    Rectangle {
        id: track
        objectName: "barTrack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 3
        radius: 1.5
        color: DrevanTheme.border
        clip: true

        Rectangle {
            id: fill
            objectName: "barFill"
            visible: bar.hasFraction
            height: parent.height
            radius: 1.5
            color: DrevanTheme.accent
            // A share past the whole is clipped at the bar's end.
            width: Math.max(Math.min(bar.fraction, 1) * track.width, 3)
            Behavior on width {
                enabled: !bar.reduceMotion
                NumberAnimation { duration: 400; easing.type: Easing.OutCubic }
            }
        }

        Rectangle {
            id: segment
            objectName: "barSegment"
            visible: !bar.hasFraction
            height: parent.height
            radius: 1.5
            width: 0.3 * track.width
            color: DrevanTheme.accent
            opacity: bar.reduceMotion ? 0.5 : 1
            NumberAnimation on x {
                id: sweep
                from: 0
                to: 0.7 * track.width
                duration: 1200
                loops: Animation.Infinite
                running: segment.visible && !bar.reduceMotion && bar.visible
            }
            onVisibleChanged: if (!visible || bar.reduceMotion) x = 0
        }
    }
}
