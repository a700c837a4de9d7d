/*
 * Turns instants into database text and back, and finds where the calendar day around an instant
 * begins and ends in a time zone. Text carries no zone and is read and written as UTC. The day
 * functions share one helper that works in whole milliseconds since 1970; dates in floating-point
 * seconds are converted to that first and back afterwards. Parsing reports bad text as an empty
 * optional, while the day functions hand back their input when no boundary can be found.
 */
#include "Platform/Date.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pax {

std::string formatDatabaseDate(Date date) {
    using namespace std::chrono;
    // Rounds down, not toward zero, so times before 1970 keep their own day and a non-negative
    // time of day: -1 ms gives 1969-12-31 23:59:59.999.
    const auto days = floor<std::chrono::days>(date);
    const year_month_day ymd{days};
    const hh_mm_ss<milliseconds> time{date - days};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return buffer;
}

namespace {
// Checks each character first because from_chars alone would take a minus sign, or stop early and
// read "1a" as 1.
bool readNumber(std::string_view text, size_t pos, size_t length, int& out) {
    if (pos + length > text.size()) return false;
    for (size_t i = pos; i < pos + length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return std::from_chars(text.data() + pos, text.data() + pos + length, out).ec == std::errc{};
}
}  // namespace

std::optional<Date> parseDatabaseDate(std::string_view text) {
    using namespace std::chrono;
    int y, mo, d, h, mi, s, ms = 0;
    // The fixed positions read below go up to 18, so shorter text must leave here.
    if (text.size() < 19) return std::nullopt;
    if (!readNumber(text, 0, 4, y) || text[4] != '-' || !readNumber(text, 5, 2, mo) || text[7] != '-' ||
        !readNumber(text, 8, 2, d) || (text[10] != ' ' && text[10] != 'T') || !readNumber(text, 11, 2, h) ||
        text[13] != ':' || !readNumber(text, 14, 2, mi) || text[16] != ':' || !readNumber(text, 17, 2, s))
        return std::nullopt;
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        size_t digits = 0;
        int value = 0;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits after the third are dropped, not rounded, which also keeps the int from
            // overflowing: ".1239" gives 123.
            if (digits < 3) value = value * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions to milliseconds: ".5" becomes 500, ".05" becomes 50.
        for (size_t i = digits; i < 3; ++i) value *= 10;
        ms = value;
    }
    // Anything left over, such as a zone suffix, rejects the whole text.
    if (pos != text.size()) return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // Second 60 passes and carries over in the sum below: 23:59:60 becomes 00:00:00 of the next
    // day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return Date{sys_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

Date dateFromSecondsSince1970(double seconds) {
    // Rounds to the nearest millisecond: 1.0006 gives 1001.
    return Date{std::chrono::milliseconds{static_cast<long long>(std::llround(seconds * 1000.0))}};
}

namespace {

// The day's first instant and the next day's, as milliseconds since 1970.
struct DayBounds {
    std::optional<qint64> start;
    std::optional<qint64> next;
};

// Asks the zone for both boundaries instead of adding 24 hours, since a clock change can make a
// day shorter or longer. A bound that can't be found stays empty.
DayBounds dayBounds(qint64 msecs, const QTimeZone& zone) {
    DayBounds bounds;
    const QDate day = QDateTime::fromMSecsSinceEpoch(msecs, zone).date();
    if (!day.isValid()) return bounds;
    const QDateTime start = day.startOfDay(zone);
    if (start.isValid()) bounds.start = start.toMSecsSinceEpoch();
    // A zone that moved across the date line skipped a whole day: the next
    // day that exists starts where this one ends.
    for (QDate following = day.addDays(1); following.isValid() && following <= day.addDays(2);
         following = following.addDays(1)) {
        const QDateTime next = following.startOfDay(zone);
        if (next.isValid()) {
            bounds.next = next.toMSecsSinceEpoch();
            break;
        }
    }
    return bounds;
}

// Milliseconds of a remote date, when it has a day at all.
std::optional<qint64> msecsOf(SecondsDate date) {
    // Rounds down so that an instant just before midnight stays in its day: -0.0005 s becomes -1
    // ms, not 0.
    const double msecs = std::floor(date.time_since_epoch().count() * 1000.0);
    // Far beyond any calendar QDateTime handles, and safely inside qint64.
    if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(msecs);
}

SecondsDate secondsDate(qint64 msecs) {
    return SecondsDate(std::chrono::duration<double>(static_cast<double>(msecs) / 1000.0));
}

}  // namespace

Date startOfDay(Date date) {
    return startOfDay(date, QTimeZone::systemTimeZone());
}

Date startOfDay(Date date, const QTimeZone& zone) {
    const auto bounds = dayBounds(date.time_since_epoch().count(), zone);
    return bounds.start ? Date(std::chrono::milliseconds(*bounds.start)) : date;
}

Date endOfDay(Date date) {
    return endOfDay(date, QTimeZone::systemTimeZone());
}

Date endOfDay(Date date, const QTimeZone& zone) {
    const auto bounds = dayBounds(date.time_since_epoch().count(), zone);
    // The last whole millisecond of the day: in UTC, the first day of 1970 ends at 86399999.
    return bounds.next ? Date(std::chrono::milliseconds(*bounds.next - 1)) : date;
}

SecondsDate startOfDay(SecondsDate date) {
    return startOfDay(date, QTimeZone::systemTimeZone());
}

SecondsDate startOfDay(SecondsDate date, const QTimeZone& zone) {
    const auto msecs = msecsOf(date);
    // Infinite, NaN or far-off dates come back unchanged.
    if (!msecs) return date;
    const auto bounds = dayBounds(*msecs, zone);
    return bounds.start ? secondsDate(*bounds.start) : date;
}

SecondsDate endOfDay(SecondsDate date) {
    return endOfDay(date, QTimeZone::systemTimeZone());
}

SecondsDate endOfDay(SecondsDate date, const QTimeZone& zone) {
    const auto msecs = msecsOf(date);
    if (!msecs) return date;
    const auto bounds = dayBounds(*msecs, zone);
    if (!bounds.next) return date;
    const double next = secondsDate(*bounds.next).time_since_epoch().count();
    // The largest double below the next day's start, so fractions within the last millisecond
    // still count as this day.
    return SecondsDate(std::chrono::duration<double>(std::nextafter(next, -INFINITY)));
}

}  // namespace pax
