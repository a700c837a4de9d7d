// The detail pane's paging engine against a library whose reads the test holds
// and releases: reloads and their supersession, deferral while a search covers
// the grid, viewport hydration and eviction, search pages, the filter
// catalogue and the history restore.

#include "Browse/BrowsePager.h"
#include "BrowseTestSupport.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace pax {
namespace {

using testing::BrowseLogCapture;
using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::runToEnd;
using PageSet = BrowsePager::PageSet;

class BrowsePagerTest : public ::testing::Test {
protected:
    // The sort is set before the pager is built, because the settings are read from the standard
    // defaults and may still hold another test's order.
    void SetUp() override {
        settings.setBrowseSort(PhotoSort::captureNewest);
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
    }
    // Several tests end with reads on hold and a reload under way. Those reads are let go while
    // the pager still exists, and then it is destroyed.
    void TearDown() override {
        reads.releaseAll();
        model.reset();
    }

    // Shows the whole library (or an archive) and waits until its first load has settled.
    void showAndSettle(std::optional<std::int64_t> archive = std::nullopt) {
        std::optional<Archive> record;
        if (archive) {
            record.emplace();
            record->id = archive;
            record->name = "Archive " + std::to_string(*archive);
        }
        model->showScope(archive, std::nullopt, record, std::nullopt);
        // Settled once the catalogue and the suggestions that follow the first load are in.
        const auto chips = std::vector<QString>{QStringLiteral("for %1").arg(archive.value_or(-1))};
        // Waiting for the last read of the chain matters to tests that clear the read log next and
        // then compare it exactly. A late catalogue read would otherwise turn up in it.
        ASSERT_TRUE(eventually([&] {
            return !model->isReloadingScope() && !model->isLoadingBrowse() && model->suggestions() == chips;
        }));
    }
    // The row is copied out of the fake's present list, so a photo taken before the list changes
    // keeps its identity afterwards. The index is not checked and must lie within the rows.
    Photo row(std::int64_t index) const { return reads.rows[static_cast<std::size_t>(index)]; }
    // This waits for the search model's own flag, which falls when the results are in. The pager's
    // isSearching is another state and stays true for as long as the search covers the grid.
    void submitSearch(const QString& text) {
        model->search()->setQuery(text);
        model->search()->submit();
        ASSERT_TRUE(eventually([&] { return !model->search()->isSearching(); }));
    }

    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
};

TEST(BrowsePageRange, CoversTheIndexOrNothing) {
    struct Case {
        std::int64_t index, total, size;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    // The range is half open. For index 700 and size 250 the page is 700 / 250 = 2, so it runs
    // from 500 to 750. Index 1199 falls on page 4, whose end of 1250 is cut to the total of 1200.
    // An index outside the rows or a size of zero gives nothing.
    const Case cases[] = {
        {0, 1000, 250, std::pair<std::int64_t, std::int64_t>{0, 250}},
        {700, 1000, 250, std::pair<std::int64_t, std::int64_t>{500, 750}},
        {1199, 1200, 250, std::pair<std::int64_t, std::int64_t>{1000, 1200}},
        {-1, 10, 250, std::nullopt},
        {10, 10, 250, std::nullopt},
        {0, 10, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(browsePageRange(c.index, c.total, c.size), c.expected) << c.index;
}

TEST(CarryFilterSelection, KeepsWhatTheUserSwitchedOff) {
    using List = std::vector<QString>;
    using Set = std::set<QString>;
    struct Case {
        const char* name;
        List previous;
        Set selection;
        List next;
        Set expected;
    };
    // The result is made of the selected values that are still listed, plus the listed values that
    // were not known before. With jpg on, dng off and heic new, the result is jpg and heic. On a
    // first load nothing is known yet, so everything comes in selected.
    const Case cases[] = {
        {"first load selects everything", {}, {}, {"jpg", "dng"}, {"jpg", "dng"}},
        {"a switched-off value stays off, a new one comes in on",
         {"jpg", "dng"},
         {"jpg"},
         {"jpg", "dng", "heic"},
         {"jpg", "heic"}},
        {"a value that left drops out", {"a", "b"}, {"a", "b"}, {"a"}, {"a"}},
        {"an empty selection stays empty over known values", {"a", "b"}, {}, {"a", "b"}, {}},
        {"an empty selection takes exactly the new values", {"a", "b"}, {}, {"a", "b", "c"}, {"c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(carryFilterSelection(c.previous, c.selection, c.next), c.expected) << c.name;
}

TEST_F(BrowsePagerTest, DerivedKeysAndTitles) {
    model->showScope(7, std::string("2023/Trip"), std::nullopt, std::nullopt);
    // The parts are the archive, the folder, and the collection with its revision. A missing
    // archive or collection is written as -1, and the title is the last step of the folder path.
    EXPECT_EQ(model->browseScopeKey(), QStringLiteral("7|2023/Trip|c-1r0"));
    EXPECT_EQ(model->scopeTitle(), QStringLiteral("Trip"));
    reads.revision = 5;
    model->showScope(std::nullopt, std::nullopt, std::nullopt, CollectionSummary{12, "Trips", 3});
    // The revision in the key is the library's 5, not the 3 carried in the summary. It lets a
    // changed collection count as a new scope.
    EXPECT_EQ(model->browseScopeKey(), QStringLiteral("-1||c12r5"));
    EXPECT_EQ(model->scopeTitle(), QStringLiteral("Trips"));
    model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The fake still reports revision 5, but without a collection the key carries r0.
    EXPECT_EQ(model->browseScopeKey(), QStringLiteral("-1||c-1r0"));
    EXPECT_EQ(model->scopeTitle(), QStringLiteral("All Photos"));
}

TEST_F(BrowsePagerTest, FacetFiltersCountValues) {
    reads.extensions = {"jpg", "dng"};
    showAndSettle();
    ASSERT_TRUE(eventually([&] { return model->availableExtensions().size() == 2; }));
    EXPECT_FALSE(model->extensionFilter());
    EXPECT_FALSE(model->hasActiveFilters());
    // An empty selection is a filter that lets no value through, and the query must carry it as an
    // empty list. An absent list would mean no filter and show everything.
    model->setSelectedExtensions({});
    ASSERT_TRUE(model->extensionFilter());
    EXPECT_TRUE(model->extensionFilter()->empty());
    EXPECT_TRUE(model->browseQuery().extensions->empty());
    // As many values as the list, though others: no filter.
    model->setSelectedExtensions({"png", "tif"});
    EXPECT_FALSE(model->extensionFilter());
    model->setSelectedExtensions({"jpg", "dng"});
    // All extensions are selected again here, so the media type alone must make the filters count
    // as active.
    settings.setBrowseMediaType(MediaFilter::photos);
    EXPECT_TRUE(model->hasActiveFilters());
}

TEST_F(BrowsePagerTest, DateBoundsSelectWholeLocalDays) {
    const QDateTime noon(QDate(2024, 3, 10), QTime(12, 30), QTimeZone::systemTimeZone());
    const Date date(std::chrono::milliseconds(noon.toMSecsSinceEpoch()));
    // One moment past noon serves as both bounds, so the range must widen to the whole of that
    // day.
    model->setDateRange(date, date);
    const QDateTime dayStart(QDate(2024, 3, 10), QTime(0, 0), QTimeZone::systemTimeZone());
    const QDateTime nextDay(QDate(2024, 3, 11), QTime(0, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(model->dateFilterStart()->time_since_epoch().count(), dayStart.toMSecsSinceEpoch());
    // The end is the next local midnight less one millisecond. Counting 24 hours from the start
    // would be wrong in zones where the clocks change on 10 March 2024.
    EXPECT_EQ(model->dateFilterEnd()->time_since_epoch().count(), nextDay.toMSecsSinceEpoch() - 1);
    model->setDateRange(std::nullopt, date);
    EXPECT_FALSE(model->dateFilterStart());
    EXPECT_TRUE(model->hasActiveFilters());
}

// One reload: the library's length, how the place is given, and what must be loaded afterwards.
// The page numbers count pages of 250 rows.
struct ReloadCase {
    const char* name;
    std::int64_t total;
    std::optional<std::int64_t> anchorIndex;  // the anchor's index in the rows
    std::optional<std::int64_t> fallback;
    std::optional<std::int64_t> expectedPosition;
    PageSet expectedPages;
    // The log line of the second read, which is made only when the place lies on another page than
    // the first.
    std::optional<QString> extraRead;
    // When this is set, the grid must stand at index 0, or nowhere in an empty scope, and
    // expectedPosition is not consulted.
    bool scrollsToTop;
};

TEST_F(BrowsePagerTest, ReloadPlacesTheGridByAnchorOrFallback) {
    // Index 700 is on page 700 / 250 = 2, so pages 0 and 2 are loaded. Index 100 is on page 0 and
    // needs no second read. The fallback 5000 is cut to the last index, 1199, which is on page 4.
    const ReloadCase cases[] = {
        {"empty scope", 0, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, true},
        {"anchor at 700 of 1000", 1000, 700, std::nullopt, 700, {0, 2}, QStringLiteral("window 700"), false},
        {"anchor at 100", 1000, 100, std::nullopt, 100, {0}, std::nullopt, false},
        {"fallback beyond the total is clamped",
         1200,
         std::nullopt,
         5000,
         1199,
         {0, 4},
         QStringLiteral("window 1199"),
         false},
        {"no anchor, no fallback", 1000, std::nullopt, std::nullopt, 0, {0}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reads.setRows(c.total);
        showAndSettle();
        std::optional<Photo> anchor;
        if (c.anchorIndex) anchor = row(*c.anchorIndex);
        // The first showing of the scope has read as well, so the log is emptied here to leave
        // only the reads of the reload under test.
        reads.log.clear();
        BrowseLogCapture log;
        // Both counters are taken just before the reload, since showing the scope may already have
        // moved them.
        const auto token = model->browseScrollTopToken();
        const auto generation = model->browseGeneration();
        runToEnd(model->reloadBrowse(anchor, std::nullopt, c.fallback));

        EXPECT_EQ(model->browseTotal(), c.total);
        EXPECT_EQ(model->browseGeneration(), generation + 1);
        EXPECT_EQ(model->browseLoadedPages(), c.expectedPages);
        // The token steps only for a jump to the top. A reload that keeps a place uses the scroll
        // target instead, and stepping the token too would ask the grid for both.
        EXPECT_EQ(model->browseScrollTopToken(), token + (c.scrollsToTop ? 1 : 0));
        if (c.scrollsToTop) {
            EXPECT_EQ(model->browsePositionIndex(),
                      c.total < 1 ? std::nullopt : std::optional<std::int64_t>(0));
        } else {
            EXPECT_EQ(model->browsePositionIndex(), c.expectedPosition);
            EXPECT_EQ(model->browseScrollTargetIndex(), c.expectedPosition);
        }
        // Page 0, and the place's page with the length when it is another.
        EXPECT_EQ(reads.log.filter(QStringLiteral("page ")).size(), 1)
            << reads.log.join(QLatin1Char(',')).toStdString();
        const auto windowReads = reads.log.filter(QStringLiteral("window "));
        EXPECT_EQ(windowReads, c.extraRead ? QStringList{*c.extraRead} : QStringList{})
            << reads.log.join(QLatin1Char(',')).toStdString();
        if (c.expectedPosition && !c.scrollsToTop) {
            // The right index is not enough: the row stored there must be the expected photo,
            // which would fail if the second page were filed at a wrong offset.
            EXPECT_EQ(model->browseLoaded().at(*c.expectedPosition).id, row(*c.expectedPosition).id);
        }
        const auto lines = log.linesStartingWith(QStringLiteral("reload request="));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QStringLiteral(" outcome=committed total=%1 elapsed_ms=").arg(c.total)))
            << lines[0].toStdString();
        EXPECT_FALSE(model->isReloadingBrowse());
    }
}

TEST_F(BrowsePagerTest, ReadsWithoutADatabaseGiveNothingAndStillLog) {
    reads.setRows(10);
    reads.database = false;
    BrowseLogCapture log;
    EXPECT_EQ(runToEnd(model->readBrowseTotal()), 0);
    // A position that cannot be found comes back as no value, while the log writes it as -1.
    EXPECT_EQ(runToEnd(model->readBrowsePosition(row(3))), std::nullopt);
    // The range from 5 to 5 holds no rows.
    EXPECT_TRUE(runToEnd(model->fetchBrowsePage(5, 5)).empty());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("count query result=0 elapsed_ms=")).size(), 1);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("position query index=-1 elapsed_ms=")).size(), 1);
    // An empty range is not even logged.
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("page query")).isEmpty());
}

TEST_F(BrowsePagerTest, ANewerReloadSupersedesTheOlderOne) {
    reads.setRows(600);
    showAndSettle();
    reads.hold = true;
    BrowseLogCapture log;
    // Both calls send their reads at once, before either is waited for, so the second overtakes
    // the first while its answers are still out.
    auto first = model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt);
    auto second = model->reloadBrowse(std::nullopt, std::nullopt, 300);
    ASSERT_EQ(reads.waiting().size(), 4u);  // page and total of each
    // The first reload's reads answer last; it must change nothing.
    reads.releaseFirst(QStringLiteral("page"));
    reads.releaseFirst(QStringLiteral("total"));
    ASSERT_TRUE(
        eventually([&] { return !log.linesStartingWith(QStringLiteral("reload request=")).isEmpty(); }));
    EXPECT_TRUE(model->isReloadingBrowse());
    // The overtaken reload never commits a length, so its log line carries -1 as the total.
    EXPECT_TRUE(log.lines().last().contains(QStringLiteral("outcome=superseded total=-1")));
    // The second reads its total, then the page holding 300.
    ASSERT_TRUE(eventually([&] {
        reads.releaseAll();
        return !model->isReloadingBrowse();
    }));
    EXPECT_EQ(model->browsePositionIndex(), 300);
    // Index 300 is on page 300 / 250 = 1, loaded beside page 0.
    EXPECT_EQ(model->browseLoadedPages(), (PageSet{0, 1}));
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("reload request=")).filter(QStringLiteral("committed")).size(),
        1);
}

