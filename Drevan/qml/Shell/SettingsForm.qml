// A settings page: its sections in a column that scrolls when taller than
// the window.
import QtQuick
import Paxellon.Shell
import QtQuick.Controls.Basic
import QtQuick.Layouts

ScrollView {
    id: form
    default property alias sections: column.data
    clip: true
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        width: form.availableWidth - 40
        x: 20
        y: 20
        spacing: 20
    }
}
