// Exporting a collection's originals drive by drive: each drive with its
// state and button, the destination's reveal, and Done.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.Sheets

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: sheet
    objectName: "collectionExportWindow"
    // A CollectionExportModel.
    property var model

    width: 540
    implicitWidth: 540
    implicitHeight: layout.implicitHeight
    color: DrevanTheme.surface
    focus: true
    Keys.onReturnPressed: model.done()
    Keys.onEnterPressed: model.done()

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: DrevanTheme.border
    }

    ColumnLayout {
        id: layout
        width: parent.width
        spacing: 0

        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 18
            Layout.bottomMargin: 14
            SheetText {
                objectName: "exportTitle"
                text: sheet.model ? sheet.model.title : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: DrevanTheme.textPrimary
                Layout.fillWidth: true
            }
            SheetText {
                objectName: "exportCount"
                visible: sheet.model ? sheet.model.hasPlan : false
                text: sheet.model ? sheet.model.countLine : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: DrevanTheme.textSecondary
                Layout.fillWidth: true
            }
            SheetText {
                visible: sheet.model ? sheet.model.hasPlan : false
                text: qsTr("These originals live on several drives. Connect a drive and export it, then move to the next — one at a time is fine.")
                wrapMode: Text.Wrap
                font.pointSize: 8.6
                color: DrevanTheme.textTertiary
                Layout.fillWidth: true
            }
        }
        Divider {}
        ListView {
            id: list
            objectName: "exportSources"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 360)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: sheet.model
            delegate: Item {
                id: row
                required property int index
                required property string name
                required property string symbol
                required property bool connected
                required property string detail
                required property string state
                required property string stateText
                required property bool buttonEnabled
                objectName: "exportRow" + index
                width: list.width // qmllint disable unqualified
                height: rowLayout.implicitHeight + 24 + 1
                RowLayout {
                    id: rowLayout
                    x: 20
                    y: 12
                    width: parent.width - 40
                    spacing: 12
                    Icon {
                        name: row.symbol
                        size: 15
                        color: row.connected ? DrevanTheme.textSecondary : DrevanTheme.textTertiary
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 15
                        Behavior on color { ColorAnimation { duration: DrevanTheme.reduceMotion ? 0 : 150 } }
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        SheetText {
                            objectName: "exportRowName"
                            text: row.name
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: row.connected ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
                            Layout.fillWidth: true
                        }
                        SheetText {
                            objectName: "exportRowDetail"
                            text: row.detail
                            textFormat: Text.PlainText
                            font.pointSize: 8.6
                            color: DrevanTheme.textTertiary
                        }
                    }
                    SheetText {
                        objectName: "exportRowConnect"
                        visible: row.state === "connect"
                        text: qsTr("Connect to export")
                        font.pixelSize: 12
                        color: DrevanTheme.textTertiary
                    }
                    Row {
                        visible: row.state === "exporting"
                        spacing: 8
                        BusyIndicator {
                            width: 16
                            height: 16
                            running: parent.visible
                        }
                        SheetText {
                            objectName: "exportRowProgress"
                            text: row.stateText
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: DrevanTheme.textSecondary
                        }
                    }
                    Row {
                        visible: row.state === "done"
                        spacing: 5
                        Icon {
                            name: "checkmark.circle.fill"
                            size: 13
                            width: 13
                            height: 13
                            color: DrevanTheme.success
                        }
                        SheetText {
                            objectName: "exportRowDone"
                            text: row.stateText
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: DrevanTheme.textSecondary
                        }
                    }
                    SheetText {
                        objectName: "exportRowFailure"
                        visible: row.state === "failed"
                        text: row.stateText
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: DrevanTheme.accent
                    }
                    DrevanSecondaryButtonStyle {
                        objectName: "exportRowButton"
                        visible: row.state === "export" || row.state === "failed"
                        enabled: row.buttonEnabled
                        text: row.state === "failed" ? qsTr("Retry") : qsTr("Export")
                        Accessible.name: text + " " + row.name
                        onClicked: sheet.model.exportSource(row.index) // qmllint disable unqualified
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: DrevanTheme.border
                    opacity: 0.5
                }
            }
        }
        Divider {}
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            DrevanSecondaryButtonStyle {
                objectName: "exportReveal"
                text: qsTr("Show in File Manager")
                Accessible.name: text
                enabled: sheet.model ? sheet.model.revealEnabled : false
                onClicked: sheet.model.reveal()
            }
            Item { Layout.fillWidth: true }
            DrevanPrimaryButtonStyle {
                objectName: "exportDone"
                text: qsTr("Done")
                Accessible.name: text
                onClicked: sheet.model.done()
            }
        }
    }
}
