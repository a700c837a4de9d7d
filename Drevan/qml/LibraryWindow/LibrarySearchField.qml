// The large search field of a library's detail pane. The caller owns the
// text, the focus and every state; the field reports what the user typed,
// submit and clear. It never sets its own text, which would cut the caller's
// binding and leave a cleared query in the box.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Rectangle {
    id: field
    objectName: "librarySearchField"
    property string text
    property string placeholder
    property string symbol: "magnifyingglass"
    property bool symbolHighlighted: false
    // Two-way: set it to move focus in; it follows clicks in and out.
    property bool focusRequested: false
    property bool isDisabled: false
    property bool isSearching: false
    property bool isPending: false
    // An extra control after the text field.
    property Component accessory
    signal edited(string text)
    signal submit()
    signal clear()

    readonly property bool hasFocus: input.activeFocus

    implicitHeight: line.implicitHeight + 24
    implicitWidth: 480
    radius: 14
    color: DrevanTheme.surface
    border.width: 1
    border.color: hasFocus ? Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.65)
                           : DrevanTheme.border
    Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }

    onFocusRequestedChanged: if (focusRequested && !input.activeFocus && !isDisabled) input.forceActiveFocus()

    Row {
        id: line
        anchors.verticalCenter: parent.verticalCenter
        x: 18
        width: field.width - 36
        spacing: 12

        Icon {
            id: symbolIcon
            objectName: "searchFieldSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: field.symbol
            size: 17
            color: field.symbolHighlighted || field.hasFocus ? DrevanTheme.accent : DrevanTheme.textSecondary
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
        }
        TextField {
            id: input
            objectName: "searchFieldInput"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(40, line.width - symbolIcon.width - accessoryLoader.width - trailing.width
                            - 3 * line.spacing)
            text: field.text
            enabled: !field.isDisabled
            color: DrevanTheme.textPrimary
            font.pixelSize: 18
            background: null
            padding: 0
            Accessible.name: field.placeholder
            onTextEdited: field.edited(text)
            onAccepted: field.submit()
            onActiveFocusChanged: field.focusRequested = activeFocus
            // The field's own placeholder would take markup in it as markup, and
            // a remote library's placeholder names another computer.
            Text {
                objectName: "searchFieldPlaceholder"
                anchors.fill: parent
                visible: input.length === 0 && input.preeditText.length === 0
                text: field.placeholder
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font: input.font
                color: DrevanTheme.textSecondary
            }
        }
        Loader {
            id: accessoryLoader
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: field.accessory
            // A loader hands out its item as a plain object.
            width: item ? (item as Item).implicitWidth : 0
        }
        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            BusyIndicator {
                objectName: "searchFieldSpinner"
                visible: field.isSearching
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                anchors.verticalCenter: parent.verticalCenter
            }
            ToolButton {
                objectName: "searchFieldClear"
                visible: !field.isSearching && field.text.length > 0
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 20
                implicitHeight: 20
                padding: 0
                background: null
                Accessible.name: qsTr("Clear")
                // Typing goes on in the field after a clear.
                focusPolicy: Qt.NoFocus
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Clear")
                contentItem: Icon { name: "xmark.circle.fill"; size: 15; color: DrevanTheme.textTertiary }
                onClicked: field.clear()
            }
            Button {
                id: searchButton
                objectName: "searchFieldSubmit"
                visible: opacity > 0
                opacity: !field.isSearching && field.isPending ? 1 : 0
                enabled: !field.isSearching && field.isPending
                Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 11
                rightPadding: 11
                topPadding: 6
                bottomPadding: 6
                Accessible.name: qsTr("Search")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Search (Return)")
                background: Rectangle { radius: height / 2; color: DrevanTheme.accent }
                contentItem: Row {
                    spacing: 5
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Search")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    Icon { anchors.verticalCenter: parent.verticalCenter; name: "return"; size: 11; color: "white" }
                }
                onClicked: field.submit()
            }
        }
    }
}
