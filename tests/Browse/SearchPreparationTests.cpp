// The search preparation over a library whose id reads the test answers and
// holds: the relevance cut, the filter and sort statements, chunking, the
// anchor, supersession by a newer preparation or a cleared search, and the
// relevance control's refreshes.

#include "Browse/BrowsePager.h"
#include "Browse/SearchPreparation.h"
#include "BrowseTestSupport.h"
#include "Platform/UserDefaults.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"
#include "support/Eventually.h"
#include "support/HandledSoFar.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

namespace pax {
namespace {

using testing::eventually;
using testing::FakeLibraryReads;
using testing::FakeSearchStore;
using testing::runToEnd;

// A value that holds no string yields a marker that none of the expected lists contain, so a
// wrongly typed binding fails the comparison with a readable message.
std::string text(const DatabaseValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return "<not text>";
}

// Keeps the binding order, since placeholders are positional and the right values in the wrong
// order would still be a wrong statement.
std::vector<std::string> texts(const Arguments& arguments) {
    std::vector<std::string> result;
    for (const auto& argument : arguments) result.push_back(text(argument));
    return result;
}

// Drops the scores, so a comparison through this checks membership and order only. Tests that care
// whether a score stayed with its id compare whole ScoredID values instead.
std::vector<std::int64_t> idsOf(const std::vector<ScoredID>& hits) {
    std::vector<std::int64_t> ids;
    for (const auto& hit : hits) ids.push_back(hit.id);
    return ids;
}

// `count` hits with ids 1..count, all scoring `score`.
std::vector<ScoredID> flatHits(std::int64_t count, float score = 0.9f) {
    // Id i lands at index i - 1, which the anchor test relies on. With equal scores the relevance
    // cut keeps all of them: a best of 0.9 at a setting of 0.6 gives a threshold of 0.54.
    std::vector<ScoredID> hits;
    for (std::int64_t i = 1; i <= count; ++i) hits.push_back({i, score});
    return hits;
}

// ---- the decisions without waiting ----

TEST(RelevanceCut, KeepsTheLeadingHitsAtOrAboveTheThreshold) {
    // Scores are listed best first, and `expected` is the number of leading hits kept, not an id.
    struct Case {
        const char* name;
        std::vector<float> scores;
        float threshold;
        std::int64_t expected;
    };
    // The first threshold is best times setting, 0.9 * 0.6 = 0.54, so the third score sits right
    // on it; a strict comparison would return 2 instead of 3. The run of 0.7 checks the same edge
    // for ties: a strict cut there would keep 1 hit instead of 4.
    const Case cases[] = {
        {"a hit exactly at the threshold stays", {0.9f, 0.6f, 0.54f, 0.5f}, 0.9f * 0.6f, 3},
        {"nothing ranked", {}, 0.5f, 0},
        {"everything above", {0.9f, 0.8f, 0.7f}, 0.1f, 3},
        {"nothing above", {0.4f, 0.3f}, 0.5f, 0},
        {"a run of equal scores stays together", {0.9f, 0.7f, 0.7f, 0.7f, 0.2f}, 0.7f, 4},
        {"only the best", {0.9f, 0.89f, 0.1f}, 0.9f, 1},
    };
    for (const auto& c : cases) {
        std::vector<ScoredID> ranked;
        for (std::size_t i = 0; i < c.scores.size(); ++i)
            ranked.push_back({std::int64_t(i + 1), c.scores[i]});
        EXPECT_EQ(relevanceCut(ranked, c.threshold), c.expected) << c.name;
    }
}

TEST(SearchFilterStatement, AppendsEachFilterInOrderWithItsArguments) {
    // The ids travel as one JSON array behind a single placeholder, so the statement text and its
    // number of bound variables stay the same however many ids a chunk holds.
    const std::string base = "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?))";
    const std::string newest = " ORDER BY fileModifiedAt DESC, id DESC";
    // The two instants lie 86,399,999 ms apart, one millisecond short of a full day. Both bounds
    // are inclusive in the statement, so the end is the last millisecond of the range and not the
    // start of the next day.
    const Date from = Date(std::chrono::milliseconds(1'700'000'000'000));
    const Date to = Date(std::chrono::milliseconds(1'700'086'399'999));
    // A filter left out of the designated initialisers stays unset and must add no clause. The
    // last case fills the values by position, so reordering the fields of SearchFilterValues would
    // break it.
    struct Case {
        const char* name;
        SearchFilterValues values;
        std::string sql;
        std::vector<std::string> arguments;
    };
    // Expected arguments follow std::set order, not the order written: "jpg", "dng" binds as dng,
    // jpg. The extension clause names its list twice, once for the record and once for its stack,
    // so two extensions need four arguments. Camera names differing only in case remain two
    // separate entries.
    const Case cases[] = {
        {"photos only",
         {.mediaType = MediaFilter::photos},
         base + " AND videoTimeSeconds IS NULL" + newest,
         {}},
        {"videos only",
         {.mediaType = MediaFilter::videos},
         base + " AND videoTimeSeconds IS NOT NULL" + newest,
         {}},
        {"two extensions: the record's own, or any member of its stack",
         {.extensions = std::set<QString>{"jpg", "dng"}},
         base +
             " AND (fileExtension IN (?,?) OR (stackId IS NOT NULL AND stackId IN (SELECT stackId FROM photo "
             "WHERE stackId IS NOT NULL AND fileExtension IN (?,?))))" +
             newest,
         {"dng", "jpg", "dng", "jpg"}},
        {"cameras and lenses bound as they are",
         {.cameras = std::set<QString>{"X-T5", "x-t5"}, .lenses = std::set<QString>{"35mm"}},
         base + " AND cameraModel IN (?,?) AND lensModel IN (?)" + newest,
         {"X-T5", "x-t5", "35mm"}},
        {"day bounds in the catalogue's date form",
         {.capturedFrom = from, .capturedTo = to},
         base + " AND capturedAt >= ? AND capturedAt <= ?" + newest,
         {formatDatabaseDate(from), formatDatabaseDate(to)}},
        {"everything, in the fixed order",
         {std::set<QString>{"heic"}, std::set<QString>{"A"}, std::set<QString>{"L"}, from, to,
          MediaFilter::photos},
         base +
             " AND videoTimeSeconds IS NULL AND (fileExtension IN (?) OR (stackId IS NOT NULL AND stackId IN "
             "(SELECT stackId FROM photo WHERE stackId IS NOT NULL AND fileExtension IN (?)))) AND "
             "cameraModel "
             "IN (?) AND lensModel IN (?) AND capturedAt >= ? AND capturedAt <= ?" +
             newest,
         {"heic", "heic", "A", "L", formatDatabaseDate(from), formatDatabaseDate(to)}},
    };
    for (const auto& c : cases) {
        // The returned arguments leave out the id list, whose placeholder comes first. Two
        // extensions therefore give four arguments but five question marks.
        const auto statement = searchFilterStatement(c.values);
        EXPECT_EQ(statement.sql, c.sql) << c.name;
        EXPECT_EQ(texts(statement.arguments), c.arguments) << c.name;
        // One placeholder per argument, plus the id list.
        EXPECT_EQ(std::count(statement.sql.begin(), statement.sql.end(), '?'),
                  static_cast<long>(statement.arguments.size()) + 1)
            << c.name;
    }
    // The cases above build their expected dates with the same function and would not notice a
    // change of format, so the text is pinned here: UTC, with three digits of milliseconds.
    EXPECT_EQ(formatDatabaseDate(from), "2023-11-14 22:13:20.000");
}

TEST(SearchSortStatement, OrdersByTheSortWithTheIDBreakingTies) {
    const std::string base = "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?))";
    // Relevance has no column to sort by and falls back to newest first. The id direction makes
    // paired sorts exact reverses of each other, ties included: for equally large files 4 and 9,
    // largest gives 4, 9 and smallest gives 9, 4.
    const std::pair<PhotoSort, const char*> cases[] = {
        {PhotoSort::relevance, " ORDER BY fileModifiedAt DESC, id DESC"},
        {PhotoSort::dateAddedNewest, " ORDER BY fileModifiedAt DESC, id DESC"},
        {PhotoSort::dateAddedOldest, " ORDER BY fileModifiedAt ASC, id ASC"},
        {PhotoSort::captureNewest, " ORDER BY capturedAt DESC, id DESC"},
        {PhotoSort::captureOldest, " ORDER BY capturedAt ASC, id ASC"},
        {PhotoSort::nameAZ, " ORDER BY fileName ASC, id ASC"},
        {PhotoSort::nameZA, " ORDER BY fileName DESC, id DESC"},
        {PhotoSort::largest, " ORDER BY fileSize DESC, id ASC"},
        {PhotoSort::smallest, " ORDER BY fileSize ASC, id DESC"},
    };
    for (const auto& [sort, ordering] : cases)
        EXPECT_EQ(searchSortStatement(sort), base + ordering) << ordering;
}

// ---- the preparation ----

class SearchPreparationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sort and the relevance are set explicitly because the expected results depend on
        // both. At 0.6 the cut lies at six tenths of the best score, which is 0.54 for the best of
        // 0.9 used in most tests here.
        settings.setBrowseSort(PhotoSort::relevance);
        settings.setSearchRelevance(0.6);
        model = std::make_unique<BrowsePager>(reads, settings, history, searchStore);
    }
    void TearDown() override {
        // Reads still held are let go before the model is destroyed, and the model goes while the
        // fakes, settings and history it was built with are still alive.
        reads.releaseAll();
        model.reset();
    }

