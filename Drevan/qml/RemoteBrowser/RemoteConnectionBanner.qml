// While a remote tab's session is not connected: what the connection is
// doing or why it failed, a spinner or a warning sign, and Pair Again… and
// Try Again where they help. Nothing while connected.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.RemoteBrowser

Item {
    id: banner
    objectName: "remoteConnectionBanner"
    property RemoteConnectionModel connection: null
    readonly property bool shown: connection !== null && connection.bannerShown

    visible: shown
    implicitHeight: shown ? Math.max(row.implicitHeight, 24) : 0
    height: implicitHeight

    Row {
        id: row
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Item {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            BusyIndicator {
                objectName: "bannerSpinner"
                anchors.fill: parent
                padding: 0
                visible: banner.connection !== null && banner.connection.bannerShowsSpinner
                running: visible
            }
            Icon {
                objectName: "bannerWarning"
                anchors.centerIn: parent
                visible: banner.connection !== null && !banner.connection.bannerShowsSpinner
                name: "exclamationmark.triangle"
                size: 13
                width: 16
                height: 16
                color: DrevanTheme.warning
            }
        }
        Text {
            objectName: "bannerMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 24 - buttons.width - 2 * row.spacing
            text: banner.connection ? banner.connection.bannerMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            DrevanLinkButtonStyle {
                objectName: "pairAgain"
                visible: banner.connection !== null && banner.connection.showsPairAgain
                text: "Pair Again\u2026"
                font.pixelSize: DrevanTheme.captionFont.pixelSize
                font.weight: Font.DemiBold
                onClicked: banner.connection.pairAgain()
            }
            DrevanLinkButtonStyle {
                objectName: "tryAgain"
                visible: banner.connection !== null && banner.connection.showsTryAgain
                text: "Try Again"
                font.pixelSize: DrevanTheme.captionFont.pixelSize
                font.weight: Font.DemiBold
                onClicked: banner.connection.tryAgain()
            }
        }
    }
}
