/*
 * Checks how byte counts turn into text: the decimal unit, the rounding and the locale's decimal
 * separator, with the default locale set first because the formatter reads it.
 */
#include "Platform/ByteCount.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

TEST(ByteCountTests, ShowsDecimalUnitsWithAtMostThreeDigits) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // One decimal appears below 10 and none from there on, so 1.2 GB but 12 GB. Rounding can move
    // up a unit: 999'999 would be 1000 KB and becomes 1 MB. The smallest int64 has no positive
    // counterpart, so simply negating it would overflow.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "1.5 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {500'000'000, "500 MB"},
        {1'234'567'890, "1.2 GB"},
        {12'345'678'901, "12 GB"},
        {2'000'000'000'000, "2 TB"},
        {-2'500, "-2.5 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.2 EB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(pax::formattedByteCount(bytes).toStdString(), expected) << bytes;
}

TEST(ByteCountTests, UsesTheLocaleDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(pax::formattedByteCount(1'500'000).toStdString(), "1,5 MB");
    // The default locale belongs to the whole process, so German would otherwise reach later
    // tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}