TEST_F(BrowsePagerTest, AScopeChangeDuringAReloadLeavesTheNewScopeAlone) {
    reads.setRows(300);
    showAndSettle(1);
    reads.hold = true;
    BrowseLogCapture log;
    // The fallback of 200 belongs to archive 1. It would be a valid index in archive 2 as well, so
    // only the check for supersession can keep it from being applied there.
    auto pending = model->reloadBrowse(std::nullopt, std::nullopt, 200);
    model->showScope(2, std::nullopt, std::nullopt, std::nullopt);
    reads.releaseAll();
    ASSERT_TRUE(eventually([&] {
        reads.releaseAll();
        return !model->isLoadingBrowse() && !model->isReloadingScope();
    }));
    EXPECT_EQ(model->activeBrowseScopeKey(), QStringLiteral("2||c-1r0"));
    const auto outcomes = log.linesStartingWith(QStringLiteral("reload request="));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes.filter(QStringLiteral("superseded")).size() == 1);
    // The superseded reload's fallback position was not applied to the new scope.
    EXPECT_EQ(model->browsePositionIndex(), 0);
}

TEST_F(BrowsePagerTest, AReloadDuringASearchWaitsForItsEnd) {
    reads.setRows(900);
    searchStore.textResults = {{5, 0.9f}};
    showAndSettle();
    // The position has to be set before noteSearchBegan, which remembers it as the place to return
    // to.
    model->setBrowsePositionIndex(120);
    model->noteSearchBegan();
    submitSearch(QStringLiteral("beach"));
    ASSERT_TRUE(model->isSearching());

    reads.log.clear();
    BrowseLogCapture log;
    // Under a search the reload ends without a read or a log line and leaves only a pending
    // request behind.
    runToEnd(model->reloadBrowse(row(10), std::nullopt, std::nullopt));
    runToEnd(model->reloadBrowse(row(20), std::nullopt, std::nullopt));
    EXPECT_TRUE(reads.log.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    const auto& pending = model->deferredBrowseRefresh().pending;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->scope, model->browseScopeKey());
    EXPECT_EQ(pending->anchor->id, row(10).id);  // the first request wins
    // Neither request named a fallback, so the place noted when the search began is kept with it.
    EXPECT_EQ(pending->fallbackIndex, 120);

    model->search()->clear();
    // Ending the search does not start the reload by itself in this test. This call takes the
    // pending request and runs it once.
    model->reloadBrowseIfScopeChanged();
    EXPECT_FALSE(model->deferredBrowseRefresh().pending);
    ASSERT_TRUE(eventually([&] { return !model->isLoadingBrowse(); }));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("reload request=")).size(), 1);
    // The anchor is found again at index 10 and goes before the fallback of 120.
    EXPECT_EQ(model->browsePositionIndex(), 10);
}

