// The pane over a real library file: for a table of filter combinations the
// pane's total equals a sqlite3 count of the same predicates, with the day
// bounds of the capture-date filter worked out by Python's zoneinfo across a
// daylight-saving change.

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "BrowseTestSupport.h"
#include "Database/DataFolder.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <QDateTime>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;

// The UTC database text of a local day's first instant and of the last
// millisecond before the next day's, as Python's zoneinfo sees them.
std::pair<std::string, std::string> pythonDayBounds(const char* zone, int year, int month, int day) {
    // The end is found by adding one calendar day and resolving that midnight in the zone, so the
    // day's length follows the clock change. For 2024-03-31 in Berlin the two lines are 2024-03-30
    // 23:00:00.000 and 2024-03-31 21:59:59.999, 23 hours in all. Rounding to whole milliseconds
    // before formatting keeps a binary fraction from turning .999 into .998, and [:-3] cuts the
    // microseconds down to three digits.
    const QString script = QStringLiteral(
        "import sys\n"
        "from datetime import datetime, date, time, timedelta, timezone\n"
        "from zoneinfo import ZoneInfo\n"
        "z = ZoneInfo(sys.argv[1]); d = date(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))\n"
        "def first(d):\n"
        "    t = datetime.combine(d, time(0), tzinfo=z).timestamp()\n"
        "    return t\n"
        "f = lambda t: datetime.fromtimestamp(round(t * 1000) / 1000, timezone.utc).strftime('%Y-%m-%d "
        "%H:%M:%S.%f')[:-3]\n"
        "print(f(first(d))); print(f(first(d + timedelta(days=1)) - 0.001))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, QString::fromLatin1(zone), QString::number(year),
                  QString::number(month), QString::number(day)});
    // An interpreter that does not start, a run of over 60 seconds and a script error all end as
    // two empty strings. The test asserts on one of them, so it stops there instead of comparing
    // dates with empty text.
    if (!python.waitForFinished(60'000) || python.exitCode() != 0) return {};
    const auto lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.size() < 2) return {};
    return {lines[0].toStdString(), lines[1].toStdString()};
}

class DetailLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected bounds are those of Europe/Berlin, so the process is put in that zone
        // before the store and the pane exist. Otherwise a local day would depend on the machine
        // running the test.
        qputenv("TZ", "Europe/Berlin");
        searches.transcripts = false;
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        auto& database = *store().db();
        const auto archive = *database.insertArchive(makeArchive("A")).id;
        const char* extensions[] = {"jpg", "dng", "heic", "mov"};
        const char* cameras[] = {"X100V", "A7 IV", "<b>Bold</b>", ""};
        const char* lenses[] = {"XF23mm", "FE 35mm \u202Eevil"};
        std::vector<Photo> rows;
        // Row 3 (23:15 UTC) is the first inside Berlin's 31st and row 33 (21:45 UTC) the last; row
        // 34, at 22:30 UTC, is already 00:30 on April 1. A filter that took the day as 24 hours
        // long would count row 34 too and fail the short-day case. Every seventh row, from row 0
        // on, is given no time here.
        for (int i = 0; i < 48; ++i) {
            // Extension and camera both follow i % 4, so they come in fixed pairs: jpg with X100V,
            // dng with A7 IV, heic with the markup name and mov with the empty entry, twelve rows
            // each.
            Photo photo = makePhoto(archive, "2024/f" + std::to_string(i) + "." + extensions[i % 4]);
            // The empty entry sets no camera, which is why the wait below expects three cameras
            // and not four.
            if (cameras[i % 4][0] != '\0') photo.cameraModel = cameras[i % 4];
            photo.lensModel = lenses[i % 2];
            // Every 45 minutes from 2024-03-30 21:00 UTC: across Berlin's short night of the 31st.
            if (i % 7 != 0)
                photo.capturedAt = Date(std::chrono::milliseconds(
                    QDateTime(QDate(2024, 3, 30), QTime(21, 0), QTimeZone::utc()).toMSecsSinceEpoch() +
                    std::int64_t{i} * 45 * 60 * 1000));
            if (extensions[i % 4] == std::string("mov")) photo.videoTimeSeconds = 0;
            rows.push_back(photo);
        }
        database.insertPhotos(rows);
        runToEnd(store().reloadArchives());
        // The sqlite3 count has no predicate for duplicates or media type, so both settings are
        // opened wide to keep the pane from adding one of its own.
        store().settings().setShowDuplicates(true);
        store().settings().setBrowseMediaType(MediaFilter::all);
        reads = std::make_unique<StoreDetailReads>(store());
        model = std::make_unique<BrowsePager>(*reads, store().settings(), history, searches);
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        // The test turns "all selected" into the pane's own lists of extensions and cameras, so
        // these must be filled before its body runs.
        ASSERT_TRUE(eventually([&] {
            return !model->isReloadingScope() && !model->isLoadingBrowse() &&
                   model->availableCameras().size() == 3;
        }));
    }
    void TearDown() override {
        // The pane goes first, while the reads, settings, history and search store it was built on
        // still exist.
        model.reset();
        qunsetenv("TZ");
    }
    LibraryStore& store() { return *harness.store; }
    // The text is appended to an existing WHERE, so it must be empty or begin with " AND". No
    // output gives -1, which no count can equal and which the test's ASSERT_GE catches.
    std::int64_t sqliteCount(const std::string& where) const {
        const auto lines = sqlite3Lines(applicationDataDirectory() / "index.sqlite",
                                        "SELECT count(*) FROM photo WHERE processingState = 4" + where);
        return lines.empty() ? -1 : std::stoll(lines.front());
    }
    std::int64_t reloadedTotal() {
        runToEnd(model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt));
        return model->browseTotal();
    }

    StoreHarness harness;
    NavigationHistory history;
    testing::FakeSearchStore searches;  // finds nothing
    std::unique_ptr<StoreDetailReads> reads;
    std::unique_ptr<BrowsePager> model;
};

