// One row of the sidebar list, drawn from the roles of SidebarModel.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: row
    required property int index
    required property int kind
    required property string rowID
    required property string title
    required property string subtitle
    required property int depth
    required property bool hasChildren
    required property bool open
    required property bool holdsSelection
    required property string hint
    required property bool showScope
    required property bool selected
    required property bool selectable
    required property string count
    required property int dot
    required property bool offline
    required property string status
    required property string help
    required property int quickAction
    required property string quickActionTip
    required property bool quickActionEnabled
    required property bool rowEnabled
    required property bool movable

    signal activated()
    signal openToggled()
    signal quickActionClicked()
    signal revealRequested()
    signal menuRequested(Item anchor, real x, real y)
    // A drag of a movable row, the point in the row's own coordinates.
    signal dragMoved(real x, real y)
    signal dragEnded(real x, real y)
    signal dragCancelled()

    readonly property bool isHeader: kind === SidebarModel.Header
    readonly property bool isTree: kind === SidebarModel.ArchiveNode || kind === SidebarModel.FolderNode
    // False where a row offers no actions (a remote library's rows without the host's grant).
    property bool menuAvailable: true
    readonly property bool hasMenu: menuAvailable
                                    && (kind === SidebarModel.ArchiveNode || kind === SidebarModel.FolderNode
                                        || kind === SidebarModel.PhotosLibrary || kind === SidebarModel.Collection)

    objectName: "sidebarRow:" + rowID
    // An archive's counts may take more than one line.
    implicitHeight: isHeader ? 30 : (kind === SidebarModel.FolderNode ? 26
                                     : 36 + ((label.item as ArchiveCardRow)?.extraHeight ?? 0))
    height: implicitHeight
    enabled: rowEnabled

    Accessible.role: isHeader ? Accessible.Heading : Accessible.ListItem
    Accessible.name: title
    // An archive's counts line (with what its runs set aside) is read with its name.
    Accessible.description: kind === SidebarModel.ArchiveNode && subtitle.length > 0
                            ? (hint.length > 0 ? subtitle + "\n" + hint : subtitle) : hint
    Accessible.selected: selected

    // Selection, and the mark of rows that hold the selection.
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 6
        visible: row.selected || row.holdsSelection
        color: row.selected ? DrevanTheme.surfaceRaised
                            : Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.10)
    }

    // The keyboard's row, while the list has the keyboard.
    FocusRing {
        objectName: "focusRing:" + row.rowID
        // Inside the list's edges, which clip.
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.topMargin: 1
        anchors.bottomMargin: 1
        shown: row.activeFocus
    }

    MouseArea {
        id: pointer
        property point pressedAt
        property bool dragging: false
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        enabled: !row.isHeader
        // The list would take a row's drag as a flick.
        preventStealing: row.movable
        onPressed: mouse => {
            pressedAt = Qt.point(mouse.x, mouse.y)
            dragging = false
        }
        onPositionChanged: mouse => {
            if (!row.movable || !(mouse.buttons & Qt.LeftButton)) return
            if (!dragging && Math.abs(mouse.y - pressedAt.y) < Qt.styleHints.startDragDistance
                          && Math.abs(mouse.x - pressedAt.x) < Qt.styleHints.startDragDistance)
                return
            dragging = true
            row.dragMoved(mouse.x, mouse.y)
        }
        onReleased: mouse => {
            if (dragging && mouse.button === Qt.LeftButton) row.dragEnded(mouse.x, mouse.y)
        }
        onCanceled: {
            if (dragging) row.dragCancelled()
            dragging = false
        }
        onClicked: mouse => {
            if (dragging) {
                dragging = false
                return
            }
            if (mouse.button === Qt.RightButton) {
                if (row.hasMenu) row.menuRequested(row, mouse.x, mouse.y)
            } else {
                row.activated()
            }
        }
    }

    Text {
        visible: row.isHeader
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        text: row.title
        textFormat: Text.PlainText
        font: DrevanTheme.labelFont
        // Secondary: the tertiary grey is too faint for text on the sidebar.
        color: DrevanTheme.textSecondary
    }

    Row {
        id: content
        visible: !row.isHeader
        anchors.verticalCenter: parent.verticalCenter
        x: 12 + row.depth * 14
        width: row.width - x - 10
        spacing: 6

        // Disclosure, or its room.
        ToolButton {
            objectName: "disclosure:" + row.rowID
            // The keyboard has the row: the arrows open it, the menu key its actions.
            focusPolicy: Qt.NoFocus
            visible: row.isTree
            enabled: row.hasChildren
            opacity: row.hasChildren ? 1 : 0
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 14
            implicitHeight: 20
            padding: 0
            background: null
            Accessible.name: row.open ? qsTr("Collapse") : qsTr("Expand")
            contentItem: Icon {
                name: "chevron.right"
                size: 10
                color: DrevanTheme.textTertiary
                rotation: row.open ? 90 : 0
            }
            onClicked: row.openToggled()
        }

        Loader {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.width - x - trailing.width - content.spacing)
            sourceComponent: {
                switch (row.kind) {
                case SidebarModel.AllPhotos: return allPhotosLabel
                case SidebarModel.ArchiveNode: return row.subtitle.length > 0 ? archiveLabel : plainLabel
                case SidebarModel.FolderNode: return folderLabel
                case SidebarModel.PhotosConnect: return photosConnectLabel
                case SidebarModel.PhotosLibrary: return photosLabel
                case SidebarModel.Collection: return collectionLabel
                case SidebarModel.NewCollection: return newCollectionLabel
                default: return null
                }
            }
        }

        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                objectName: "count:" + row.rowID
                visible: row.count.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: row.count
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: DrevanTheme.textTertiary
            }
            DriveStatusDot {
                objectName: "dot:" + row.rowID
                visible: row.kind === SidebarModel.ArchiveNode && row.status.length > 0
                         || row.kind === SidebarModel.PhotosLibrary
                anchors.verticalCenter: parent.verticalCenter
                dotState: row.dot
                statusText: row.status
            }
            ToolButton {
                id: quickButton
                objectName: "quickAction:" + row.rowID
                // The keyboard has the row: the arrows open it, the menu key its actions.
                focusPolicy: Qt.NoFocus
                visible: row.quickAction !== SidebarModel.NoQuickAction
                enabled: row.quickActionEnabled
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: 20
                padding: 2
                background: null
                text: row.quickAction === SidebarModel.RestoreAccess ? qsTr("Restore Access") : ""
                Accessible.name: row.quickAction === SidebarModel.RestoreAccess ? text : row.quickActionTip
                // The tip names the archive: as written.
                PlainToolTip {
                    objectName: "quickActionHelp:" + row.rowID
                    visible: quickButton.hovered && row.quickActionTip.length > 0
                    text: row.quickActionTip
                }
                contentItem: Loader {
                    sourceComponent: row.quickAction === SidebarModel.RestoreAccess ? restoreText : rescanIcon
                }
                onClicked: row.quickActionClicked()
            }
            ToolButton {
                objectName: "showCurrentFolder:" + row.rowID
                // The keyboard has the row: the arrows open it, the menu key its actions.
                focusPolicy: Qt.NoFocus
                visible: row.showScope
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 24
                implicitHeight: 24
                padding: 0
                background: null
                Accessible.name: qsTr("Show current folder")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Show current folder")
                contentItem: Icon { name: "scope"; size: 14; color: DrevanTheme.textSecondary }
                onClicked: row.revealRequested()
            }
            ToolButton {
                id: actions
                objectName: "actions:" + row.rowID
                // The keyboard has the row: the arrows open it, the menu key its actions.
                focusPolicy: Qt.NoFocus
                visible: row.hasMenu
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 20
                implicitHeight: 20
                padding: 0
                background: null
                Accessible.name: qsTr("Actions")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Actions")
                contentItem: Icon { name: "ellipsis.circle"; size: 13; color: DrevanTheme.textTertiary }
                onClicked: row.menuRequested(actions, 0, actions.height)
            }
        }
    }

    Component {
        id: restoreText
        Text {
            text: qsTr("Restore Access")
            font.pixelSize: 11
            color: DrevanTheme.warning
        }
    }
    Component {
        id: rescanIcon
        Icon { name: "arrow.clockwise"; size: 11; color: DrevanTheme.textSecondary }
    }

    component Title: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: DrevanTheme.bodyFont
        color: DrevanTheme.textPrimary
    }

    Component {
        id: allPhotosLabel
        Row {
            spacing: 9
            SidebarIconWell { symbolSize: 12; symbol: "square.grid.2x2"; tint: DrevanTheme.accent }
            Title { anchors.verticalCenter: parent.verticalCenter; text: row.title } // qmllint disable unqualified
        }
    }
    Component {
        id: archiveLabel
        ArchiveCardRow {
            name: row.title // qmllint disable unqualified
            countsLine: row.subtitle // qmllint disable unqualified
            isOffline: row.offline // qmllint disable unqualified
            help: row.help // qmllint disable unqualified
            availableWidth: label.width // qmllint disable unqualified
            offlineHelp: qsTr("This drive isn't connected. Search still works; full-resolution view and "
                              + "re-indexing need the drive. It relinks itself automatically when you reconnect it.")
        }
    }
    Component {
        id: plainLabel
        Row {
            spacing: 6
            Icon { anchors.verticalCenter: parent.verticalCenter; name: "externaldrive.fill"; size: 12; color: DrevanTheme.textSecondary }
            Title { anchors.verticalCenter: parent.verticalCenter; width: label.width - 18; text: row.title } // qmllint disable unqualified
        }
    }
    Component {
        id: folderLabel
        Row {
            spacing: 7
            Icon { anchors.verticalCenter: parent.verticalCenter; name: "folder"; size: 12; color: DrevanTheme.textTertiary }
            Title { anchors.verticalCenter: parent.verticalCenter; width: label.width - 19; text: row.title } // qmllint disable unqualified
        }
    }
    Component {
        id: photosConnectLabel
        Row {
            spacing: 9
            SidebarIconWell { symbolSize: 12; symbol: "photo.on.rectangle.angled"; tint: DrevanTheme.textTertiary }
            Title {
                anchors.verticalCenter: parent.verticalCenter
                width: label.width - 35 - status.width - 9 // qmllint disable unqualified
                text: row.title // qmllint disable unqualified
                color: DrevanTheme.textSecondary
            }
            Text {
                id: status
                objectName: "photosConnectStatus"
                anchors.verticalCenter: parent.verticalCenter
                text: row.subtitle // qmllint disable unqualified
                font.pixelSize: 11
                font.weight: row.subtitle === qsTr("Connect") ? Font.DemiBold : Font.Normal // qmllint disable unqualified
                color: row.subtitle === qsTr("Connect") ? DrevanTheme.accent : DrevanTheme.textSecondary // qmllint disable unqualified
            }
        }
    }
    Component {
        id: photosLabel
        Row {
            spacing: 9
            SidebarIconWell { symbolSize: 12; symbol: "photo.on.rectangle.angled"; tint: DrevanTheme.textSecondary }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Title { width: label.width - 35; text: row.title } // qmllint disable unqualified
                Text {
                    objectName: "photosSubtitle"
                    width: label.width - 35 // qmllint disable unqualified
                    text: row.subtitle // qmllint disable unqualified
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: DrevanTheme.textTertiary
                }
            }
            HoverHandler { id: photosHover }
            PlainToolTip {
                objectName: "photosHelp"
                visible: photosHover.hovered && row.help.length > 0 // qmllint disable unqualified
                text: row.help // qmllint disable unqualified
            }
        }
    }
    Component {
        id: collectionLabel
        Row {
            spacing: 9
            SidebarIconWell { symbolSize: 12; symbol: "rectangle.stack"; tint: DrevanTheme.textSecondary }
            Title {
                anchors.verticalCenter: parent.verticalCenter
                width: label.width - 35 // qmllint disable unqualified
                text: row.title // qmllint disable unqualified
                elide: Text.ElideMiddle
            }
        }
    }
    Component {
        id: newCollectionLabel
        Row {
            spacing: 9
            SidebarIconWell { symbolSize: 12; symbol: "plus"; tint: DrevanTheme.textTertiary }
            Title { anchors.verticalCenter: parent.verticalCenter; text: row.title; color: DrevanTheme.textSecondary } // qmllint disable unqualified
        }
    }
}
