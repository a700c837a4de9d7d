// The remote viewer's top row: close, previous and next with the position,
// the shown photo's name and stack size, the download of the original, and
// the actions on the shown photo. Every value and rule is the model's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.Sheets
import Paxellon.RemoteBrowser

Item {
    id: toolbar
    objectName: "remoteViewerToolbar"
    required property RemoteViewerModel model
    implicitHeight: row.implicitHeight + 20

    // With the information column shown the row is narrower than its items
    // with their titles: the name gives way first, then the titles.
    FittingToolbarRow {
        id: row
        objectName: "remoteViewerToolbarRow"
        yielding: shownName
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        AbstractButton {
            objectName: "viewerClose"
            Accessible.name: "Close"
            Accessible.role: Accessible.Button
            implicitWidth: 24
            implicitHeight: 24
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: "Close (Esc)"
            background: Rectangle { radius: 12; color: DrevanTheme.surface }
            contentItem: Item {
                Icon { anchors.centerIn: parent; name: "xmark"; size: 12; color: DrevanTheme.textPrimary }
            }
            onClicked: toolbar.model.close()
        }
        ToolbarIconButton {
            objectName: "viewerPrevious"
            text: "Previous"
            symbol: "chevron.left"
            enabled: toolbar.model.previousEnabled
            onClicked: toolbar.model.previous()
        }
        ToolbarIconButton {
            objectName: "viewerNext"
            text: "Next"
            symbol: "chevron.right"
            enabled: toolbar.model.nextEnabled
            onClicked: toolbar.model.next()
        }
        Text {
            objectName: "viewerPosition"
            // A plain Text is no node of the accessibility tree: a screen
            // reader would not hear where in the list the photo is.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: toolbar.model.positionText
            textFormat: Text.PlainText
            font.pixelSize: DrevanTheme.captionFont.pixelSize
            color: DrevanTheme.textSecondary
        }
        Text {
            id: shownName
            objectName: "viewerTitle"
            // Whole pixels: a fraction short of its width would cut a name that fits.
            Layout.fillWidth: true
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), row.yieldingMinimum)
            Layout.maximumWidth: Math.min(Math.ceil(implicitWidth), Math.max(80, toolbar.width * 0.3))
            text: toolbar.model.title
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: DrevanTheme.textPrimary
        }
        Text {
            objectName: "viewerStackText"
            visible: toolbar.model.stripShown
            text: toolbar.model.stackText
            textFormat: Text.PlainText
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
        Item { Layout.fillWidth: true }
        // The theme's bar: its fill stands out from its track.
        JobProgressBar {
            objectName: "viewerDownloadProgress"
            visible: toolbar.model.downloadShown
            // Counted at its implicit width, as every item of the row.
            implicitWidth: 120
            Layout.alignment: Qt.AlignVCenter
            hasFraction: true
            fraction: toolbar.model.downloadFraction
        }
        ToolbarIconButton {
            objectName: "viewerSave"
            titledWhenRoom: true
            showsTitle: row.titlesFit
            text: toolbar.model.saveTitle
            symbol: "square.and.arrow.down"
            help: toolbar.model.saveHelp
            enabled: !toolbar.model.saving
            onClicked: toolbar.model.saveCopy()
        }
        ToolbarIconButton {
            objectName: "viewerVideo"
            visible: toolbar.model.shownIsVideo
            titledWhenRoom: true
            showsTitle: row.titlesFit
            text: toolbar.model.videoButtonTitle
            symbol: toolbar.model.videoButtonSymbol
            help: toolbar.model.videoButtonHelp
            onClicked: toolbar.model.toggleVideo()
        }
        ToolbarIconButton {
            id: addButton
            objectName: "viewerAddToCollection"
            visible: toolbar.model.canEditCollections
            titledWhenRoom: true
            showsTitle: row.titlesFit
            text: "Add to Collection"
            symbol: "rectangle.stack.badge.plus"
            help: toolbar.model.addHelp
            onClicked: toolbar.model.openCollect()
            Popup {
                objectName: "viewerCollectionPopover"
                y: addButton.height + 6
                x: (addButton.width - width) / 2
                padding: 0
                focus: true
                readonly property bool wanted: toolbar.model.showCollect
                onWantedChanged: wanted ? open() : close()
                onClosed: toolbar.model.showCollect = false
                CollectionPickerPopover { model: toolbar.model.picker }
            }
        }
        ToolbarIconButton {
            objectName: "viewer.findSimilar"
            visible: toolbar.model.findSimilarShown
            titledWhenRoom: true
            showsTitle: row.titlesFit
            text: "Find Similar"
            symbol: "square.on.square"
            help: toolbar.model.findSimilarHelp
            onClicked: toolbar.model.findSimilar()
        }
        ToolbarIconButton {
            objectName: "viewerShowInLocation"
            titledWhenRoom: true
            showsTitle: row.titlesFit
            text: "Show in Location"
            symbol: "square.grid.2x2"
            help: "Show this photo in its folder in the grid"
            onClicked: toolbar.model.showInLocation()
        }
        ToolbarIconButton {
            objectName: "viewerInfo"
            titledWhenRoom: true
            showsTitle: row.titlesFit
            text: "Info"
            symbol: toolbar.model.showInfo ? "info.circle.fill" : "info.circle"
            help: "Show photo info (Ctrl+I)"
            onClicked: toolbar.model.toggleInfo()
        }
        ToolbarIconButton {
            id: moreButton
            objectName: "viewerMore"
            visible: toolbar.model.moreShown
            text: "More"
            symbol: "ellipsis.circle"
            onClicked: moreMenu.open()
            Menu {
                id: moreMenu
                objectName: "viewerMoreMenu"
                y: moreButton.height + 4
                // Names the host's collection.
                PlainMenuItem {
                    objectName: "viewerRemoveFromCollection"
                    title: toolbar.model.removeTitle
                    symbol: "rectangle.stack.badge.minus"
                    symbolColor: DrevanTheme.accent
                    onTriggered: toolbar.model.removeFromCollection()
                }
            }
        }
    }
}
