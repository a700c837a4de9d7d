// The storage sheet of a source or folder: what it holds, what the library
// keeps for it, and clearing its previews.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.Sheets

Rectangle {
    id: sheet
    objectName: "storageInfoView"
    // A StorageInfoModel.
    property var model

    width: 400
    implicitWidth: 400
    implicitHeight: layout.implicitHeight + 40
    color: DrevanTheme.background
    focus: true
    Keys.onReturnPressed: if (model && model.hasInfo) model.done()
    Keys.onEnterPressed: if (model && model.hasInfo) model.done()

    ColumnLayout {
        id: layout
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 16

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Icon {
                objectName: "storageSymbol"
                property string symbol: sheet.model ? sheet.model.symbol : ""
                name: symbol
                size: 16
                color: DrevanTheme.textSecondary
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            SheetText {
                objectName: "storageTitle"
                text: sheet.model ? sheet.model.title : ""
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: DrevanTheme.textPrimary
                Layout.fillWidth: true
            }
        }

        Item {
            objectName: "storageLoading"
            visible: sheet.model ? !sheet.model.hasInfo : true
            Layout.fillWidth: true
            Layout.preferredHeight: 120
            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
            }
        }

        GridLayout {
            objectName: "storageFigures"
            visible: sheet.model ? sheet.model.hasInfo : false
            columns: 2
            columnSpacing: 24
            rowSpacing: 8
            Layout.fillWidth: true
            Repeater {
                model: sheet.model ? sheet.model.rows : []
                delegate: Item {
                    id: figure
                    required property var modelData
                    required property int index
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    implicitHeight: figureRow.implicitHeight + (figure.index === 5 ? 17 : 0)
                    Rectangle {
                        visible: figure.index === 5
                        y: 8
                        width: parent.width
                        height: 1
                        color: DrevanTheme.border
                    }
                    Row {
                        id: figureRow
                        y: figure.index === 5 ? 17 : 0
                        spacing: 24
                        SheetText {
                            width: 120
                            text: figure.modelData.label
                            textFormat: Text.PlainText
                            font: DrevanTheme.captionFont
                            color: DrevanTheme.textSecondary
                        }
                        Column {
                            spacing: 1
                            SheetText {
                                objectName: "figure_" + figure.modelData.label
                                text: figure.modelData.value
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: DrevanTheme.textPrimary
                            }
                            SheetText {
                                visible: figure.modelData.caption.length > 0
                                text: figure.modelData.caption
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                // Secondary: tertiary grey text is too faint to read here.
                                color: DrevanTheme.textSecondary
                            }
                        }
                    }
                }
            }
        }

        SheetText {
            objectName: "storageNote"
            visible: sheet.model ? sheet.model.hasInfo : false
            text: qsTr("Clearing previews frees space and keeps search working. Thumbnails return after a Rebuild Index.")
            wrapMode: Text.Wrap
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
            Layout.fillWidth: true
        }

        RowLayout {
            visible: sheet.model ? sheet.model.hasInfo : false
            Layout.fillWidth: true
            DrevanDestructiveButtonStyle {
                objectName: "clearPreviewsButton"
                text: sheet.model && sheet.model.isClearing ? "" : qsTr("Clear Previews")
                Accessible.name: qsTr("Clear Previews")
                enabled: sheet.model ? sheet.model.clearEnabled : false
                onClicked: sheet.model.requestClear()
                BusyIndicator {
                    objectName: "clearingSpinner"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    visible: sheet.model ? sheet.model.isClearing : false
                    running: visible
                }
            }
            Item { Layout.fillWidth: true }
            DrevanSecondaryButtonStyle {
                objectName: "storageDone"
                text: qsTr("Done")
                Accessible.name: text
                onClicked: sheet.model.done()
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "clearConfirm"
        anchors.centerIn: parent
        modal: true
        width: 380
        visible: sheet.model ? sheet.model.isConfirmingClear : false
        title: sheet.model ? sheet.model.confirmTitle : ""
        onClosed: if (sheet.model) sheet.model.isConfirmingClear = false
        // The style's own title, but drawn as written: it names a folder or source the user named.
        header: Label {
            objectName: "clearConfirmTitle"
            text: confirm.title
            textFormat: Text.PlainText
            visible: confirm.title.length > 0
            elide: Label.ElideRight
            font.bold: true
            padding: 12
            background: Rectangle {
                x: 1; y: 1
                width: parent.width - 2
                height: parent.height - 1
                color: confirm.palette.window
            }
        }
        contentItem: SheetText {
            text: qsTr("Search will keep working, but thumbnails will disappear. To restore them, make this source available and choose Rebuild Index.")
            wrapMode: Text.Wrap
            color: DrevanTheme.textPrimary
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            DrevanSecondaryButtonStyle {
                objectName: "clearConfirmCancel"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: sheet.model.isConfirmingClear = false
            }
            DrevanDestructiveButtonStyle {
                objectName: "clearConfirmClear"
                text: qsTr("Clear Previews")
                Accessible.name: text
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                onClicked: sheet.model.confirmClear()
            }
        }
    }
}
