// The sheet after a run that did not end cleanly: the apology, that the
// library is safe, whether transcription is paused, and the crash mail.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paxellon.Shell

Rectangle {
    id: root
    objectName: "crashApologyView"
    required property CrashApologyModel model
    readonly property bool duringTranscription: model.duringTranscription
    signal dismiss()
    implicitWidth: 460
    implicitHeight: stack.implicitHeight + 48
    color: DrevanTheme.background

    Connections {
        target: root.model
        function onDismiss() { root.dismiss() }
    }

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        RowLayout {
            spacing: 10
            Icon {
                objectName: "crashApologySymbol"
                name: "heart.slash"
                size: 22
                color: DrevanTheme.accent
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Text {
                objectName: "crashApologyTitle"
                text: "Paxellon didn't shut down cleanly"
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.weight: Font.Medium
                color: DrevanTheme.textPrimary
            }
            Item { Layout.fillWidth: true }
        }
        Text {
            objectName: "crashApologyLibrarySafe"
            Layout.fillWidth: true
            text: "If it crashed on you, we're really sorry. Your library and index are safe, indexing saves its work continuously and picks up exactly where it left off."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
        }
        Text {
            objectName: "crashApologyTranscription"
            Layout.fillWidth: true
            visible: root.duringTranscription
            text: "It looks like this happened while transcribing video, so transcription is paused for now. You can turn it back on anytime in Settings."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.bodyFont
            color: DrevanTheme.textSecondary
        }
        Text {
            objectName: "crashApologyReportNote"
            Layout.fillWidth: true
            text: "Sending a crash report helps us fix this for you and everyone else. It opens an email in your mail app, nothing is sent until you hit Send, and you can see everything it contains."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DrevanTheme.captionFont
            color: DrevanTheme.textTertiary
        }
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            DrevanSecondaryButtonStyle {
                objectName: "dismissCrashApology"
                text: "Not Now"
                onClicked: root.model.notNow()
            }
            Item { Layout.fillWidth: true }
            DrevanPrimaryButtonStyle {
                id: mailButton
                objectName: "emailCrashReport"
                text: "Email a Crash Report"
                enabled: !root.model.isPreparing
                leftPadding: root.model.isPreparing ? 20 + spinner.width + 8 : 20
                onClicked: root.model.emailCrashReport()
                BusyIndicator {
                    id: spinner
                    objectName: "crashReportSpinner"
                    visible: root.model.isPreparing
                    running: visible
                    width: 16
                    height: 16
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: "Preparing the crash report"
                }
            }
        }
    }
}
