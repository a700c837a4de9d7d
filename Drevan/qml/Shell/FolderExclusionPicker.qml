// The folder exclusion picker: the subfolders of an archive root as a tree
// that opens one level at a time; the eye button of a folder adds it to, or
// takes it out of, the set of folders that scans skip. The host owns the set
// (bind `excludedPaths` both ways) and gives the picker its size.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: picker

    // A FolderExclusionPickerModel whose rootPath the host has set.
    required property var model

    readonly property color primaryText: DrevanTheme.textPrimary
    readonly property color secondaryGrey: DrevanTheme.textSecondary
    readonly property color mutedGrey: DrevanTheme.textTertiary
    readonly property color dangerRed: DrevanTheme.accent
    readonly property font bodyFont: DrevanTheme.captionFont

    Component.onCompleted: picker.model.loadTopLevel()

    // Loading, error and empty states share one layout.
    component StateBlock: ColumnLayout {
        id: block
        property alias text: message.text
        property bool busy: false
        property color textColor
        property font textFont
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8
        Item { Layout.fillHeight: true }
        BusyIndicator {
            visible: block.busy
            running: block.busy
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
        }
        Label {
            id: message
            Layout.fillWidth: true
            Layout.minimumHeight: 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: block.textFont
            color: block.textColor
        }
        Item { Layout.fillHeight: true }
    }

    StateBlock {
        visible: picker.model.loadingTop
        busy: true
        textColor: picker.secondaryGrey
        textFont: picker.bodyFont
        text: "Reading folders…"
    }

    StateBlock {
        visible: !picker.model.loadingTop && picker.model.hasLoadError
        textColor: picker.secondaryGrey
        textFont: picker.bodyFont
        text: picker.model.loadError
    }

    StateBlock {
        visible: !picker.model.loadingTop && !picker.model.hasLoadError && picker.model.isEmpty
        textColor: picker.secondaryGrey
        textFont: picker.bodyFont
        text: "No subfolders here — nothing to exclude."
    }

    ListView {
        id: rows
        objectName: "folderExclusionRows"
        anchors.fill: parent
        topMargin: 4
        bottomMargin: 4
        clip: true
        visible: !picker.model.loadingTop && !picker.model.hasLoadError && !picker.model.isEmpty
        model: picker.model
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        delegate: Item {
            id: row
            required property int index
            required property string name
            required property string relativePath
            required property int depth
            required property bool isExpanded
            required property bool mayHaveChildren
            required property bool isExcluded
            required property bool ancestorExcluded
            required property bool isInSet

            width: ListView.view.width
            implicitHeight: line.implicitHeight + 6

            // The whole line, the space between name and button included, takes clicks.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
            }

            RowLayout {
                id: line
                anchors.fill: parent
                anchors.topMargin: 3
                anchors.bottomMargin: 3
                anchors.leftMargin: row.depth * 16 + 6
                anchors.rightMargin: 10
                spacing: 6

                // The symbols are the theme's own: a font may have no glyph for them.
                ToolButton {
                    objectName: "disclosure-" + row.relativePath
                    Accessible.name: (row.isExpanded ? "Collapse " : "Expand ") + row.name
                    visible: row.mayHaveChildren
                    flat: true
                    padding: 0
                    background: null
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    onClicked: picker.model.toggleExpansion(row.index) // qmllint disable unqualified
                    contentItem: Icon {
                        objectName: "disclosureSymbol-" + row.relativePath
                        name: "chevron.right"
                        size: 10
                        rotation: row.isExpanded ? 90 : 0
                        color: picker.mutedGrey // qmllint disable unqualified
                    }
                }
                Item {
                    visible: !row.mayHaveChildren
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                Icon {
                    objectName: "folderSymbol-" + row.relativePath
                    name: "folder"
                    size: 15
                    color: row.isExcluded ? picker.mutedGrey : picker.secondaryGrey // qmllint disable unqualified
                }
                Label {
                    text: row.name
                    textFormat: Text.PlainText
                    font.family: picker.bodyFont.family // qmllint disable unqualified
                    font.pixelSize: picker.bodyFont.pixelSize // qmllint disable unqualified
                    font.strikeout: row.isExcluded
                    color: row.isExcluded ? picker.mutedGrey : picker.primaryText // qmllint disable unqualified
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.rightMargin: 8
                }
                Label {
                    visible: row.ancestorExcluded
                    text: "skipped"
                    font.pointSize: 10
                    color: picker.mutedGrey // qmllint disable unqualified
                }
                ToolButton {
                    objectName: "exclusion-" + row.relativePath
                    Accessible.name: row.isInSet ? "Include this folder" : "Skip this folder"
                    visible: !row.ancestorExcluded
                    flat: true
                    padding: 4
                    background: null
                    contentItem: Icon {
                        objectName: "exclusionSymbol-" + row.relativePath
                        name: row.isInSet ? "eye.slash.fill" : "eye"
                        size: 16
                        color: row.isInSet ? picker.dangerRed : picker.mutedGrey // qmllint disable unqualified
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: row.isInSet ? "Include this folder" : "Skip this folder"
                    onClicked: picker.model.toggleExclusion(row.index) // qmllint disable unqualified
                }
            }
        }
    }
}