    // Shows the whole library and runs a search that finds `hits`.
    void search(std::vector<ScoredID> hits, const QString& query = QStringLiteral("sunset")) {
        // The scope is loaded once per test, so a second search runs over the same library state.
        // Waiting for the suggestions as well keeps their late arrival out of what the test
        // observes afterwards.
        if (!shown) {
            model->showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            ASSERT_TRUE(eventually([&] {
                return !model->isReloadingScope() && !model->isLoadingBrowse() &&
                       !model->suggestions().empty();
            }));
            shown = true;
        }
        // The answer has to be in place before submit. An ASSERT inside this helper returns from
        // the helper only, so the calling test still runs on after a failure here.
        searchStore.textResults = hits;
        model->search()->setQuery(query);
        model->search()->submit();
        ASSERT_TRUE(
            eventually([&] { return !model->search()->isSearching() && model->search()->ranked() == hits; }));
        // From here on the logs hold only what the test itself causes, which lets it count id
        // reads from zero.
        reads.log.clear();
        reads.idReads.clear();
    }
    // Filters the extensions to `selected` out of a catalogue of three.
    void filterExtensions(std::set<QString> selected) {
        // The catalogue has to be loaded before the selection is made, because a selection is a
        // filter only in relation to what the catalogue offers.
        reads.extensions = {"jpg", "dng", "heic"};
        runToEnd(model->loadFilterCatalog());
        model->setSelectedExtensions(std::move(selected));
        ASSERT_TRUE(model->hasActiveFilters());
    }
    // The anchor is a photo id, not an index. This waits for the end of the preparation, so tests
    // that hold reads back call prepareSearchResults themselves and keep the task.
    void prepare(std::optional<std::int64_t> anchor = std::nullopt) {
        runToEnd(model->prepareSearchResults(anchor));
    }

