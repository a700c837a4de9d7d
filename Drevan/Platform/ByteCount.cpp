/*
 * Divides the count by 1000 until its rounded value is below 1000, then writes it with the
 * locale's decimal separator; counts under 1000 skip this and are spelled out in bytes.
 */
#include "Platform/ByteCount.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace pax {

QString formattedByteCount(std::int64_t bytes) {
    const bool negative = bytes < 0;
    // The magnitude of INT64_MIN does not fit; go through unsigned arithmetic.
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000) {
        return sign + QString::number(magnitude) +
               (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    static constexpr std::array<const char*, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(magnitude);
    std::size_t unit = 0;
    value /= 1000.0;
    // Stops at the last unit, so the index stays in range: the largest magnitude, 2^63, takes five
    // divisions and ends as 9.2 EB.
    while (unit + 1 < units.size()) {
        // Round first so 999,999 bytes reads "1 MB", not "1,000 KB".
        const int decimals = value < 10 ? 1 : 0;
        const double scale = decimals == 1 ? 10.0 : 1.0;
        if (std::round(value * scale) / scale < 1000.0) break;
        value /= 1000.0;
        ++unit;
    }
    // From 9.95 on, one decimal would round up to 10.0, so 9,960,000 bytes is written without
    // decimals, as "10 MB".
    const int decimals = value < 9.95 ? 1 : 0;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString number = locale.toString(value, 'f', decimals);
    // "5.0 MB" reads as "5 MB".
    const QString trailingZero = QString(locale.decimalPoint()) + QLatin1Char('0');
    if (decimals == 1 && number.endsWith(trailingZero)) number.chop(trailingZero.size());
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace pax
