// The grid column of a remote library tab: the title with the toolbar, the
// search area over a divider, the content (a message, the search results or
// the browse grid), the selection and download bars floating at the bottom,
// and the hint shown while a photo is dragged over it. The detail model
// decides what shows and owns the grid's cells, the selection and the batch;
// the views here bind to them.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.Detail
import Paxellon.RemoteBrowser

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: root
    objectName: "remoteLibraryDetail"
    // The tab's window model, set by the library view.
    property RemoteLibraryViewModel model: null
    // The local library store (its settings and panels) and the menu commands (Settings).
    property QtObject store: null
    property MenuCommands commands: null
    // The results header with its grid, and the browse grid.
    property Component searchResults: ownSearchResults
    property Component browseGrid: ownBrowseGrid
    // The view of a search that found nothing.
    property Component noResults: ownNoResults
    // The selection bar and the batch download strip.
    property Component selectionBar: ownSelectionBar
    property Component batchStrip: ownBatchStrip
    readonly property RemoteDetailModel detail: detailModel

    RemoteDetailModel {
        id: detailModel
        view: root.model
        store: root.store
    }

    Rectangle {
        anchors.fill: parent
        color: DrevanTheme.background
    }

    component Spacer: Item { width: 8; height: 1 }

    Column {
        id: stack
        anchors.fill: parent
        spacing: 0

        // The title area: the scope's title and subtitle, the toolbar on the right.
        Item {
            id: titleBar
            objectName: "remoteDetailTitleBar"
            width: parent.width
            height: 44
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, parent.width - 40 - toolbar.width)
                Text {
                    objectName: "remoteDetailTitle"
                    width: parent.width
                    text: detailModel.title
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
                    objectName: "remoteDetailSubtitle"
                    width: parent.width
                    visible: text.length > 0
                    text: detailModel.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: DrevanTheme.captionFont
                    color: DrevanTheme.textSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Row {
                id: toolbar
                objectName: "remoteDetailToolbar"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0
                height: 36

                ToolbarIconButton {
                    objectName: "search.choosePhoto"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Find Similar"
                    symbol: "photo.badge.magnifyingglass"
                    enabled: detailModel.findByPhotoEnabled
                    help: detailModel.findByPhotoHelp
                    onClicked: detailModel.chooseSearchPhotoLater()
                }
                Spacer {}
                ToolbarIconButton {
                    id: resetButton
                    objectName: "clearFilters"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: detailModel.showsResetButton
                    text: "Clear Filters"
                    symbol: "xmark.circle"
                    showsTitle: true
                    help: "Back to the default view: all media, newest first"
                    onClicked: detailModel.resetView()
                }
                Spacer { visible: resetButton.visible }
                ToolbarIconButton {
                    objectName: "selectToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: detailModel.selectLabel
                    symbol: "checkmark.circle"
                    showsTitle: true
                    help: detailModel.selectHelp
                    onClicked: detailModel.toggleSelectionMode()
                }
                Spacer {}
                ToolbarIconButton {
                    id: sortButton
                    objectName: "sortMenuButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Sort"
                    symbol: "arrow.up.arrow.down"
                    help: detailModel.sortHelp
                    onClicked: sortMenu.open()
                    Menu {
                        id: sortMenu
                        objectName: "sortMenu"
                        y: sortButton.height
                        ActionGroup { id: sortGroup; exclusive: true }
                        Repeater {
                            model: detailModel.sortChoices
                            delegate: MenuItem {
                                required property var modelData
                                objectName: "sortChoice." + modelData.label
                                text: modelData.label
                                checkable: true
                                checked: modelData.sort === detailModel.sortSelection
                                // Ids of this file are in reach in its components, also where a view of another file makes them; this qmllint does not follow ids into components.
                                ActionGroup.group: sortGroup // qmllint disable unqualified
                                onTriggered: detailModel.sortSelection = modelData.sort // qmllint disable unqualified
                            }
                            onItemAdded: (index, item) => sortMenu.insertItem(index, item)
                            onItemRemoved: (index, item) => sortMenu.removeItem(item)
                        }
                    }
                }
                ToolbarIconButton {
                    id: filterButton
                    objectName: "library.filters"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Filter"
                    symbol: detailModel.filterSymbol
                    help: detailModel.filterHelp
                    onClicked: detailModel.toggleFilters()
                    Popup {
                        id: filterPopup
                        objectName: "filterPopup"
                        // A press on its own button is the button's to toggle.
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        x: filterButton.width - width
                        y: filterButton.height + 4
                        padding: 0
                        focus: true
                        palette.window: DrevanTheme.surface
                        readonly property bool wanted: detailModel.showingFilters
                        onWantedChanged: wanted ? open() : close()
                        onOpened: if (detailModel.hostFilters) detailModel.filterPopoverShown()
                        onClosed: detailModel.showingFilters = false
                        background: Rectangle {
                            color: DrevanTheme.surface
                            border.width: 1
                            border.color: DrevanTheme.border
                            radius: 8
                        }
                        contentItem: Loader {
                            sourceComponent: detailModel.hostFilters ? filterContent : updateNotice
                        }
                    }
                }
                Spacer {}
                Loader {
                    objectName: "remoteZoomSlot"
                    anchors.verticalCenter: parent.verticalCenter
                    active: detailModel.settings !== null
                    sourceComponent: GridZoomSlider {
                        settings: detailModel.settings // qmllint disable unqualified
                        leadingPadding: 8
                    }
                }
                Spacer {}
                ToolbarIconButton {
                    objectName: "openSettings"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Settings"
                    symbol: "gearshape"
                    help: "Settings"
                    onClicked: if (root.commands) root.commands.openSettings()
                }
            }
        }

        // The search area: its rows 12 apart, padded 16 on every side.
        Item {
            id: searchArea
            objectName: "remoteSearchArea"
            width: parent.width
            height: rows.implicitHeight + 32
            Column {
                id: rows
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12

                LibrarySearchField {
                    id: field
                    objectName: "remoteSearchField"
                    visible: detailModel.search !== null
                    width: parent.width
                    text: detailModel.query
                    placeholder: detailModel.searchPlaceholder
                    symbol: "magnifyingglass"
                    symbolHighlighted: false
                    focusRequested: detailModel.searchFocused
                    isDisabled: !detailModel.canSearch
                    isSearching: detailModel.searchBusy
                    isPending: detailModel.searchPending
                    onEdited: typed => detailModel.query = typed
                    onFocusRequestedChanged: detailModel.searchFocused = focusRequested
                    onSubmit: detailModel.submitSearch(detailModel.query)
                    onClear: detailModel.clearSearch()
                }
                Row {
                    objectName: "search.error"
                    visible: detailModel.showsErrorLine
                    width: parent.width
                    spacing: 6
                    Accessible.role: Accessible.StaticText
                    Accessible.name: detailModel.searchError
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "exclamationmark.triangle"
                        size: 13
                        color: DrevanTheme.warning
                    }
                    Text {
                        objectName: "searchErrorText"
                        width: parent.width - 19
                        text: detailModel.searchError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: DrevanTheme.bodyFont
                        color: DrevanTheme.warning
                    }
                }
                LibrarySimilarityBanner {
                    objectName: "search.imageSubject"
                    visible: detailModel.showsSimilarityBanner
                    title: detailModel.similarityTitle
                    isUnavailable: detailModel.similarityUnavailable
                    onClear: detailModel.clearSearch()
                }
                SuggestionChipRow {
                    objectName: "remoteSuggestions"
                    visible: detailModel.showsSuggestions
                    width: parent.width
                    suggestions: detailModel.suggestions
                    onPick: suggestion => detailModel.submitSearch(suggestion)
                }
                RemoteConnectionBanner {
                    width: parent.width
                    visible: shown
                    connection: root.model ? root.model.connection : null
                }
            }
        }
        Rectangle {
            objectName: "remoteSearchDivider"
            width: parent.width
            height: 1
            color: DrevanTheme.border
        }

        // The content area: exactly one state at a time.
        Loader {
            id: content
            objectName: "remoteContentSlot"
            width: parent.width
            height: Math.max(0, stack.height - titleBar.height - searchArea.height - 1)
            sourceComponent: {
                switch (detailModel.contentState) {
                case 1: return root.searchResults ? root.searchResults : pendingGrid
                case 3: return root.noResults ? root.noResults : pendingGrid
                case 5: return root.browseGrid ? root.browseGrid : pendingGrid
                default: return messageContent
                }
            }
        }
    }

    // Floating at the bottom: the download strip, then the selection bar.
    Column {
        objectName: "remoteBottomStack"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        width: parent.width
        spacing: 8
        Loader {
            objectName: "remoteBatchStripSlot"
            width: parent.width
            // No room taken while no batch shows.
            visible: detailModel.batchStrip.shown
            sourceComponent: root.batchStrip
        }
        Loader {
            objectName: "remoteSelectionBarSlot"
            anchors.horizontalCenter: parent.horizontalCenter
            active: detailModel.selectionBar !== null
            sourceComponent: root.selectionBar
        }
    }

    // The drop hint: it takes no input, so the drop reaches the area below.
    Rectangle {
        objectName: "remoteDropHint"
        anchors.fill: parent
        visible: detailModel.isImageDropTargeted
        enabled: false
        color: Qt.rgba(10 / 255, 10 / 255, 10 / 255, 0.95)
        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, implicitWidth)
            spacing: 12
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "photo.badge.magnifyingglass"
                size: 40
                color: DrevanTheme.accent
            }
            Text {
                objectName: "remoteDropHintTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Find similar photos on " + detailModel.hostName
                textFormat: Text.PlainText
                font: DrevanTheme.headlineFont
                color: DrevanTheme.textPrimary
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Uses this photo as a search query without adding it to the library."
                textFormat: Text.PlainText
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textSecondary
            }
        }
    }
    DropArea {
        objectName: "remoteImageDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: detailModel.isImageDropTargeted = true
        onExited: detailModel.isImageDropTargeted = false
        onDropped: drop => {
            if (detailModel.dropURLs(drop.urls)) drop.accept(Qt.CopyAction)
        }
    }

    Component {
        id: messageContent
        LibraryCenteredMessage {
            objectName: "remoteContentMessage"
            title: detailModel.messageTitle // qmllint disable unqualified
            systemImage: detailModel.messageSymbol // qmllint disable unqualified
            detail: detailModel.messageDetail // qmllint disable unqualified
        }
    }
    // Stands for a content view set to none.
    Component {
        id: pendingGrid
        Item { objectName: "remotePendingGrid" }
    }

    // The grid over the detail's cells: the browse list or the search results.
    // An inline component does not share this file's ids, so the detail comes in.
    component DetailGrid: RemoteResultsGrid {
        id: detailGrid
        required property RemoteDetailModel detail
        cells: detail.grid
        previews: detail.previews
        settings: detail.settings
        scrollTopToken: detail.scrollTopToken
        scrollTarget: detail.scrollTarget
        onTileClicked: (index, modifiers) => detailGrid.detail.handleTileClick(index, modifiers)
        onCellDisplayed: index => detailGrid.detail.itemDisplayed(index)
        onPositionReported: index => detailGrid.detail.gridShowed(index)
        onScrollTargetReached: detail.gridReportedTarget()
    }

    // The content views below are made by the content and bottom loaders, in this
    // file's context, and read its ids; this qmllint does not follow ids into
    // components.
    // qmllint disable unqualified
    Component {
        id: ownBrowseGrid
        DetailGrid { objectName: "remoteBrowseGrid"; detail: detailModel }
    }
    Component {
        id: ownSearchResults
        Item {
            objectName: "remoteSearchResults"
            RemoteResultsHeader {
                id: resultsHeader
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                model: detailModel.resultsHeader
            }
            Rectangle {
                id: resultsDivider
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: resultsHeader.bottom
                height: 1
                color: DrevanTheme.border
            }
            DetailGrid {
                objectName: "remoteSearchGrid"
                detail: detailModel
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: resultsDivider.bottom
                anchors.bottom: parent.bottom
            }
        }
    }
    Component {
        id: ownNoResults
        RemoteNoSearchResults { model: detailModel.resultsHeader }
    }
    Component {
        id: ownSelectionBar
        RemoteSelectionBar {
            model: detailModel.selectionBar
            spacing: 14
            // While the viewer covers the detail, Escape is the viewer's.
            keysActive: !(root.model && root.model.viewerOpen)
        }
    }
    Component {
        id: ownBatchStrip
        RemoteBatchStrip { model: detailModel.batchStrip }
    }
    // qmllint enable unqualified

    // The filter popover: the shared popover over the host's saved filters.
    Component {
        id: filterContent
        Column {
            spacing: 0
            FilterPopover { model: detailModel.filterPopover } // qmllint disable unqualified
            Text {
                objectName: "filterOptionsError"
                visible: detailModel.filterOptionsError.length > 0 // qmllint disable unqualified
                width: 320
                padding: 12
                text: detailModel.filterOptionsError // qmllint disable unqualified
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DrevanTheme.captionFont
                color: Qt.rgba(161 / 255, 161 / 255, 166 / 255, 1)
            }
        }
    }
    Component {
        id: updateNotice
        Text {
            objectName: "filterUpdateNotice"
            width: 320
            padding: 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: detailModel.filterUpdateNotice // qmllint disable unqualified
            textFormat: Text.PlainText
            color: DrevanTheme.textPrimary
        }
    }
}
