// One section of the viewer's information column: a capitalised title over its lines.
import QtQuick
import Paxellon.Shell

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Column {
    id: section
    objectName: "viewerMetaSection"
    property string title
    property var lines: []
    spacing: 4
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Text {
        objectName: "viewerMetaSectionTitle"
        // A plain Text is no node of the accessibility tree: a screen reader
        // would hear none of the information.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        text: section.title.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: DrevanTheme.textSecondary
    }
    Repeater {
        model: section.lines
        delegate: Text {
            required property string modelData
            required property int index
            objectName: "viewerMetaLine" + index
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: section.width // qmllint disable unqualified
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.captionFont
            color: DrevanTheme.textPrimary
        }
    }
}