    // The model is built from the four members before it, so it must stay declared after them to
    // be destroyed first.
    FakeLibraryReads reads;
    FakeSearchStore searchStore;
    AppSettings settings{UserDefaults::standard()};
    NavigationHistory history;
    std::unique_ptr<BrowsePager> model;
    bool shown = false;
};

TEST_F(SearchPreparationTest, TheCutKeepsHitsAtOrAboveTheThresholdAndShowsTheTop) {
    // The best score 0.9 times 0.6 puts the cut at 0.54: id 13 lies on it and stays, id 14 at 0.5
    // goes.
    search({{11, 0.9f}, {12, 0.6f}, {13, 0.54f}, {14, 0.5f}});
    // The token is a running count of requests to go to the top, so only its change during the
    // preparation means something.
    const auto topToken = model->searchScrollTopToken();
    QSignalSpy hydrating(model.get(), &BrowsePager::isHydratingSearchChanged);
    prepare();
    EXPECT_EQ(model->searchOrdered(), (std::vector<ScoredID>{{11, 0.9f}, {12, 0.6f}, {13, 0.54f}}));
    EXPECT_EQ(model->searchTotal(), 3);
    EXPECT_FLOAT_EQ(model->searchGlobalMax(), 0.9f);
    EXPECT_EQ(model->searchPositionIndex(), 0);
    EXPECT_EQ(model->searchScrollTopToken(), topToken + 1);
    // Relevance and no filter: no id read, and the first page loaded.
    EXPECT_TRUE(reads.idReads.empty());
    EXPECT_EQ(model->loadedPages(), (BrowsePager::PageSet{0}));
    EXPECT_EQ(model->searchLoaded().size(), 3u);
    EXPECT_FALSE(model->isHydratingSearch());
    EXPECT_EQ(hydrating.count(), 2);  // on, then off
}

