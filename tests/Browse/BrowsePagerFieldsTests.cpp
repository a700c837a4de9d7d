// The pane's view and filter keys, the media-type and Photos-library switches,
// the dropped image's search, the hover rule and silent equal writes.

#include "Browse/BrowsePager.h"
#include "BrowseTestSupport.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;

// Runs the test in another zone and puts the old one back.
class ZoneScope {
public:
    // had_ keeps apart an unset variable and one set to nothing, because qgetenv gives an empty
    // array for both.
    explicit ZoneScope(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
    }
    ~ZoneScope() {
        // Putting back an empty value would leave TZ set, so a variable that was absent is removed
        // instead.
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
    }

private:
    bool had_;
    QByteArray old_;
};

// The system zone is looked up on each call, so within a ZoneScope the same numbers give that
// zone's instant.
Date localTime(int year, int month, int day, int hour, int minute = 0) {
    const QDateTime time(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone());
    return Date(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// Rounding matters here: 1541383199.999 times 1000 may land just below the whole number, and a
// plain cast would then lose a millisecond.
Date utcSeconds(double seconds) {
    return Date(std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000))));
}

class BrowsePagerFieldsTest : public ::testing::Test {
protected:
    // The settings sit on the standard defaults, which can still hold what another test wrote. The
    // three values that enter the key and the default-view check are therefore fixed before the
    // pager is built.
    void SetUp() override {
        settings.setBrowseSort(PhotoSort::relevance);
        settings.setBrowseMediaType(MediaFilter::all);
        settings.setIncludePhotosLibrary(true);
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
    }
    // Held reads are answered while the pager still exists, and only then is it destroyed.
    void TearDown() override {
        reads.releaseAll();
        model.reset();
    }
    // Both flags must be down before a test goes on. The filter catalogue is not part of this
    // wait, so tests that need its values wait for them separately. A failed ASSERT leaves only
    // this helper, not the calling test.
    void showAndSettle(std::optional<CollectionSummary> collection = std::nullopt) {
        model->showScope(std::nullopt, std::nullopt, std::nullopt, std::move(collection));
        ASSERT_TRUE(eventually([&] { return !model->isReloadingScope() && !model->isLoadingBrowse(); }));
    }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
};

TEST_F(BrowsePagerFieldsTest, TheDefaultFilterKeyAndItsPartsInOrder) {
    // The key has seven parts between six bars: the sort, three facet parts beginning with the
    // extensions, the start date, the end date and the media type. An absent date is written as
    // -1.0.
    EXPECT_EQ(model->browseFilterKey(), QStringLiteral("relevance||||-1.0|-1.0|all"));
    reads.extensions = {"jpg", "dng", "mov"};
    reads.cameras = {"X100V", "A7 IV"};
    showAndSettle();
    ASSERT_TRUE(eventually([&] { return model->availableExtensions().size() == 3; }));
    // Every value selected: no filter, so no part.
    EXPECT_EQ(model->browseFilterKey(), QStringLiteral("relevance||||-1.0|-1.0|all"));
    // The values go in as mov, dng and must come out as dng,mov, so the same choice made in
    // another order gives the same key.
    model->setSelectedExtensions({"mov", "dng"});
    model->setSelectedCameras({});
    settings.setBrowseSort(PhotoSort::nameZA);
    settings.setBrowseMediaType(MediaFilter::videos);
    // Sorted, joined with commas; an empty filter is an empty part like an absent one.
    EXPECT_EQ(model->browseFilterKey(), QStringLiteral("nameZA|dng,mov|||-1.0|-1.0|videos"));
    // The grid and the search share one notion of the filter, so both keys must agree for a
    // changed selection too.
    EXPECT_EQ(model->searchFilterKey(), model->browseFilterKey());
}

