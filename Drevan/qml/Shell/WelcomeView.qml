// What an empty library shows: what the application does, adding the first
// drive or folder, opening another computer's library, and that originals are
// only read.
import QtQuick
import QtQuick.Layouts
import Paxellon.Shell

Item {
    id: root
    objectName: "welcomeView"

    required property ArchiveLocations locations
    signal openRemote()

    implicitWidth: column.implicitWidth + 96
    implicitHeight: column.implicitHeight + 96

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(560, root.width - 96)
        spacing: 18

        Icon {
            objectName: "welcomeSymbol"
            Layout.alignment: Qt.AlignHCenter
            name: "externaldrive.badge.magnifyingglass"
            size: 60
            color: DrevanTheme.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            spacing: 10
            Text {
                objectName: "welcomeHeadline"
                Layout.fillWidth: true
                text: "Search your entire photo archive with words."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 32
                font.weight: Font.DemiBold
                font.letterSpacing: -0.6
                color: DrevanTheme.textPrimary
            }
            Text {
                objectName: "welcomeSubheadline"
                Layout.fillWidth: true
                text: "Works on external drives and NAS. No cloud. No Lightroom import required."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 20
                font.weight: Font.Medium
                color: DrevanTheme.textSecondary
            }
        }
        AddArchiveButton {
            objectName: "welcomeAddArchive"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            locations: root.locations
            label: "Add Your First Drive or Folder"
            prominent: true
        }
        DrevanSecondaryButtonStyle {
            objectName: "openAnotherComputer"
            Layout.alignment: Qt.AlignHCenter
            text: "Open Another Computer's Library…"
            onClicked: root.openRemote()
        }
        Row {
            objectName: "readOnlyNote"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.shield"
                size: 13
                color: DrevanTheme.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Read-only. Your original files are never modified."
                textFormat: Text.PlainText
                font: DrevanTheme.captionFont
                color: DrevanTheme.textSecondary
            }
        }
    }
}