TEST_F(BrowsePagerTest, TheEndOfASearchReturnsToWhereItBeganInTheSameScopeOnly) {
    reads.setRows(500);
    searchStore.textResults = {{5, 0.9f}};
    showAndSettle();
    model->setBrowsePositionIndex(420);
    model->noteSearchBegan();
    submitSearch(QStringLiteral("snow"));
    // Movement during the search must not replace the place noted at its beginning.
    model->setBrowsePositionIndex(3);
    model->search()->clear();
    reads.log.clear();
    // No reload was asked for meanwhile, so the rows are still good and the return to 420 needs no
    // read.
    model->reloadBrowseIfScopeChanged();
    EXPECT_EQ(model->browsePositionIndex(), 420);
    EXPECT_EQ(model->browseScrollTargetIndex(), 420);
    EXPECT_TRUE(reads.log.isEmpty());

    // Begun in another scope: the position is not applied.
    submitSearch(QStringLiteral("snow"));
    model->showScope(4, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !model->isReloadingScope(); }));
    model->setBrowsePositionIndex(7);
    // The second argument names the scope the request was made for. The grid now shows 4||c-1r0,
    // so the request must not be left pending.
    runToEnd(model->reloadBrowse(std::nullopt, QStringLiteral("-1||c-1r0"), 99));  // the old key: nothing
    EXPECT_FALSE(model->deferredBrowseRefresh().pending);
}

