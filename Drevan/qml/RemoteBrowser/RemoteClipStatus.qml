// The layer over a remote clip: the play button, a spinner, the download or
// conversion panel, the bar over a clip still arriving (clicks go through to
// the player), the failure and unsupported panels, and the question before a
// download over a metered connection. Follows its video's phase; no state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.RemoteBrowser

Item {
    id: root
    objectName: "remoteClipStatus"
    // RemoteVideo.
    property var video: null
    readonly property alias statusModel: status

    RemoteClipStatusModel { id: status; video: root.video }

    readonly property color greyText: DrevanTheme.textSecondary

    // The play button of an idle video, and under the question.
    AbstractButton {
        id: playButton
        objectName: "clipPlayButton"
        anchors.centerIn: parent
        visible: status.form === "playButton"
        width: 66; height: 66
        Accessible.name: status.playHelp
        // The file's name, from the host: as written.
        PlainToolTip {
            objectName: "clipPlayHelp"
            visible: playButton.hovered
            delay: 600
            text: status.playHelp
        }
        // While the question stands it is asked again (a dismissal left it
        // standing); otherwise an idle or failed video starts.
        onClicked: status.asking ? question.open() : status.play()
        contentItem: PlayGlyph {}
        background: null
    }

    // The play symbol, shadowed where the renderer draws effects. A type of
    // its own so that the button's content item stays deferred.
    component PlayGlyph: Item {
        Icon {
            id: playIcon
            anchors.fill: parent
            name: "play.circle.fill"
            size: 66
            color: Qt.rgba(1, 1, 1, 0.92)
            visible: GraphicsInfo.api === GraphicsInfo.Software
        }
        DropShadow {
            anchors.fill: playIcon
            source: playIcon
            visible: GraphicsInfo.api !== GraphicsInfo.Software
            color: Qt.rgba(0, 0, 0, 0.5)
            radius: 10
            samples: 21
            horizontalOffset: 0
            verticalOffset: 0
        }
    }

    BusyIndicator {
        objectName: "clipSpinner"
        anchors.centerIn: parent
        visible: status.form === "spinner"
        running: visible
        width: 48; height: 48
    }

    // The panel of the downloading, converting, failed and unsupported phases.
    Rectangle {
        id: panel
        objectName: "clipPanel"
        readonly property bool wanted: status.form === "downloading" || status.form === "converting"
                                       || status.form === "failed" || status.form === "unsupported"
        visible: wanted
        anchors.centerIn: parent
        width: column.implicitWidth + 32
        height: column.implicitHeight + 32
        radius: 10
        color: Qt.rgba(36 / 255, 36 / 255, 38 / 255, 0.88)
        border.color: DrevanTheme.border

        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: 8

            ProgressBar {
                objectName: "clipProgress"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 220
                Layout.preferredWidth: 220
                visible: status.form === "downloading" || (status.form === "converting" && !status.indeterminate)
                from: 0; to: 1
                value: status.fraction
            }
            BusyIndicator {
                objectName: "clipConvertingSpinner"
                Layout.alignment: Qt.AlignHCenter
                visible: status.form === "converting" && status.indeterminate
                running: visible
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 6
                Icon {
                    objectName: "clipSymbol"
                    visible: status.symbol !== ""
                    name: status.symbol
                    size: 16
                    color: DrevanTheme.textPrimary
                    Layout.preferredWidth: 16; Layout.preferredHeight: 16
                }
                Text {
                    objectName: "clipText"
                    Layout.maximumWidth: 420
                    text: status.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: DrevanTheme.textPrimary
                    font: DrevanTheme.captionFont
                }
            }
            Text {
                objectName: "clipNote"
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.maximumWidth: 420
                visible: status.note !== ""
                text: status.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.greyText
                font.pixelSize: 13
            }
            Button {
                objectName: "clipTryAgain"
                Layout.alignment: Qt.AlignHCenter
                visible: status.form === "failed"
                text: "Try Again"
                Accessible.name: "Try Again"
                onClicked: status.play()
            }
        }
    }

    // The bar over a clip still arriving; it takes no clicks.
    ProgressBar {
        objectName: "clipPlayingBar"
        visible: status.form === "playingBar"
        anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.leftMargin: 16; anchors.rightMargin: 16; anchors.bottomMargin: 56
        from: 0; to: 1
        value: status.fraction
        enabled: false
    }

    // The question before a download over a metered connection, open while
    // it stands; a dismissal leaves the phase as it is.
    WindowDialog {
        id: question
        objectName: "meteredDialog"
        title: "Play over a metered connection?"
        shown: status.asking
        message: status.question
        primaryText: "Play"
        cancelText: "Not Now"
        onPrimary: status.approveMetered()
        onCancelled: status.declineMetered()
    }
}
