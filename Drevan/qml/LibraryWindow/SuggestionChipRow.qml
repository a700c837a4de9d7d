// Suggested words as chips in a strip that scrolls sideways; a click picks one.
// A chip Tab reaches wears the accent as its outline (a ring outside it would
// be cut by the strip) and is scrolled into the strip.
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

    // Scrolls only as far as shows the chip whole.
    function reveal(chip: Item) {
        const left = chip.x + chips.x
        if (left < contentX) contentX = Math.max(0, left - 2)
        else if (left + chip.width > contentX + width) contentX = Math.min(contentWidth - width, left + chip.width + 2 - width)
    }

    Row {
        id: chips
        x: 2
        spacing: 8
        Repeater {
            model: strip.suggestions
            onItemAdded: (index, item) => {
                const chip = item as Button
                chip.visualFocusChanged.connect(() => { if (chip.visualFocus) strip.reveal(chip) })
            }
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
                    objectName: "suggestionChipFrame" + chip.index
                    radius: height / 2
                    color: DrevanTheme.surface
                    border.color: chip.visualFocus ? DrevanTheme.accent : DrevanTheme.border
                    border.width: chip.visualFocus ? 2 : 1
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
