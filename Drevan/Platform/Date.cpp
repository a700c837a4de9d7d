#include "Platform/Date.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pax {

std::string formatDatabaseDate(Date date) {
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(date);
    const year_month_day ymd{days};
    const hh_mm_ss<milliseconds> time{date - days};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()), static_cast<long long>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return buffer;
}

namespace {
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
            if (digits < 3) value = value * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (size_t i = digits; i < 3; ++i) value *= 10;
        ms = value;
    }
    if (pos != text.size()) return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return Date{sys_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

Date dateFromSecondsSince1970(double seconds) {
    return Date{std::chrono::milliseconds{static_cast<long long>(std::llround(seconds * 1000.0))}};
}

}  // namespace pax
