// Another computer's library, until the remote browser is built.
import QtQuick
import Paxellon.Shell

Rectangle {
    objectName: "remoteLibraryView"
    required property string tabId
    color: DrevanTheme.background
}
