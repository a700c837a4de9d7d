// One titled group of a settings page: the title above a raised panel whose
// rows stack top to bottom. Every settings page is built from these.
import QtQuick
import Paxellon.Shell
import QtQuick.Layouts

ColumnLayout {
    id: section
    property string title
    default property alias rows: body.data

    Layout.fillWidth: true
    spacing: 6

    Text {
        visible: section.title !== ""
        text: section.title
        textFormat: Text.PlainText
        font: DrevanTheme.labelFont
        color: DrevanTheme.textSecondary
        Accessible.role: Accessible.Heading
        Accessible.name: section.title
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 24
        radius: 8
        color: DrevanTheme.surface
        border.color: DrevanTheme.border
        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
        }
    }
}
