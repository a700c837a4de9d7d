#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pax {

// A point in time as the catalogue keeps it: milliseconds since 1970 in UTC.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

inline Date now() { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC, independent of the user's locale.
std::string formatDatabaseDate(Date date);

// Parses the form above; also accepts it without milliseconds and with a "T"
// separator. Anything else gives nothing.
std::optional<Date> parseDatabaseDate(std::string_view text);

// Seconds since 1970, as dates travel in JSON.
inline double secondsSince1970(Date date) { return date.time_since_epoch().count() / 1000.0; }
Date dateFromSecondsSince1970(double seconds);

}  // namespace pax
