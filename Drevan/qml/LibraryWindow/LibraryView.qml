// The library window's root view, until it is built: the library's background.
import QtQuick
import Paxellon.Shell

Rectangle {
    objectName: "libraryView"
    color: DrevanTheme.background
}