TEST_F(BrowsePagerFieldsTest, DateKeysAndBoundsMatchPythonAcrossDaylightSavingChanges) {
    // Expected values from Python: repr(datetime(..., tzinfo=ZoneInfo(zone)).timestamp()),
    // and the next day's start minus 0.001 for the end of the day.
    struct Case {
        const char* zone;
        QDate day;
        // The hour differs from case to case and must have no effect, since the bounds cover the
        // whole local day.
        int hour;
        const char* startKey;
        double endSeconds;
    };
    // The differences show the day lengths. 1541383200 - 1541300400 is 82800 seconds, a 23-hour
    // day, and 1730070000 - 1729980000 is 90000 seconds, a 25-hour day. Adding a fixed 24 hours to
    // the start would miss the end in both.
    const Case cases[] = {
        // Midnight of 2018-11-04 does not exist in São Paulo: the day starts at 01:00.
        {"America/Sao_Paulo", QDate(2018, 11, 4), 15, "1541300400.0", 1541383199.999},
        {"America/Sao_Paulo", QDate(2018, 11, 3), 23, "1541214000.0", 1541300399.999},
        // Berlin's 23- and 25-hour days.
        {"Europe/Berlin", QDate(2024, 3, 31), 12, "1711839600.0", 1711922399.999},
        {"Europe/Berlin", QDate(2024, 10, 27), 1, "1729980000.0", 1730069999.999},
    };
    for (const auto& c : cases) {
        // The zone has to be in place before localTime runs and stay until the last check of the
        // pass, because the pager works out the day's bounds in the system zone as well.
        ZoneScope zone(c.zone);
        const Date inDay = localTime(c.day.year(), c.day.month(), c.day.day(), c.hour);
        model->setDateRange(inDay, std::nullopt);
        const QString key = model->browseFilterKey();
        // Section 4, counted from zero, is the start date. Section 5 must stay at -1.0 while no
        // end is set.
        EXPECT_EQ(key.section(QLatin1Char('|'), 4, 4), QString::fromLatin1(c.startKey)) << c.zone;
        EXPECT_EQ(key.section(QLatin1Char('|'), 5, 5), QStringLiteral("-1.0"));
        EXPECT_FALSE(model->dateFilterEnd());
        model->setDateRange(std::nullopt, inDay);
        ASSERT_TRUE(model->dateFilterEnd());
        // The end of the day is read from the bound and not from the key, because the key carries
        // the end as the instant that was set.
        EXPECT_EQ(*model->dateFilterEnd(), utcSeconds(c.endSeconds)) << c.zone;
        EXPECT_FALSE(model->dateFilterStart());
        EXPECT_TRUE(model->hasActiveFilters());
        // Clearing the range keeps a date of this zone from reaching the next case.
        model->setDateRange(std::nullopt, std::nullopt);
    }
}

TEST_F(BrowsePagerFieldsTest, MovingTheStartWithinItsDayKeepsTheKeyMovingTheEndChangesIt) {
    ZoneScope zone("Europe/Berlin");
    // The start enters the key as the beginning of its day, so 08:00 and 20:30 on 2 May give the
    // same text. The end enters as given, so moving it from 08:00 to 09:00 changes the key
    // although the day is the same.
    model->setDateRange(localTime(2024, 5, 2, 8), localTime(2024, 5, 9, 8));
    const QString before = model->browseFilterKey();
    model->setDateRange(localTime(2024, 5, 2, 20, 30), localTime(2024, 5, 9, 8));
    EXPECT_EQ(model->browseFilterKey(), before);
    model->setDateRange(localTime(2024, 5, 2, 20, 30), localTime(2024, 5, 9, 9));
    EXPECT_NE(model->browseFilterKey(), before);
    // The end's part is the instant itself, in the shortest form that reads back.
    model->setDateRange(std::nullopt, utcSeconds(1714000000.25));
    EXPECT_EQ(model->browseFilterKey().section(QLatin1Char('|'), 5, 5), QStringLiteral("1714000000.25"));
    // A date before 1970 is a real value and keeps its sign. Whole seconds still carry the .0 that
    // the key format uses.
    model->setDateRange(std::nullopt, utcSeconds(-86400));
    EXPECT_EQ(model->browseFilterKey().section(QLatin1Char('|'), 5, 5), QStringLiteral("-86400.0"));
}

TEST_F(BrowsePagerFieldsTest, NonDefaultViewTable) {
    struct Case {
        const char* name;
        PhotoSort sort;
        MediaFilter media;
        bool includePhotos;
        bool searching;
        bool expected;
    };
    // Newest first counts as a default while browsing but not while searching, whereas relevance
    // is a default in both. The order of the rows matters, since a search stays on until a row
    // asks for none.
    const Case cases[] = {
        {"default", PhotoSort::relevance, MediaFilter::all, true, false, false},
        {"newest first while browsing", PhotoSort::captureNewest, MediaFilter::all, true, false, false},
        {"newest first while searching", PhotoSort::captureNewest, MediaFilter::all, true, true, true},
        {"relevance while searching", PhotoSort::relevance, MediaFilter::all, true, true, false},
        {"name order", PhotoSort::nameAZ, MediaFilter::all, true, false, true},
        {"Photos library left out", PhotoSort::relevance, MediaFilter::all, false, false, true},
        {"photos only", PhotoSort::relevance, MediaFilter::photos, true, false, true},
    };
    searchStore.textResults = {ScoredID{1, 0.9f}};
    reads.setRows(3);
    showAndSettle();
    for (const auto& c : cases) {
        settings.setBrowseSort(c.sort);
        settings.setBrowseMediaType(c.media);
        settings.setIncludePhotosLibrary(c.includePhotos);
        // A search is started or ended only when the row differs from the current state. The check
        // follows at once, so submit and clear must change isSearching before they return.
        if (c.searching != model->isSearching()) {
            if (c.searching)
                model->search()->submit(QStringLiteral("beach"));
            else
                model->search()->clear();
        }
        ASSERT_EQ(model->isSearching(), c.searching) << c.name;
        EXPECT_EQ(model->isNonDefaultView(), c.expected) << c.name;
    }
    // The last row left the media type at photos, which would count as a filter. Setting it back
    // leaves the Photos library as the only difference.
    settings.setBrowseMediaType(MediaFilter::all);
    settings.setIncludePhotosLibrary(false);
    // The Photos library does not count as a filter.
    EXPECT_FALSE(model->hasActiveFilters());
}

