// The settings window; its pages come with the settings issue. In a test host
// it stays empty.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell

ApplicationWindow {
    id: window
    objectName: "settings"
    required property bool testHost
    required property MenuCommands commands
    title: "Paxellon Settings"
    width: 680
    height: 520
    visible: false
    color: window.testHost ? "transparent" : DrevanTheme.background
}
