// A menu item whose title shows as written: markup is drawn as the characters
// it is written with and an ampersand marks no shortcut. Items that carry a
// name another computer chose (a host, a collection) use it.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

// This qmllint warns of any id in a control's deferred content item, which it makes immediate; the item's
// content is made with it, and marked for it.
MenuItem {
    id: item
    // The title as written.
    property string title
    // One of our symbols before the title, and its colour; none by default.
    property string symbol
    property color symbolColor: item.palette.windowText

    // The control's own text would take "&x" as a shortcut mark.
    text: title.replace(/&/g, "&&")
    Accessible.name: title

    // Its implicit width is the whole title's, so a menu that fits its
    // items can show it whole; a narrower menu elides it.
    contentItem: Item { // qmllint disable deferred-property-id
        implicitWidth: label.x + label.implicitWidth
        implicitHeight: Math.max(16, label.implicitHeight)
        Icon {
            id: icon
            visible: item.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: item.symbol
            size: 16
            width: 16
            height: 16
            color: item.symbolColor
        }
        Text {
            id: label
            x: item.symbol.length > 0 ? icon.width + item.spacing : 0
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - x)
            text: item.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: item.font
            color: item.palette.windowText
        }
    }
}
