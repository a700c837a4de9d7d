// The collection picker's content: the collections with their counts, and a
// field that names a new one. The presenter anchors and closes the popover.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Sheets

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
// It also warns of any id in a control's deferred content item, which the id makes immediate, also where
// the control has no content item of its own to spare; such content items are marked.
Rectangle {
    id: picker
    objectName: "collectionPicker"
    // A CollectionPickerModel.
    property var model

    width: 280
    implicitWidth: 280
    implicitHeight: column.implicitHeight
    color: DrevanTheme.surface

    Column {
        id: column
        width: parent.width

        SheetText {
            objectName: "pickerTitle"
            width: parent.width
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 8
            text: picker.model ? picker.model.title : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: DrevanTheme.textPrimary
        }

        ListView {
            id: list
            objectName: "pickerList"
            width: parent.width
            height: picker.model ? picker.model.listHeight : 0
            visible: picker.model ? picker.model.count > 0 : false
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: picker.model
            delegate: AbstractButton {
                id: rowButton
                required property int index
                required property string name
                required property string countText
                required property string symbol
                required property string symbolTint
                objectName: "pickerRow" + index
                width: list.width // qmllint disable unqualified
                height: 30
                hoverEnabled: true
                Accessible.name: name
                Accessible.role: Accessible.Button
                background: Rectangle { color: rowButton.hovered ? DrevanTheme.hoverSurface : "transparent" }
                // Ids in this content item make it immediate; an AbstractButton has no content item of its own to spare.
                contentItem: Item { // qmllint disable deferred-property-id
                    Icon {
                        id: mark
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 14
                        size: 14
                        name: rowButton.symbol
                        color: DrevanTheme.roleColor(rowButton.symbolTint)
                    }
                    Text {
                        anchors.left: mark.right
                        anchors.leftMargin: 8
                        anchors.right: countLabel.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: rowButton.name
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: DrevanTheme.bodyFont
                        color: DrevanTheme.textPrimary
                    }
                    Text {
                        id: countLabel
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: rowButton.countText
                        textFormat: Text.PlainText
                        font: DrevanTheme.captionFont
                        color: DrevanTheme.textTertiary
                    }
                }
                onClicked: picker.model.pick(index) // qmllint disable unqualified
            }
        }

        SheetText {
            objectName: "pickerEmpty"
            visible: picker.model ? picker.model.count === 0 : true
            width: parent.width
            leftPadding: 14
            rightPadding: 14
            bottomPadding: 8
            wrapMode: Text.Wrap
            text: qsTr("No collections yet — name your first below.")
            font: DrevanTheme.captionFont
            color: DrevanTheme.textTertiary
        }

        Item {
            width: parent.width
            height: 13
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: DrevanTheme.border
            }
        }

        Item {
            width: parent.width
            height: Math.max(field.implicitHeight, createButton.implicitHeight) + 10
            TextField {
                id: field
                objectName: "pickerNewName"
                x: 14
                width: parent.width - 28 - 8 - createButton.width
                placeholderText: qsTr("New collection…")
                Accessible.name: qsTr("New collection…")
                text: picker.model ? picker.model.newName : ""
                color: DrevanTheme.textPrimary
                placeholderTextColor: DrevanTheme.textTertiary
                background: Item {}
                onTextEdited: if (picker.model) picker.model.newName = text
                onAccepted: if (picker.model) picker.model.create()
            }
            AbstractButton {
                id: createButton
                objectName: "pickerCreate"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: field.verticalCenter
                enabled: picker.model ? picker.model.canCreate : false
                Accessible.name: qsTr("Create")
                Accessible.role: Accessible.Button
                contentItem: Text {
                    text: qsTr("Create")
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: DrevanTheme.accent
                    opacity: createButton.enabled ? 1 : 0.4
                }
                background: Item {}
                onClicked: picker.model.create()
            }
        }
    }
}
