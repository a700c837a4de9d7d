// The strip that follows a batch of originals from a remote library: its
// headline and detail, a progress bar while it runs, Cancel, Retry and Done,
// and the metered-connection question, which closes only by an answer.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow

Item {
    id: strip
    objectName: "remoteBatchStrip"
    // A RemoteBatchStrip.
    required property var model

    visible: model.shown
    implicitWidth: 520 + 32
    implicitHeight: box.implicitHeight

    // As wide as the room allows up to 520, padded 16 on both sides; the text takes what the buttons leave.
    Rectangle {
        id: box
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(520, strip.width - 32)
        implicitHeight: row.implicitHeight + 20
        radius: 10
        color: DrevanTheme.surface
        border.width: 1
        border.color: DrevanTheme.border

        Row {
            id: row
            x: 14
            y: 10
            width: box.width - 28
            spacing: 12

            Icon {
                id: symbol
                anchors.verticalCenter: parent.verticalCenter
                name: "square.and.arrow.down.on.square"
                width: 16
                height: 16
                size: 16
                color: DrevanTheme.accent
            }
            Column {
                id: lines
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                width: Math.max(120, row.width - symbol.width - buttons.width - row.spacing * 3 - 8)
                Text {
                    objectName: "remoteBatchHeadline"
                    width: parent.width
                    text: strip.model.headline
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Accessible.name: text
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: DrevanTheme.textPrimary
                }
                Text {
                    objectName: "remoteBatchDetail"
                    width: parent.width
                    text: strip.model.detail
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.name: text
                    font.pixelSize: 11
                    color: DrevanTheme.textSecondary
                }
                ProgressBar {
                    objectName: "remoteBatchProgress"
                    visible: strip.model.active
                    width: Math.min(260, parent.width)
                    height: 4
                    from: 0
                    to: 1
                    value: strip.model.progress
                    background: Rectangle { radius: 2; color: DrevanTheme.border }
                    contentItem: Item {
                        Rectangle {
                            width: parent.width * strip.model.progress
                            height: parent.height
                            radius: 2
                            color: DrevanTheme.accent
                        }
                    }
                }
            }
            Row {
                id: buttons
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button {
                    objectName: "remoteBatchCancel"
                    visible: strip.model.active
                    text: "Cancel"
                    Accessible.name: text
                    palette.buttonText: DrevanTheme.textPrimary
                    palette.button: DrevanTheme.surfaceRaised
                    onClicked: strip.model.cancel()
                }
                Button {
                    objectName: "remoteBatchRetry"
                    visible: strip.model.retryShown
                    text: "Retry"
                    Accessible.name: text
                    palette.buttonText: DrevanTheme.textPrimary
                    palette.button: DrevanTheme.surfaceRaised
                    onClicked: strip.model.retry()
                }
                Button {
                    objectName: "remoteBatchDone"
                    visible: !strip.model.active
                    text: "Done"
                    Accessible.name: text
                    palette.buttonText: DrevanTheme.textPrimary
                    palette.button: DrevanTheme.surfaceRaised
                    onClicked: strip.model.done()
                }
            }
        }
    }

    // Open exactly while the batch asks; neither Escape nor a click outside closes it.
    WindowDialog {
        objectName: "remoteMeteredQuestion"
        title: "Download over a metered connection?"
        message: strip.model.cellularMessage
        primaryText: "Download"
        cancelText: "Not now"
        closePolicy: Popup.NoAutoClose
        shown: strip.model.askingCellular
        onPrimary: strip.model.answerCellular(true)
        onCancelled: strip.model.answerCellular(false)
    }
}