TEST_F(BrowsePagerTest, HydrationLoadsTheMiddlePageFirst) {
    reads.setRows(2000);
    showAndSettle();
    reads.log.clear();
    // Index 240 is on page 0 and index 520 on page 2, so the view spans pages 0 to 2. Page 1 is
    // read first because it fills the middle of the view.
    model->hydrateBrowseViewport(240, 520);
    EXPECT_EQ(model->browseVisiblePages(), (PageSet{0, 1, 2}));
    EXPECT_EQ(model->browseLoadingPages(), (PageSet{1, 2}));  // page 0 is loaded
    ASSERT_TRUE(eventually([&] { return model->browseLoadingPages().empty(); }));
    EXPECT_EQ(reads.log, (QStringList{"page 250..500", "page 500..750"}));
    EXPECT_EQ(model->browseLoadedPages(), (PageSet{0, 1, 2}));
    // The task has to be dropped once its pages are in, otherwise the pager would still look busy.
    EXPECT_FALSE(model->hasBrowseViewportHydrationTask());

    // All loaded: only the visible pages change.
    reads.log.clear();
    model->hydrateBrowseViewport(0, 40);
    EXPECT_EQ(model->browseVisiblePages(), (PageSet{0}));
    EXPECT_TRUE(reads.log.isEmpty());
}

TEST_F(BrowsePagerTest, ANewViewportCancelsTheOlderHydration) {
    reads.setRows(5000);
    showAndSettle();
    reads.hold = true;
    BrowseLogCapture log;
    model->hydrateBrowseViewport(1000, 1200);  // page 4
    ASSERT_TRUE(eventually([&] { return reads.waiting().size() == 1; }));
    // Starting again for the same pages would cancel a read that is already on its way and ask for
    // it a second time.
    model->hydrateBrowseViewport(1000, 1200);  // the same pages: nothing new
    EXPECT_EQ(reads.waiting().size(), 1u);
    model->hydrateBrowseViewport(3000, 3100);  // page 12
    EXPECT_TRUE(log.lines().last().contains(QStringLiteral("superseded=1")));
    reads.releaseAll();
    ASSERT_TRUE(eventually([&] {
        reads.releaseAll();
        return model->browseLoadedPages().contains(12);
    }));
    EXPECT_FALSE(model->browseLoadedPages().contains(4));
    // The read of page 4 may still be answered after the cancellation. Its rows are then thrown
    // away, and the log says why.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("page hydrate discard page=4 reason=cancelled")).size(),
              1);
}

