// The first-run tour: the slide or setup page the model is on, a dot per
// page and the buttons that move between them. Return does what the primary
// button says.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: root
    objectName: "tourView"
    required property TourModel model
    signal finish()

    implicitWidth: 560
    implicitHeight: 480
    width: 560
    height: 480
    color: DrevanTheme.background
    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onReturnPressed: root.model.defaultAction()
    Keys.onEnterPressed: root.model.defaultAction()

    Connections {
        target: root.model
        function onFinish() { root.finish() }
    }

    component SwitchRow: RowLayout {
        id: row
        property string icon
        property string title
        property string subtitle
        property bool checked
        property string switchName
        signal toggled(bool on)
        spacing: 12
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        Icon {
            name: row.icon
            color: DrevanTheme.accent
            size: 17
            Layout.preferredWidth: 26
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: row.title
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: 15, weight: Font.Medium })
                color: DrevanTheme.textPrimary
            }
            Text {
                Layout.fillWidth: true
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
        }
        Item { Layout.minimumWidth: 8 }
        DrevanSwitch {
            objectName: row.switchName
            checked: row.checked
            Accessible.name: row.title
            onToggled: row.toggled(checked)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 36
        spacing: 20

        Item { Layout.fillHeight: true }

        // A slide.
        ColumnLayout {
            visible: !root.model.setupPage
            Layout.alignment: Qt.AlignHCenter
            spacing: 20
            Icon {
                objectName: "tourIcon"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 72
                name: root.model.icon
                color: DrevanTheme.accent
                size: 56
            }
            ColumnLayout {
                spacing: 10
                Layout.alignment: Qt.AlignHCenter
                Text {
                    objectName: "tourTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.model.title
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font: Qt.font({ pixelSize: 24, weight: Font.DemiBold, letterSpacing: -0.4 })
                    color: DrevanTheme.textPrimary
                }
                Text {
                    objectName: "tourBody"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 460
                    text: root.model.body
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font: DrevanTheme.bodyLargeFont
                    color: DrevanTheme.textSecondary
                }
            }
        }

        // The setup page.
        ColumnLayout {
            visible: root.model.setupPage
            Layout.alignment: Qt.AlignHCenter
            spacing: 16
            ColumnLayout {
                spacing: 8
                Layout.alignment: Qt.AlignHCenter
                Text {
                    objectName: "setupTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.model.setupPage ? root.model.title : ""
                    textFormat: Text.PlainText
                    font: Qt.font({ pixelSize: 24, weight: Font.DemiBold, letterSpacing: -0.4 })
                    color: DrevanTheme.textPrimary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 440
                    text: root.model.setupPage ? root.model.body : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font: DrevanTheme.bodyLargeFont
                    color: DrevanTheme.textSecondary
                }
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 460
                Layout.preferredHeight: rows.implicitHeight
                radius: 12
                color: DrevanTheme.surface
                border.color: DrevanTheme.border
                border.width: 1
                ColumnLayout {
                    id: rows
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0
                    SwitchRow {
                        icon: "play.rectangle.on.rectangle.fill"
                        title: "Search inside video"
                        subtitle: "Index frames from your clips so footage is searchable like your stills."
                        switchName: "searchInsideVideo"
                        checked: root.model.searchInsideVideo
                        onToggled: (on) => root.model.setSearchInsideVideo(on)
                    }
                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: DrevanTheme.border }
                    SwitchRow {
                        icon: "waveform"
                        title: "Transcribe spoken words"
                        subtitle: "Find a moment by what was said. Runs on your computer; audio never leaves it."
                        switchName: "transcribeSpokenWords"
                        checked: root.model.transcribeSpokenWords
                        onToggled: (on) => root.model.setTranscribeSpokenWords(on)
                    }
                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: DrevanTheme.border }
                    SwitchRow {
                        icon: "square.stack.3d.up.fill"
                        title: "Group bursts and duplicates"
                        subtitle: "Collapse near-identical frames into tidy stacks so you see your shots."
                        switchName: "groupBursts"
                        checked: root.model.groupBursts
                        onToggled: (on) => root.model.setGroupBursts(on)
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }

        Row {
            objectName: "pageDots"
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Repeater {
                model: root.model.pageCount
                Rectangle {
                    required property int index
                    width: 7
                    height: 7
                    radius: 3.5
                    color: index === root.model.page ? DrevanTheme.accent : DrevanTheme.border // qmllint disable unqualified
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "skipTour"
                text: "Skip"
                flat: true
                Accessible.name: text
                background: Item {}
                contentItem: Text {
                    text: "Skip"
                    textFormat: Text.PlainText
                    font: DrevanTheme.bodyFont
                    color: DrevanTheme.textSecondary
                }
                onClicked: root.model.skip()
            }
            Item { Layout.fillWidth: true }
            DrevanSecondaryButtonStyle {
                objectName: "tourBack"
                visible: root.model.backShown
                text: "Back"
                Accessible.name: text
                onClicked: root.model.back()
            }
            DrevanPrimaryButtonStyle {
                objectName: "tourNext"
                visible: root.model.nextShown
                text: "Next"
                Accessible.name: text
                onClicked: root.model.next()
            }
            DrevanPrimaryButtonStyle {
                objectName: "finishTour"
                visible: root.model.getStartedShown
                text: "Get Started"
                Accessible.name: text
                onClicked: root.model.getStarted()
            }
        }
    }
}