TEST_F(DetailLibraryTest, ThePanesTotalIsTheCountOfTheSamePredicates) {
    const auto [start31, end31] = pythonDayBounds("Europe/Berlin", 2024, 3, 31);
    const auto [start30, end30] = pythonDayBounds("Europe/Berlin", 2024, 3, 30);
    ASSERT_FALSE(start31.empty());
    // The hours are there to be ignored: the short-day case runs from 15:00 to 09:00 of the same
    // day, a backwards range as instants, yet it expects the whole day.
    const auto day = [](int d, int hour) {
        return Date(std::chrono::milliseconds(
            QDateTime(QDate(2024, 3, d), QTime(hour, 0), QTimeZone(QByteArrayLiteral("Europe/Berlin")))
                .toMSecsSinceEpoch()));
    };
    // An empty set in this table stands for everything switched on. The pane itself reads an empty
    // set of extensions as nothing switched on, so the loop swaps in the full lists.
    struct Case {
        const char* name;
        std::set<QString> extensions;  // empty: all selected
        std::set<QString> cameras;     // empty: all selected
        std::optional<Date> from, to;
        std::string where;
    };
    const std::vector<Case> cases{
        {"nothing", {}, {}, std::nullopt, std::nullopt, ""},
        {"two formats",
         {"jpg", "dng"},
         {},
         std::nullopt,
         std::nullopt,
         " AND fileExtension IN ('jpg','dng')"},
        {"a camera named with markup",
         {},
         {"<b>Bold</b>"},
         std::nullopt,
         std::nullopt,
         " AND cameraModel IN ('<b>Bold</b>')"},
        {"the short day",
         {},
         {},
         day(31, 15),
         day(31, 9),
         " AND capturedAt >= '" + start31 + "' AND capturedAt <= '" + end31 + "'"},
        {"from the day before, one camera",
         {},
         {"X100V"},
         day(30, 12),
         std::nullopt,
         " AND cameraModel IN ('X100V') AND capturedAt >= '" + start30 + "'"},
        {"up to the day before, one format",
         {"heic"},
         {},
         std::nullopt,
         day(30, 1),
         " AND fileExtension IN ('heic') AND capturedAt <= '" + end30 + "'"},
    };
    const auto& allExtensions = model->availableExtensions();
    const auto& allCameras = model->availableCameras();
    for (const auto& c : cases) {
        model->setSelectedExtensions(c.extensions.empty()
                                         ? std::set<QString>(allExtensions.begin(), allExtensions.end())
                                         : c.extensions);
        model->setSelectedCameras(c.cameras.empty() ? std::set<QString>(allCameras.begin(), allCameras.end())
                                                    : c.cameras);
        model->setDateRange(c.from, c.to);
        const auto expected = sqliteCount(c.where);
        ASSERT_GE(expected, 0) << c.name;
        EXPECT_EQ(reloadedTotal(), expected) << c.name;
    }
    // Every format switched off keeps nothing.
    model->setSelectedExtensions({});
    // Cameras and dates are opened again, so that the zero can come only from the empty set of
    // extensions.
    model->setSelectedCameras(std::set<QString>(allCameras.begin(), allCameras.end()));
    model->setDateRange(std::nullopt, std::nullopt);
    EXPECT_EQ(reloadedTotal(), 0);
}

}  // namespace
}  // namespace pax