TEST_F(BrowsePagerTest, WhileAReloadRunsHydrationChangesNothing) {
    reads.setRows(2000);
    showAndSettle();
    reads.hold = true;
    auto reload = model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt);
    // The reload is about to replace the length and the generation, so a page claimed now would
    // belong to rows that are going away. The view records nothing and claims are refused.
    model->hydrateBrowseViewport(1000, 1100);
    EXPECT_TRUE(model->browseVisiblePages().empty());
    EXPECT_TRUE(model->browseLoadingPages().empty());
    EXPECT_FALSE(model->claimBrowsePage(3));
}

// A library that shrinks while a reload reads it (a regrouping commits its
// stacks for minutes): the count is read first, the place's page later. The
// reload keeps the length its page was read with, so the grid's end holds
// rows. Fault caught: the older count was kept and the last 300 positions
// were empty tiles until the next reload.
TEST_F(BrowsePagerTest, AReloadOfAShrinkingLibraryKeepsTheLengthItsPlaceWasReadWith) {
    reads.setRows(2000);
    showAndSettle();
    const Photo last = row(1999);
    reads.hold = true;
    auto reload = model->reloadBrowse(last, std::nullopt, std::nullopt);
    // The order is forced: the count of 2000 is answered first, then the first page, until only
    // the anchor's position is still being read.
    ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QStringLiteral("total")); }));
    ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QStringLiteral("page 0")); }));
    ASSERT_TRUE(eventually([&] {
        return !reads.waiting().empty() && reads.waiting().back()->what == QStringLiteral("position");
    }));
    // 300 photos stacked away meanwhile.
    reads.rows.erase(reads.rows.begin(), reads.rows.begin() + 300);
    reads.hold = false;
    reads.releaseAll();
    runToEnd(std::move(reload));

    EXPECT_EQ(model->browseTotal(), 1700);
    EXPECT_EQ(model->browsePositionIndex(), std::optional<std::int64_t>(1699));
    ASSERT_TRUE(model->browseLoaded().contains(1699));
    EXPECT_EQ(model->browseLoaded().at(1699).id, last.id);
    // No row may be stored at or beyond the new length, or the grid would hold photos it has no
    // cell for.
    for (const auto& [index, photo] : model->browseLoaded()) EXPECT_LT(index, 1700);
}

// A reload that puts the grid at its top leaves no photo to keep in view
// until the grid reports where it stands: library changes follow each other
// closely after a first indexing, and the next reload starts before that
// report. Fault caught: the first photo in the list was taken for the user's
// place, and in the order after the regrouping the grid opened near its end.
TEST_F(BrowsePagerTest, AGridPutAtItsTopByAReloadKeepsNoPhotoInViewUntilItReportsAPlace) {
    reads.setRows(600);
    showAndSettle();
    // The index alone says 0 in both situations. The separate flag tells a grid placed at its top
    // by a reload from one whose first photo the user is looking at.
    EXPECT_EQ(model->browsePositionIndex(), std::optional<std::int64_t>(0));
    EXPECT_TRUE(model->browsePositionAtTop());
    EXPECT_FALSE(model->browsePositionPhoto());

    // The grid reports a place below its top: that photo is kept, also by a
    // reload that places the grid by it.
    model->setBrowsePlace(40, false);
    ASSERT_TRUE(model->browsePositionPhoto());
    EXPECT_EQ(model->browsePositionPhoto()->id, row(40).id);
    runToEnd(model->reloadBrowse(row(40), std::nullopt, std::nullopt));
    EXPECT_FALSE(model->browsePositionAtTop());
    ASSERT_TRUE(model->browsePositionPhoto());
    EXPECT_EQ(model->browsePositionPhoto()->id, row(40).id);

    // A reload with no place puts it at its top again.
    runToEnd(model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(model->browsePositionAtTop());
    EXPECT_FALSE(model->browsePositionPhoto());
}

TEST_F(BrowsePagerTest, APageThatArrivesAfterAReloadIsStale) {
    reads.setRows(2000);
    showAndSettle();
    reads.hold = true;
    BrowseLogCapture log;
    // The claim is taken before the reload starts, since claims are refused while one runs. It
    // carries the generation it was made in, and the reload makes that one old.
    const auto claim = model->claimBrowsePage(5);
    ASSERT_TRUE(claim);
    auto load = model->loadBrowsePage(5, *claim);
    auto reload = model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt);
    // Page 5 starts at row 5 * 250 = 1250, which is how its read is told from the reload's read of
    // the first page.
    reads.releaseFirst(QStringLiteral("page 1250"));
    ASSERT_TRUE(eventually([&] {
        return !log.linesStartingWith(QStringLiteral("page hydrate discard page=5 reason=stale-generation"))
                    .isEmpty();
    }));
    EXPECT_FALSE(model->browseLoaded().contains(1250));
}

