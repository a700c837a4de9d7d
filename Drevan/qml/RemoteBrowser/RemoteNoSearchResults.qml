// A finished remote search that found nothing: the results header, a
// divider, and what to try instead.
import QtQuick
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.RemoteBrowser

Item {
    id: noResults
    objectName: "remoteNoSearchResults"
    property RemoteResultsHeaderModel model: null

    RemoteResultsHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        model: noResults.model
    }
    Rectangle {
        id: divider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        height: 1
        color: DrevanTheme.border
    }
    LibraryCenteredMessage {
        objectName: "remoteNoMatches"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        title: "No matches"
        systemImage: "questionmark.circle"
        detail: noResults.model ? noResults.model.noResultsDetail : ""
    }
}
