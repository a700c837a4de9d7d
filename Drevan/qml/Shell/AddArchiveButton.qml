// The one way to add a drive or folder: the open panel, then the "too broad"
// refusal or the overlap question, then the naming sheet; the store does the
// rest. Disabled while the store changes archives.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: root

    required property ArchiveLocations locations
    property string label: "Add Drive or Folder"
    property bool prominent: false
    readonly property AddArchiveFlow flow: AddArchiveFlow { locations: root.locations }

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    Component {
        id: primaryLook
        DrevanPrimaryButtonStyle {}
    }
    Component {
        id: secondaryLook
        DrevanSecondaryButtonStyle {}
    }

    Loader {
        id: button
        sourceComponent: root.prominent ? primaryLook : secondaryLook
        onLoaded: {
            item.objectName = "addArchiveButton"
            item.text = Qt.binding(() => root.label)
            item.enabled = Qt.binding(() => root.flow.enabled)
            item.contentItem = plusLabel.createObject(item, { control: item })
            item.clicked.connect(() => root.flow.start())
        }
    }

    Component {
        id: plusLabel
        Row {
            id: labelRow
            required property var control
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "plus"
                size: 14
                color: labelRow.control.labelColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: labelRow.control.text
                font: labelRow.control.font
                color: labelRow.control.labelColor
                textFormat: Text.PlainText
            }
        }
    }

    Popup {
        id: refusal
        objectName: "tooBroadAlert"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: root.flow.state === AddArchiveFlow.Refused
        closePolicy: Popup.CloseOnEscape
        onClosed: root.flow.dismissRefusal()
        padding: 20
        width: 380
        background: Rectangle { color: DrevanTheme.surface; radius: 12; border.color: DrevanTheme.border }
        contentItem: Column {
            spacing: 12
            Text {
                width: parent.width
                text: "Too broad to index"
                textFormat: Text.PlainText
                font: DrevanTheme.headlineFont
                color: DrevanTheme.textPrimary
            }
            Text {
                objectName: "tooBroadMessage"
                width: parent.width
                text: root.flow.blockedReason
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
            DrevanPrimaryButtonStyle {
                objectName: "tooBroadOK"
                anchors.right: parent.right
                text: "OK"
                onClicked: root.flow.dismissRefusal()
            }
        }
    }

    Popup {
        id: overlapAlert
        objectName: "overlapAlert"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: root.flow.state === AddArchiveFlow.Overlapping
        closePolicy: Popup.CloseOnEscape
        onClosed: root.flow.cancelOverlap()
        padding: 20
        width: 440
        background: Rectangle { color: DrevanTheme.surface; radius: 12; border.color: DrevanTheme.border }
        contentItem: Column {
            spacing: 12
            Text {
                width: parent.width
                text: "Overlapping location"
                textFormat: Text.PlainText
                font: DrevanTheme.headlineFont
                color: DrevanTheme.textPrimary
            }
            Text {
                objectName: "overlapMessage"
                width: parent.width
                text: root.flow.overlapMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                DrevanSecondaryButtonStyle {
                    objectName: "overlapCancel"
                    text: root.flow.overlapCancelTitle
                    onClicked: root.flow.cancelOverlap()
                }
                DrevanPrimaryButtonStyle {
                    objectName: "overlapAction"
                    text: root.flow.overlapActionTitle
                    onClicked: root.flow.acceptOverlap()
                }
            }
        }
    }

    Popup {
        id: naming
        objectName: "namingSheet"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.flow.state === AddArchiveFlow.Naming
        // The sheet answers Escape itself.
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: DrevanTheme.background; radius: 12; border.color: DrevanTheme.border }
        contentItem: Loader {
            active: root.flow.state === AddArchiveFlow.Naming
            focus: true
            sourceComponent: NameArchiveSheet {
                path: root.flow.pendingPath // qmllint disable unqualified
                defaultName: root.flow.pendingDefaultName // qmllint disable unqualified
                onAddRequested: (name, excluded) => root.flow.add(name, excluded)
                onCancelRequested: root.flow.cancelNaming() // qmllint disable unqualified
            }
        }
    }
}
