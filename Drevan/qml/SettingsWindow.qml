// The settings window: a fixed-size panel around the settings view. In a
// test host it stays empty.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.Agents
import Paxellon.RemoteHost

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
DrevanWindow {
    id: window
    objectName: "settings"
    required property bool testHost
    required property MenuCommands commands
    required property SettingsWindowModel settingsModel
    // The library store; its agent service and sharing host are what the
    // Agents and Remote Access pages edit.
    property QtObject library: null
    title: "Paxellon Settings"
    width: 720
    height: 580
    minimumWidth: 720
    maximumWidth: 720
    minimumHeight: 580
    maximumHeight: 580
    visible: false
    color: window.testHost ? "transparent" : DrevanTheme.background

    Loader {
        anchors.fill: parent
        active: !window.testHost
        // The keys reach the view: its categories first, and its Escape.
        focus: true
        onLoaded: (item as SettingsView).closeRequested.connect(window.close)
        sourceComponent: SettingsView {
            model: window.settingsModel // qmllint disable unqualified
            focus: true
            agentsPane: Component {
                AgentSettingsPane { model: AgentSettingsPaneModel { library: window.library } } // qmllint disable unqualified
            }
            remotePane: Component {
                RemoteSettingsPane { model: RemoteSettingsPaneModel { library: window.library } } // qmllint disable unqualified
            }
        }
    }
}
