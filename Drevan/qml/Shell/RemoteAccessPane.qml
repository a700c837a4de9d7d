// The "Remote Access" page until the sharing host's own settings arrive.
import QtQuick
import Paxellon.Shell
import QtQuick.Layouts

SettingsForm {
    objectName: "remotePane"
    SettingsFormSection {
        title: "Remote Access"
        SettingsCaption {
            objectName: "remoteUnavailable"
            text: "Sharing this library with other computers is not available in this version of Paxellon."
        }
    }
}
