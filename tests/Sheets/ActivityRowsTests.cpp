/*
 * Checks the titles, subtitles, shares, tints and buttons that the activity row builders make from
 * plain progress values, with no view drawn. Most tests walk a table of inputs and expected texts,
 * calling a builder such as driveJobRow or queuedRow and comparing the row's fields one by one.
 * The expected texts contain grouped numbers and byte units, so they hold under the US English
 * default locale that the environment below sets before the first test runs. Buttons are compared
 * as ordered lists of ids, so a changed order fails just as a missing button does.
 */
#include "Sheets/ActivityRows.h"
#include "SheetsTestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pax;
using namespace pax::testing;
using Kind = IndexPhase::Kind;

namespace {

// Sets the process-wide default locale, on which texts such as "12,408 found" and "2.5 MB/s"
// depend. Without it they would follow the machine's own settings.
struct EnglishLocale : ::testing::Environment {
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};
// Registration happens while static objects are initialised, so SetUp runs before the first test.
// GoogleTest takes ownership of the environment, so this pointer must not be deleted.
const auto* const english = ::testing::AddGlobalTestEnvironment(new EnglishLocale);

// Keeps the order of the controls, so a comparison checks which buttons a row has and also how
// they are arranged.
QStringList controlIDs(const ActivityRow& row) {
    QStringList ids;
    for (const auto& control : row.controls) ids << control.id;
    return ids;
}

}  // namespace

