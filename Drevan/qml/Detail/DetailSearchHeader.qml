// The search header: the field (with the transcript toggle when transcript
// search can be offered), then the similarity banner or the suggestion chips,
// then the notice when the image–text model is missing. The pane decides
// every state; this only binds and lays out.
import QtQuick
import QtQuick.Controls.Basic
import Paxellon.Shell
import Paxellon.LibraryWindow
import Paxellon.Detail

// Ids of this file are in reach in its components and delegates; this qmllint does not follow ids into
// components, so reads of them there are marked for it.
Column {
    id: header
    objectName: "detailSearchHeader"
    property LibraryDetailPane pane: null
    spacing: 12

    LibrarySearchField {
        id: field
        objectName: "detailSearchField"
        width: header.width
        visible: header.pane && header.pane.showsSearchField
        text: header.pane ? header.pane.query : ""
        onEdited: typed => { if (header.pane) header.pane.query = typed }
        placeholder: header.pane ? header.pane.placeholder : ""
        symbol: header.pane ? header.pane.fieldSymbol : "magnifyingglass"
        symbolHighlighted: header.pane ? header.pane.fieldSymbolHighlighted : false
        focusRequested: header.pane ? header.pane.searchFocused : false
        onFocusRequestedChanged: if (header.pane) header.pane.searchFocused = focusRequested
        isDisabled: header.pane ? header.pane.fieldDisabled : true
        isSearching: header.pane ? header.pane.fieldSearching : false
        isPending: header.pane ? header.pane.fieldPending : false
        accessory: header.pane && header.pane.showsTranscriptToggle ? transcriptToggle : null
        onSubmit: header.pane.submitSearch()
        onClear: header.pane.clearSearch()
    }

    LibrarySimilarityBanner {
        objectName: "detailSimilarityBanner"
        visible: header.pane && header.pane.belowField === "banner"
        width: Math.min(implicitWidth, header.width)
        title: header.pane ? header.pane.bannerTitle : ""
        isUnavailable: header.pane ? header.pane.bannerUnavailable : false
        onClear: header.pane.clearSearch()
    }

    SuggestionChipRow {
        objectName: "detailSuggestionChips"
        visible: header.pane && header.pane.belowField === "chips"
        width: header.width
        suggestions: header.pane ? header.pane.suggestions : []
        onPick: suggestion => header.pane.pickSuggestion(suggestion)
    }

    Row {
        objectName: "searchModelNotice"
        visible: header.pane && header.pane.showsModelNotice
        width: header.width
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle"
            size: 13
            color: DrevanTheme.textSecondary
        }
        Text {
            objectName: "searchModelNoticeText"
            width: parent.width - 19
            text: header.pane ? header.pane.modelNoticeText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            font: DrevanTheme.captionFont
            color: DrevanTheme.textSecondary
        }
    }

    Component {
        id: transcriptToggle
        ToolButton {
            // Ids of this file are in reach in its components; this qmllint does not follow ids into components.
            id: toggle
            objectName: "transcriptModeToggle"
            readonly property bool on: header.pane && header.pane.transcriptMode // qmllint disable unqualified
            implicitWidth: 15 + 12
            implicitHeight: 15 + 12
            padding: 6
            Accessible.name: header.pane ? header.pane.transcriptToggleHelp : "" // qmllint disable unqualified
            ToolTip.visible: hovered
            ToolTip.text: header.pane ? header.pane.transcriptToggleHelp : "" // qmllint disable unqualified
            background: Rectangle {
                radius: height / 2
                color: toggle.on ? Qt.rgba(DrevanTheme.accent.r, DrevanTheme.accent.g, DrevanTheme.accent.b, 0.14)
                                 : "transparent"
            }
            contentItem: Icon {
                name: "waveform"
                size: 15
                color: toggle.on ? DrevanTheme.accent : DrevanTheme.textTertiary
            }
            onClicked: header.pane.toggleTranscriptMode() // qmllint disable unqualified
        }
    }
}
