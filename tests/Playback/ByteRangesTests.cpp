#include "Playback/ByteRanges.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace pax {
namespace {

using Spans = std::vector<ByteSpan>;

// Inserting keeps the spans sorted, merged where they overlap or touch, and
// apart otherwise. Faults caught: touching spans left apart, a wide span that
// swallows only its first neighbour, an empty span stored, unsorted output.
TEST(ByteRangesTest, InsertMergesWhatOverlapsOrTouches) {
    struct Case {
        const char* name;
        Spans start;
        Spans inserted;
        Spans expected;
    };
    const Case cases[] = {
        {"empty span", {}, {{0, 0}}, {}},
        {"two apart", {}, {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
        {"gap filled", {{0, 10}, {20, 30}}, {{10, 20}}, {{0, 30}}},
        {"overlaps the second", {{0, 10}, {20, 30}}, {{15, 25}}, {{0, 10}, {15, 30}}},
        {"covers several", {{10, 20}, {30, 40}}, {{0, 100}}, {{0, 100}}},
        {"touches at the end", {{0, 10}}, {{10, 20}}, {{0, 20}}},
        {"one byte between two", {{0, 5}, {6, 10}}, {{5, 6}}, {{0, 10}}},
        {"one byte apart stays apart", {{0, 5}}, {{6, 9}}, {{0, 5}, {6, 9}}},
        {"inserted first", {{50, 60}}, {{0, 10}}, {{0, 10}, {50, 60}}},
    };
    for (const Case& c : cases) {
        ByteRanges ranges(c.start);
        for (const ByteSpan& span : c.inserted) ranges.insert(span);
        EXPECT_EQ(ranges.ranges(), c.expected) << c.name;
    }
}

TEST(ByteRangesTest, ConstructionNormalisesAnyOrder) {
    EXPECT_EQ(ByteRanges(Spans{{20, 30}, {0, 10}, {10, 20}}).ranges(), (Spans{{0, 30}}));
    EXPECT_TRUE(ByteRanges(Spans{}).empty());
    EXPECT_TRUE(ByteRanges(Spans{{5, 5}}).empty());
}

TEST(ByteRangesTest, TotalBytesSumsAndSaturates) {
    EXPECT_EQ(ByteRanges(Spans{{0, 10}, {20, 25}}).totalBytes(), 15);
    EXPECT_EQ(ByteRanges().totalBytes(), 0);
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // Only a damaged stored value gets here; it must not overflow.
    const auto huge = ByteRanges::storedAsIs({{0, most}, {0, most}});
    EXPECT_EQ(huge.totalBytes(), most);
    const auto wide = ByteRanges::storedAsIs({{std::numeric_limits<std::int64_t>::min(), most}});
    EXPECT_EQ(wide.totalBytes(), most);
}

// Faults caught: a gap that runs past the next span, a negative start used as
// it is, a span returned when every byte up to the limit is there.
TEST(ByteRangesTest, FirstMissingFindsTheFirstGap) {
    const ByteRanges ranges(Spans{{0, 100}, {200, 300}});
    struct Case {
        std::int64_t from;
        std::int64_t to;
        std::optional<ByteSpan> expected;
    };
    const Case cases[] = {
        {0, 1000, ByteSpan{100, 200}}, {150, 1000, ByteSpan{150, 200}}, {250, 1000, ByteSpan{300, 1000}},
        {50, 80, std::nullopt},        {250, 300, std::nullopt},        {-5, 50, std::nullopt},
        {-5, 150, ByteSpan{100, 150}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ranges.firstMissing(c.from, c.to), c.expected) << c.from << ".." << c.to;
    EXPECT_EQ(ByteRanges().firstMissing(0, 500), (ByteSpan{0, 500}));
}

TEST(ByteRangesTest, CoversFileOnlyFromTheFirstByteToTheEnd) {
    EXPECT_TRUE(ByteRanges().coversFile(0));
    EXPECT_TRUE(ByteRanges().coversFile(-3));
    EXPECT_FALSE(ByteRanges().coversFile(1));
    EXPECT_TRUE(ByteRanges(Spans{{0, 10}}).coversFile(10));
    EXPECT_FALSE(ByteRanges(Spans{{0, 9}}).coversFile(10));
    EXPECT_FALSE(ByteRanges(Spans{{1, 10}}).coversFile(10));
}

TEST(ByteRangesTest, JSONKeepsTheStoredOrderAndRejectsDamage) {
    nlohmann::json written;
    toJSON(written, ByteRanges(Spans{{0, 1048576}, {2097152, 3145728}}));
    EXPECT_EQ(written.dump(), R"({"ranges":[[0,1048576],[2097152,3145728]]})");

    ByteRanges read;
    fromJSON(nlohmann::json::parse(R"({"ranges": [[20, 30], [0, 10]]})"), read);
    EXPECT_EQ(read.ranges(), (Spans{{20, 30}, {0, 10}}));

    fromJSON(nlohmann::json::parse(R"({"ranges": []})"), read);
    EXPECT_TRUE(read.empty());

    for (const char* damaged :
         {R"({"ranges": [[10, 5]]})", R"({})", R"({"ranges": [[1]]})", R"({"ranges": [[1, 2, 3]]})",
          R"({"ranges": [["0", 5]]})", R"({"ranges": [[0, 5.5]]})",
          R"({"ranges": [[0, 18446744073709551615]]})", R"([])"}) {
        EXPECT_THROW(fromJSON(nlohmann::json::parse(damaged), read), std::invalid_argument) << damaged;
    }
}

}  // namespace
}  // namespace pax
