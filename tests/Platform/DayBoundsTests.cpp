#include "Platform/Date.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

namespace pax {
namespace {

Date msDate(std::int64_t msecs) {
    return Date(std::chrono::milliseconds(msecs));
}

SecondsDate secondsDate(double seconds) {
    return SecondsDate(std::chrono::duration<double>(seconds));
}

double seconds(SecondsDate date) {
    return date.time_since_epoch().count();
}

// Day starts from Python: datetime(y, m, d, tzinfo=ZoneInfo(zone)).timestamp().
struct DayCase {
    const char* zone;
    double inside;     // an instant of the day, seconds since 1970
    double start;      // the day's first instant
    double nextStart;  // the next existing day's first instant
};

const DayCase dayCases[] = {
    // 5 March 2026 at 18:00 UTC.
    {"UTC", 1772733600.0, 1772668800.0, 1772755200.0},
    // Berlin's 23-hour day (29 March 2026), at 12:00 local.
    {"Europe/Berlin", 1774778400.0, 1774738800.0, 1774821600.0},
    // Midnight of 4 November 2018 does not exist in São Paulo: the day starts at 01:00.
    {"America/Sao_Paulo", 1541350800.0, 1541300400.0, 1541383200.0},
    // Apia skipped 30 December 2011: the 29th ends where the 31st begins.
    {"Pacific/Apia", 1325196000.0, 1325152800.0, 1325239200.0},
    // Half a second before 1970 in UTC belongs to 31 December 1969.
    {"UTC", -0.5, -86400.0, 0.0},
};

TEST(DayBoundsTests, MillisecondDatesSpanTheLocalDayToItsLastMillisecond) {
    for (const auto& c : dayCases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        const auto start = msDate(std::llround(c.start * 1000));
        const auto next = msDate(std::llround(c.nextStart * 1000));
        // Any instant of the day, its first and its last give the same bounds.
        for (const auto instant : {msDate(std::llround(std::floor(c.inside * 1000))), start,
                                   next - std::chrono::milliseconds(1)}) {
            EXPECT_EQ(startOfDay(instant, zone), start) << c.zone << " " << c.inside;
            EXPECT_EQ(endOfDay(instant, zone), next - std::chrono::milliseconds(1))
                << c.zone << " " << c.inside;
        }
        // The next day's first instant is already the next day.
        EXPECT_EQ(startOfDay(next, zone), next) << c.zone;
    }
}

TEST(DayBoundsTests, RemoteDatesEndOnTheLastDoubleBeforeTheNextDay) {
    for (const auto& c : dayCases) {
        const QTimeZone zone(c.zone);
        const auto end = seconds(endOfDay(secondsDate(c.inside), zone));
        EXPECT_LT(end, c.nextStart) << c.zone;
        // Nothing representable lies between the end and the next day.
        EXPECT_EQ(std::nextafter(end, INFINITY), c.nextStart) << c.zone;
        EXPECT_EQ(seconds(startOfDay(secondsDate(c.inside), zone)), c.start) << c.zone;
        // The end itself still belongs to the same day.
        EXPECT_EQ(seconds(startOfDay(secondsDate(end), zone)), c.start) << c.zone;
        EXPECT_EQ(seconds(endOfDay(secondsDate(end), zone)), end) << c.zone;
    }
}

TEST(DayBoundsTests, DatesWithoutADayComeBackUnchanged) {
    const QTimeZone utc("UTC");
    for (const double value : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
        const auto date = secondsDate(value);
        const auto start = seconds(startOfDay(date, utc));
        const auto end = seconds(endOfDay(date, utc));
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(start));
            EXPECT_TRUE(std::isnan(end));
        } else {
            EXPECT_EQ(start, value);
            EXPECT_EQ(end, value);
        }
    }
}

}  // namespace
}  // namespace pax
