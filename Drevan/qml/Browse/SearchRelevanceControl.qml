// Above the search results: how many results show, and the slider that sets
// how close to the best score a result must be to stay ("Best" keeps fewer).
// The pane's model decides and refreshes; this binds and lays out.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

Item {
    id: control
    objectName: "searchRelevanceControl"
    // The detail pane, handed in by its view; its `model` holds the state.
    // Both are read by name: their types belong to a module above this one.
    property var pane: null
    readonly property var model: pane ? pane.model : null
    readonly property font caption2Font: Qt.font({ pixelSize: 11, weight: Font.Normal })

    implicitWidth: count.implicitWidth + 12 + sliderRow.implicitWidth
    implicitHeight: Math.max(count.implicitHeight, sliderRow.implicitHeight)

    Text {
        id: count
        objectName: "searchResultCount"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: control.model ? control.model.searchResultCountText : ""
        textFormat: Text.PlainText
        font: DrevanTheme.captionFont
        color: DrevanTheme.textSecondary
        Accessible.name: text
    }

    Row {
        id: sliderRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Text {
            objectName: "searchRelevanceLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Relevance")
            textFormat: Text.PlainText
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
        Text {
            id: allLabel
            objectName: "searchRelevanceAll"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("All")
            textFormat: Text.PlainText
            font: control.caption2Font
            color: DrevanTheme.textSecondary
        }
        DrevanSlider {
            id: slider
            objectName: "search-relevance"
            anchors.verticalCenter: parent.verticalCenter
            // The labels and the slider together stay within 240.
            width: Math.max(40, Math.min(240, control.width - count.implicitWidth - 12)
                                - allLabel.implicitWidth - bestLabel.implicitWidth - 2 * sliderRow.spacing)
            from: 0.3
            to: 0.95
            stepSize: 0
            // Follows the setting; a restored value outside the range is shown at the end, not written.
            value: control.model ? control.model.searchRelevance : 0.6
            Accessible.name: qsTr("Search relevance")
            onMoved: if (control.model) control.model.searchRelevance = value
            onPressedChanged: if (control.model) control.model.searchRelevanceEditingChanged(pressed)
        }
        Text {
            id: bestLabel
            objectName: "searchRelevanceBest"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Best")
            textFormat: Text.PlainText
            font: control.caption2Font
            color: DrevanTheme.textSecondary
        }
    }
}
