import QtQuick
import QtQuick.Controls

Rectangle {
    property string message
    color: palette.window
    Label {
        anchors.centerIn: parent
        text: message
        textFormat: Text.PlainText
        font.pixelSize: 16
    }
}
