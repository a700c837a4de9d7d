// The strip of library tabs, until remote libraries can be opened: with only
// This Computer there is nothing to show, so it takes no height.
import QtQuick

Item {
    objectName: "libraryTabStripBar"
    implicitHeight: 0
}