TEST_F(BrowsePagerFieldsTest, ExtensionsOfferedForTheMediaTypeKeepTheirOrderAndIgnoreCase) {
    reads.extensions = {"JPG", "MOV", "dng", "mp4", "Braw", "heic"};
    showAndSettle();
    ASSERT_TRUE(eventually([&] { return model->availableExtensions().size() == 6; }));
    using List = std::vector<QString>;
    settings.setBrowseMediaType(MediaFilter::all);
    EXPECT_EQ(model->extensionsForMediaType(), reads.extensions);
    settings.setBrowseMediaType(MediaFilter::photos);
    EXPECT_EQ(model->extensionsForMediaType(), (List{"JPG", "dng", "heic"}));
    settings.setBrowseMediaType(MediaFilter::videos);
    EXPECT_EQ(model->extensionsForMediaType(), (List{"MOV", "mp4", "Braw"}));
    // The facet still counts against the whole catalogue.
    model->setSelectedExtensions({"MOV", "mp4", "Braw"});
    // Three of six catalogue values are selected, so this is a filter. Counted against the three
    // video extensions on offer it would look like a full selection and vanish.
    EXPECT_TRUE(model->extensionFilter());
}

TEST_F(BrowsePagerFieldsTest, TheSwitchesWriteWhenDifferentAndSaveEveryTime) {
    QSignalSpy mediaChanged(&settings, &AppSettings::browseMediaTypeChanged);
    QSignalSpy photosChanged(&settings, &AppSettings::includePhotosLibraryChanged);
    model->setMediaType(MediaFilter::photos);
    model->setMediaType(MediaFilter::photos);
    EXPECT_EQ(mediaChanged.count(), 1);
    // SetUp already wrote true, so this is an equal write and must not signal.
    model->setIncludePhotosLibrary(true);
    EXPECT_EQ(photosChanged.count(), 0);
    model->setIncludePhotosLibrary(false);
    EXPECT_EQ(photosChanged.count(), 1);
    // Saved: a second settings object over the same defaults reads the values back.
    AppSettings reread{UserDefaults::standard()};
    EXPECT_EQ(reread.browseMediaType(), MediaFilter::photos);
    EXPECT_FALSE(reread.includePhotosLibrary());
}

TEST_F(BrowsePagerFieldsTest, ADroppedImageWaitsForTheScopeChangeAndNeverSearchesInACollection) {
    const QUrl image = QUrl::fromLocalFile(QStringLiteral("/tmp/none/beach.jpg"));
    // Before any scope: no search model yet, the file stays.
    model->setDroppedSimilarityImage(image);
    model->consumeDroppedSimilarityImage();
    EXPECT_EQ(model->droppedSimilarityImage(), image);
    // The scope change takes it.
    showAndSettle();
    EXPECT_TRUE(model->droppedSimilarityImage().isEmpty());
    ASSERT_TRUE(model->search()->similarSubject());
    // The first search is ended so that its subject cannot be mistaken for one started inside the
    // collection.
    model->search()->clear();

    showAndSettle(CollectionSummary{4, "Trips", 0});
    model->setDroppedSimilarityImage(image);
    model->consumeDroppedSimilarityImage();
    EXPECT_EQ(model->droppedSimilarityImage(), image);
    EXPECT_FALSE(model->search()->similarSubject());
}

TEST_F(BrowsePagerFieldsTest, HoverEndsAtTheCellThePointerEnteredLast) {
    struct Step {
        bool hovering;
        qint64 index;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"enter and leave", {{true, 5}, {false, 5}}, std::nullopt},
        {"the next cell's entry comes before the last one's exit", {{true, 5}, {true, 6}, {false, 5}}, 6},
        {"in order", {{true, 5}, {false, 5}, {true, 6}}, 6},
    };
    for (const auto& c : cases) {
        // An exit counts only for the cell that is currently hovered, so the exit is sent for that
        // very cell. This empties the state left by the case before.
        model->gridHoverChanged(false, model->hoveredGridIndexValue());
        // In the second case 5 is entered, then 6, and the late exit of 5 no longer matches the
        // held 6, so 6 stays.
        for (const auto& step : c.steps) model->gridHoverChanged(step.hovering, step.index);
        EXPECT_EQ(model->hoveredGridIndex(), c.expected) << c.name;
    }
}

TEST_F(BrowsePagerFieldsTest, EqualWritesNotifyNobody) {
    QSignalSpy filters(model.get(), &BrowsePager::filtersChanged);
    QSignalSpy selection(model.get(), &BrowsePager::selectionChanged);
    model->setSelectedExtensions({"jpg"});
    model->setSelectedExtensions({"jpg"});
    model->setDateRange(std::nullopt, std::nullopt);
    model->setSelectionArmed(true);
    model->setSelectionArmed(true);
    model->setSelectedIDs({1, 2});
    model->setSelectedIDs({1, 2});
    EXPECT_EQ(filters.count(), 1);
    // Arming and choosing the IDs each signal once, which makes two, and the repeated calls add
    // nothing.
    EXPECT_EQ(selection.count(), 2);
    EXPECT_TRUE(model->selectionActive());
}

}  // namespace
}  // namespace pax
