// The remote viewer's content area: on black, the best picture of the shown
// photo there is (the playing clip, the full-resolution render, the preview,
// the failure view, else a spinner), always fitted whole and centred with no
// zoom or pan; over it the clip's status, and for stills the failed-render
// banner with Retry or the loading note.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.RemoteBrowser

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: root
    objectName: "remoteViewerContent"
    // What the viewer knows of the shown photo.
    property alias shownId: content.shownId
    property alias shownIsVideo: content.shownIsVideo
    // The viewer's RemoteVideo, or null.
    property alias video: content.video
    property alias renderFailed: content.renderFailed
    property alias previewMissing: content.previewMissing
    // Image URLs of the shown photo's render and preview; empty while the
    // caches do not hold them.
    property url renderSource
    property url previewSource
    property string hostName
    readonly property alias model: content
    signal retryRender()
    // The still the clip starts from stays until the clip has a frame on screen.
    readonly property bool clipWaitsForPicture: content.picture === "clip"
                                                && !((clipLayer.item as RemoteClipPlayer)?.showsPicture ?? false)

    RemoteViewerContentModel {
        id: content
        hasRender: String(root.renderSource) !== ""
        hasPreview: String(root.previewSource) !== ""
    }

    Rectangle { anchors.fill: parent; color: "black" }

    Image {
        objectName: "contentImage"
        anchors.fill: parent
        visible: content.picture === "render" || content.picture === "preview" || root.clipWaitsForPicture
        source: content.picture === "render" ? root.renderSource
              : content.picture === "preview" ? root.previewSource
              : content.picture === "clip" ? (String(root.renderSource) !== "" ? root.renderSource
                                                                              : root.previewSource)
              : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        cache: false
        asynchronous: false
    }

    Loader {
        id: clipLayer
        objectName: "clipLayer"
        anchors.fill: parent
        active: content.picture === "clip"
        sourceComponent: Component { RemoteClipPlayer {
            // Ids of this file are in reach in its components, also where a view of another file makes them; this qmllint does not follow ids into components.
            url: content.clipUrl // qmllint disable unqualified
            ready: content.clipReady // qmllint disable unqualified
            onFailure: content.clipFailed() // qmllint disable unqualified
        } }
    }

    ColumnLayout {
        objectName: "failureView"
        anchors.centerIn: parent
        visible: content.picture === "failure"
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40; Layout.preferredHeight: 40
            name: "exclamationmark.icloud"
            size: 40
            color: DrevanTheme.textSecondary
        }
        Text {
            objectName: "failureTitle"
            Layout.alignment: Qt.AlignHCenter
            text: "Can't load this photo"
            textFormat: Text.PlainText
            color: "white"
            font: DrevanTheme.headlineFont
        }
        Text {
            objectName: "failureDetail"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.max(200, root.width - 40)
            text: root.hostName + " couldn't send a preview of it."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: DrevanTheme.textSecondary
            font: DrevanTheme.captionFont
        }
    }

    BusyIndicator {
        objectName: "contentSpinner"
        anchors.centerIn: parent
        visible: content.picture === "spinner"
        running: visible
        width: 48; height: 48
    }

    Loader {
        objectName: "clipStatusLayer"
        anchors.fill: parent
        active: content.clipStatus
        sourceComponent: Component { RemoteClipStatus { video: content.video } } // qmllint disable unqualified
    }

    // The failed-render banner, bottom centre.
    Rectangle {
        objectName: "renderFailedBanner"
        visible: content.failedBanner
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        width: bannerRow.implicitWidth + 24
        height: bannerRow.implicitHeight + 14
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.65)
        RowLayout {
            id: bannerRow
            anchors.centerIn: parent
            spacing: 10
            Text {
                objectName: "renderFailedText"
                text: "Couldn't get the full image from " + root.hostName + "."
                textFormat: Text.PlainText
                color: "white"
                font: DrevanTheme.captionFont
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            AbstractButton {
                id: retry
                objectName: "renderRetry"
                Accessible.name: "Retry"
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                onClicked: root.retryRender()
                contentItem: Text {
                    text: "Retry"
                    color: DrevanTheme.accent
                    font.pixelSize: DrevanTheme.captionFont.pixelSize
                    font.weight: Font.DemiBold
                    opacity: retry.pressed ? 0.6 : 1
                }
                background: null
            }
        }
    }

    Text {
        objectName: "loadingNote"
        visible: content.loadingNote
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        text: "Loading full resolution\u2026"
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.7)
        font: DrevanTheme.captionFont
    }
}
