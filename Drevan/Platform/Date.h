#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class QTimeZone;

namespace pax {

// A point in time as the catalogue keeps it: milliseconds since 1970 in UTC.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

inline Date now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC, independent of the user's locale.
std::string formatDatabaseDate(Date date);

// Parses the form above; also accepts it without milliseconds and with a "T"
// separator. Anything else gives nothing.
std::optional<Date> parseDatabaseDate(std::string_view text);

// Seconds since 1970, as dates travel in JSON.
inline double secondsSince1970(Date date) {
    return date.time_since_epoch().count() / 1000.0;
}
Date dateFromSecondsSince1970(double seconds);

// A point in time as remote messages carry it: seconds since 1970 as a double.
using SecondsDate = std::chrono::sys_time<std::chrono::duration<double>>;

// The bounds of the calendar day holding a date, in a time zone (the
// system's when none is given), for inclusive date filters. The start is the
// day's first instant; the end is the last instant the type can hold before
// the next day starts: one millisecond before it for Date, the next lower
// double for SecondsDate. A date whose day or next day cannot be computed
// comes back unchanged.
Date startOfDay(Date date);
Date startOfDay(Date date, const QTimeZone& zone);
Date endOfDay(Date date);
Date endOfDay(Date date, const QTimeZone& zone);
SecondsDate startOfDay(SecondsDate date);
SecondsDate startOfDay(SecondsDate date, const QTimeZone& zone);
SecondsDate endOfDay(SecondsDate date);
SecondsDate endOfDay(SecondsDate date, const QTimeZone& zone);

}  // namespace pax
