// A label and a stepper of whole numbers. `valueModified` is the user's step.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

RowLayout {
    id: row
    property alias label: labelText.text
    property alias from: box.from
    property alias to: box.to
    property alias stepSize: box.stepSize
    property alias value: box.value
    property alias box: box
    signal valueModified(int value)

    Layout.fillWidth: true
    spacing: 8
    Text {
        id: labelText
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: DrevanTheme.bodyFont
        color: DrevanTheme.textPrimary
    }
    SpinBox {
        id: box
        objectName: row.objectName + "Box"
        editable: false
        Accessible.name: labelText.text
        onValueModified: row.valueModified(box.value)
    }
}
