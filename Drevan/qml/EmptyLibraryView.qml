import QtQuick
import QtQuick.Controls

Rectangle {
    color: palette.window
    Label {
        anchors.centerIn: parent
        text: "Your library is empty."
        textFormat: Text.PlainText
        opacity: 0.7
    }
}
