// The strip of library tabs across the top of the main window's content:
// This Computer, then each open remote library, then the plus button that
// reopens a paired computer or pairs another. The tab strip's model decides
// what each tab shows; without remote libraries the strip takes no room.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.RemoteBrowser

Item {
    id: bar
    objectName: "libraryTabStripBar"
    readonly property RemoteTabsModel tabs: RemoteBrowser.tabs

    implicitHeight: tabs ? 34 : 0
    height: implicitHeight
    visible: tabs !== null
    clip: false

    onWidthChanged: if (tabs) tabs.stripWidth = width
    onTabsChanged: if (tabs) tabs.stripWidth = width

    Rectangle {
        anchors.fill: parent
        color: DrevanTheme.surface
    }

    Row {
        id: strip
        objectName: "tabStrip"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        height: parent.height
        spacing: 0

        Repeater {
            model: bar.tabs
            delegate: BrowserTab {
                tabs: bar.tabs
                height: strip.height
            }
        }

        Item {
            width: 36
            height: strip.height
            PlusButton {
                anchors.centerIn: parent
                tabs: bar.tabs
            }
        }
    }

    // The bottom hairline; it takes no clicks.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: DrevanTheme.border
    }

    component BrowserTab: Item {
        id: tab
        required property int index
        required property string tabId
        required property bool isRemote
        required property string title
        required property string symbol
        required property int status
        required property string accessibleValue
        required property bool isSelected
        required property bool isHovered
        required property bool showsTitle
        required property bool showsClose
        required property bool closeActive
        required property int leadingPadding
        required property int trailingPadding
        required property bool alignsLeading
        required property bool showsSeparator

        // The strip's model, handed in where the tab is made.
        property RemoteTabsModel tabs: null

        objectName: "tab:" + (isRemote ? tabId : "thisComputer")
        width: tabs ? tabs.tabWidth : 0

        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: accessibleValue
        Accessible.selectable: true
        Accessible.selected: isSelected
        Accessible.onPressAction: tab.tabs.select(tab.index)

        // The fill of a selected or hovered tab, and the selected tab's underline 1 above its bottom.
        Rectangle {
            anchors.fill: parent
            visible: tab.isSelected || tab.isHovered
            color: DrevanTheme.surfaceRaised
        }
        Rectangle {
            visible: tab.isSelected
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 1
            height: 2
            color: DrevanTheme.accent
        }

        HoverHandler {
            onHoveredChanged: hovered ? tab.tabs.hoverEntered(tab.index) : tab.tabs.hoverLeft(tab.index)
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: tab.tabs.select(tab.index)
        }
        // A middle click released over a remote tab closes it.
        TapHandler {
            objectName: "middleClick:" + tab.tabId
            enabled: tab.isRemote
            acceptedButtons: Qt.MiddleButton
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: tab.tabs.close(tab.index)
        }
        // Host names show as written, never as markup.
        PlainToolTip {
            objectName: "tabHelp:" + tab.tabId
            visible: hover.hovered && !closeButton.hovered
            delay: 600
            text: tab.title
        }
        HoverHandler { id: hover }

        Row {
            id: content
            anchors.verticalCenter: parent.verticalCenter
            x: tab.alignsLeading ? tab.leadingPadding
                                 : tab.leadingPadding + (tab.width - tab.leadingPadding - tab.trailingPadding - width) / 2
            width: tab.alignsLeading || tab.showsClose ? tab.width - tab.leadingPadding - tab.trailingPadding
                                                       : implicitWidth
            spacing: 7

            Item {
                id: iconBox
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                BusyIndicator {
                    objectName: "connecting:" + tab.tabId
                    anchors.fill: parent
                    visible: tab.status === RemoteTabsModel.Connecting
                    running: visible
                    padding: 0
                }
                Icon {
                    anchors.centerIn: parent
                    visible: tab.status !== RemoteTabsModel.Connecting
                    name: tab.symbol
                    size: 12
                    width: 14
                    height: 14
                    color: tab.isSelected ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
                }
                // The unreachable dot over the icon's bottom-trailing corner, ringed in the tab's fill.
                Rectangle {
                    objectName: "unreachableDot:" + tab.tabId
                    visible: tab.status === RemoteTabsModel.Unreachable
                    width: 9
                    height: 9
                    radius: 4.5
                    x: parent.width - width / 2 + 2
                    y: parent.height - height / 2 + 1
                    color: tab.isSelected || tab.isHovered ? DrevanTheme.surfaceRaised : DrevanTheme.surface
                    Rectangle {
                        anchors.centerIn: parent
                        width: 6
                        height: 6
                        radius: 3
                        color: DrevanTheme.warning
                    }
                }
            }

            Text {
                objectName: "tabTitle:" + tab.tabId
                visible: tab.showsTitle
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - iconBox.width - content.spacing
                       - (closeButton.visible ? closeButton.width + content.spacing : 0)
                text: tab.title
                textFormat: Text.PlainText
                Accessible.ignored: true
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: tab.isSelected ? Font.Medium : Font.Normal
                color: tab.isSelected || tab.isHovered ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
            }
            // The flexible space when the title does not fit.
            Item {
                visible: !tab.showsTitle && tab.showsClose
                width: Math.max(0, content.width - iconBox.width - closeButton.width - 2 * content.spacing)
                height: 1
            }

            AbstractButton {
                id: closeButton
                objectName: "closeTab:" + tab.tabId
                visible: tab.showsClose
                // Hidden while neither selected nor hovered, but it keeps its place.
                opacity: tab.closeActive ? 1 : 0
                enabled: tab.closeActive
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                Accessible.name: "Close " + tab.title
                PlainToolTip {
                    objectName: "closeTabHelp:" + tab.tabId
                    visible: closeButton.hovered
                    delay: 600
                    text: "Close this tab. " + tab.title + " stays paired."
                }
                background: Rectangle {
                    radius: width / 2
                    color: closeButton.hovered ? DrevanTheme.border : "transparent"
                }
                contentItem: Icon {
                    name: "xmark"
                    size: 8
                    color: closeButton.hovered ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
                }
                onClicked: tab.tabs.close(tab.index)
            }
        }

        Rectangle {
            objectName: "separator:" + tab.index
            visible: tab.showsSeparator
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 16
            color: DrevanTheme.border
        }
    }

    component PlusButton: AbstractButton {
        id: plus
        // The strip's model, handed in where the button is made.
        property RemoteTabsModel tabs: null
        objectName: "openAnotherComputer"
        width: 26
        height: 26
        Accessible.name: "Open another computer's library"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Open another computer's library"
        background: Rectangle {
            radius: width / 2
            color: plus.hovered ? DrevanTheme.surfaceRaised : "transparent"
        }
        contentItem: Icon {
            name: "plus"
            size: 12
            color: plus.hovered ? DrevanTheme.textPrimary : DrevanTheme.textSecondary
        }
        onClicked: plusMenu.popup(plus, 0, plus.height)

        Menu {
            id: plusMenu
            objectName: "plusMenu"
            Instantiator {
                model: plus.tabs ? plus.tabs.unopenedHosts : []
                delegate: PlainMenuItem {
                    required property var modelData
                    objectName: "openHost:" + modelData.id
                    title: modelData.name
                    onTriggered: plus.tabs.openHost(modelData.id)
                }
                onObjectAdded: (index, object) => plusMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => plusMenu.removeItem(object)
            }
            MenuSeparator {
                objectName: "plusMenuDivider"
                visible: plus.tabs !== null && plus.tabs.unopenedHosts.length > 0
                height: visible ? implicitHeight : 0
            }
            MenuItem {
                objectName: "pairAnotherComputer"
                text: "Pair Another Computer\u2026"
                onTriggered: plus.tabs.pairAnother()
            }
        }
    }
}