TEST_F(BrowsePagerTest, StoringAPageEvictsFarPagesOffScreen) {
    reads.setRows(21 * 250);
    showAndSettle();
    for (std::int64_t page = 1; page < 20; ++page) {
        // Pages are claimed and loaded one at a time, so each is stored before the next one is
        // asked for.
        auto claim = model->claimBrowsePage(page);
        ASSERT_TRUE(claim);
        // Keep them all: they are visible while they load.
        model->hydrateBrowseViewport(0, 0);
        runToEnd(model->loadBrowsePage(page, *claim));
    }
    // The view now spans pages 18 to 20, of which only 20 is not loaded. Storing it sets off the
    // eviction.
    model->hydrateBrowseViewport(18 * 250, 21 * 250 - 1);
    ASSERT_TRUE(eventually([&] { return model->browseLoadedPages().contains(20); }));
    PageSet expected;
    // Page 12 is 8 pages away from page 20 and stays, while page 11 is 9 away and goes.
    for (std::int64_t page = 12; page <= 20; ++page) expected.insert(page);
    EXPECT_EQ(model->browseLoadedPages(), expected);
    EXPECT_FALSE(model->browseLoaded().contains(11 * 250 + 249));
    EXPECT_TRUE(model->browseLoaded().contains(12 * 250));
    // The rows must leave together with their page marks: nine full pages make 2250 rows. Rows
    // left behind would use memory without being counted as loaded.
    EXPECT_EQ(model->browseLoaded().size(), 9u * 250u);
}

TEST_F(BrowsePagerTest, ClaimsRefuseLoadedLoadingAndMissingPages) {
    reads.setRows(0);
    showAndSettle();
    // An empty library has no page at all, not even the first.
    EXPECT_FALSE(model->claimBrowsePage(0));
    reads.setRows(600);
    runToEnd(model->reloadBrowse(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(model->claimBrowsePage(0));  // loaded
    EXPECT_FALSE(model->claimBrowsePage(-1));
    EXPECT_FALSE(model->claimBrowsePage(3));  // 750 >= 600
    // Page 2 would run from 500 to 750 and is cut at the length of 600. The claim itself marks the
    // page as loading, which is why a second claim fails below.
    const auto claim = model->claimBrowsePage(2);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->lower, 500);
    EXPECT_EQ(claim->upper, 600);
    EXPECT_FALSE(model->claimBrowsePage(2));  // loading
}

// A search cell's key gains one exactly where the cell has a record to show.
void expectSearchKeysFollowRecords(const BrowsePager& model) {
    // With no selection and both flags off, nothing else adds to the key, so it is 1 for a cell
    // with a record and 0 for one without.
    const GridCellState state{nullptr, false, false};
    const auto& hits = model.searchOrdered();
    // Mismatches are counted and checked once, so that a fault across 10,000 hits gives one
    // failure and not thousands.
    std::int64_t mismatches = 0;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(hits.size()); ++i) {
        const bool shown = searchCellPhoto(hits, model.searchLoaded(), i) != nullptr;
        // The key is worked out from the loaded flags and the picture from the loaded records. The
        // two are kept separately and must agree at every index.
        if (searchCellKey(hits, model.searchLoadedAt(), state, i) != (shown ? 1 : 0)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BrowsePagerTest, SearchPagesEvictOnlyBeyondEightyPages) {
    showAndSettle();
    // Photo 4002 is the hit at index 4001, on page 40, which survives the eviction. That leaves a
    // loaded page with one cell that has no record.
    reads.missing = {4002};  // its page loads without it
    std::vector<ScoredID> hits;
    // The IDs run from 1 to 10,000 in order, so a photo's index is its ID less one, and the hits
    // fill 100 pages of 100.
    for (std::int64_t id = 1; id <= 100 * 100; ++id) hits.push_back({id, 1.0f});
    model->setSearchResults(hits);
    for (std::int64_t page = 0; page < 80; ++page) {
        auto claim = model->claimSearchPage(page);
        ASSERT_TRUE(claim);
        runToEnd(model->loadSearchPage(page, *claim));
    }
    // Eighty pages are still within the limit, so nothing has been evicted although most of them
    // are off screen.
    EXPECT_EQ(model->loadedPages().size(), 80u);
    model->hydrateSearchViewport(8000, 8050);  // page 80, visible
    ASSERT_TRUE(eventually([&] { return model->loadedPages().contains(80); }));
    // Pages more than 40 away from 80 and off screen are gone: 0 ... 39.
    EXPECT_EQ(*model->loadedPages().begin(), 40);
    // Photo 1 was on page 0, which is gone. Photo 4001 is at index 4000, the first on page 40, and
    // is still there.
    EXPECT_TRUE(model->isSearchPhotoMissing(1));
    EXPECT_FALSE(model->isSearchPhotoMissing(40 * 100 + 1));
    EXPECT_EQ(model->searchIndexOfPhoto(4001), 4000);
    expectSearchKeysFollowRecords(*model);
    model->setSearchResults({{4001, 1.0f}});
    expectSearchKeysFollowRecords(*model);
    // The flags are rebuilt for the new result: one hit, not loaded. A flag kept from the old
    // result would describe another photo's cell.
    EXPECT_EQ(model->searchLoadedAt(), LoadedIndexes{false});
}

TEST_F(BrowsePagerTest, ASearchPageOfAnOlderResultChangesNothing) {
    showAndSettle();
    model->setSearchResults({{1, 1.0f}, {2, 0.5f}});
    reads.hold = true;
    auto claim = model->claimSearchPage(0);
    ASSERT_TRUE(claim);
    auto load = model->loadSearchPage(0, *claim);
    // The new result replaces the old one while page 0 of the old one is still being read. Both
    // have a page 0, so the page number alone could not tell the late answer from a current one.
    model->setSearchResults({{3, 1.0f}});
    reads.releaseAll();
    ASSERT_TRUE(eventually([&] { return reads.waiting().empty(); }));
    // Work queued by the released read gets its chance to run, so that a wrong late write would
    // show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->searchLoaded().empty());
    EXPECT_TRUE(model->loadedPages().empty());
    EXPECT_EQ(model->searchLoadedAt(), LoadedIndexes{false});
}

TEST_F(BrowsePagerTest, RelevanceCountsTheLeadingHitsAboveTheThreshold) {
    searchStore.textResults = {{1, 0.9f}, {2, 0.7f}, {3, 0.5f}, {4, 0.2f}};
    showAndSettle();
    submitSearch(QStringLiteral("sunset"));
    // The hits are handed to the pager separately, because submitSearch waits only for the search
    // model.
    model->setSearchResults(searchStore.textResults);
    settings.setBrowseSort(PhotoSort::relevance);
    settings.setSearchRelevance(0.6);
    // The scores 0.9 and 0.7 reach the threshold of 0.6, and 0.5 ends the count. Counting leading
    // hits works only because the results are ordered by falling score.
    EXPECT_EQ(model->searchResultCount(), 2);
    settings.setSearchRelevance(0.0);
    EXPECT_EQ(model->searchResultCount(), 4);
    settings.setBrowseSort(PhotoSort::nameAZ);
    EXPECT_EQ(model->searchResultCount(), 4);  // the prepared total
}

TEST_F(BrowsePagerTest, ACatalogueLoadForAnOlderScopeWritesNothing) {
    reads.extensions = {"jpg"};
    showAndSettle(1);
    ASSERT_EQ(model->availableExtensions().size(), 1u);
    reads.hold = true;
    reads.extensions = {"jpg", "png"};
    // This load belongs to archive 1 and is held until archive 2 is on show.
    auto load = model->loadFilterCatalog();
    model->showScope(2, std::nullopt, std::nullopt, std::nullopt);
    // The first load's three reads answer after the scope changed.
    for (const char* read : {"extensions", "cameras", "lenses"})
        ASSERT_TRUE(eventually([&] { return reads.releaseFirst(QString::fromLatin1(read)); })) << read;
    // The older load still has to finish. It gives up its result but must not leave its future
    // waiting.
    ASSERT_TRUE(eventually([&] { return load.isReady(); }));
    EXPECT_EQ(model->availableExtensions(), std::vector<QString>{"jpg"});
    // The load the new scope starts may write.
    ASSERT_TRUE(eventually([&] {
        reads.releaseAll();
        return model->availableExtensions().size() == 2;
    }));
    // The new value png comes in selected, as a value the user has never switched off.
    EXPECT_EQ(model->selectedExtensions(), (std::set<QString>{"jpg", "png"}));
}

TEST_F(BrowsePagerTest, SuggestionsOfAnOlderScopeNeverReplaceTheCurrentOnes) {
    showAndSettle(1);
    ASSERT_TRUE(eventually([&] { return model->suggestions() == std::vector<QString>{"for 1"}; }));
    reads.hold = true;
    model->showScope(2, std::nullopt, std::nullopt, std::nullopt);
    // Everything except the suggestions is let through, so the scope can finish loading while its
    // suggestions stay out. One waiting read is then archive 2's.
    ASSERT_TRUE(eventually([&] {
        for (auto* read : reads.waiting())
            if (!read->what.startsWith(QStringLiteral("suggestions"))) read->release();
        return reads.waiting().size() == 1 && !model->isReloadingScope();
    }));
    model->showScope(3, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] {
        for (auto* read : reads.waiting())
            if (!read->what.startsWith(QStringLiteral("suggestions"))) read->release();
        return reads.waiting().size() == 2 && !model->isReloadingScope();
    }));
    // Scope 3's answer first, then scope 2's.
    reads.waiting()[1]->release();
    ASSERT_TRUE(eventually([&] { return model->suggestions() == std::vector<QString>{"for 3"}; }));
    reads.waiting()[0]->release();
    ASSERT_TRUE(eventually([&] { return reads.waiting().empty(); }));
    // The late answer for archive 2 gets its chance to write before the final check.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->suggestions(), std::vector<QString>{"for 3"});
}

