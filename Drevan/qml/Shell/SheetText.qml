// Text of a sheet or panel that a screen reader reads: titles, figures,
// notes and states. Plain Qt Quick text is invisible to it.
import QtQuick

Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
