// The detail pane: its title row, the search header over a divider and the
// main area (the browse content, the search results or a message), with the
// batch bar floating at the bottom. The pane object decides what shows; the
// grids and the controls of other views come in as components.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.Sheets
import Paxellon.LibraryWindow
import Paxellon.Browse
import Paxellon.Detail

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: view
    objectName: "libraryDetailView"
    // The library window's model, set by the window when it loads the pane.
    property LibraryWindowModel window: null
    // The pane: made here over the window, or handed in by a test.
    property LibraryDetailPane pane: ownPane
    // The toolbar's controls (the pane is handed to them as `pane`); the
    // pane's own toolbar when not set.
    property Component toolbarItems: null
    // Where the toolbar's controls go: the window's toolbar, when it offers a
    // place for them; beside the title otherwise.
    property Item toolbarHost: null
    // The application's menu commands: the toolbar's Settings opens their
    // settings window, and the update badge follows their update checker.
    property MenuCommands commands: null
    // Each is created with `pane`: the grids (given `grid`, their grid model)
    // and the search relevance control.
    property Component browseGrid: null
    property Component searchGrid: null
    property Component relevanceControl: ownRelevanceControl
    // Shown over the bottom of the main area while it is set (the batch bar).
    property Component bottomOverlay: null
    // Replaces the pane's own search header when set.
    property Component searchHeader: null
    property Component mainArea: null

    LibraryDetailPane {
        id: ownPane
        window: view.pane === ownPane ? view.window : null
    }
    Connections {
        target: view.pane
        function onSettingsRequested() { if (view.commands) view.commands.openSettings() }
    }
    Binding {
        target: view.pane
        property: "updater"
        value: view.commands ? view.commands.updater : null
        when: view.pane !== null
    }
    // The toolbar's activity pill follows the window's store.
    ActivityCentreModel {
        id: activityModel
        store: view.window ? view.window.store : null
    }

    // No background: the window's colour shows (see RootView).

    Column {
        id: stack
        anchors.fill: parent
        spacing: 0

        // The title area: the scope's title and, for a folder or a collection, its subtitle.
        Item {
            id: titleBar
            objectName: "detailTitleBar"
            width: parent.width
            height: 44
            // Drawn into an opaque texture of its own, again only when it changes
            // (see the sidebar in LibraryView), over the background it needs for that.
            layer.enabled: true
            layer.effect: ShaderEffect { blending: false }
            Rectangle {
                anchors.fill: parent
                color: DrevanTheme.background
            }
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, parent.width - 32 - (view.toolbarHost ? 0 : toolbarLoader.width))
                Text {
                    objectName: "detailTitle"
                    width: parent.width
                    text: view.pane ? view.pane.title : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: DrevanTheme.textPrimary
                    // The window's title, for a screen reader as for the eye.
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "detailSubtitle"
                    width: parent.width
                    visible: text.length > 0
                    text: view.pane ? view.pane.subtitle : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: DrevanTheme.captionFont
                    color: DrevanTheme.textSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Loader {
                id: toolbarLoader
                objectName: "detailToolbarSlot"
                parent: view.toolbarHost ? view.toolbarHost : titleBar
                anchors.right: parent.right
                anchors.rightMargin: view.toolbarHost ? 8 : 16
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: view.toolbarItems ? view.toolbarItems
                                 : (view.pane && view.pane.toolbar ? ownToolbar : null)
                onLoaded: if (item.hasOwnProperty("pane")) item.pane = Qt.binding(() => view.pane)
            }
        }

        // The search header, padded by 16 on every side.
        Item {
            id: header
            objectName: "searchHeaderArea"
            width: parent.width
            height: headerLoader.height + 32
            // Drawn into an opaque texture of its own, again only when it changes
            // (see the sidebar in LibraryView), over the background it needs for that.
            layer.enabled: true
            layer.effect: ShaderEffect { blending: false }
            Rectangle {
                anchors.fill: parent
                color: DrevanTheme.background
            }
            Loader {
                id: headerLoader
                objectName: "searchHeaderSlot"
                x: 16
                y: 16
                width: parent.width - 32
                // A loader hands out its item as a plain object.
                height: item ? (item as Item).implicitHeight : 0
                sourceComponent: view.searchHeader ? view.searchHeader : ownHeader
            }
        }
        Rectangle {
            objectName: "searchHeaderDivider"
            width: parent.width
            height: 1
            color: DrevanTheme.border
        }
        Loader {
            id: main
            objectName: "mainAreaSlot"
            width: parent.width
            height: Math.max(0, stack.height - titleBar.height - header.height - 1)
            sourceComponent: {
                if (view.mainArea) return view.mainArea
                if (!view.pane) return null
                switch (view.pane.content) {
                case "search": return searchContent
                case "message": return messageContent
                case "browseGrid": return browseContent
                default: return null
                }
            }
        }
    }

    Loader {
        objectName: "bottomOverlaySlot"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        sourceComponent: view.bottomOverlay ? view.bottomOverlay
                         : (view.pane && view.pane.batch ? ownBatchBar : null)
        onLoaded: if (item.hasOwnProperty("pane")) item.pane = Qt.binding(() => view.pane)
    }

    // ---- the pane's own controls ----
    // Ids of this file are in reach in the components below; this qmllint does not follow ids into components.
    Component {
        id: ownToolbar
        DetailToolbar {
            model: view.pane.toolbar // qmllint disable unqualified
            sortMenu: view.pane.sortMenu // qmllint disable unqualified
            selection: view.pane.selection // qmllint disable unqualified
            filters: view.pane.filters // qmllint disable unqualified
            grouping: view.pane.grouping // qmllint disable unqualified
            settings: view.pane.settings // qmllint disable unqualified
            activity: view.window ? activityModel : null // qmllint disable unqualified
        }
    }
    Component {
        id: ownBatchBar
        BatchActionBar {
            selection: view.pane.selection // qmllint disable unqualified
            actions: view.pane.batch // qmllint disable unqualified
            keysActive: !(view.window && view.window.viewerPresented) // qmllint disable unqualified
        }
    }

    // ---- the search header ----
    Component {
        id: ownHeader
        DetailSearchHeader { pane: view.pane } // qmllint disable unqualified
    }

    Component {
        id: ownRelevanceControl
        SearchRelevanceControl {}
    }

    // ---- the main area ----
    Component {
        id: ownBrowseGrid
        DetailGrid { objectName: "browseGrid" }
    }
    Component {
        id: ownSearchGrid
        DetailGrid { objectName: "searchGrid" }
    }

    Component {
        id: messageContent
        LibraryCenteredMessage {
            objectName: "contentMessage"
            title: view.pane.messageTitle // qmllint disable unqualified
            systemImage: view.pane.messageSymbol // qmllint disable unqualified
            detail: view.pane.messageDetail // qmllint disable unqualified
        }
    }

    Component {
        id: browseContent
        Item {
            objectName: "browseContent"
            Loader {
                objectName: "browseGridSlot"
                anchors.fill: parent
                sourceComponent: view.browseGrid ? view.browseGrid : ownBrowseGrid // qmllint disable unqualified
                onLoaded: {
                    if (item.hasOwnProperty("pane")) item.pane = Qt.binding(() => view.pane)
                    if (item.hasOwnProperty("grid")) item.grid = Qt.binding(() => view.pane.browseGrid)
                }
            }
            DetailUpdatingCapsule {
                anchors.horizontalCenter: parent.horizontalCenter
                shown: view.pane.isReloadingBrowse // qmllint disable unqualified
            }
        }
    }

    Component {
        id: searchContent
        Item {
            objectName: "searchContent"
            Column {
                anchors.fill: parent
                spacing: 0
                // The relevance row: one accessible element padded 16 sideways and 8 above and below.
                Item {
                    id: relevanceRow
                    objectName: "relevanceRow"
                    width: parent.width
                    height: relevanceLoader.height + 16
                    Accessible.role: Accessible.Grouping
                    Accessible.name: qsTr("Relevance")
                    Loader {
                        id: relevanceLoader
                        x: 16
                        y: 8
                        width: parent.width - 32
                        // A loader hands out its item as a plain object.
                        height: item ? (item as Item).implicitHeight : 0
                        sourceComponent: view.relevanceControl // qmllint disable unqualified
                        onLoaded: if (item.hasOwnProperty("pane")) item.pane = Qt.binding(() => view.pane)
                    }
                }
                Rectangle {
                    objectName: "relevanceDivider"
                    width: parent.width
                    height: 1
                    color: DrevanTheme.border
                }
                Item {
                    width: parent.width
                    height: parent.height - relevanceRow.height - 1
                    Loader {
                        objectName: "searchGridSlot"
                        anchors.fill: parent
                        active: view.pane.searchShowsGrid // qmllint disable unqualified
                        sourceComponent: view.searchGrid ? view.searchGrid : ownSearchGrid // qmllint disable unqualified
                        onLoaded: {
                            if (item.hasOwnProperty("pane")) item.pane = Qt.binding(() => view.pane)
                            if (item.hasOwnProperty("grid")) item.grid = Qt.binding(() => view.pane.searchGrid)
                        }
                    }
                    LibraryCenteredMessage {
                        objectName: "searchMessage"
                        anchors.fill: parent
                        visible: !view.pane.searchShowsGrid // qmllint disable unqualified
                        title: view.pane.searchMessageTitle // qmllint disable unqualified
                        systemImage: view.pane.searchMessageSymbol // qmllint disable unqualified
                        detail: view.pane.searchMessageDetail // qmllint disable unqualified
                    }
                }
            }
        }
    }
}
