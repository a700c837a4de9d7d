// The detail pane's toolbar items, in their order, for the window's toolbar to
// host beside its navigation group. A separator is one fixed 10-point spacer.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Sheets
import Paxellon.LibraryWindow

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Row {
    id: toolbar
    objectName: "detailToolbar"
    // DetailToolbarModel, DetailSortMenu, DetailSelectionController,
    // FilterPopoverModel, GroupingPopoverModel and the AppSettings.
    required property var model
    required property var sortMenu
    required property var selection
    required property var filters
    required property var grouping
    required property var settings
    // The activity pill's model, when the window has one.
    property var activity: null

    spacing: 0
    height: 36

    component Separator: Item { width: 10; height: 1 }

    Rectangle {
        id: badge
        objectName: "updateBadge"
        visible: toolbar.model.updateShown
        anchors.verticalCenter: parent.verticalCenter
        width: badgeRow.implicitWidth + 20
        height: badgeRow.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.15)
        border.width: 1
        border.color: Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.35)
        Accessible.role: Accessible.Button
        Accessible.name: "Update available — install"
        Accessible.onPressAction: toolbar.model.install()
        ToolTip.visible: badgeArea.containsMouse
        ToolTip.text: "A new version of Paxellon is ready — click to install"
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 5
            Icon { name: "arrow.down.circle.fill"; size: 12; color: DrevanTheme.accent; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "updateBadgeText"
                text: toolbar.model.updateText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: DrevanTheme.accent
            }
        }
        MouseArea { id: badgeArea; anchors.fill: parent; hoverEnabled: true; onClicked: toolbar.model.install() }
    }
    Separator { visible: badge.visible }

    Loader {
        id: pill
        objectName: "activityPillItem"
        active: toolbar.model.activityShown && toolbar.activity !== null
        visible: active
        anchors.verticalCenter: parent.verticalCenter
        // Ids of this file are in reach in its components; this qmllint does not follow ids into components.
        sourceComponent: ActivityPill { model: toolbar.activity } // qmllint disable unqualified
    }
    Separator { visible: pill.visible }

    ToolbarIconButton {
        id: clearFilters
        objectName: "clearFilters"
        visible: toolbar.model.clearFiltersShown
        text: "Clear Filters"
        symbol: "xmark.circle"
        showsTitle: true
        help: "Back to the default view: all media, no filters, newest first"
        onClicked: toolbar.model.clearFilters()
    }
    Separator { visible: clearFilters.visible }

    ToolbarIconButton {
        objectName: "findSimilar"
        text: "Find Similar"
        symbol: "photo.badge.magnifyingglass"
        enabled: toolbar.model.findSimilarEnabled
        help: "Choose a photo or drop one into Paxellon to find visually similar photos in your library"
        onClicked: toolbar.model.findSimilar()
    }
    Separator {}

    ToolbarIconButton {
        objectName: "selectToggle"
        text: toolbar.selection.selectLabel
        symbol: "checkmark.circle"
        showsTitle: true
        help: toolbar.selection.selectHelp
        onClicked: toolbar.model.toggleSelectionMode()
    }
    Separator {}

    ToolbarIconButton {
        id: sortButton
        objectName: "sortMenuButton"
        text: "Sort"
        symbol: "arrow.up.arrow.down"
        onClicked: sortMenu.open()
        Menu {
            id: sortMenu
            objectName: "sortMenu"
            y: sortButton.height
            ActionGroup { id: sortGroup; exclusive: true }
            Repeater {
                model: toolbar.sortMenu.labels
                delegate: MenuItem {
                    required property string modelData
                    required property int index
                    // Ids of this file are in reach in its components; this qmllint does not follow ids into components.
                    objectName: "sortChoice." + modelData
                    text: modelData
                    checkable: true
                    checked: index === toolbar.sortMenu.currentIndex // qmllint disable unqualified
                    ActionGroup.group: sortGroup // qmllint disable unqualified
                    onTriggered: toolbar.sortMenu.choose(index) // qmllint disable unqualified
                }
                onItemAdded: (index, item) => sortMenu.insertItem(index, item)
                onItemRemoved: (index, item) => sortMenu.removeItem(item)
            }
        }
    }
    ToolbarIconButton {
        id: filterButton
        objectName: "filterButton"
        text: "Filter"
        symbol: toolbar.model.filterSymbol
        help: "Choose sources and filter media"
        onClicked: toolbar.model.toggleFilters()
        Popup {
            objectName: "filterPopup"
            // A press on its own button is the button's to toggle: closing on
            // that press too would let the click open it again.
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            y: filterButton.height + 4
            // Kept inside the window: the button may lie near its right edge.
            margins: 8
            padding: 0
            focus: true
            readonly property bool wanted: toolbar.model.showingFilters
            onWantedChanged: wanted ? open() : close()
            onClosed: toolbar.model.showingFilters = false
            FilterPopover { model: toolbar.filters }
        }
    }
    Separator {}

    ToolbarIconButton {
        id: groupingButton
        objectName: "groupingButton"
        text: "Grouping"
        symbol: "square.stack.3d.up"
        help: "Burst & duplicate grouping"
        onClicked: toolbar.model.toggleGrouping()
        Popup {
            objectName: "groupingPopup"
            // A press on its own button is the button's to toggle: closing on
            // that press too would let the click open it again.
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            y: groupingButton.height + 4
            // Kept inside the window: the button may lie near its right edge.
            margins: 8
            padding: 0
            focus: true
            readonly property bool wanted: toolbar.model.showingGrouping
            onWantedChanged: wanted ? open() : close()
            onOpened: toolbar.grouping.shown()
            onClosed: toolbar.model.showingGrouping = false
            GroupingPopover { model: toolbar.grouping }
        }
    }
    GridZoomSlider {
        anchors.verticalCenter: parent.verticalCenter
        settings: toolbar.settings
        leadingPadding: 0
    }

    Separator { visible: archiveButton.visible }
    ToolbarIconButton {
        id: archiveButton
        objectName: "archiveMenuButton"
        visible: toolbar.model.archiveMenuShown
        text: "Update"
        symbol: "arrow.triangle.2.circlepath"
        help: "Scan this archive for new files, or rebuild its index"
        onClicked: archiveMenu.open()
        Menu {
            id: archiveMenu
            objectName: "archiveMenu"
            y: archiveButton.height
            MenuItem {
                objectName: "scanArchive"
                text: toolbar.model.scanLabel
                onTriggered: toolbar.model.scanArchive()
            }
            MenuItem {
                objectName: "rebuildArchive"
                text: toolbar.model.rebuildLabel
                onTriggered: toolbar.model.requestRebuild()
            }
        }
    }
    Separator {}

    ToolbarIconButton {
        objectName: "openSettings"
        text: "Settings"
        symbol: "gearshape"
        help: "Settings"
        onClicked: toolbar.model.openSettings()
    }

    RebuildConfirmDialog { model: toolbar.model }

    // F opens the current photo full screen; it exists only while no viewer is
    // shown, and does nothing while text is being typed.
    Shortcut {
        objectName: "fullScreenShortcut"
        sequence: "F"
        enabled: toolbar.model.fullScreenEntryShown
        context: Qt.WindowShortcut
        onActivated: {
            const focused = toolbar.Window.activeFocusItem
            const typing = focused !== null && focused.hasOwnProperty("cursorPosition")
            toolbar.model.viewFullScreen(typing)
        }
    }
}