// 0.125 is exact in binary, so 12.5 is a true half: it must read 13%, where rounding to even would
// give 12%. Shares above one are not capped here, so 1.05 reads 105%. A missing share gives an
// empty text, and so does 1e300, which is finite but far too large to show as a percentage.
TEST(ActivityRowsTests, PercentagesRoundHalvesAwayFromZeroAndShowNothingForNonFiniteShares) {
    struct Case {
        std::optional<double> fraction;
        QString text;
    } cases[] = {
        {0.125, "13%"},
        {0.004, "0%"},
        {0.995, "100%"},
        {1.05, "105%"},
        {0.42, "42%"},
        {0.0, "0%"},
        {std::nullopt, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {1e300, ""},
    };
    for (const auto& c : cases) {
        // The failure message prints -1 for a missing fraction, since an empty optional has no
        // value to print.
        EXPECT_EQ(percentText(c.fraction), c.text) << (c.fraction ? *c.fraction : -1);
    }
}

// The fraction of a byte is dropped, not rounded: 999.9 stays at 999 bytes/s and does not become 1
// KB/s. Negative, NaN and infinite rates fall back to zero, and a rate of exactly one takes the
// singular "byte".
TEST(ActivityRowsTests, RatesAreCutToWholeBytesAndUnusableRatesReadZero) {
    struct Case {
        double rate;
        QString text;
    } cases[] = {
        {2'500'000.0, "2.5 MB/s"},
        {999.9, "999 bytes/s"},
        {1.0, "1 byte/s"},
        {-5.0, "0 bytes/s"},
        {std::numeric_limits<double>::quiet_NaN(), "0 bytes/s"},
        {std::numeric_limits<double>::infinity(), "0 bytes/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rateText(c.rate), c.text) << c.rate;
    }
}

// The share and the subtitle depend on the phase together with the scanning flag. While that flag
// is set the total is still growing, so the row counts what was found and gives no share, even
// when processing or paused. Otherwise 42 of 100 gives 0.42, 120 of 100 is capped at 1.0, and 0 of
// 0 gives no share because there is nothing to divide by.
TEST(ActivityRowsTests, TheIndexingRowFollowsThePhase) {
    struct Case {
        // The arguments of progressOf read here as phase, done, total, still scanning and bytes
        // per second. The rate is left out of a scanning subtitle when it is not given, but a
        // counted subtitle then shows 0 bytes/s.
        IndexProgress progress;
        QString title;
        QString subtitle;
        std::optional<double> fraction;
        QString percent;
    } cases[] = {
        {progressOf(Kind::scanning, 0, 12408, true, 2'500'000), "Indexing Card 12",
         "Scanning… 12,408 found · 2.5 MB/s", std::nullopt, ""},
        {progressOf(Kind::processing, 0, 300, true), "Indexing Card 12", "Scanning… 300 found", std::nullopt,
         ""},
        {progressOf(Kind::processing, 42, 100, false, 1000), "Indexing Card 12", "42 / 100 · 1 KB/s", 0.42,
         "42%"},
        {progressOf(Kind::processing, 120, 100), "Indexing Card 12", "120 / 100 · 0 bytes/s", 1.0, "100%"},
        {progressOf(Kind::processing, 0, 0), "Indexing Card 12", "0 / 0 · 0 bytes/s", std::nullopt, ""},
        {progressOf(Kind::paused, 1, 8), "Card 12 (paused)", "1 / 8 · 0 bytes/s", 0.125, "13%"},
        {progressOf(Kind::paused, 0, 5, true), "Card 12 (paused)", "Scanning… 5 found", std::nullopt, ""},
        {progressOf(Kind::finalizing, 10, 10), "Indexing Card 12", "Grouping similar shots…", std::nullopt,
         ""},
        {progressOf(Kind::completed, 10, 10), "Indexing Card 12", "", 1.0, "100%"},
        {progressOf(Kind::idle, 0, 0), "Indexing Card 12", "", std::nullopt, ""},
        {progressOf(Kind::failed, 3, 10), "Indexing Card 12", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto run = runOf("Card 12", c.progress);
        const ActivityRow row = driveJobRow(*run);
        SCOPED_TRACE(c.subtitle.toStdString());
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.subtitle, c.subtitle);
        // Exact equality works for these shares: 1/8 is exact in binary, and 42.0 / 100 rounds to
        // the same double as the literal 0.42.
        EXPECT_EQ(row.fraction, c.fraction);
        EXPECT_EQ(row.percent, c.percent);
        // The bar stays even when there is no share, so a row without a fraction still has a bar
        // to draw.
        EXPECT_TRUE(row.hasBar);
        EXPECT_TRUE(row.tappable);
    }
}

// Pausing swaps the middle button and leaves expand and cancel in their places, so the indexes
// used below mean the same control in both states. Cancel is marked destructive, expand is not.
TEST(ActivityRowsTests, APausedIndexingRowOffersResumeAndTurnsGrey) {
    const auto paused = driveJobRow(*runOf("Card", progressOf(Kind::paused, 1, 2)));
    EXPECT_EQ(controlIDs(paused), QStringList({"expand", "resume", "cancel"}));
    EXPECT_EQ(paused.tint, "secondary");
    EXPECT_EQ(paused.controls[1].symbol, "play.fill");
    EXPECT_TRUE(paused.controls[2].destructive);
    EXPECT_FALSE(paused.controls[0].destructive);

    const auto running = driveJobRow(*runOf("Card", progressOf(Kind::processing, 1, 2)));
    EXPECT_EQ(controlIDs(running), QStringList({"expand", "pause", "cancel"}));
    EXPECT_EQ(running.controls[1].help, "Pause");
    EXPECT_EQ(running.tint, "accent");
}

// The builders treat overshoot differently. Photos keep 105 of 100 as 1.05, while embedding and
// transcription stop at 1.0. Export adds skipped files to the finished ones and is not capped, so
// 90 done and 20 skipped of 100 give 1.1, though the subtitle still reads 90 / 100.
TEST(ActivityRowsTests, CountedRowsShowTheirStartAndTheirShares) {
    struct Case {
        // The order of the counts differs between the progress types: photos and exports take done
        // before total, but embedding and transcription take total before done. In the row with
        // 1212 and 40, the share is therefore 40 / 1212, shown as 3%.
        ActivityRow row;
        QString title;
        QString subtitle;
        std::optional<double> fraction;
        QString percent;
    } cases[] = {
        {photosJobRow({0, 0}, false), "Indexing Shotwell Photo Library", "Reading library…", std::nullopt,
         ""},
        {photosJobRow({105, 100}, false), "Indexing Shotwell Photo Library", "105 / 100", 1.05, "105%"},
        {photosJobRow({1, 4}, true), "Shotwell Photo Library (paused)", "1 / 4", 0.25, "25%"},
        {embeddingRow({EmbeddingProgress::Phase::embedding, {}, 0, 0, 0}), "Preparing search", "Starting…",
         std::nullopt, ""},
        {embeddingRow({EmbeddingProgress::Phase::embedding, {}, 1212, 40, 0}), "Preparing search",
         "40 / 1,212", 40.0 / 1212, "3%"},
        {embeddingRow({EmbeddingProgress::Phase::tagging, {}, 10, 12, 0}), "Tagging photos", "12 / 10", 1.0,
         "100%"},
        {embeddingRow({EmbeddingProgress::Phase::finalizing, {}, 10, 10, 0}), "Preparing search",
         "Updating groups and search index…", std::nullopt, ""},
        {transcriptionRow({TranscriptionProgress::Phase::transcribing, {}, 0, 0, 0, 0, 0, 0}),
         "Transcribing videos", "Starting...", std::nullopt, ""},
        {transcriptionRow({TranscriptionProgress::Phase::transcribing, {}, 1212, 40, 2, 3, 0, 0}),
         "Transcribing videos", "40 / 1,212 · 2 active · 3 deferred", 40.0 / 1212, "3%"},
        {transcriptionRow({TranscriptionProgress::Phase::transcribing, {}, 20, 5, 0, 0, 0, 0}),
         "Transcribing videos", "5 / 20", 0.25, "25%"},
        {transcriptionRow({TranscriptionProgress::Phase::transcribing, {}, 20, 25, 0, 0, 1, 0}),
         "Transcribing videos", "25 / 20 · 1 stopped after repeated failures", 1.0, "100%"},
        {*exportRow(ExportProgress{"Trip", 12, 340, 0}), "Exporting Trip", "12 / 340 originals", 12.0 / 340,
         "4%"},
        {*exportRow(ExportProgress{"Trip", 90, 100, 20}), "Exporting Trip", "90 / 100 · 20 skipped", 1.1,
         "110%"},
        {*exportRow(ExportProgress{"Trip", 0, 0, 0}), "Exporting Trip", "0 / 0 originals", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtitle.toStdString());
        EXPECT_EQ(c.row.title, c.title);
        EXPECT_EQ(c.row.subtitle, c.subtitle);
        // This must be an ASSERT: the dereference below relies on both optionals being filled
        // whenever the expected one is.
        ASSERT_EQ(c.row.fraction.has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_DOUBLE_EQ(*c.row.fraction, *c.fraction);
        }
        EXPECT_EQ(c.row.percent, c.percent);
        EXPECT_TRUE(c.row.hasBar);
    }
    // With no export under way there is no row at all, unlike an export of 0 / 0, which has a row
    // without a share.
    EXPECT_FALSE(exportRow(std::nullopt));
}

// Default progress is enough for the embedding and transcription rows, because their lack of
// buttons is what is checked. Restacking has no counts to report, so its bar comes without a
// fraction or percentage.
TEST(ActivityRowsTests, RowsWithoutButtonsOrPercentageLeaveThoseSlotsEmpty) {
    EXPECT_TRUE(embeddingRow({}).controls.empty());
    EXPECT_TRUE(transcriptionRow({}).controls.empty());
    const auto restack = restackRow();
    EXPECT_TRUE(restack.controls.empty());
    EXPECT_TRUE(restack.hasBar);
    EXPECT_FALSE(restack.fraction);
    EXPECT_TRUE(restack.percent.isEmpty());
    EXPECT_EQ(restack.subtitle, "Rebuilding burst groups with the current strength…");
    EXPECT_EQ(controlIDs(*exportRow(ExportProgress{"x", 0, 1, 0})), QStringList({"cancel"}));
    EXPECT_EQ(controlIDs(photosJobRow({0, 1}, false)), QStringList({"pause", "cancel"}));
}

// The position counts from zero, so 0 reads "Next in line" and 1 reads "Position 2". An offline
// drive overrides the position whatever it is. Position 1234 has no thousands separator, unlike
// the counts in the other rows.
TEST(ActivityRowsTests, QueuedRowsNameTheirPlaceOrTheOfflineDrive) {
    struct Case {
        int position;
        bool offline;
        QString subtitle;
        QString tint;
    } cases[] = {
        {0, false, "Next in line", "tertiary"},
        {1, false, "Position 2", "tertiary"},
        {2, false, "Position 3", "tertiary"},
        {1233, false, "Position 1234", "tertiary"},
        {0, true, "Will be skipped · drive offline", "warning"},
        {2, true, "Will be skipped · drive offline", "warning"},
    };
    for (const auto& c : cases) {
        const auto row = queuedRow(namedArchive(9, "Backup"), c.position, c.offline);
        EXPECT_EQ(row.subtitle, c.subtitle);
        EXPECT_EQ(row.subtitleTint, c.tint);
        EXPECT_EQ(row.title, "Backup");
        EXPECT_EQ(row.tint, "tertiary");
        EXPECT_FALSE(row.hasBar);
        EXPECT_EQ(controlIDs(row), QStringList({"remove"}));
        // Taking an archive out of the queue is not styled as destructive, whereas cancelling a
        // running job is.
        EXPECT_FALSE(row.controls[0].destructive);
    }
}

// Failure takes the warning tint and cancellation the neutral one. The title and subtitle come
// through as recorded, whatever the kind.
TEST(ActivityRowsTests, FinishedRowsTakeTheirSymbolFromTheKind) {
    struct Case {
        ActivityRecord::Kind kind;
        QString symbol;
        QString tint;
    } cases[] = {
        {ActivityRecord::Kind::success, "checkmark.circle.fill", "success"},
        {ActivityRecord::Kind::failed, "exclamationmark.triangle.fill", "warning"},
        {ActivityRecord::Kind::cancelled, "xmark.circle.fill", "secondary"},
    };
    for (const auto& c : cases) {
        const auto row = finishedRow({QUuid::createUuid(), c.kind, "Indexed Card", "12 photos"});
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.tint, c.tint);
        EXPECT_EQ(row.title, "Indexed Card");
        EXPECT_EQ(row.subtitle, "12 photos");
        EXPECT_EQ(controlIDs(row), QStringList({"dismiss"}));
    }
}

// A line feed, a carriage return and U+2028 each become one space, so a name cannot break the row
// into several lines. Tags and the direction mark U+202E pass through untouched.
TEST(ActivityRowsTests, OutsideNamesStayOnOneLine) {
    const QString name = QStringLiteral("<b>Trip</b>\nDay\r2\u2028end\u202E");
    const auto row = finishedRow({QUuid::createUuid(), ActivityRecord::Kind::success, name, "a\nb"});
    EXPECT_EQ(row.title, QStringLiteral("<b>Trip</b> Day 2 end\u202E"));
    EXPECT_EQ(row.subtitle, "a b");
    // A long name is not shortened at this stage: all 300 letters remain, and the final line feed
    // becomes a trailing space that is not trimmed.
    const auto queued = queuedRow(namedArchive(3, std::string(300, 'x') + "\n"), 0, false);
    EXPECT_EQ(queued.title, QString(300, QLatin1Char('x')) + QLatin1Char(' '));
}
