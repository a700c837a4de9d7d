// The photo viewer: toolbar, media area, stack strip and information column.
// Every text, visibility and enabled state comes from the PhotoViewerModel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.ProMedia
import Paxellon.Shell
import Paxellon.Viewer

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// It cannot type a QImage or a 64-bit photo id, does not find the platform dialog's button roles on
// DialogButtonBox, and warns of any id in a deferred content item (the picker's is made with its button);
// those are marked too.
FocusScope {
    id: view
    objectName: "photoViewer"
    required property var viewer
    property color dark: DrevanTheme.background
    focus: true

    Rectangle { anchors.fill: parent; color: view.dark }

    Shortcut { sequence: "Left"; enabled: view.viewer.canMoveBack; onActivated: view.viewer.stepBack() }
    Shortcut { sequence: "Right"; enabled: view.viewer.canMoveForward; onActivated: view.viewer.stepForward() }
    Shortcut { sequence: "Escape"; onActivated: view.viewer.close() }
    Shortcut { sequence: "F"; onActivated: view.viewer.toggleFullscreen() }
    Shortcut { sequence: "Ctrl+I"; onActivated: view.viewer.toggleInfo() }
    Shortcut { sequence: "Ctrl+R"; enabled: view.viewer.showsOpenInEditor; onActivated: view.viewer.openInEditor() }
    // Space on the poster; a player that is shown takes Space itself.
    Shortcut {
        objectName: "nextFrameInStack"
        sequence: "Space"
        enabled: view.viewer.mediaMode !== "player" && view.viewer.mediaMode !== "braw"
                 && (view.viewer.isVideo || view.viewer.stackFrames.length >= 2)
        onActivated: view.viewer.playOrShowNextFrame()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // A narrow window cuts the toolbar's end rather than the information column.
            Layout.minimumWidth: 0
            clip: true
            spacing: 0
            FittingToolbarRow {
                id: toolbar
                objectName: "viewerToolbar"
                // Titles beside the symbols only where they all fit; the name gives way first.
                readonly property bool roomy: titlesFit
                yielding: fileNameText
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.leftMargin: 16; Layout.rightMargin: 16
                Layout.topMargin: view.viewer.isFullscreen ? 0 : 10
                Layout.bottomMargin: view.viewer.isFullscreen ? 0 : 10
                Layout.preferredHeight: view.viewer.isFullscreen ? 0 : implicitHeight
                visible: !view.viewer.isFullscreen
                spacing: 12
                ToolButton {
                    objectName: "closeButton"; text: "Close"
                    Accessible.name: "Close"; ToolTip.text: "Close (Esc)"; ToolTip.visible: hovered
                    onClicked: view.viewer.close()
                    // The symbol on a dark disc.
                    background: Item {}
                    contentItem: Rectangle {
                        implicitWidth: 24; implicitHeight: 24; radius: 12
                        color: DrevanTheme.surface
                        Icon { anchors.centerIn: parent; name: "xmark"; size: 12; color: DrevanTheme.textPrimary }
                    }
                }
                ToolbarIconButton {
                    objectName: "previousButton"; text: "Previous"; symbol: "chevron.left"
                    enabled: view.viewer.canMoveBack; onClicked: view.viewer.stepBack()
                }
                ToolbarIconButton {
                    objectName: "nextButton"; text: "Next"; symbol: "chevron.right"
                    enabled: view.viewer.canMoveForward; onClicked: view.viewer.stepForward()
                }
                Label {
                    objectName: "positionText"; text: view.viewer.positionText
                    color: DrevanTheme.textSecondary; font: DrevanTheme.captionFont
                }
                Label {
                    id: fileNameText
                    objectName: "fileName"; text: view.viewer.fileName; textFormat: Text.PlainText
                    elide: Text.ElideMiddle; color: DrevanTheme.textPrimary
                    font.pixelSize: 15; font.weight: Font.DemiBold
                    // Whole pixels: a fraction short of its width would cut a name that fits.
                    Layout.fillWidth: true
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), toolbar.yieldingMinimum)
                    Layout.maximumWidth: Math.min(Math.ceil(implicitWidth), 360)
                }
                Label {
                    objectName: "stackSizeText"; text: view.viewer.stackSizeText; visible: text !== ""
                    color: DrevanTheme.textSecondary; font: DrevanTheme.captionFont
                }
                Label {
                    objectName: "editedBadge"; text: "Edited"; visible: view.viewer.hasEdits
                    color: DrevanTheme.textPrimary; font.pixelSize: 11; font.weight: Font.Medium
                    leftPadding: 7; rightPadding: 7; topPadding: 3; bottomPadding: 3
                    ToolTip.text: "This photo has Camera Raw / Lightroom edits (.xmp sidecar)"
                    background: Rectangle { radius: height / 2; color: Qt.rgba(230 / 255, 57 / 255, 57 / 255, 0.18) }
                }
                Item { Layout.fillWidth: true }
                ToolbarIconButton {
                    objectName: "fullScreenButton"; text: "Full Screen"
                    symbol: "arrow.up.left.and.arrow.down.right"
                    help: "Full Screen (F)"; onClicked: view.viewer.toggleFullscreen()
                }
                ToolbarIconButton {
                    id: collectButton
                    objectName: "collectButton"; text: "Add to Collection"; titledWhenRoom: true; showsTitle: toolbar.roomy
                    symbol: "rectangle.stack.badge.plus"
                    help: "Add this photo to a collection"
                    onClicked: collectPopup.open()
                    Popup {
                        id: collectPopup
                        objectName: "collectionPicker"
                        y: collectButton.height
                        width: 280
                        // Ids in this content item make it immediate; the picker is small and made with the button.
                        contentItem: ColumnLayout { // qmllint disable deferred-property-id
                            Label { text: "Add to Collection"; color: DrevanTheme.textPrimary }
                            Label {
                                objectName: "collectionPickerEmpty"
                                visible: view.viewer.collectionRows.length === 0
                                text: "No collections yet — name your first below."
                                color: DrevanTheme.textSecondary
                            }
                            Repeater {
                                model: view.viewer.collectionRows
                                delegate: ItemDelegate {
                                    id: collectionRow
                                    required property var modelData
                                    objectName: "collectionRow_" + modelData.id
                                    Layout.fillWidth: true
                                    text: (modelData.isMember ? "✓ " : "") + modelData.name
                                    Accessible.name: modelData.name
                                    onClicked: view.viewer.pickCollection(modelData.id) // qmllint disable unqualified
                                    // A name the user chose: shown as written, never as markup.
                                    contentItem: Text {
                                        text: collectionRow.text
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        verticalAlignment: Text.AlignVCenter
                                        font: collectionRow.font
                                        color: collectionRow.highlighted ? collectionRow.palette.highlightedText : collectionRow.palette.text
                                    }
                                }
                            }
                            RowLayout {
                                TextField {
                                    id: newName; objectName: "newCollectionName"
                                    placeholderText: "New collection…"; Layout.fillWidth: true
                                    onAccepted: createButton.clicked()
                                }
                                Button {
                                    id: createButton; objectName: "createCollectionButton"; text: "Create"
                                    onClicked: {
                                        const name = newName.text.trim()
                                        if (name === "") return
                                        newName.text = ""
                                        view.viewer.createCollectionWithPhoto(name)
                                    }
                                }
                            }
                        }
                    }
                }
                ToolbarIconButton {
                    objectName: "shareButton"; text: "Share"; titledWhenRoom: true; showsTitle: toolbar.roomy; symbol: "square.and.arrow.up"
                    help: "Share the original: copy it, or show it in the file manager"
                    onClicked: view.viewer.share()
                    SharePickerAnchor { objectName: "sharePicker"; anchors.centerIn: parent; viewer: view.viewer }
                }
                ToolbarIconButton {
                    objectName: "playButton"; visible: view.viewer.isVideo; titledWhenRoom: true; showsTitle: toolbar.roomy
                    text: view.viewer.isPlayingVideo ? "Frames" : "Play"
                    symbol: view.viewer.isPlayingVideo ? "square.grid.2x2" : "play.fill"
                    help: view.viewer.isPlayingVideo ? "Back to frames" : "Play the video"
                    onClicked: view.viewer.playOrShowFrames()
                }
                ToolbarIconButton {
                    objectName: "openInButton"; visible: view.viewer.showsOpenInEditor
                    text: view.viewer.openInEditorTitle; titledWhenRoom: true; showsTitle: toolbar.roomy; symbol: view.viewer.openInEditorSymbol
                    onClicked: view.viewer.openInEditor()
                }
                ToolbarIconButton {
                    objectName: "showInLocationButton"; visible: view.viewer.showsLocationActions
                    text: "Show in Location"; titledWhenRoom: true; showsTitle: toolbar.roomy; symbol: "square.grid.2x2"
                    help: "Show this photo in its folder in the grid"
                    onClicked: view.viewer.showInLocation()
                }
                ToolbarIconButton {
                    objectName: "infoButton"; text: "Info"; titledWhenRoom: true; showsTitle: toolbar.roomy; symbol: "info.circle"
                    checkable: true; checked: view.viewer.showInfo
                    help: "Show photo info (Ctrl+I)"
                    onClicked: view.viewer.toggleInfo()
                }
                ToolbarIconButton {
                    objectName: "moreButton"; text: "More"; symbol: "ellipsis.circle"
                    onClicked: moreMenu.open()
                    Menu {
                        id: moreMenu
                        objectName: "moreMenu"
                        MenuItem { objectName: "findSimilarItem"; text: "Find Similar"; onTriggered: view.viewer.findSimilar() }
                        MenuItem { objectName: "downloadItem"; text: "Download…"; onTriggered: view.viewer.download() }
                        MenuSeparator {}
                        MenuItem {
                            objectName: "setKeyPhotoItem"; text: "Set as Key Photo"
                            visible: view.viewer.showsSetKeyPhoto; height: visible ? implicitHeight : 0
                            onTriggered: view.viewer.setKeyPhoto()
                        }
                        // Names the collection.
                        PlainMenuItem {
                            objectName: "removeFromCollectionItem"; title: view.viewer.removeFromCollectionTitle
                            visible: title !== ""; height: visible ? implicitHeight : 0
                            onTriggered: view.viewer.removeFromCurrentCollection()
                        }
                        MenuItem {
                            objectName: "showInFileManagerItem"; text: "Show in File Manager"
                            visible: view.viewer.showsLocationActions; height: visible ? implicitHeight : 0
                            onTriggered: view.viewer.showInFileManager()
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: DrevanTheme.border; visible: !view.viewer.isFullscreen }

            FocusScope {
                id: media
                objectName: "mediaArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The keyboard starts here as the viewer opens: a screen reader
                // names the photo, and names each next one as the arrows step.
                // A scope, so that the focus comes back to it, the clip named,
                // when a playing clip's picture hides the canvas.
                focus: true
                Accessible.role: Accessible.Graphic
                Accessible.name: view.viewer.mediaAccessibleName
                Rectangle { anchors.fill: parent; color: "black" }
                PhotoCanvas {
                    id: photoCanvas
                    objectName: "photoCanvas"
                    anchors.fill: parent
                    // The poster stays until the player has a frame on screen.
                    visible: view.viewer.mediaMode === "image"
                             || (view.viewer.mediaMode === "player" && !playerHost.showsPicture)
                    // A QImage and a 64-bit photo id, which this qmllint cannot type.
                    image: view.viewer.image // qmllint disable type
                    photoID: view.viewer.imagePhotoID // qmllint disable type
                    focus: visible
                    Accessible.name: "Photo. Pinch or scroll to zoom, drag to pan, zero to fit."
                    CanvasPinch { canvas: photoCanvas }
                    ToolButton {
                        objectName: "posterPlayButton"
                        anchors.centerIn: parent
                        visible: view.viewer.isVideo && view.viewer.mediaMode === "image"
                        text: "▶"; font.pixelSize: 66
                        Accessible.name: "Play video"
                        onClicked: view.viewer.startVideoPlayback()
                    }
                }
                PlayerHostView {
                    id: playerHost
                    objectName: "playerHost"
                    anchors.fill: parent
                    visible: view.viewer.mediaMode === "player"
                    player: view.viewer.mediaMode === "player" ? view.viewer.videoPlayer : null
                }
                Loader {
                    objectName: "brawPlayerHost"
                    anchors.fill: parent
                    active: view.viewer.mediaMode === "braw"
                    sourceComponent: BRAWPlayerView { controller: view.viewer.brawPlayer } // qmllint disable unqualified
                }
                BusyIndicator {
                    objectName: "loadingSpinner"; anchors.centerIn: parent
                    running: visible; visible: view.viewer.mediaMode === "spinner"
                }
                ColumnLayout {
                    objectName: "loadFailedView"
                    anchors.centerIn: parent
                    spacing: 8
                    visible: view.viewer.mediaMode === "failed"
                    Label { text: "Can't load this photo"; color: "white"; font.pixelSize: 17; Layout.alignment: Qt.AlignHCenter }
                    Label {
                        objectName: "loadFailedReason"; text: view.viewer.loadFailedReason
                        color: DrevanTheme.textSecondary; Layout.alignment: Qt.AlignHCenter
                    }
                    DrevanSecondaryButtonStyle {
                        objectName: "tryAgainButton"; text: "Try Again"; Layout.topMargin: 4
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: view.viewer.retryFullImage()
                    }
                }
                Label {
                    objectName: "fullResolutionStatus"
                    anchors.bottom: parent.bottom; anchors.horizontalCenter: parent.horizontalCenter
                    padding: 8
                    text: view.viewer.statusCaption; visible: text !== ""
                    color: Qt.rgba(1, 1, 1, 0.7); font: DrevanTheme.captionFont
                }
                Rectangle {
                    objectName: "playbackFailureBar"
                    visible: view.viewer.playbackFailure !== ""
                    anchors.bottom: parent.bottom; anchors.bottomMargin: 10
                    anchors.horizontalCenter: parent.horizontalCenter
                    radius: 10; color: Qt.rgba(0, 0, 0, 0.72)
                    width: Math.min(playbackFailureText.implicitWidth, parent.width - 48) + 24
                    height: playbackFailureText.implicitHeight + 14
                    Label {
                        id: playbackFailureText
                        objectName: "playbackFailure"
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.parent.width - 48)
                        text: view.viewer.playbackFailure; textFormat: Text.PlainText
                        wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
                        color: "white"; font: DrevanTheme.captionFont
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }
                Rectangle {
                    objectName: "fullResolutionFailureBar"
                    visible: view.viewer.failureBarReason !== ""
                    anchors.bottom: parent.bottom; anchors.bottomMargin: 10
                    anchors.horizontalCenter: parent.horizontalCenter
                    radius: height / 2; color: Qt.rgba(0, 0, 0, 0.65)
                    width: barRow.implicitWidth + 24; height: barRow.implicitHeight + 14
                    RowLayout {
                        id: barRow
                        anchors.centerIn: parent
                        spacing: 10
                        Label { objectName: "failureBarReason"; text: view.viewer.failureBarReason; color: "white"; font: DrevanTheme.captionFont }
                        ToolButton {
                            objectName: "retryButton"; text: "Retry"
                            palette.buttonText: DrevanTheme.accent
                            onClicked: view.viewer.retryFullImage()
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true; height: 1; color: DrevanTheme.border
                visible: view.viewer.showsStackStrip
            }
            Rectangle {
                objectName: "stackStrip"
                Layout.fillWidth: true
                Layout.preferredHeight: 88
                visible: view.viewer.showsStackStrip
                color: "black"
                ListView {
                    anchors.fill: parent; anchors.margins: 8
                    orientation: ListView.Horizontal; spacing: 6
                    model: view.viewer.stackFrames
                    delegate: ScrubThumb {
                        id: stackFrame
                        required property var modelData
                        required property int index
                        objectName: "stackFrame_" + index
                        viewer: view.viewer // qmllint disable unqualified
                        frameID: modelData.id
                        fileName: modelData.fileName
                        isCurrent: modelData.isCurrent
                        isRepresentative: modelData.isRepresentative
                        timestamp: modelData.timestamp
                        MouseArea { anchors.fill: parent; onClicked: view.viewer.selectStackFrameAt(stackFrame.index) } // qmllint disable unqualified
                    }
                }
            }
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: DrevanTheme.border; visible: info.visible }
        ViewerInfoPanel {
            id: info
            objectName: "infoPanel"
            viewer: view.viewer
            // Its full width whatever the toolbar beside it asks for.
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.fillHeight: true
            visible: view.viewer.showInfo && !view.viewer.isFullscreen
        }
    }

    Label {
        objectName: "collectToast"
        text: view.viewer.toast
        textFormat: Text.PlainText
        opacity: text !== "" ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: view.viewer.toastBottomMargin
        leftPadding: 14; rightPadding: 14; topPadding: 8; bottomPadding: 8
        color: "white"; font.pixelSize: 12; font.weight: Font.DemiBold
        background: Rectangle { radius: height / 2; color: Qt.rgba(0, 0, 0, 0.75) }
    }

    // Drawn as the library window's notice: the message wraps within the
    // dialog (a long one stays inside the viewer), and OK, the default, wears
    // the accent and takes Return.
    Dialog {
        id: noticeAlert
        objectName: "noticeAlert"
        title: "Paxellon"
        anchors.centerIn: parent
        modal: true
        width: Math.min(420, view.width - 40)
        padding: 20
        visible: view.viewer.showsNotice
        background: Rectangle { color: DrevanTheme.surface; radius: 12; border.color: DrevanTheme.border }
        header: Text {
            text: noticeAlert.title
            textFormat: Text.PlainText
            padding: 20
            bottomPadding: 0
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: DrevanTheme.textPrimary
        }
        Label {
            objectName: "noticeAlert.message"
            width: noticeAlert.availableWidth
            text: view.viewer.noticeMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 20
            topPadding: 0
            DrevanPrimaryButtonStyle {
                objectName: "noticeAlert.ok"
                text: "OK"
                focus: true
                onClicked: noticeAlert.close()
                Keys.onReturnPressed: noticeAlert.close()
                Keys.onEnterPressed: noticeAlert.close()
            }
        }
        onClosed: view.viewer.dismissNotice()
    }
    Dialog {
        objectName: "brawPrompt"
        title: "Blackmagic RAW support required"
        anchors.centerIn: parent
        modal: true
        visible: view.viewer.showsBRAWPrompt
        Label {
            width: 420; wrapMode: Text.Wrap
            text: "Paxellon found .braw files, but Blackmagic RAW decoding was unavailable. The rest of the scan continued, and these files were saved for repair. This version normally includes its own decoder; reinstall or update Paxellon, or install compatible Blackmagic RAW support, then choose Repair BRAW Indexing in Settings."
        }
        footer: DialogButtonBox {
            Button { objectName: "getBRAWSupportButton"; text: "Get Blackmagic RAW Support"; onClicked: view.viewer.getBRAWSupport() }
            // The roles are the platform dialog's enum, which this qmllint does not find on DialogButtonBox.
            Button {
                objectName: "notNowButton"; text: "Not Now"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
            }
        }
        onClosed: view.viewer.dismissBRAWPrompt()
    }
    Rectangle {
        objectName: "busyOverlay"
        anchors.centerIn: parent
        visible: view.viewer.busyMessage !== ""
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        radius: 12; color: DrevanTheme.surface
        width: busyLabel.implicitWidth + 40; height: busyLabel.implicitHeight + 40
        Label { id: busyLabel; anchors.centerIn: parent; text: view.viewer.busyMessage; color: DrevanTheme.textPrimary }
    }
}
