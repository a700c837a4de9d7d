// The application could not start: what failed and why, and Quit.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paxellon.Shell

DrevanWindow {
    id: window
    objectName: "startFailure"
    required property string message

    title: "Paxellon"
    width: 480
    height: content.implicitHeight + 48
    minimumWidth: 480
    minimumHeight: content.implicitHeight + 48
    visible: true

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        RowLayout {
            spacing: 10
            Icon {
                objectName: "startFailureSymbol"
                name: "exclamationmark.triangle"
                size: 22
                color: DrevanTheme.accent
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Text {
                objectName: "startFailureTitle"
                Layout.fillWidth: true
                text: "Paxellon couldn't start"
                textFormat: Text.PlainText
                font: DrevanTheme.headlineFont
                color: DrevanTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        Text {
            objectName: "startFailureMessage"
            Layout.fillWidth: true
            text: window.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        DrevanPrimaryButtonStyle {
            objectName: "startFailureQuit"
            Layout.alignment: Qt.AlignRight
            text: "Quit"
            focus: true
            onClicked: Qt.quit()
            Keys.onReturnPressed: Qt.quit()
            Keys.onEnterPressed: Qt.quit()
        }
    }
}
