// The grouping popover's content over a GroupingPopoverModel; dark, 300 wide.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

Rectangle {
    id: popover
    objectName: "groupingPopover"
    required property var model
    width: 300
    // The popup takes its size from it, and keeps it inside the window by it.
    implicitWidth: width
    implicitHeight: column.implicitHeight + 32
    height: implicitHeight
    color: DrevanTheme.surface

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Text { text: "Photo grouping"; font: DrevanTheme.headlineFont; color: DrevanTheme.textPrimary }
        DrevanSwitch {
            objectName: "groupingToggle"
            width: parent.width
            text: "Group bursts & near-duplicates"
            checked: popover.model.grouping
            onToggled: popover.model.grouping = checked
        }
        Column {
            objectName: "strengthSection"
            visible: popover.model.grouping
            width: parent.width
            spacing: 4
            Text { text: "Grouping strength"; font: DrevanTheme.captionFont; color: DrevanTheme.textSecondary }
            Row {
                spacing: 6
                Text { text: "Stricter"; font.pixelSize: 11; color: DrevanTheme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                DrevanSlider {
                    objectName: "groupingStrength"
                    Accessible.name: "Grouping strength"
                    width: 170
                    from: 0
                    to: 1
                    stepSize: 0
                    value: popover.model.draftLeniency
                    onMoved: popover.model.draftLeniency = value
                }
                Text { text: "More"; font.pixelSize: 11; color: DrevanTheme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: DrevanTheme.textSecondary
                text: "Higher collapses more visually-similar shots into one stack. They still have to look very alike."
            }
        }
        Rectangle { width: parent.width; height: 1; color: DrevanTheme.border }
        Button {
            id: apply
            objectName: "applyGrouping"
            enabled: !popover.model.isRestacking
            text: popover.model.applyLabel
            Accessible.name: text
            onClicked: popover.model.apply()
            contentItem: Row {
                spacing: 6
                BusyIndicator {
                    objectName: "regroupSpinner"
                    visible: popover.model.isRestacking
                    running: visible
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon {
                    visible: !popover.model.isRestacking
                    name: "arrow.triangle.2.circlepath"
                    size: 13
                    color: DrevanTheme.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: apply.text
                    textFormat: Text.PlainText
                    color: DrevanTheme.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
