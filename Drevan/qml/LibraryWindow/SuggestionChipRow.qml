// Suggested words as chips in a strip that scrolls sideways; a click picks one.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Flickable {
    id: strip
    objectName: "suggestionChips"
    property var suggestions: []
    signal pick(string suggestion)

    implicitHeight: chips.implicitHeight
    contentWidth: chips.implicitWidth + 4
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: chips
        x: 2
        spacing: 8
        Repeater {
            model: strip.suggestions
            delegate: Button {
                id: chip
                required property string modelData
                required property int index
                objectName: "suggestionChip" + index
                text: modelData
                Accessible.name: modelData
                padding: 0
                leftPadding: 14
                rightPadding: 14
                topPadding: 7
                bottomPadding: 7
                background: Rectangle {
                    radius: height / 2
                    color: DrevanTheme.surface
                    border.color: DrevanTheme.border
                    border.width: 1
                }
                contentItem: Text {
                    text: chip.text
                    textFormat: Text.PlainText
                    font: DrevanTheme.captionFont
                    color: DrevanTheme.textPrimary
                }
                onClicked: strip.pick(modelData) // qmllint disable unqualified
            }
        }
    }
}
