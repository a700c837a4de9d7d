// The keyboard focus ring: a line of the accent round the item it is put in
// (a control, a list's current row, a grid's current tile), shown while
// `shown`. It lies just outside its item, so it never covers a label, and
// takes no clicks.
import QtQuick
import Paxellon.Shell

Rectangle {
    property bool shown: false
    // How far past the item's edge the ring's outer line lies.
    property real spread: 2

    anchors.fill: parent
    anchors.margins: -spread
    visible: shown
    color: "transparent"
    radius: 6
    border.width: 2
    border.color: DrevanTheme.accent
    antialiasing: true
}
