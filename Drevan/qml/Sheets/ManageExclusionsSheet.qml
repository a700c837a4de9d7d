// The folders one archive skips: the folder tree over a working copy of the
// set, a warning when the edit skips new folders, and Cancel or Save.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.Sheets

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: sheet
    objectName: "manageExclusionsSheet"
    // A ManageExclusionsModel with its archive set.
    property var model

    width: 500
    implicitWidth: 500
    implicitHeight: layout.implicitHeight + 48
    color: DrevanTheme.background
    focus: true
    Keys.onEscapePressed: model.cancel()
    Keys.onReturnPressed: model.save()
    Keys.onEnterPressed: model.save()
    Component.onCompleted: if (model) model.appear()
    Component.onDestruction: if (model) model.disappear()
    onVisibleChanged: if (model) { if (visible) model.appear(); else model.disappear() }

    ColumnLayout {
        id: layout
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14

        SheetText {
            objectName: "exclusionsTitle"
            text: sheet.model ? sheet.model.title : ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideMiddle
            font.pixelSize: 20
            font.weight: Font.Medium
            color: DrevanTheme.textPrimary
            Layout.fillWidth: true
        }
        SheetText {
            text: qsTr("Folders you skip aren't indexed. Skipping a folder you've already indexed removes those photos from Paxellon; your original files are never touched.")
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: DrevanTheme.textSecondary
            Layout.fillWidth: true
        }

        Item {
            objectName: "exclusionsOpening"
            visible: sheet.model ? !sheet.model.hasRoot : true
            Layout.fillWidth: true
            Layout.preferredHeight: 320
            Column {
                anchors.centerIn: parent
                width: parent.width - 40
                spacing: 8
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 20
                    height: 20
                    running: parent.parent.visible && (sheet.model ? sheet.model.isOpening : true)
                }
                // A drive that does not answer is named with what to do: a long line, wrapped.
                SheetText {
                    objectName: "exclusionsOpeningText"
                    width: parent.width
                    text: sheet.model ? sheet.model.openingText : qsTr("Opening this drive…")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 13
                    color: DrevanTheme.textSecondary
                }
            }
        }

        Rectangle {
            objectName: "exclusionsPickerFrame"
            visible: sheet.model ? sheet.model.hasRoot : false
            Layout.fillWidth: true
            Layout.preferredHeight: 320
            radius: 8
            color: DrevanTheme.surface
            border.width: 1
            border.color: DrevanTheme.border
            Loader {
                anchors.fill: parent
                anchors.margins: 1
                active: sheet.model ? sheet.model.hasRoot : false
                sourceComponent: FolderExclusionPicker {
                    objectName: "exclusionsPicker"
                    model: FolderExclusionPickerModel {
                        rootPath: sheet.model.rootPath // qmllint disable unqualified
                        excludedPaths: sheet.model.excluded // qmllint disable unqualified
                        onExcludedPathsChanged: sheet.model.excluded = excludedPaths // qmllint disable unqualified
                    }
                }
            }
        }

        RowLayout {
            objectName: "exclusionsWarning"
            visible: sheet.model ? sheet.model.showsWarning : false
            spacing: 6
            Icon {
                name: "exclamationmark.triangle"
                size: 13
                color: DrevanTheme.accent
                Layout.preferredWidth: 13
                Layout.preferredHeight: 13
            }
            SheetText {
                text: qsTr("Newly skipped folders will have their indexed photos removed.")
                font.pixelSize: 13
                color: DrevanTheme.accent
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            DrevanSecondaryButtonStyle {
                objectName: "exclusionsCancel"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: sheet.model.cancel()
            }
            DrevanPrimaryButtonStyle {
                objectName: "exclusionsSave"
                text: sheet.model ? sheet.model.saveTitle : ""
                Accessible.name: text
                onClicked: sheet.model.save()
            }
        }
    }
}
