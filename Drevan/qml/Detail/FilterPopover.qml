// The filter popover's content: media type, sources, formats, cameras, lenses
// and capture dates, over a FilterPopoverModel; dark, 320 wide.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Rectangle {
    id: popover
    objectName: "filterPopover"
    required property var model
    width: 320
    // 380 high, taller while open groups need it, so that no row is cut off
    // at the bottom; past 560 the list scrolls with its bar shown.
    height: Math.min(560, Math.max(380, header.implicitHeight + 21 + content.implicitHeight))
    implicitWidth: width
    implicitHeight: height
    color: DrevanTheme.surface
    palette.window: DrevanTheme.surface
    palette.windowText: DrevanTheme.textPrimary
    palette.text: DrevanTheme.textPrimary

    // An inline component does not share this file's ids: it is handed the model.
    component ValueList: Column {
        id: values
        property var filters: null
        property int facet
        property var rows: []
        spacing: 2
        Row {
            spacing: 12
            Button {
                objectName: "filterAll." + values.facet
                text: "All"
                flat: true
                font: DrevanTheme.captionFont
                onClicked: values.filters.selectAll(values.facet)
            }
            Button {
                objectName: "filterNone." + values.facet
                text: "None"
                flat: true
                font: DrevanTheme.captionFont
                onClicked: values.filters.selectNone(values.facet)
            }
        }
        Repeater {
            model: values.rows
            delegate: CheckBox {
                id: valueBox
                required property var modelData
                // Ids of this file are in reach in its components; this qmllint does not follow ids into components.
                objectName: "filterValue." + values.facet + "." + modelData.value // qmllint disable unqualified
                text: modelData.label
                Accessible.name: modelData.label
                checked: modelData.on
                onToggled: values.filters.setValue(values.facet, modelData.value, checked) // qmllint disable unqualified
                // Values can come from another computer: plain text, never markup.
                contentItem: Text {
                    leftPadding: valueBox.indicator.width + valueBox.spacing
                    text: valueBox.text
                    textFormat: Text.PlainText
                    font: valueBox.font
                    color: valueBox.palette.windowText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }

    component Group: Column {
        id: group
        property string title
        property bool expanded
        signal toggled()
        default property alias body: holder.data
        // Inside the list's padding, as the sources section.
        width: parent ? parent.width - 20 : 0
        ToolButton {
            objectName: "group." + group.title
            text: (group.expanded ? "▾ " : "▸ ") + group.title
            Accessible.name: group.title
            onClicked: group.toggled()
        }
        Column { id: holder; visible: group.expanded; leftPadding: 14; spacing: 4 }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Text { text: "Filter"; font: DrevanTheme.headlineFont; color: DrevanTheme.textPrimary }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "filterReset"
                text: "Reset"
                flat: true
                enabled: popover.model.canReset
                onClicked: popover.model.reset()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: DrevanTheme.border }
        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: content.implicitHeight
            ScrollBar.vertical.policy: scroller.contentHeight > scroller.availableHeight ? ScrollBar.AlwaysOn
                                                                                          : ScrollBar.AlwaysOff
            Column {
                id: content
                width: scroller.availableWidth
                padding: 10
                spacing: 8

                Text { text: "Media"; font: DrevanTheme.labelFont; color: DrevanTheme.textSecondary }
                Row {
                    objectName: "mediaPicker"
                    Accessible.name: "Show"
                    Repeater {
                        model: ["All", "Photos", "Videos"]
                        delegate: Button {
                            required property string modelData
                            required property int index
                            // Ids of this file are in reach in its components; this qmllint does not follow ids into components.
                            objectName: "media." + modelData
                            text: modelData
                            checkable: true
                            checked: popover.model.mediaType === index // qmllint disable unqualified
                            onClicked: popover.model.mediaType = index // qmllint disable unqualified
                        }
                    }
                }

                Column {
                    objectName: "sourcesSection"
                    visible: popover.model.showSources
                    width: parent.width - 20
                    spacing: 4
                    Text { text: "Sources"; font: DrevanTheme.labelFont; color: DrevanTheme.textSecondary }
                    DrevanSwitch {
                        objectName: "includePhotosLibrary"
                        text: "Include Photos library"
                        checked: popover.model.includePhotosLibrary
                        onToggled: popover.model.includePhotosLibrary = checked
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        font: DrevanTheme.captionFont
                        color: DrevanTheme.textSecondary
                        text: "When off, All Photos and global search show only your imported drives and folders. Selecting the Photos library in the sidebar still shows it."
                    }
                }

                Group {
                    objectName: "formatGroup"
                    visible: popover.model.formatValues.length > 0
                    title: "Format"
                    expanded: popover.model.formatExpanded
                    onToggled: popover.model.formatExpanded = !popover.model.formatExpanded
                    ValueList { filters: popover.model; facet: 0; rows: popover.model.formatValues }
                }
                Group {
                    objectName: "cameraGroup"
                    visible: popover.model.cameraValues.length > 0
                    title: "Camera"
                    expanded: popover.model.cameraExpanded
                    onToggled: popover.model.cameraExpanded = !popover.model.cameraExpanded
                    ValueList { filters: popover.model; facet: 1; rows: popover.model.cameraValues }
                }
                Group {
                    objectName: "lensGroup"
                    visible: popover.model.lensValues.length > 0
                    title: "Lens"
                    expanded: popover.model.lensExpanded
                    onToggled: popover.model.lensExpanded = !popover.model.lensExpanded
                    ValueList { filters: popover.model; facet: 2; rows: popover.model.lensValues }
                }
                Group {
                    objectName: "dateGroup"
                    title: "Date taken"
                    expanded: popover.model.dateExpanded
                    onToggled: popover.model.dateExpanded = !popover.model.dateExpanded
                    DrevanSwitch {
                        objectName: "filterByDate"
                        text: "Filter by date"
                        checked: popover.model.dateFilterOn
                        onToggled: popover.model.dateFilterOn = checked
                    }
                    DateRow {
                        objectName: "dateFrom"
                        visible: popover.model.dateFilterOn
                        title: "From"
                        date: popover.model.fromDate
                        onPicked: (day) => popover.model.pickFrom(day)
                    }
                    DateRow {
                        objectName: "dateTo"
                        visible: popover.model.dateFilterOn
                        title: "To"
                        date: popover.model.toDate
                        onPicked: (day) => popover.model.pickTo(day)
                    }
                }
            }
        }
    }
}
