// Tile values of library records, the video badge's duration text, the
// relevance percentage and the accessibility text, including input no
// well-formed library produces.

#include "Browse/GridTile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pax {
namespace {

// Checks the pure functions and the value object behind a grid tile with tables of inputs and
// expected results, with no window or model. The first two tests pin down the number formatting on
// its own: rounding, and which inputs give no value at all. The last one builds records through a
// shared helper and reads duration, flags and spoken text from a single value object, so the same
// formatting is checked again as it arrives from a record's metadata and score.
TEST(GridTile, DurationTexts) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        std::optional<QString> expected;
    };
    // Rounding to whole seconds has to come before the split into minutes: 59.5 becomes 60 and
    // then 1:00, where the other order would give 0:60. Minutes are not carried into hours, so
    // 3725 reads 62:05 (62 * 60 + 5). Values that are negative, not finite or too large for an
    // integer give no text.
    const Case cases[] = {
        {0, QStringLiteral("0:00")},   {0.4, QStringLiteral("0:00")},   {9.4, QStringLiteral("0:09")},
        {9.5, QStringLiteral("0:10")}, {59.5, QStringLiteral("1:00")},  {60, QStringLiteral("1:00")},
        {65, QStringLiteral("1:05")},  {3725, QStringLiteral("62:05")}, {-1, std::nullopt},
        {std::nan(""), std::nullopt},  {infinity, std::nullopt},        {1e300, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDurationMinutesSeconds(c.seconds), c.expected) << c.seconds;
}

TEST(GridTile, RelevancePercentages) {
    EXPECT_EQ(relevancePercentage(0.875f), 88);
    EXPECT_EQ(relevancePercentage(0.5f), 50);
    EXPECT_EQ(relevancePercentage(0.125f), 13);  // 12.5: halves away from zero
    EXPECT_EQ(relevancePercentage(std::numeric_limits<float>::infinity()), std::nullopt);
    EXPECT_EQ(relevancePercentage(std::nanf("")), std::nullopt);
    EXPECT_EQ(relevancePercentage(std::numeric_limits<float>::max()),
              std::numeric_limits<std::int64_t>::max());
}

Photo record(bool video, bool stacked, ProcessingState state,
             std::optional<std::string> metadata = std::nullopt) {
    Photo photo;
    photo.fileName = "IMG_0042.JPG";
    // Having a time at all marks the record as a video, even a time of 0. The duration on the
    // badge comes from the metadata instead.
    if (video) photo.videoTimeSeconds = 0;
    if (stacked) photo.stackId = 9;
    photo.processingState = state;
    photo.metadataJSON = std::move(metadata);
    return photo;
}

TEST(GridTile, ValuesOfARecord) {
    struct Case {
        const char* name;
        Photo photo;
        std::optional<float> score;
        bool stacksEnabled;
        bool isStacked;
        bool isPending;
        // Empty where the tile is to show no duration.
        QString duration;
        QString accessibility;
    };
    // Unusable metadata costs a video only its duration text; the name is still read out. A failed
    // record counts as pending just as one still being processed does, and a NaN score adds no
    // match phrase.
    const Case cases[] = {
        {"still",
         record(false, false, ProcessingState::complete),
         std::nullopt,
         true,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG")},
        {"stacked still",
         record(false, true, ProcessingState::complete),
         std::nullopt,
         true,
         true,
         false,
         {},
         QStringLiteral("IMG_0042.JPG, part of a stack")},
        {"stacking off still announces the stack",
         record(false, true, ProcessingState::complete),
         std::nullopt,
         false,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG, part of a stack")},
        // A video's stack id holds its own frames, no stack the user sees.
        {"a video with a stack id is neither drawn nor read as stacked",
         record(true, true, ProcessingState::complete, R"({"durationSeconds": 61})"), std::nullopt, true,
         false, false, QStringLiteral("1:01"), QStringLiteral("IMG_0042.JPG")},
        {"video without a duration",
         record(true, false, ProcessingState::complete, R"({"width": 3})"),
         0.875f,
         true,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG, 88 percent match")},
        {"metadata not an object",
         record(true, false, ProcessingState::complete, R"([1, 2])"),
         std::nullopt,
         true,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG")},
        {"negative duration",
         record(true, false, ProcessingState::complete, R"({"durationSeconds": -4})"),
         std::nullopt,
         true,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG")},
        {"huge duration",
         record(true, false, ProcessingState::complete, R"({"durationSeconds": 1e300})"),
         std::nullopt,
         true,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG")},
        {"still processing",
         record(false, false, ProcessingState::embedded),
         std::nullopt,
         true,
         false,
         true,
         {},
         QStringLiteral("IMG_0042.JPG")},
        {"failed",
         record(false, false, ProcessingState::failed),
         std::nullopt,
         true,
         false,
         true,
         {},
         QStringLiteral("IMG_0042.JPG")},
        {"a score that is not a number",
         record(false, false, ProcessingState::complete),
         std::nanf(""),
         true,
         false,
         false,
         {},
         QStringLiteral("IMG_0042.JPG")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two arguments stay false throughout, so the rows differ only in record, score
        // and the stacking setting.
        const auto values = GridTileValues::of(c.photo, c.score, c.stacksEnabled, false, false);
        EXPECT_EQ(values.isStacked, c.isStacked);
        EXPECT_EQ(values.isPending, c.isPending);
        EXPECT_EQ(values.durationText(), c.duration);
        EXPECT_EQ(values.accessibilityText(), c.accessibility);
    }
}

}  // namespace
}  // namespace pax
