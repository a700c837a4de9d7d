// The settings window's content: the categories on the left, the chosen
// category's page on the right, and the two confirmations the pages raise.
// Pages keep nothing of their own: each is made afresh when chosen. Views of
// higher areas (Agents, the sharing host) arrive as components. The keyboard
// starts on the categories, where the arrows change the page; Escape asks
// for the window to close.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
FocusScope {
    id: view
    objectName: "settingsView"
    required property SettingsWindowModel model
    property Component agentsPane
    property Component remotePane
    // Escape, unless a confirmation or a popup of a page took it first.
    signal closeRequested()
    Keys.onEscapePressed: view.closeRequested()

    width: 720
    height: 580
    implicitWidth: 720
    implicitHeight: 580

    Component.onCompleted: view.model.appear()

    Row {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: sidebar
            objectName: "settingsSidebar"
            width: 184
            height: parent.height
            color: DrevanTheme.background
            ListView {
                id: categoryList
                objectName: "settingsCategories"
                x: 8
                y: 12
                width: parent.width - 16
                height: contentHeight
                spacing: 2
                interactive: false
                focus: true
                activeFocusOnTab: true
                keyNavigationEnabled: false
                highlightFollowsCurrentItem: false
                model: view.model.categories
                // The row of the page shown; the keyboard's row is always that one.
                currentIndex: {
                    const categories = view.model.categories
                    for (let index = 0; index < categories.length; ++index)
                        if (categories[index].raw === view.model.currentCategory) return index
                    return -1
                }
                Accessible.role: Accessible.PageTabList
                Accessible.name: qsTr("Settings")
                Keys.onPressed: (event) => {
                    if (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down) return
                    event.accepted = true
                    const categories = view.model.categories
                    const next = categoryList.currentIndex + (event.key === Qt.Key_Up ? -1 : 1)
                    if (next >= 0 && next < categories.length) view.model.select(categories[next].raw)
                }
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool selected: view.model.currentCategory === modelData.raw // qmllint disable unqualified
                    objectName: "category-" + modelData.raw
                    width: ListView.view.width
                    height: label.implicitHeight + 12
                    radius: 6
                    color: selected ? DrevanTheme.surface : "transparent"
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: selected
                    Accessible.onPressAction: view.model.select(modelData.raw) // qmllint disable unqualified
                    FocusRing {
                        objectName: "focusRing"
                        shown: row.activeFocus
                        spread: 0
                    }
                    RowLayout {
                        id: label
                        anchors.fill: parent
                        anchors.leftMargin: 9
                        anchors.rightMargin: 9
                        spacing: 9
                        Item {
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                            Icon {
                                anchors.centerIn: parent
                                name: row.modelData.icon
                                size: 13
                                color: row.selected ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: row.selected ? Font.DemiBold : Font.Normal
                            color: row.selected ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: view.model.select(row.modelData.raw) // qmllint disable unqualified
                    }
                }
            }
        }

        Rectangle {
            width: 1
            height: parent.height
            color: DrevanTheme.border
        }

        Loader {
            id: page
            objectName: "settingsPage"
            width: parent.width - sidebar.width - 1
            height: parent.height
            sourceComponent: {
                switch (view.model.currentCategory) {
                case "browsing": return browsingPage
                case "remote": return view.remotePane
                case "storage": return storagePage
                case "agents": return view.agentsPane
                case "advanced": return advancedPage
                default: return indexingPage
                }
            }
        }
    }

    Component { id: indexingPage; IndexingSettingsPane { window: view.model } } // qmllint disable unqualified
    Component { id: browsingPage; BrowsingSettingsPane { window: view.model } } // qmllint disable unqualified
    Component { id: storagePage; StorageSettingsPane { window: view.model } } // qmllint disable unqualified
    Component { id: advancedPage; AdvancedSettingsPane { window: view.model } } // qmllint disable unqualified

    SettingsAlert {
        id: resetAlert
        objectName: "resetConfirm"
        shown: view.model.showResetConfirm
        title: "Clear all Paxellon data?"
        message: "This removes all archives, previews, tags, and embeddings and restores defaults. Your original photo files are not affected."
        confirmText: "Clear Everything"
        confirmName: "clearEverything"
        cancelText: "Cancel"
        cancelName: "cancelClear"
        destructive: true
        onConfirmed: view.model.clearEverything()
        onDismissed: view.model.showResetConfirm = false
    }

    SettingsAlert {
        objectName: "videoRescanOffer"
        shown: view.model.offerVideoRescan
        title: "Index existing videos?"
        message: "Your drives were scanned before video was on, so clips already there aren't indexed yet. Scan now to add them. Photos already indexed aren't redone, and a scan in progress restarts so it picks up video."
        confirmText: "Scan Drives"
        confirmName: "scanDrives"
        cancelText: "Not Now"
        cancelName: "notNow"
        onConfirmed: view.model.scanDrives()
        onDismissed: view.model.offerVideoRescan = false
    }
}
