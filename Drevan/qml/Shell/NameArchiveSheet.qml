// Names a folder about to become an archive and picks subfolders to skip. It
// adds nothing itself: "Add & Index" (or Return) hands the name and the skipped
// folders to its owner, "Cancel" (or Escape) tells it to go away. Access to the
// folder is held from its first frame until it is destroyed.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// It also warns of any id in a control's deferred content item, which the id makes immediate, also where
// the control has no content item of its own to spare; such content items are marked.
FocusScope {
    id: sheet
    objectName: "nameArchiveSheet"

    required property string path
    required property string defaultName
    signal addRequested(string name, var excluded)
    signal cancelRequested()

    readonly property NameArchiveModel model: NameArchiveModel {
        path: sheet.path
        defaultName: sheet.defaultName
    }

    function submit() { sheet.addRequested(sheet.model.finalName(), sheet.model.excluded) }

    width: 480
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 48
    focus: true

    Component.onCompleted: {
        sheet.model.shown()
        nameField.forceActiveFocus()
    }
    Component.onDestruction: sheet.model.hidden()

    Keys.onReturnPressed: sheet.submit()
    Keys.onEnterPressed: sheet.submit()
    Keys.onEscapePressed: sheet.cancelRequested()

    Rectangle {
        anchors.fill: parent
        color: DrevanTheme.background
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        SheetText {
            objectName: "nameArchiveTitle"
            text: "Name this archive"
            font: DrevanTheme.headlineFont
            color: DrevanTheme.textPrimary
        }
        SheetText {
            objectName: "nameArchivePath"
            Layout.fillWidth: true
            text: sheet.path
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        TextField {
            id: nameField
            objectName: "archiveName"
            Accessible.name: "Archive name"
            Layout.fillWidth: true
            text: sheet.model.name
            onTextEdited: sheet.model.name = text
            placeholderText: "Archive name"
            placeholderTextColor: DrevanTheme.textTertiary
            color: DrevanTheme.textPrimary
            font: DrevanTheme.bodyFont
            leftPadding: 12
            rightPadding: 12
            topPadding: 9
            bottomPadding: 9
            background: Rectangle {
                radius: 8
                color: DrevanTheme.surface
                border.width: 1
                border.color: DrevanTheme.border
            }
            onAccepted: sheet.submit()
        }
        SheetText {
            objectName: "nameArchiveNote"
            Layout.fillWidth: true
            text: "Paxellon indexes this location read-only. Tiny previews and the search index are stored on your computer (about 3-4 KB per photo)."
            wrapMode: Text.Wrap
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            AbstractButton {
                id: disclosure
                objectName: "skipFoldersDisclosure"
                Accessible.name: "Skip folders"
                Layout.fillWidth: true
                implicitHeight: disclosureRow.implicitHeight
                onClicked: sheet.model.showExclusions = !sheet.model.showExclusions
                // Ids in this content item make it immediate; an AbstractButton has no content item of its own to spare.
                contentItem: RowLayout { // qmllint disable deferred-property-id
                    id: disclosureRow
                    spacing: 6
                    Text {
                        text: sheet.model.showExclusions ? "▾" : "▸"
                        color: DrevanTheme.textSecondary
                        font: DrevanTheme.captionFont
                    }
                    Text {
                        text: "Skip folders"
                        textFormat: Text.PlainText
                        font: DrevanTheme.bodyFont
                        color: DrevanTheme.textPrimary
                    }
                    Rectangle {
                        objectName: "skipCountBadge"
                        visible: sheet.model.badgeText !== ""
                        implicitWidth: badgeLabel.implicitWidth + 12
                        implicitHeight: badgeLabel.implicitHeight + 2
                        radius: height / 2
                        color: Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.14)
                        Text {
                            id: badgeLabel
                            objectName: "skipCount"
                            anchors.centerIn: parent
                            text: sheet.model.badgeText
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: DrevanTheme.accent
                        }
                    }
                    Text {
                        text: "optional"
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: DrevanTheme.textTertiary
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            // Exactly 260 high whatever the picker shows, and only while expanded.
            Item {
                objectName: "exclusionPickerFrame"
                Layout.fillWidth: true
                Layout.minimumHeight: 260
                Layout.maximumHeight: 260
                Layout.preferredHeight: 260
                visible: sheet.model.showExclusions
                Loader {
                    anchors.fill: parent
                    active: sheet.model.showExclusions
                    sourceComponent: Rectangle {
                        radius: 8
                        color: DrevanTheme.surface
                        border.width: 1
                        border.color: DrevanTheme.border
                        FolderExclusionPicker {
                            objectName: "folderExclusionPicker"
                            anchors.fill: parent
                            anchors.margins: 1
                            model: FolderExclusionPickerModel {
                                rootPath: sheet.path // qmllint disable unqualified
                                excludedPaths: sheet.model.excluded // qmllint disable unqualified
                                onExcludedPathsChanged: sheet.model.excluded = excludedPaths // qmllint disable unqualified
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            DrevanSecondaryButtonStyle {
                objectName: "cancelNaming"
                text: "Cancel"
                onClicked: sheet.cancelRequested()
            }
            DrevanPrimaryButtonStyle {
                objectName: "addAndIndex"
                text: "Add & Index"
                onClicked: sheet.submit()
            }
        }
    }
}
