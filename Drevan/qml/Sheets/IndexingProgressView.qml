// The full-window progress panel of the indexing run: the archive's name and
// phase, a ring with the share done, four figures, and the phase's buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.Sheets

Item {
    id: view
    objectName: "indexingProgressView"
    // The LibraryStore whose current run is shown.
    property var store
    readonly property IndexingProgressModel model: progressModel
    readonly property bool reduceMotion: DrevanTheme.reduceMotion

    implicitWidth: 660
    implicitHeight: stack.implicitHeight + 80

    IndexingProgressModel {
        id: progressModel
        store: view.store
    }

    component StatTile: Rectangle {
        id: statTile
        property string title
        property string value
        property string help
        property bool showingHelp: false
        radius: 8
        color: DrevanTheme.surface
        border.width: 1
        border.color: DrevanTheme.border
        implicitHeight: tileColumn.implicitHeight + 32
        Accessible.role: Accessible.StaticText
        Accessible.name: title + " " + value
        Column {
            id: tileColumn
            anchors.centerIn: parent
            spacing: 4
            Text {
                objectName: statTile.objectName + "Value"
                anchors.horizontalCenter: parent.horizontalCenter
                text: statTile.value
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: DrevanTheme.textPrimary
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 3
                Text {
                    text: statTile.title
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: DrevanTheme.textSecondary
                }
                AbstractButton {
                    id: helpButton
                    objectName: statTile.objectName + "Help"
                    visible: statTile.help.length > 0
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    hoverEnabled: true
                    Accessible.name: statTile.help
                    Accessible.role: Accessible.Button
                    ToolTip.text: statTile.help
                    ToolTip.visible: hovered && !helpPopup.visible
                    contentItem: Icon {
                        name: "info.circle"
                        size: 11
                        color: DrevanTheme.textTertiary
                    }
                    background: Item {}
                    onClicked: statTile.showingHelp = !statTile.showingHelp
                    Popup {
                        id: helpPopup
                        objectName: statTile.objectName + "HelpPopup"
                        y: helpButton.height + 4
                        width: 300
                        padding: 14
                        visible: statTile.showingHelp
                        onClosed: statTile.showingHelp = false
                        background: Rectangle {
                            radius: 8
                            color: DrevanTheme.surface
                            border.color: DrevanTheme.border
                        }
                        contentItem: Text {
                            text: statTile.help
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 15
                            color: DrevanTheme.textPrimary
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: stack
        anchors.centerIn: parent
        width: Math.min(580, view.width - 80)
        spacing: 28

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            SheetText {
                objectName: "progressArchiveName"
                text: progressModel.archiveName
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 24
                font.weight: Font.DemiBold
                font.letterSpacing: -0.4
                color: DrevanTheme.textPrimary
                Layout.fillWidth: true
            }
            SheetText {
                objectName: "progressPhase"
                text: progressModel.phaseTitle
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                font: DrevanTheme.bodyFont
                color: DrevanTheme.textSecondary
                Layout.fillWidth: true
            }
            SheetText {
                objectName: "progressFileName"
                visible: progressModel.showsFileName
                text: progressModel.fileName
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                color: DrevanTheme.textTertiary
                Layout.maximumWidth: 420
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignHCenter
            }
            SheetText {
                objectName: "progressExplanation"
                visible: progressModel.showsExplanation
                text: qsTr("You can browse while this runs. New photos become searchable, and bursts group into stacks, once indexing finishes.")
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                color: DrevanTheme.textTertiary
                Layout.maximumWidth: 420
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignHCenter
            }
        }

        Item {
            objectName: "progressRing"
            visible: progressModel.showsRing
            Layout.preferredWidth: 168
            Layout.preferredHeight: 168
            Layout.alignment: Qt.AlignHCenter
            RingArc {
                anchors.fill: parent
                lineWidth: 10
                color: DrevanTheme.border
            }
            RingArc {
                objectName: "progressArc"
                anchors.fill: parent
                visible: progressModel.hasFraction
                lineWidth: 10
                roundCaps: true
                color: DrevanTheme.accent
                trim: progressModel.fraction
                Behavior on trim {
                    enabled: !view.reduceMotion
                    NumberAnimation { duration: 400; easing.type: Easing.OutCubic }
                }
            }
            SheetText {
                objectName: "progressPercent"
                anchors.centerIn: parent
                visible: progressModel.hasFraction
                text: progressModel.percentText
                textFormat: Text.PlainText
                font.pixelSize: 36
                font.weight: Font.DemiBold
                color: DrevanTheme.textPrimary
            }
            RingArc {
                id: progressSpinner
                objectName: "progressSpinner"
                anchors.centerIn: parent
                width: 48
                height: 48
                visible: !progressModel.hasFraction
                lineWidth: 4
                roundCaps: true
                trim: 0.75
                color: DrevanTheme.textSecondary
                RotationAnimation on rotation {
                    from: 0
                    to: 360
                    duration: 1100
                    loops: Animation.Infinite
                    running: progressSpinner.visible && view.visible && !view.reduceMotion
                }
            }
        }

        GridLayout {
            objectName: "progressFigures"
            columns: 2
            columnSpacing: 10
            rowSpacing: 10
            Layout.fillWidth: true
            Repeater {
                model: progressModel.tiles
                StatTile {
                    required property var modelData
                    required property int index
                    objectName: "tile" + modelData.title
                    title: modelData.title
                    value: modelData.value
                    help: modelData.help
                    Layout.fillWidth: true
                    Layout.minimumWidth: 10
                }
            }
        }

        ColumnLayout {
            objectName: "progressButtons"
            visible: progressModel.buttons !== "none"
            spacing: 12
            Layout.alignment: Qt.AlignHCenter
            SheetText {
                objectName: "progressFailure"
                visible: progressModel.buttons === "back"
                text: progressModel.failureMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 15
                color: DrevanTheme.textSecondary
                Layout.maximumWidth: 420
                Layout.alignment: Qt.AlignHCenter
            }
            DrevanSecondaryButtonStyle {
                objectName: "progressBack"
                visible: progressModel.buttons === "back"
                text: qsTr("Back")
                Accessible.name: text
                Layout.alignment: Qt.AlignHCenter
                onClicked: progressModel.back()
            }
            RowLayout {
                visible: progressModel.buttons === "pause" || progressModel.buttons === "resume"
                spacing: 12
                Layout.alignment: Qt.AlignHCenter
                DrevanSecondaryButtonStyle {
                    objectName: "progressPause"
                    visible: progressModel.buttons === "pause"
                    text: qsTr("Pause")
                    Accessible.name: text
                    onClicked: progressModel.pause()
                }
                DrevanPrimaryButtonStyle {
                    objectName: "progressResume"
                    visible: progressModel.buttons === "resume"
                    text: qsTr("Resume")
                    Accessible.name: text
                    onClicked: progressModel.resume()
                }
                DrevanDestructiveButtonStyle {
                    objectName: "progressCancel"
                    text: qsTr("Cancel")
                    Accessible.name: text
                    onClicked: progressModel.cancel()
                }
            }
            AbstractButton {
                objectName: "progressContinue"
                visible: progressModel.buttons === "pause" || progressModel.buttons === "resume"
                Accessible.name: qsTr("Continue in Background")
                Accessible.role: Accessible.Button
                Layout.alignment: Qt.AlignHCenter
                contentItem: Text {
                    text: qsTr("Continue in Background")
                    font.pixelSize: 15
                    color: DrevanTheme.textSecondary
                }
                background: Item {}
                onClicked: progressModel.continueInBackground()
            }
        }
    }
}
