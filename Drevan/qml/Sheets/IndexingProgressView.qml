// The indexing progress panel, until it is built: the run's panel area.
import QtQuick
import Paxellon.Shell

Rectangle {
    objectName: "indexingProgressView"
    property var viewModel
    implicitWidth: 640
    implicitHeight: 420
    radius: 12
    color: DrevanTheme.surface
}
