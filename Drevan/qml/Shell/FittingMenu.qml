// A menu as wide as its widest item (the style's fixed width cut the longest
// titles), up to a width past which a long name (a host's) is elided.
import QtQuick
import QtQuick.Controls.Basic

Menu {
    id: menu
    readonly property real maximumWidth: 480
    width: {
        let widest = 0;
        for (let index = 0; index < menu.count; ++index) {
            const item = menu.itemAt(index);
            if (item)
                widest = Math.max(widest, item.implicitWidth);
        }
        return Math.min(menu.maximumWidth, Math.max(menu.implicitWidth, widest + menu.leftPadding + menu.rightPadding));
    }
}
