// The activity panel: storage and disk banners, the running jobs, the scan
// queue, the finished jobs, "All caught up", and the offer to prepare search.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell
import Paxellon.Sheets

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Item {
    id: panel
    objectName: "activityPanel"
    // An ActivityCentreModel.
    property var model
    readonly property bool reduceMotion: DrevanTheme.reduceMotion

    implicitWidth: 340
    implicitHeight: Math.min(content.implicitHeight, 420)
    width: 340

    component Separator: Rectangle {
        width: parent ? parent.width : 0
        height: 17
        color: "transparent"
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: DrevanTheme.border
        }
    }
    component SectionHeader: SheetText {
        width: parent ? parent.width : 0
        leftPadding: 12
        topPadding: 10
        bottomPadding: 6
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        color: DrevanTheme.textTertiary
    }
    component Banner: Item {
        id: banner
        property string symbol
        property string title
        property string message
        property alias buttonComponent: buttonSlot.sourceComponent
        width: parent ? parent.width : 0
        implicitHeight: bannerRow.implicitHeight + 16
        Accessible.role: Accessible.AlertMessage
        Accessible.name: title
        Row {
            id: bannerRow
            x: 10
            y: 8
            width: parent.width - 20
            spacing: 10
            SidebarIconWell {
                anchors.verticalCenter: parent.verticalCenter
                symbol: banner.symbol
                tint: DrevanTheme.warning
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                width: bannerRow.width - 36 - 8 - buttonSlot.width - (buttonSlot.width > 0 ? 10 : 0)
                Text {
                    text: banner.title
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: DrevanTheme.textPrimary
                    width: parent.width
                    elide: Text.ElideRight
                }
                SheetText {
                    objectName: banner.objectName + "Message"
                    text: banner.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: DrevanTheme.textSecondary
                    width: parent.width
                }
            }
            Loader {
                id: buttonSlot
                anchors.verticalCenter: parent.verticalCenter
                // A loader hands out its item as a plain object.
                width: item ? (item as Item).implicitWidth : 0
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "activityScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        Column {
            id: content
            width: scroller.width
            padding: 12
            spacing: 0
            readonly property real inner: width - 24

            Column {
                width: content.inner
                visible: panel.model ? panel.model.showsStorageBanner : false
                Banner {
                    objectName: "storageBanner"
                    symbol: "externaldrive.badge.exclamationmark"
                    title: "Storage limit reached"
                    message: panel.model ? panel.model.storageBannerMessage : ""
                    buttonComponent: AbstractButton {
                        objectName: "storageSettingsButton"
                        Accessible.name: "Storage Settings"
                        Accessible.role: Accessible.Button
                        contentItem: Text {
                            text: "Storage Settings"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: DrevanTheme.accent
                        }
                        background: Item {}
                        onClicked: panel.model.openStorageSettings() // qmllint disable unqualified
                    }
                }
                Separator {}
            }

            Column {
                width: content.inner
                visible: panel.model ? panel.model.showsDiskBanner : false
                Banner {
                    objectName: "diskBanner"
                    symbol: "internaldrive.badge.exclamationmark"
                    title: "Your computer is low on disk space"
                    message: panel.model ? panel.model.diskBannerMessage : ""
                }
                Separator {}
            }

            Column {
                objectName: "activeSection"
                width: content.inner
                visible: panel.model ? panel.model.showsActive : false
                SectionHeader { objectName: "activeHeader"; text: qsTr("Active").toUpperCase() }
                Repeater {
                    objectName: "activeRepeater"
                    model: panel.model ? panel.model.activeRows : null
                    Loader {
                        id: activeLoader
                        required property int index
                        required property string rowKind
                        required property var model
                        width: content.inner // qmllint disable unqualified
                        objectName: "active_" + model.key
                        sourceComponent: rowKind === "previewUpgrade" ? upgradeRow : chassisRow
                        Component {
                            id: upgradeRow
                            PreviewUpgradeActivityRow {
                                width: content.inner // qmllint disable unqualified
                                model: panel.model ? panel.model.previewUpgradeRow : null // qmllint disable unqualified
                            }
                        }
                        Component {
                            id: chassisRow
                            ActivityRowChassis {
                                width: content.inner // qmllint disable unqualified
                                symbol: activeLoader.model.symbol // qmllint disable unqualified
                                tint: activeLoader.model.tint // qmllint disable unqualified
                                title: activeLoader.model.title // qmllint disable unqualified
                                subtitle: activeLoader.model.subtitle // qmllint disable unqualified
                                subtitleTint: activeLoader.model.subtitleTint // qmllint disable unqualified
                                hasBar: activeLoader.model.hasBar // qmllint disable unqualified
                                hasFraction: activeLoader.model.hasFraction // qmllint disable unqualified
                                fraction: activeLoader.model.fraction // qmllint disable unqualified
                                percent: activeLoader.model.percent // qmllint disable unqualified
                                controls: activeLoader.model.controls // qmllint disable unqualified
                                tappable: activeLoader.model.tappable // qmllint disable unqualified
                                onActivated: (id) => panel.model.activeRows.activate(activeLoader.index, id)
                                onTapped: panel.model.activeRows.tap(activeLoader.index) // qmllint disable unqualified
                            }
                        }
                    }
                }
            }

            Column {
                objectName: "queuedSection"
                width: content.inner
                visible: panel.model ? panel.model.showsQueued : false
                Separator { visible: panel.model ? panel.model.showsActive : false }
                SectionHeader { objectName: "queuedHeader"; text: qsTr("Queued").toUpperCase() }
                Repeater {
                    model: panel.model ? panel.model.queuedRows : null
                    ActivityRowChassis {
                        required property int index
                        required property var model
                        objectName: "queued_" + model.key
                        width: content.inner // qmllint disable unqualified
                        symbol: model.symbol
                        tint: model.tint
                        title: model.title
                        subtitle: model.subtitle
                        subtitleTint: model.subtitleTint
                        controls: model.controls
                        onActivated: (id) => panel.model.queuedRows.activate(index, id)
                    }
                }
            }

            Column {
                objectName: "finishedSection"
                width: content.inner
                visible: panel.model ? panel.model.showsFinished : false
                Separator {
                    visible: panel.model ? (panel.model.showsActive || panel.model.showsQueued) : false
                }
                SectionHeader { objectName: "finishedHeader"; text: qsTr("Finished").toUpperCase() }
                Repeater {
                    model: panel.model ? panel.model.finishedRows : null
                    ActivityRowChassis {
                        required property int index
                        required property var model
                        objectName: "finished_" + index
                        width: content.inner // qmllint disable unqualified
                        symbol: model.symbol
                        tint: model.tint
                        title: model.title
                        subtitle: model.subtitle
                        subtitleTint: model.subtitleTint
                        controls: model.controls
                        onActivated: (id) => panel.model.finishedRows.activate(index, id)
                    }
                }
            }

            Column {
                objectName: "emptyState"
                width: content.inner
                visible: panel.model ? panel.model.isEmpty : true
                topPadding: 28
                bottomPadding: 28
                spacing: 4
                SheetText {
                    objectName: "emptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("All caught up")
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: DrevanTheme.textPrimary
                }
                SheetText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Scans, queued drives, and search prep appear here.")
                    font.pixelSize: 11
                    color: DrevanTheme.textTertiary
                }
            }

            Column {
                objectName: "offerSection"
                width: content.inner
                visible: panel.model ? panel.model.showsOffer : false
                Separator {}
                Item {
                    width: parent.width
                    height: Math.max(offerText.implicitHeight, prepare.implicitHeight) + 12
                    SheetText {
                        id: offerText
                        objectName: "offerText"
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 20 - prepare.width - 8
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: panel.model ? panel.model.offerText : ""
                        font.pixelSize: 11
                        color: DrevanTheme.textSecondary
                    }
                    AbstractButton {
                        id: prepare
                        objectName: "prepareSearchButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.name: qsTr("Prepare Search")
                        Accessible.role: Accessible.Button
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 5
                        bottomPadding: 5
                        contentItem: Text {
                            text: qsTr("Prepare Search")
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: "white"
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: DrevanTheme.accent
                        }
                        onClicked: panel.model.prepareSearch()
                    }
                }
            }
        }
    }
}
