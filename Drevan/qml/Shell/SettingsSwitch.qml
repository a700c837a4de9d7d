// A labelled switch of a settings page. Only `toggled` (a user's action)
// should change or save anything.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

DrevanSwitch {
    id: control
    Layout.fillWidth: true
    Accessible.name: control.text
}
