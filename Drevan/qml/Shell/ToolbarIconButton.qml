// A toolbar button: a symbol, with or without its title, and a help text.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

ToolButton {
    id: button
    property string symbol
    property string help
    property bool showsTitle: false
    // Shows its title while its row has room for it (FittingToolbarRow).
    property bool titledWhenRoom: false
    // Its width with the title beside the symbol, shown or not.
    readonly property real titledWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                                 leftPadding + rightPadding + symbolSize + titleSpacing
                                                 + Math.ceil(titleMetrics.advanceWidth))
    readonly property int symbolSize: 15
    readonly property int titleSpacing: 5
    readonly property int titlePixelSize: 13
    TextMetrics {
        id: titleMetrics
        font.pixelSize: button.titlePixelSize
        text: button.text
    }
    Accessible.name: text
    hoverEnabled: true
    // Helps can carry another computer's names: shown as plain text, never markup.
    PlainToolTip {
        objectName: "toolbarHelp"
        visible: button.help.length > 0 && button.hovered
        text: button.help
        font: button.font
    }
    // No block behind the symbol: a rounded raised shade only under the
    // pointer, while on or while pressed; the focus ring once Tab reaches it.
    background: Rectangle {
        implicitWidth: 28
        implicitHeight: 28
        radius: 6
        color: button.down ? Qt.lighter(DrevanTheme.surfaceRaised, 1.4)
             : (button.checked || button.hovered) ? DrevanTheme.surfaceRaised : "transparent"
        FocusRing { objectName: "focusRing"; shown: button.visualFocus; spread: 0 }
    }
    contentItem: Row {
        spacing: button.titleSpacing
        opacity: button.enabled ? 1 : 0.4
        Icon { name: button.symbol; size: button.symbolSize; color: DrevanTheme.textPrimary; anchors.verticalCenter: parent.verticalCenter }
        Text {
            visible: button.showsTitle
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: button.titlePixelSize
            color: DrevanTheme.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
