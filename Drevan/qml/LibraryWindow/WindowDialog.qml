// An alert or confirmation of the library window: open exactly while `shown`;
// Escape or any other dismissal reports `dismissed`, which clears the state
// as Cancel does. The primary button is the default one, drawn as the
// application's call to action (in the accent's outline when it destroys),
// and Return presses it; a name field has the keyboard as the dialog opens.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Paxellon.Shell

Dialog {
    id: dialog
    property bool shown: false
    property string message
    property string primaryText: qsTr("OK")
    property bool primaryDestructive: false
    // Empty: no cancel button.
    property string cancelText
    // A name field (the collection prompts).
    property bool hasField: false
    property string fieldText
    // Why the last press of the primary button was refused; empty while none was.
    property string failure
    signal primary()
    signal cancelled()
    signal dismissed()
    signal fieldEdited(string text)

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(420, parent ? parent.width - 40 : 420)
    padding: 20
    // A name is typed at once; a name of only spaces names nothing, so the
    // primary button waits for one (a reader hears why it is not offered).
    // The filled looks draw a disabled button as an enabled one: it fades.
    readonly property bool nameGiven: !hasField || typedName.trim().length > 0
    // What the name field holds now.
    property string typedName
    focus: true
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (shown) dismissed()
    // The name field, focused with its text chosen as the dialog opens.
    property TextField nameField: null
    onOpened: if (hasField && nameField) {
        nameField.forceActiveFocus()
        nameField.selectAll()
    }

    background: Rectangle { color: DrevanTheme.surface; radius: 12; border.color: DrevanTheme.border }
    header: Text {
        objectName: dialog.objectName + ".title"
        visible: dialog.title.length > 0
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        padding: 20
        bottomPadding: 0
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: DrevanTheme.textPrimary
    }
    contentItem: Column {
        spacing: 12
        Accessible.role: Accessible.AlertMessage
        Accessible.name: dialog.title
        Text {
            objectName: dialog.objectName + ".message"
            width: parent.width
            visible: dialog.message.length > 0
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
        TextField {
            objectName: dialog.objectName + ".field"
            visible: dialog.hasField
            width: parent.width
            placeholderText: qsTr("Name")
            Accessible.name: qsTr("Name")
            text: dialog.fieldText
            onTextChanged: dialog.typedName = text
            onTextEdited: dialog.fieldEdited(text)
            Component.onCompleted: dialog.nameField = this
        }
        Text {
            objectName: dialog.objectName + ".failure"
            width: parent.width
            visible: dialog.failure.length > 0
            text: dialog.failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // Read out as it appears, as an alert is.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            font: DrevanTheme.captionFont
            color: DrevanTheme.warning
        }
        // Return presses the default button, from the field or a button.
        Keys.onReturnPressed: dialog.pressDefault()
        Keys.onEnterPressed: dialog.pressDefault()
    }
    function pressDefault() {
        if (dialog.nameGiven) dialog.primary()
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 10
        padding: 20
        topPadding: 0
        // The default button, in the look of what it does; only the one shown carries the name.
        DrevanPrimaryButtonStyle {
            objectName: !dialog.primaryDestructive ? dialog.objectName + ".primary" : ""
            visible: !dialog.primaryDestructive
            text: dialog.primaryText
            Accessible.description: enabled ? "" : qsTr("Type a name first.")
            enabled: dialog.nameGiven
            opacity: enabled ? 1 : 0.4
            onClicked: dialog.primary()
        }
        DrevanDestructiveButtonStyle {
            objectName: dialog.primaryDestructive ? dialog.objectName + ".primary" : ""
            visible: dialog.primaryDestructive
            text: dialog.primaryText
            onClicked: dialog.primary()
        }
        DrevanSecondaryButtonStyle {
            objectName: dialog.objectName + ".cancel"
            visible: dialog.cancelText.length > 0
            text: dialog.cancelText
            onClicked: dialog.cancelled()
        }
    }
}
