import QtQuick
import QtQuick.Controls

Rectangle {
    objectName: "openFailureView"
    property string message
    color: palette.window
    Label {
        objectName: "openFailureMessage"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        text: message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        Accessible.name: message
    }
}
