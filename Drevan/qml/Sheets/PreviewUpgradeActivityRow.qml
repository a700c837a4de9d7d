// The idle preview upgrade's row: title, progress line, current file, pause.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell

Item {
    id: row
    // The store's PreviewUpgradeActivityRowModel.
    property var model

    implicitWidth: 316
    implicitHeight: layout.implicitHeight + 24
    Accessible.role: Accessible.ListItem
    // Read as the other rows are: the title, then the progress line.
    Accessible.name: model ? model.title + ", " + model.progressText : ""

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Item {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop
            Icon {
                anchors.centerIn: parent
                width: 16
                height: 16
                size: 16
                name: "photo.badge.arrow.down"
                color: DrevanTheme.textSecondary
            }
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Text {
                objectName: "upgradeTitle"
                text: row.model ? row.model.title : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: DrevanTheme.textPrimary
                Layout.fillWidth: true
            }
            Text {
                objectName: "upgradeProgress"
                text: row.model ? row.model.progressText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
                Layout.fillWidth: true
            }
            Text {
                objectName: "upgradeFileName"
                visible: row.model ? row.model.hasFileName : false
                text: row.model ? row.model.fileName : ""
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font: DrevanTheme.captionFont
                color: DrevanTheme.textTertiary
                Layout.fillWidth: true
            }
        }
        Button {
            objectName: "upgradePauseButton"
            flat: true
            text: row.model ? row.model.buttonTitle : ""
            Accessible.name: text
            font: DrevanTheme.captionFont
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 4
            onClicked: if (row.model) row.model.toggle()
        }
    }
}
