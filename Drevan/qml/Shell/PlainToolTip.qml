// A tooltip whose text shows as written, never as markup: helps that carry
// another computer's names (a host, a library, a collection, a file) use it.
import QtQuick
import QtQuick.Controls

ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.palette.toolTipText
    }
}
