/*
 * Pins down the text form of stored dates, read as UTC with millisecond precision, by parsing text
 * and formatting it back.
 */
#include "Platform/Date.h"

#include <gtest/gtest.h>

using namespace pax;

TEST(DateTests, FormatsAndParsesTheStoredForm) {
    const auto date = parseDatabaseDate("2024-03-09 17:05:42.120");
    ASSERT_TRUE(date);
    EXPECT_EQ(formatDatabaseDate(*date), "2024-03-09 17:05:42.120");
    EXPECT_EQ(secondsSince1970(*date), 1710003942.120);
}

TEST(DateTests, RejectsTextThatIsNotADate) {
    for (const char* text : {"", "1710003942", "2024-13-01 00:00:00.000", "2024-02-30 00:00:00", "2024-03-09",
                             "2024-03-09 17:05:42.", "2024-03-09 17:05:42.120Z", "abcd-ef-gh 00:00:00"})
        EXPECT_FALSE(parseDatabaseDate(text)) << text;
}

TEST(DateTests, AcceptsMissingMillisecondsAndTSeparator) {
    EXPECT_EQ(formatDatabaseDate(*parseDatabaseDate("2021-07-04 10:00:00")), "2021-07-04 10:00:00.000");
    // The digits are a decimal fraction, so .5 means 500 ms and not 5 ms.
    EXPECT_EQ(formatDatabaseDate(*parseDatabaseDate("2021-07-04T10:00:00.5")), "2021-07-04 10:00:00.500");
}

TEST(DateTests, DatesBefore1970) {
    const auto date = parseDatabaseDate("1969-12-31 23:59:59.999");
    ASSERT_TRUE(date);
    // One millisecond before the epoch is -1. Formatting must round down to second -1 plus 999 ms;
    // rounding toward zero would land in 1970.
    EXPECT_EQ(date->time_since_epoch().count(), -1);
    EXPECT_EQ(formatDatabaseDate(*date), "1969-12-31 23:59:59.999");
}