TEST_F(SearchPreparationTest, ARankingWithoutAPositiveBestScorePublishesNothing) {
    // A cut relative to the best score makes no sense without a positive best: with a best of 0
    // the threshold would be 0 too, and both zero hits would pass it.
    const std::vector<std::vector<ScoredID>> rankings{{}, {{1, 0.0f}, {2, 0.0f}}, {{1, -0.2f}, {2, -0.5f}}};
    for (const auto& ranking : rankings) {
        // Each round first publishes one result, so that the zero total afterwards shows the old
        // list was emptied and not merely never filled.
        search({{9, 0.9f}}, QStringLiteral("first"));
        prepare();
        ASSERT_EQ(model->searchTotal(), 1);
        search(ranking, QStringLiteral("then %1").arg(ranking.size()));
        prepare();
        EXPECT_EQ(model->searchTotal(), 0) << ranking.size();
        EXPECT_TRUE(model->searchOrdered().empty());
        EXPECT_FALSE(model->isHydratingSearch());
        EXPECT_TRUE(reads.idReads.empty());
    }
}

TEST_F(SearchPreparationTest, FiltersNarrowTheKeptHitsInChunksOfFiftyThousandKeepingRankOrder) {
    // 120,000 hits fill two chunks and leave a short third one, so the split and its remainder are
    // both covered.
    search(flatHits(120'000));
    filterExtensions({"jpg"});
    // The library keeps the odd ids, newest first (here: highest id first).
    reads.idAnswer = [](const std::vector<std::int64_t>& ids, const std::string&) {
        std::vector<std::int64_t> kept;
        // Answering backwards makes the order of the reads visible: if the answers were simply
        // appended, the first result would be 49,999 instead of 1.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it)
            if (*it % 2) kept.push_back(*it);
        return std::optional(kept);
    };
    prepare();
    ASSERT_EQ(reads.idReads.size(), 3u);
    const std::size_t sizes[] = {50'000, 50'000, 20'000};
    std::int64_t first = 1;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& read = reads.idReads[i];
        EXPECT_EQ(read.ids.size(), sizes[i]);
        EXPECT_EQ(read.ids.front(), first);  // consecutive chunks in rank order
        // The chunks start at ids 1, 50,001 and 100,001, with no gap or overlap between them.
        first += static_cast<std::int64_t>(sizes[i]);
        EXPECT_EQ(read.sql, searchFilterStatement({.extensions = std::set<QString>{"jpg"}}).sql);
        EXPECT_EQ(texts(read.arguments), (std::vector<std::string>{"jpg", "jpg"}));
    }
    // Under relevance the result keeps the ranked order, whatever order the reads answered in.
    ASSERT_EQ(model->searchTotal(), 60'000);
    // The odd ids among the three chunks number 25,000, 25,000 and 10,000, which makes the 60,000
    // kept; the last of them is 119,999.
    EXPECT_EQ(model->searchOrdered()[0], (ScoredID{1, 0.9f}));
    EXPECT_EQ(model->searchOrdered()[1], (ScoredID{3, 0.9f}));
    EXPECT_EQ(model->searchOrdered().back(), (ScoredID{119'999, 0.9f}));
}

TEST_F(SearchPreparationTest, AnotherSortOrdersAllKeptIDsInOneReadAndCarriesTheirScores) {
    // Id 4 at 0.3 is under the cut of 0.54, so the sort read must never be asked about it.
    search({{1, 0.9f}, {2, 0.8f}, {3, 0.7f}, {4, 0.3f}});
    settings.setBrowseSort(PhotoSort::largest);
    // The reversed answer differs from the rank order, so the result shows that the read decides
    // the sequence while each score is matched back by id.
    reads.idAnswer = [](const std::vector<std::int64_t>& ids, const std::string&) {
        return std::optional(std::vector<std::int64_t>(ids.rbegin(), ids.rend()));
    };
    prepare();
    ASSERT_EQ(reads.idReads.size(), 1u);
    EXPECT_EQ(reads.idReads[0].sql, searchSortStatement(PhotoSort::largest));
    EXPECT_TRUE(reads.idReads[0].arguments.empty());
    EXPECT_EQ(reads.idReads[0].ids, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(model->searchOrdered(), (std::vector<ScoredID>{{3, 0.7f}, {2, 0.8f}, {1, 0.9f}}));

    // With a filter too: the filter read's ids, then one sort read of what passed.
    filterExtensions({"dng"});
    reads.idReads.clear();
    // Both reads go through the same answer function. Only the filter statement mentions
    // fileExtension, which tells them apart.
    reads.idAnswer = [](const std::vector<std::int64_t>& ids, const std::string& sql) {
        if (sql.find("fileExtension") != std::string::npos)
            return std::optional(std::vector<std::int64_t>{3, 1});
        return std::optional(std::vector<std::int64_t>(ids.rbegin(), ids.rend()));
    };
    prepare();
    ASSERT_EQ(reads.idReads.size(), 2u);
    // The filter's answer goes on as it came, without a return to rank order, because the sort
    // read settles the order anyway: 3, 1 goes in and 1, 3 comes out.
    EXPECT_EQ(reads.idReads[1].ids, (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(model->searchOrdered(), (std::vector<ScoredID>{{1, 0.9f}, {3, 0.7f}}));
}

TEST_F(SearchPreparationTest, FailedOrImpossibleReadsContributeNothing) {
    // `database` says whether the library has one to read from; `readsFail` makes an id read
    // answer with nothing, which is different from an empty list of ids.
    struct Case {
        const char* name;
        PhotoSort sort;
        bool filter;
        bool database;
        bool readsFail;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"no database, no filter, relevance: the cut list",
         PhotoSort::relevance,
         false,
         false,
         false,
         {1, 2}},
        {"no database with a filter: empty", PhotoSort::relevance, true, false, false, {}},
        {"no database with a sort: empty", PhotoSort::nameAZ, false, false, false, {}},
        {"a failed filter read: empty", PhotoSort::relevance, true, true, true, {}},
        {"a failed sort read: empty", PhotoSort::nameAZ, false, true, true, {}},
    };
    // One search serves all cases, and id 3 at 0.1 is always cut. The first case publishes two
    // results, so the empty second one also shows that an impossible read does not leave the older
    // list standing.
    search({{1, 0.9f}, {2, 0.8f}, {3, 0.1f}});
    reads.extensions = {"jpg", "dng"};
    runToEnd(model->loadFilterCatalog());
    for (const auto& c : cases) {
        settings.setBrowseSort(c.sort);
        // Selecting every extension in the catalogue counts as no filter, which is how the cases
        // without one are set up.
        model->setSelectedExtensions(c.filter ? std::set<QString>{"jpg"} : std::set<QString>{"jpg", "dng"});
        reads.database = c.database;
        reads.idAnswer = [&](const std::vector<std::int64_t>& ids, const std::string&) {
            return c.readsFail ? std::nullopt : std::optional(ids);
        };
        prepare();
        EXPECT_EQ(idsOf(model->searchOrdered()), c.expected) << c.name;
        EXPECT_EQ(model->searchTotal(), static_cast<std::int64_t>(c.expected.size())) << c.name;
        EXPECT_FALSE(model->isHydratingSearch()) << c.name;
    }
}

TEST_F(SearchPreparationTest, AnEmptyFacetSelectionLetsNothingThroughWithoutARead) {
    search({{1, 0.9f}, {2, 0.8f}});
    // Nothing selected out of three is a filter that no photo can pass, unlike an unset one, so
    // the answer is known without asking the library.
    filterExtensions({});
    prepare();
    EXPECT_TRUE(reads.idReads.empty());
    EXPECT_EQ(model->searchTotal(), 0);
}

TEST_F(SearchPreparationTest, AnAnchorInTheResultIsKeptInViewElseTheGridGoesToTheTop) {
    search(flatHits(400));
    QSignalSpy target(model.get(), &BrowsePager::searchScrollTargetChanged);
    const auto topToken = model->searchScrollTopToken();
    // Id 251 sits at index 250, which falls on page 2. Only that page is loaded, not the ones
    // before it.
    prepare(251);  // index 250
    EXPECT_EQ(model->searchPositionIndex(), 250);
    EXPECT_EQ(model->searchScrollTargetIndex(), 250);
    EXPECT_EQ(target.count(), 1);
    // An unchanged token matters here: a request for the top would pull the grid away from the
    // anchor.
    EXPECT_EQ(model->searchScrollTopToken(), topToken);
    EXPECT_EQ(model->loadedPages(), (BrowsePager::PageSet{2}));
    EXPECT_TRUE(model->searchLoaded().contains(251));

    // This id is not among the 400 hits, as happens when the anchored photo drops out of the
    // results.
    prepare(9999);
    EXPECT_EQ(model->searchPositionIndex(), 0);
    EXPECT_EQ(model->searchScrollTopToken(), topToken + 1);
    EXPECT_EQ(model->loadedPages(), (BrowsePager::PageSet{0}));
}

TEST_F(SearchPreparationTest, ANewerPreparationInterruptsTheOlderOnesReadAndAloneClearsHydrating) {
    search({{1, 0.9f}, {2, 0.8f}, {3, 0.7f}});
    // Under relevance without a filter no id read would take place and there would be nothing to
    // hold, hence the name sort.
    settings.setBrowseSort(PhotoSort::nameAZ);
    reads.hold = true;
    // The preparation is left running here; waiting for its end would block on the held read.
    auto first = model->prepareSearchResults(std::nullopt);
    ASSERT_TRUE(eventually([&] { return reads.waiting().size() == 1; }));
    EXPECT_TRUE(model->isHydratingSearch());

    // The newer one reads in the other order.
    reads.idAnswer = [](const std::vector<std::int64_t>& ids, const std::string&) {
        return std::optional(std::vector<std::int64_t>(ids.rbegin(), ids.rend()));
    };
    // Starting the second while the first still waits supersedes it. Both reads are then pending,
    // so the older one can be released on its own and watched.
    auto second = model->prepareSearchResults(std::nullopt);
    ASSERT_TRUE(eventually([&] { return reads.waiting().size() == 2; }));
    ASSERT_TRUE(reads.releaseFirst(QStringLiteral("ids")));
    ASSERT_TRUE(eventually([&] { return reads.log.contains(QStringLiteral("ids interrupted")); }));
    // The older one publishes nothing and leaves the flag to the newer.
    ASSERT_TRUE(testing::handledSoFar());
    // These checks can only show that something did not happen, so they come after the older read
    // has been interrupted and the events queued by it have been handled.
    EXPECT_TRUE(model->searchOrdered().empty());
    EXPECT_TRUE(model->isHydratingSearch());

    reads.hold = false;  // the first page's read too
    reads.releaseAll();
    ASSERT_TRUE(eventually([&] { return !model->isHydratingSearch(); }));
    // The reversed ids are the newer read's answer, published once the flag has gone down.
    EXPECT_EQ(idsOf(model->searchOrdered()), (std::vector<std::int64_t>{3, 2, 1}));
}

TEST_F(SearchPreparationTest, AClearedSearchStopsThePreparationWithoutTouchingTheFlag) {
    search({{1, 0.9f}, {2, 0.8f}});
    // The filter is what makes the preparation issue an id read that can be held.
    filterExtensions({"jpg"});
    reads.hold = true;
    auto running = model->prepareSearchResults(std::nullopt);
    ASSERT_TRUE(eventually([&] { return reads.waiting().size() == 1; }));
    // Clearing lowers the flag itself, so the stopped preparation has no claim on it any more.
    model->clearSearchResults();
    EXPECT_FALSE(model->isHydratingSearch());
    // Something else marks the pane busy meanwhile: the stopped preparation must leave it so.
    model->setHydratingSearch(true);
    // The spy starts after the clearing, whose own change of results must not be counted.
    QSignalSpy published(model.get(), &BrowsePager::searchResultsChanged);
    reads.releaseAll();
    ASSERT_TRUE(eventually([&] { return reads.log.contains(QStringLiteral("ids interrupted")); }));
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_EQ(published.count(), 0);
    EXPECT_TRUE(model->searchOrdered().empty());
    EXPECT_EQ(model->searchTotal(), 0);
    EXPECT_TRUE(model->isHydratingSearch());
}

TEST_F(SearchPreparationTest, ACancelledCallerStopsThePreparationAndCancelsItsReads) {
    search({{1, 0.9f}, {2, 0.8f}});
    settings.setBrowseSort(PhotoSort::nameAZ);
    reads.hold = true;
    CancellationSource caller;
    auto running = model->prepareSearchResults(std::nullopt, caller.token());
    ASSERT_TRUE(eventually([&] { return reads.waiting().size() == 1; }));
    // Cancelled while its sort read waits: the read comes back empty and nothing is published.
    caller.cancel();
    reads.releaseAll();
    // Unlike after a cleared search, this is still the newest preparation when it stops, so it has
    // to lower the flag itself or the pane would stay busy.
    ASSERT_TRUE(eventually([&] { return !model->isHydratingSearch(); }));
    EXPECT_TRUE(reads.log.contains(QStringLiteral("ids interrupted")));
    EXPECT_TRUE(model->searchOrdered().empty());
    // A published result sets the position to 0 or to the anchor, so no value at all means that
    // nothing got that far.
    EXPECT_FALSE(model->searchPositionIndex().has_value());
}

// ---- the relevance control ----

class RelevanceRefreshTest : public SearchPreparationTest {
protected:
    void SetUp() override {
        SearchPreparationTest::SetUp();
        // At 0.6 the cut of 0.54 keeps ids 1 to 3. The generation is taken after this first
        // preparation, so a later change in it means that a refresh began.
        search({{1, 0.9f}, {2, 0.8f}, {3, 0.7f}, {4, 0.5f}, {5, 0.3f}});
        prepare();
        ASSERT_EQ(model->searchTotal(), 3);
        generation = model->searchGeneration();
    }
    // True when no refresh started within a while: longer than the pause, with events running.
    bool staysQuiet() {
        QTest::qWait(400);
        // The comparison is with the stored generation, so a test must store the new one after a
        // refresh or search it expected before calling this.
        return model->searchGeneration() == generation;
    }
    std::int64_t generation = 0;
};

TEST_F(RelevanceRefreshTest, KeyboardStepsRefreshOnceAfterThePauseWithTheLastValue) {
    model->setSearchRelevance(0.7);
    model->setSearchRelevance(0.8);
    model->setSearchRelevance(0.95);
    EXPECT_DOUBLE_EQ(settings.searchRelevance(), 0.95);
    // Not at once: a refresh waits out its pause.
    EXPECT_TRUE(model->hasRelevanceRefreshTask());
    EXPECT_EQ(model->searchGeneration(), generation);
    ASSERT_TRUE(eventually([&] { return model->searchGeneration() != generation; }));
    // Exactly one step further: the three changes shared one refresh instead of starting one each.
    EXPECT_EQ(model->searchGeneration(), generation + 1);
    ASSERT_TRUE(eventually([&] { return !model->isHydratingSearch(); }));
    // The threshold is 0.95 * 0.9 = 0.855, and id 2 at 0.8 no longer reaches it.
    EXPECT_EQ(model->searchTotal(), 1);  // 0.95 of the best keeps only the best
    generation = model->searchGeneration();
    EXPECT_TRUE(staysQuiet());
    // The refresh saved the setting.
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue("searchRelevance", -1), 0.95);
}

TEST_F(RelevanceRefreshTest, ADragRefreshesOnceAtItsRelease) {
    QSignalSpy count(model.get(), &BrowsePager::searchResultCountChanged);
    model->searchRelevanceEditingChanged(true);
    model->setSearchRelevance(0.7);
    model->setSearchRelevance(0.8);
    // The count shown follows the drag; the grid's results wait for the release.
    EXPECT_GE(count.count(), 2);
    // At 0.8 the threshold is 0.72, which keeps 0.9 and 0.8 and drops 0.7. At 0.7 it was 0.63 and
    // all three still passed.
    EXPECT_EQ(model->searchResultCount(), 2);
    // While the drag lasts, changes start no pause of their own, however long the slider rests.
    EXPECT_TRUE(staysQuiet());
    model->searchRelevanceEditingChanged(false);
    EXPECT_FALSE(model->isEditingSearchRelevance());
    ASSERT_TRUE(
        eventually([&] { return model->searchGeneration() != generation && !model->isHydratingSearch(); }));
    EXPECT_EQ(model->searchGeneration(), generation + 1);
    EXPECT_EQ(idsOf(model->searchOrdered()), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(RelevanceRefreshTest, ADragDropsARefreshStillWaitingOutItsPause) {
    model->setSearchRelevance(0.7);
    EXPECT_TRUE(model->hasRelevanceRefreshTask());
    // The start of a drag takes over from the pending key step. No release follows in this test,
    // so nothing may refresh afterwards.
    model->searchRelevanceEditingChanged(true);
    EXPECT_FALSE(model->hasRelevanceRefreshTask());
    EXPECT_TRUE(staysQuiet());
}

TEST_F(RelevanceRefreshTest, ARefreshForASearchOrScopeNoLongerShownDoesNothing) {
    // Another search submitted during the pause.
    model->setSearchRelevance(0.75);
    search({{7, 0.9f}}, QStringLiteral("another"));
    // The new search is now the baseline, and the refresh left over from the earlier one must not
    // prepare it again.
    generation = model->searchGeneration();
    EXPECT_TRUE(staysQuiet());
    EXPECT_DOUBLE_EQ(settings.searchRelevance(), 0.75);

    // The scope changed before the release was handled.
    model->searchRelevanceEditingChanged(true);
    model->setSearchRelevance(0.4);
    model->searchRelevanceEditingChanged(false);
    // The scope changes in the same turn as the release, before events run, so the refresh finds
    // another scope than the one it was asked for.
    model->showScope(3, std::nullopt, std::nullopt, std::nullopt);
    generation = model->searchGeneration();
    // The search has to be active still; otherwise the quiet that follows could come from its
    // absence and not from the changed scope.
    ASSERT_TRUE(model->search()->hasActiveSearch());
    EXPECT_TRUE(staysQuiet());
}

TEST_F(RelevanceRefreshTest, ReleasingWithoutAnActiveSearchSavesAndPreparesNothing) {
    model->search()->clear();
    ASSERT_TRUE(eventually([&] { return !model->search()->hasActiveSearch(); }));
    model->searchRelevanceEditingChanged(true);
    model->setSearchRelevance(0.9);
    model->searchRelevanceEditingChanged(false);
    EXPECT_TRUE(staysQuiet());
    // SetUp and the drag both changed the setting, yet the key is absent: setting a value does not
    // store it, the refresh does.
    EXPECT_FALSE(UserDefaults::standard().contains("searchRelevance"));
}

}  // namespace
}  // namespace pax