TEST_F(BrowsePagerTest, RecordingTwiceAtOnePlaceKeepsOneEntry) {
    reads.setRows(500);
    showAndSettle();
    // Showing the scope has already recorded an entry. Recording again in the same scope updates
    // that entry with the new place and adds none.
    EXPECT_EQ(history.count(), 1);
    model->setBrowsePositionIndex(40);
    model->recordHistoryEntry();
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.trail().entries().back().browsePositionIndex, 40);
    // Row 40 is on the first page and therefore loaded, so the entry can name the photo as well as
    // the index.
    EXPECT_EQ(history.trail().entries().back().positionID, row(40).id);
    EXPECT_EQ(history.trail().entries().back().title, QStringLiteral("All Photos"));
    // Nothing while a scope reloads.
    reads.hold = true;
    model->showScope(9, std::nullopt, std::nullopt, std::nullopt);
    model->recordHistoryEntry();
    EXPECT_EQ(history.count(), 1);
}

TEST_F(BrowsePagerTest, GoingBackRestoresTheBrowsePlaceOfAnotherScope) {
    reads.setRows(1000);
    showAndSettle(1);
    model->setBrowsePositionIndex(100);
    model->recordHistoryEntry();
    showAndSettle(2);
    ASSERT_EQ(history.count(), 2);

    // Going back only moves the history and marks it as restoring. The test then shows the scope
    // itself, and that completes the restore.
    const auto entry = history.go(0);
    ASSERT_TRUE(entry);
    model->showScope(1, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !history.isRestoring(); }));
    EXPECT_EQ(model->browsePositionIndex(), 100);
    EXPECT_EQ(model->browseScrollTargetIndex(), 100);
    // The restored scope must not be recorded as a new visit, which would add an entry and lose
    // the step forward to archive 2.
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(history.index(), 0);
}

