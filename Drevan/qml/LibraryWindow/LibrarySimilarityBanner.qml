// The caption of a similarity search, or why it cannot run, with a button that clears it.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Rectangle {
    id: banner
    objectName: "similarityBanner"
    property string title
    property bool isUnavailable: false
    signal clear()

    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 28
    radius: height / 2
    color: DrevanTheme.surface
    border.color: DrevanTheme.border
    border.width: 1
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        width: banner.width - 28
        spacing: 8
        Icon {
            objectName: "similarityBannerSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: banner.isUnavailable ? "exclamationmark.triangle.fill" : "square.on.square"
            size: 15
            color: DrevanTheme.accent
        }
        Text {
            objectName: "similarityBannerTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - 15 - clearButton.width - 2 * row.spacing)
            text: banner.title
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: DrevanTheme.captionFont
            color: DrevanTheme.textPrimary
        }
        ToolButton {
            id: clearButton
            objectName: "search.clearImage"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 22
            implicitHeight: 22
            padding: 0
            background: null
            Accessible.name: qsTr("Clear photo search")
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Clear photo search")
            contentItem: Icon { name: "xmark.circle.fill"; size: 15; color: DrevanTheme.textSecondary }
            onClicked: banner.clear()
        }
    }
}
