// Reviewing the burst stacks among media added to a collection: per stack,
// one chosen frame or every frame; then Add, Key Photos Only or Cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell
import Paxellon.Sheets

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// A frame's photo id is a 64-bit integer, which this qmllint cannot type, so its binding is marked too.
Rectangle {
    id: sheet
    objectName: "stackReviewSheet"
    // A StackReviewModel.
    property var model

    width: 620
    implicitWidth: 620
    implicitHeight: layout.implicitHeight
    color: DrevanTheme.surface
    focus: true
    Keys.onEscapePressed: model.cancel()
    Keys.onReturnPressed: model.confirm()
    Keys.onEnterPressed: model.confirm()

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: DrevanTheme.border
    }

    ColumnLayout {
        id: layout
        width: parent.width
        spacing: 0

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 18
            Layout.bottomMargin: 14
            SheetText {
                objectName: "stackTitle"
                text: sheet.model ? sheet.model.title : ""
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: DrevanTheme.textPrimary
                Layout.fillWidth: true
            }
            SheetText {
                objectName: "stackMessage"
                text: sheet.model ? sheet.model.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: DrevanTheme.textSecondary
                Layout.fillWidth: true
            }
        }
        Divider {}
        ListView {
            id: stacks
            objectName: "stackList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight + 40, 440)
            topMargin: 20
            bottomMargin: 20
            leftMargin: 20
            rightMargin: 20
            spacing: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: sheet.model
            delegate: Column {
                id: stackRow
                required property int index
                required property string heading
                required property bool addAll
                required property var frames
                objectName: "stackRow" + index
                width: stacks.width - 40 // qmllint disable unqualified
                spacing: 8
                RowLayout {
                    width: parent.width
                    SheetText {
                        objectName: "stackHeading"
                        text: stackRow.heading
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: DrevanTheme.textSecondary
                        Layout.fillWidth: true
                    }
                    CheckBox {
                        objectName: "stackAllFrames"
                        text: qsTr("All frames")
                        Accessible.name: text
                        font.pixelSize: 12
                        checked: stackRow.addAll
                        onToggled: sheet.model.setAddAll(stackRow.index, checked) // qmllint disable unqualified
                    }
                }
                ListView {
                    objectName: "stackFrames"
                    width: parent.width
                    height: 68
                    orientation: ListView.Horizontal
                    spacing: 6
                    leftMargin: 2
                    rightMargin: 2
                    topMargin: 2
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: stackRow.frames
                    delegate: AbstractButton {
                        id: thumb
                        required property var modelData
                        required property int index
                        objectName: "frame" + stackRow.index + "_" + index // qmllint disable unqualified
                        width: 64
                        height: 64
                        Accessible.name: modelData.accessibleName
                        Accessible.role: Accessible.Button
                        onClicked: sheet.model.choose(stackRow.index, index) // qmllint disable unqualified
                        background: Rectangle {
                            radius: 8
                            color: DrevanTheme.background
                            clip: true
                            StackThumbnail {
                                objectName: "thumbnail"
                                anchors.fill: parent
                                review: sheet.model // qmllint disable unqualified
                                // A 64-bit photo id, which this qmllint cannot type.
                                photoID: thumb.modelData.photoID // qmllint disable type
                            }
                        }
                        contentItem: Item {
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -thumb.padding
                                radius: 8
                                color: "transparent"
                                border.width: thumb.modelData.isChosen ? 2 : 1
                                border.color: thumb.modelData.isChosen ? DrevanTheme.accent : Qt.rgba(1, 1, 1, 0.15)
                            }
                        }
                        padding: 0
                        Item {
                            objectName: "chosenBadge"
                            visible: thumb.modelData.isChosen
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 3
                            width: 12
                            height: 12
                            Rectangle { anchors.fill: parent; radius: 6; color: "white" }
                            Icon { anchors.fill: parent; name: "checkmark.circle.fill"; size: 12; color: DrevanTheme.accent }
                        }
                        Rectangle {
                            objectName: "keyBadge"
                            visible: !thumb.modelData.isChosen && thumb.modelData.isKeyPhoto
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 2
                            width: 17
                            height: 17
                            radius: 8.5
                            color: Qt.rgba(0, 0, 0, 0.5)
                            Icon { anchors.centerIn: parent; width: 11; height: 11; name: "star.fill"; size: 11; color: DrevanTheme.warning }
                        }
                    }
                }
            }
        }
        Divider {}
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            DrevanSecondaryButtonStyle {
                objectName: "stackCancel"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: sheet.model.cancel()
            }
            Item { Layout.fillWidth: true }
            DrevanSecondaryButtonStyle {
                objectName: "stackKeyPhotosOnly"
                text: qsTr("Key Photos Only")
                Accessible.name: text
                ToolTip.text: qsTr("Add just the key photo of every stack")
                ToolTip.visible: hovered
                onClicked: sheet.model.keyPhotosOnly()
            }
            DrevanPrimaryButtonStyle {
                objectName: "stackConfirm"
                text: sheet.model ? sheet.model.confirmTitle : ""
                Accessible.name: text
                onClicked: sheet.model.confirm()
            }
        }
    }
}