TEST_F(BrowsePagerTest, ARestoredEntryWithoutItsPhotoIsPlacedAtItsIndex) {
    reads.setRows(1000);
    showAndSettle(1);
    // Index 700 is on page 2, and only the first page has been loaded.
    model->setBrowsePositionIndex(700);
    // The row at 700 is not loaded: the entry carries only the index.
    model->recordHistoryEntry();
    showAndSettle(2);
    reads.setRows(600);
    history.go(0);
    model->showScope(1, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !history.isRestoring(); }));
    // The library has shrunk to 600 rows, so 700 is cut to the last index, 599. That row is on
    // page 2, which has to be loaded for it.
    EXPECT_EQ(model->browsePositionIndex(), 599);
    EXPECT_TRUE(model->browseLoadedPages().contains(2));
}

TEST_F(BrowsePagerTest, ASearchRestoreFinishesWhenTheSearchSettlesUnderAnotherKey) {
    reads.setRows(100);
    searchStore.textResults = {{5, 0.9f}, {6, 0.8f}};
    showAndSettle(1);
    // The mode is set before the search is submitted, so that the entry recorded below carries it.
    model->search()->setTranscriptMode(true);
    submitSearch(QStringLiteral("hello"));
    model->setSearchResults(searchStore.textResults);
    model->setSearchPositionIndex(1);
    model->recordHistoryEntry();
    ASSERT_TRUE(history.trail().entries().back().search.transcriptMode);
    showAndSettle(2);
    // The archive, its search, the other archive.
    ASSERT_EQ(history.count(), 3);

    // Transcript search went away: the restored search runs with the mode off.
    searchStore.transcripts = false;
    history.go(1);
    model->showScope(1, std::nullopt, std::nullopt, std::nullopt);
    // The restore has run its search and keeps the position back until the pager is given the
    // results.
    ASSERT_TRUE(eventually([&] {
        return model->pendingHistorySearchPosition().has_value() && !model->search()->isSearching();
    }));
    EXPECT_FALSE(model->search()->transcriptMode());
    model->setSearchResults(model->search()->ranked());
    runToEnd(model->applyPendingHistorySearchPosition());
    // The entry was recorded with the mode on, and the search settled with it off. A restore that
    // waited for the recorded key would never end and would keep the history blocked.
    EXPECT_FALSE(history.isRestoring());
    EXPECT_FALSE(model->pendingHistorySearchPosition());
    EXPECT_FALSE(model->historyRestoreGate().active);
}

TEST_F(BrowsePagerTest, ARestoredSearchGetsItsPositionOnceItsResultsAreIn) {
    reads.setRows(100);
    searchStore.textResults = {{5, 0.9f}, {6, 0.8f}, {7, 0.7f}};
    showAndSettle(1);
    submitSearch(QStringLiteral("beach"));
    model->setSearchResults(searchStore.textResults);
    // Index 2 is photo 7, the photo the restore has to find again.
    model->setSearchPositionIndex(2);
    model->recordHistoryEntry();
    showAndSettle(2);
    ASSERT_EQ(history.count(), 3);
    history.go(1);
    model->showScope(1, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] {
        return model->pendingHistorySearchPosition().has_value() && !model->search()->isSearching();
    }));
    // The results are in, but the position is not applied yet, so the restore must still count as
    // running.
    EXPECT_TRUE(history.isRestoring());
    // The hits came back in another order: the photo is found by id.
    model->setSearchResults({{7, 0.9f}, {5, 0.8f}, {6, 0.7f}});
    runToEnd(model->applyPendingHistorySearchPosition());
    EXPECT_FALSE(history.isRestoring());
    // Photo 7 now leads the hits, so the position is 0 and not the recorded 2.
    EXPECT_EQ(model->searchPositionIndex(), 0);
    EXPECT_EQ(model->searchScrollTargetIndex(), 0);
}

TEST_F(BrowsePagerTest, EditingTheSearchAbandonsARestore) {
    reads.setRows(100);
    showAndSettle(1);
    showAndSettle(2);
    // The held reads stop the restore halfway, which leaves it open for the edit to interrupt.
    reads.hold = true;
    history.go(0);
    model->showScope(1, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(history.isRestoring());
    model->search()->setQuery(QStringLiteral("typed"));
    model->abandonHistoryRestore();
    EXPECT_FALSE(history.isRestoring());
    // The history's mark and the pager's gate are separate states. Both must be cleared, or one of
    // them would still treat the abandoned restore as running.
    EXPECT_FALSE(model->historyRestoreGate().active);
}

}  // namespace
}  // namespace pax
