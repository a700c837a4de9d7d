// The toolbar's activity button: a ring for the followed job's progress (or
// a spinner, a pause glyph, a success check), an attention dot, the
// percentage or "Queued"; it opens the activity panel below itself.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Sheets

// This qmllint warns of any id in a control's deferred content item, which it makes immediate, also where
// the control has no content item of its own to spare; such content items are marked for it.
AbstractButton {
    id: pill
    objectName: "activityPill"
    // An ActivityCentreModel.
    property var model
    readonly property bool reduceMotion: DrevanTheme.reduceMotion
    readonly property bool spinning: spinAnimation.running

    hoverEnabled: true
    padding: 4
    Accessible.role: Accessible.Button
    Accessible.name: model ? model.title : ""
    // The title names the archive being indexed or exported: shown as written.
    PlainToolTip {
        objectName: "activityPillHelp"
        text: pill.model ? pill.model.title : ""
        visible: pill.hovered && !popup.visible
        delay: 600
    }
    onClicked: if (model) model.panelOpen = !model.panelOpen

    background: Rectangle {
        radius: 6
        color: pill.hovered ? DrevanTheme.hoverSurface : "transparent"
    }

    // Ids in this content item make it immediate; an AbstractButton has no content item of its own to spare.
    contentItem: Row { // qmllint disable deferred-property-id
        spacing: 6
        Item {
            id: ring
            objectName: "pillRing"
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter

            Icon {
                objectName: "pillSuccess"
                anchors.centerIn: parent
                width: 14
                height: 14
                size: 14
                name: "checkmark.circle.fill"
                color: DrevanTheme.success
                visible: pill.model ? pill.model.showsSuccess : false
            }
            Item {
                anchors.fill: parent
                visible: pill.model ? !pill.model.showsSuccess : true
                RingArc {
                    objectName: "pillTrack"
                    anchors.fill: parent
                    lineWidth: 2
                    color: DrevanTheme.border
                }
                RingArc {
                    objectName: "pillArc"
                    anchors.fill: parent
                    visible: pill.model ? pill.model.hasFraction : false
                    lineWidth: 2
                    roundCaps: true
                    color: DrevanTheme.accent
                    opacity: pill.model && pill.model.isPaused ? 0.4 : 1
                    trim: pill.model ? pill.model.fraction : 0
                    Behavior on trim {
                        enabled: !pill.reduceMotion
                        NumberAnimation { duration: 400; easing.type: Easing.OutCubic }
                    }
                }
                RingArc {
                    id: spinner
                    objectName: "pillSpinner"
                    anchors.fill: parent
                    visible: pill.model ? pill.model.showsSpinner : false
                    lineWidth: 2
                    roundCaps: true
                    trim: 0.75
                    color: DrevanTheme.accent
                    RotationAnimation on rotation {
                        id: spinAnimation
                        from: 0
                        to: 360
                        duration: 1100
                        loops: Animation.Infinite
                        running: spinner.visible && !pill.reduceMotion
                    }
                    onVisibleChanged: if (!visible) rotation = 0
                }
                Icon {
                    objectName: "pillPause"
                    anchors.centerIn: parent
                    width: 7
                    height: 7
                    size: 7
                    name: "pause.fill"
                    color: DrevanTheme.textSecondary
                    visible: pill.model ? pill.model.isPaused : false
                }
            }
            Item {
                id: dot
                objectName: "pillAttention"
                width: 8
                height: 8
                x: ring.width - width / 2 + 2
                y: -height / 2 - 2
                readonly property bool shown: pill.model ? pill.model.needsAttention : false
                visible: opacity > 0
                opacity: shown ? 1 : 0
                scale: shown || pill.reduceMotion ? 1 : 0.5
                Behavior on opacity { NumberAnimation { duration: pill.reduceMotion ? 0 : 200 } }
                Behavior on scale {
                    enabled: !pill.reduceMotion
                    NumberAnimation { duration: 200 }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: DrevanTheme.background
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 5
                    height: 5
                    radius: 2.5
                    color: DrevanTheme.warning
                }
            }
        }
        Text {
            objectName: "pillText"
            anchors.verticalCenter: parent.verticalCenter
            readonly property string raw: pill.model ? pill.model.trailingText : ""
            visible: raw.length > 0
            text: raw === "Queued" ? qsTr("Queued") : raw
            textFormat: Text.PlainText
            width: raw === "Queued" ? implicitWidth : 32
            horizontalAlignment: Text.AlignRight
            font.pixelSize: 12
            font.weight: Font.Medium
            color: DrevanTheme.textSecondary
        }
    }

    Popup {
        id: popup
        objectName: "activityPopup"
        y: pill.height + 4
        x: Math.round((pill.width - width) / 2)
        padding: 0
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            color: DrevanTheme.surface
            radius: 10
            border.width: 1
            border.color: DrevanTheme.border
        }
        contentItem: ActivityPanel {
            model: pill.model
        }
        onClosed: if (pill.model) pill.model.panelOpen = false
    }

    Connections {
        target: pill.model
        function onPanelOpenChanged() {
            if (pill.model.panelOpen) popup.open()
            else popup.close()
        }
    }
}
