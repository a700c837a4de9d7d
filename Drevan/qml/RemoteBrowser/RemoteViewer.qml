// One photo or video of a remote library over the library view: the toolbar,
// the content, the frames strip of a stack, the information column, and at
// the bottom the confirmation of a collection change or the problem, and the
// save's question before a metered download. At most
// 1920 × 1200, centred. The content and the strip are components over the
// viewer's model, the wired ones unless a caller gives its own.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.RemoteBrowser

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: viewer
    objectName: "remoteViewer"
    required property RemoteLibraryViewModel libraryView
    // The local library store, for the save panel.
    property QtObject store: null
    property Component content: wiredContent
    property Component framesStrip: wiredStrip
    readonly property RemoteViewerModel model: viewerModel

    RemoteViewerModel {
        id: viewerModel
        store: viewer.store
        libraryView: viewer.libraryView
    }

    Shortcut {
        sequence: "Escape"
        onActivated: viewerModel.close()
    }
    Shortcut {
        sequence: "Left"
        enabled: viewerModel.previousEnabled
        onActivated: viewerModel.previous()
    }
    Shortcut {
        sequence: "Right"
        enabled: viewerModel.nextEnabled
        onActivated: viewerModel.next()
    }
    Shortcut {
        sequence: "Ctrl+I"
        onActivated: viewerModel.toggleInfo()
    }

    Rectangle {
        anchors.fill: parent
        color: DrevanTheme.background
    }

    Item {
        id: frame
        objectName: "remoteViewerFrame"
        anchors.centerIn: parent
        width: Math.min(parent.width, 1920)
        height: Math.min(parent.height, 1200)

        RowLayout {
            anchors.fill: parent
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                RemoteViewerToolbar {
                    Layout.fillWidth: true
                    model: viewerModel
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DrevanTheme.border }
                Item {
                    objectName: "remoteViewerContentArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Accessible.role: Accessible.Pane
                    Accessible.name: viewerModel.title
                    clip: true
                    Loader {
                        anchors.fill: parent
                        sourceComponent: viewer.content
                    }
                }
                Rectangle {
                    visible: viewerModel.stripShown
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: DrevanTheme.border
                }
                Rectangle {
                    objectName: "remoteViewerStrip"
                    visible: viewerModel.stripShown
                    Layout.fillWidth: true
                    implicitHeight: 88
                    color: "black"
                    Loader {
                        anchors.fill: parent
                        active: viewerModel.stripShown && viewer.framesStrip !== null
                        sourceComponent: viewer.framesStrip
                    }
                }
            }
            Rectangle {
                visible: viewerModel.showInfo
                Layout.fillHeight: true
                implicitWidth: 1
                color: DrevanTheme.border
            }
            Rectangle {
                objectName: "remoteViewerInfo"
                visible: viewerModel.showInfo
                Layout.fillHeight: true
                Layout.preferredWidth: 300
                color: DrevanTheme.background
                ScrollView {
                    anchors.fill: parent
                    contentWidth: availableWidth
                    ScrollBar.vertical.policy: ScrollBar.AsNeeded
                    Column {
                        width: 300
                        padding: 16
                        spacing: 14
                        Repeater {
                            model: viewerModel.infoSections
                            delegate: ViewerMetaSection {
                                required property var modelData
                                width: 268
                                title: modelData.title
                                lines: modelData.lines
                            }
                        }
                    }
                }
            }
        }

        // The confirmation, else the problem; above the strip while it shows.
        Item {
            id: overlay
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: viewerModel.overlayBottomMargin
            width: Math.max(toast.width, problem.width)
            height: Math.max(toast.height, problem.height)

            Rectangle {
                id: toast
                objectName: "remoteViewerToast"
                readonly property bool shown: viewerModel.toastShown
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: shown ? 0 : -12
                width: toastText.implicitWidth + 28
                height: toastText.implicitHeight + 16
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.75)
                opacity: shown ? 1 : 0
                visible: opacity > 0
                // Comes in over 0.15 s and goes over 0.3 s; never takes the pointer.
                Behavior on opacity { NumberAnimation { duration: DrevanTheme.reduceMotion ? 0 : (toast.shown ? 150 : 300); easing.type: Easing.OutQuad } }
                Behavior on anchors.bottomMargin { NumberAnimation { duration: DrevanTheme.reduceMotion ? 0 : (toast.shown ? 150 : 300); easing.type: Easing.OutQuad } }
                // Keeps the last text while it fades.
                property string lastText
                Connections {
                    target: viewerModel
                    function onCollectToastChanged() { if (viewerModel.toastShown) toast.lastText = viewerModel.collectToast }
                }
                Text {
                    id: toastText
                    anchors.centerIn: parent
                    text: viewerModel.toastShown ? viewerModel.collectToast : toast.lastText
                    textFormat: Text.PlainText
                    font.pixelSize: DrevanTheme.captionFont.pixelSize
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
            Rectangle {
                id: problem
                objectName: "remoteViewerProblem"
                visible: !viewerModel.toastShown && viewerModel.problemShown
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                width: problemRow.implicitWidth + 28
                height: problemRow.implicitHeight + 16
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.75)
                Accessible.role: Accessible.Button
                Accessible.name: viewerModel.problem
                Row {
                    id: problemRow
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "exclamationmark.triangle"
                        size: 13
                        color: "white"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: viewerModel.problem
                        textFormat: Text.PlainText
                        font.pixelSize: DrevanTheme.captionFont.pixelSize
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: viewerModel.clearProblem()
                }
            }
        }
    }

    // The save's question before it downloads over a metered connection,
    // open while it stands; Escape or a click outside answers no.
    WindowDialog {
        objectName: "saveMeteredDialog"
        title: "Download over a metered connection?"
        shown: viewerModel.meteredQuestionShown
        message: viewerModel.meteredQuestion
        primaryText: "Download"
        cancelText: "Not now"
        onPrimary: viewerModel.answerMetered(true)
        onCancelled: viewerModel.answerMetered(false)
        onDismissed: viewerModel.answerMetered(false)
    }

    // The content and the strip are made by loaders in this file's context and
    // read its ids; this qmllint does not follow ids into components.
    // qmllint disable unqualified
    Component {
        id: wiredContent
        RemoteViewerContent {
            shownId: viewerModel.shownPhotoId
            shownIsVideo: viewerModel.shownIsVideo
            video: viewerModel.video
            renderSource: viewerModel.renderSource
            previewSource: viewerModel.previewSource
            previewMissing: viewerModel.previewMissing
            renderFailed: viewerModel.renderFailed
            hostName: viewerModel.hostName
            onRetryRender: viewerModel.retryRender()
        }
    }

    Component {
        id: wiredStrip
        // A chosen cell reaches the viewer through the strip's model.
        RemoteFramesStrip {
            model: viewerModel.framesStrip
            previewUrl: function(id, revision) { return viewerModel.previewUrlFor(id, revision) }
        }
    }
    // qmllint enable unqualified
}
