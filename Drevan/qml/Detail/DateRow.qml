// A titled date without a time, with a small month calendar to pick another.
import QtQuick
import QtQuick.Controls
import Paxellon.Shell

// This qmllint has no type for a QLocale, so the locale handed to the week's day names is marked for it.
Row {
    id: row
    property string title
    property date date
    signal picked(date day)
    spacing: 8

    Text {
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        text: row.title
        color: DrevanTheme.textPrimary
    }
    Button {
        id: button
        objectName: row.objectName + ".button"
        text: row.date.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
        Accessible.name: row.title
        onClicked: calendar.open()
        Popup {
            id: calendar
            objectName: row.objectName + ".calendar"
            y: button.height
            property int month: row.date.getMonth()
            property int year: row.date.getFullYear()
            onAboutToShow: { month = row.date.getMonth(); year = row.date.getFullYear() }
            Column {
                Row {
                    ToolButton {
                        text: "‹"
                        Accessible.name: "Previous month"
                        onClicked: { if (calendar.month === 0) { calendar.month = 11; calendar.year -= 1 } else calendar.month -= 1 }
                    }
                    Text {
                        width: 120
                        horizontalAlignment: Text.AlignHCenter
                        anchors.verticalCenter: parent.verticalCenter
                        text: Qt.locale().standaloneMonthName(calendar.month) + " " + calendar.year
                        color: DrevanTheme.textPrimary
                    }
                    ToolButton {
                        text: "›"
                        Accessible.name: "Next month"
                        onClicked: { if (calendar.month === 11) { calendar.month = 0; calendar.year += 1 } else calendar.month += 1 }
                    }
                }
                // This qmllint has no type for a locale.
                DayOfWeekRow { width: grid.width; locale: grid.locale } // qmllint disable type
                MonthGrid {
                    id: grid
                    objectName: row.objectName + ".grid"
                    month: calendar.month
                    year: calendar.year
                    onClicked: (day) => { row.picked(day); calendar.close() }
                }
            }
        }
    }
}
