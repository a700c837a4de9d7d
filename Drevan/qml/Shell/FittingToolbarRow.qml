// A toolbar row that keeps every item within its width: the buttons marked
// `titledWhenRoom` show their titles only while the whole row, titles
// included, fits (a button without its title keeps it in its help and its
// accessible name), and the `yielding` item, the shown name, gives up width
// first, down to `yieldingMinimum`. Items are counted at their implicit
// widths, so a child sizes itself through its implicit width.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: row
    property Item yielding: null
    property real yieldingMinimum: 80
    readonly property bool titlesFit: widthWithTitles() <= width

    function widthWithTitles() {
        let total = 0
        let shown = 0
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (!child.visible) continue
            ++shown
            if (child === row.yielding)
                total += Math.min(child.implicitWidth, row.yieldingMinimum)
            else if (child.titledWhenRoom === true)
                total += child.titledWidth
            else
                total += child.implicitWidth
        }
        return total + Math.max(0, shown - 1) * spacing
    }
}
