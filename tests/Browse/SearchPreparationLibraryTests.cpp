// The search preparation's id statements over a real library file: what the
// engine reads equals what the sqlite3 shell reads with the same statement and
// values, stacks stay whole under an extension filter, day bounds compare with
// the dates as stored, size ties break by id, and a whole preparation through
// the store cuts, narrows and orders as the database does.

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "Browse/SearchPreparation.h"
#include "BrowseTestSupport.h"
#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/SearchIDReads.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;

// Builds the date from UTC calendar days plus whole hours, noon by default, so the bounds in the
// tests can be set to the exact hour a row was stored with.
Date day(int y, unsigned m, unsigned d, int hour = 12) {
    using namespace std::chrono;
    return Date(sys_days(year(y) / month(m) / d) + hours(hour));
}

// A literal for the sqlite3 shell.
std::string literal(const DatabaseValue& value) {
    // Handles integers and text, the two kinds expected here. Another kind fails the test but
    // still yields NULL, so the statement keeps a value in that place.
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&value)) {
        std::string quoted = "'";
        // SQL escapes a quote by doubling it: it's becomes 'it''s'.
        for (const char c : *text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    }
    ADD_FAILURE() << "unexpected argument type";
    return "NULL";
}

// Holds eight photos in a real library file and reads them two ways: engineRead goes through the
// store's own connection, shellRead through the sqlite3 shell. Agreement between the two is
// checked first, then the tests pin expected rows by index.
class SearchPreparationLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store has to be open before db() is dereferenced below.
        runToEnd(store().open());
        auto& database = *store().db();
        const auto archive = *database.insertArchive(makeArchive("A")).id;
        struct Row {
            const char* path;
            std::int64_t size;
            const char* camera;
            std::optional<Date> captured;
            bool video;
        };
        // The order matters: expected results name rows by index, 0 for beach.jpg to 7 for
        // heron.mp4. Sizes 900, 500 and 300 each occur twice to force ties, two rows have no
        // capture date, captures sit on both sides of midnight on March 10 and 11, and fern.jpg
        // differs from the X-T5 rows by case.
        const Row rows[] = {
            {"a/beach.jpg", 500, "X-T5", day(2024, 3, 9, 23), false},
            {"a/beach.dng", 900, "X-T5", day(2024, 3, 10, 0), false},
            {"a/cliff.jpg", 500, "Z8", day(2024, 3, 10, 23), false},
            {"a/dune.heic", 300, "Z8", day(2024, 3, 11, 0), false},
            {"a/eel.mov", 700, "X-T5", std::nullopt, true},
            {"a/fern.jpg", 300, "x-t5", day(2024, 3, 12), false},
            {"a/gull.dng", 900, "Z8", std::nullopt, false},
            {"a/heron.mp4", 100, "Z8", day(2024, 3, 10, 12), true},
        };
        std::vector<Photo> photos;
        int minute = 0;
        for (const auto& row : rows) {
            auto photo = makePhoto(archive, row.path);
            photo.fileSize = row.size;
            photo.cameraModel = row.camera;
            photo.capturedAt = row.captured;
            // The steps are uneven but always forward, giving 7, 21, 28, 42, 49, 63, 70 and 84
            // minutes, so no two rows share a modification time.
            photo.fileModifiedAt = day(2024, 1, 1) + std::chrono::minutes(minute += 7 * (minute % 3 + 1));
            // Zero is enough to make a row a video; photos leave the field unset.
            if (row.video) photo.videoTimeSeconds = 0;
            photos.push_back(photo);
        }
        ids = database.insertPhotos(photos);
        // beach.jpg and beach.dng are one stack; so are cliff.jpg and gull.dng.
        for (const auto& [first, second] : {std::pair{0, 1}, std::pair{2, 6}}) {
            sql("INSERT INTO stack (archiveId, representativePhotoId, photoCount, createdAt) VALUES (" +
                std::to_string(archive) + ", " + std::to_string(ids[first]) +
                ", 2, '2024-01-01 00:00:00.000')");
            // max(id) is the stack inserted just above, so the insert and this update must stay
            // paired within one pass.
            sql("UPDATE photo SET stackId = (SELECT max(id) FROM stack) WHERE id IN (" +
                std::to_string(ids[first]) + "," + std::to_string(ids[second]) + ")");
        }
        // Comes after the shell has written the stacks, since those rows did not go through the
        // store.
        runToEnd(store().reloadArchives());
    }

    LibraryStore& store() { return *harness.store; }
    // Returns the shell's output lines; statements that only write are run for their effect and
    // the result is dropped.
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    std::vector<std::int64_t> engineRead(const std::vector<std::int64_t>& given,
                                         const IDStatement& statement) {
        // The token is fresh and nobody cancels it, so the read runs to its end.
        return store().db()->dbWriter().read([&](Connection& c) {
            return readIDsCancellable(c, CancellationToken{}, given, statement.sql, statement.arguments);
        });
    }
    // The same statement run by the sqlite3 shell, its values written in as literals.
    std::vector<std::int64_t> shellRead(const std::vector<std::int64_t>& given,
                                        const IDStatement& statement) {
        std::string json = "[";
        for (std::size_t i = 0; i < given.size(); ++i) json += (i ? "," : "") + std::to_string(given[i]);
        json += "]";
        // The ids go first, as one JSON array text such as [4,9], so the statement's first
        // placeholder must be the id list and its own arguments follow in order.
        Arguments values{json};
        values.insert(values.end(), statement.arguments.begin(), statement.arguments.end());
        std::string text;
        std::size_t next = 0;
        for (const char c : statement.sql) {
            // Each question mark counts as a placeholder, so a statement used here must not carry
            // one inside quoted text.
            if (c == '?') {
                EXPECT_LT(next, values.size());
                // Running out of values writes NULL instead of reading past the end; the
                // expectation above has already recorded the failure.
                text += next < values.size() ? literal(values[next++]) : "NULL";
            } else {
                text += c;
            }
        }
        // Catches the opposite mismatch, values left over with no placeholder to take them.
        EXPECT_EQ(next, values.size()) << "every value has its placeholder";
        std::vector<std::int64_t> result;
        for (const auto& line : sql(text)) result.push_back(std::stoll(line));
        return result;
    }
    std::vector<std::int64_t> pick(std::initializer_list<int> indexes) const {
        std::vector<std::int64_t> result;
        for (const int i : indexes) result.push_back(ids[static_cast<std::size_t>(i)]);
        return result;
    }

    StoreHarness harness;
    // ids[i] is the database id of rows[i] in SetUp.
    std::vector<std::int64_t> ids;
};

TEST_F(SearchPreparationLibraryTest, FilterStatementsReadWhatTheShellReads) {
    struct Case {
        const char* name;
        SearchFilterValues values;
        std::vector<int> expected;  // as a set: the statement's own order is checked against the shell
    };
    // Both day bounds are inclusive: from March 10 00:00 to 23:00 keeps rows 1, 2 and 7, while row
    // 0, an hour before, and row 3, an hour after, stay out, as do the undated rows 4 and 6. For
    // dng, rows 1 and 6 match and bring in their stack mates 0 and 2.
    const Case cases[] = {
        {"photos only", {.mediaType = MediaFilter::photos}, {0, 1, 2, 3, 5, 6}},
        {"videos only", {.mediaType = MediaFilter::videos}, {4, 7}},
        {"dng keeps the jpg of each stack", {.extensions = std::set<QString>{"dng"}}, {0, 1, 2, 6}},
        {"heic and mov: no stacks", {.extensions = std::set<QString>{"heic", "mov"}}, {3, 4}},
        {"a camera as written, case and all", {.cameras = std::set<QString>{"X-T5"}}, {0, 1, 4}},
        {"whole local days by the stored dates",
         {.capturedFrom = day(2024, 3, 10, 0), .capturedTo = day(2024, 3, 10, 23)},
         {1, 2, 7}},
        {"days and photos together",
         {.capturedFrom = day(2024, 3, 10, 0),
          .capturedTo = day(2024, 3, 11, 0),
          .mediaType = MediaFilter::photos},
         {1, 2, 3}},
    };
    auto given = ids;
    given.push_back(99'999);  // not stored: never read back
    // A fixed seed keeps the run repeatable, and the shuffle keeps input order from passing for
    // the statement's order.
    std::shuffle(given.begin(), given.end(), std::mt19937(7));
    for (const auto& c : cases) {
        const auto statement = searchFilterStatement(c.values);
        const auto engine = engineRead(given, statement);
        // Compared unsorted, so order must agree as well as content.
        EXPECT_EQ(engine, shellRead(given, statement)) << c.name;
        auto sorted = engine;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::int64_t> expected;
        // This list is not sorted, so each case must give its indexes in ascending order, and ids
        // must rise with insertion.
        for (const int i : c.expected) expected.push_back(ids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(sorted, expected) << c.name;
    }
}

TEST_F(SearchPreparationLibraryTest, SortStatementsReadWhatTheShellReadsAndBreakSizeTiesByID) {
    auto given = ids;
    std::shuffle(given.begin(), given.end(), std::mt19937(11));
    for (const auto sort : allPhotoSorts()) {
        const IDStatement statement{searchSortStatement(sort), {}};
        const auto engine = engineRead(given, statement);
        // Guards against a sort that drops rows, such as undated ones, which the shell comparison
        // would miss if both sides dropped them.
        EXPECT_EQ(engine.size(), ids.size()) << rawValue(sort);
        EXPECT_EQ(engine, shellRead(given, statement)) << rawValue(sort);
    }
    // Sizes 900, 900, 700, 500, 500, 300, 300, 100.
    EXPECT_EQ(engineRead(given, {searchSortStatement(PhotoSort::largest), {}}),
              pick({1, 6, 4, 0, 2, 3, 5, 7}));
    // Ties turn round too: equal sizes run by falling id here and by rising id under largest,
    // making one the exact reverse of the other.
    EXPECT_EQ(engineRead(given, {searchSortStatement(PhotoSort::smallest), {}}),
              pick({7, 5, 3, 2, 0, 4, 6, 1}));
    // Records without a capture date come last newest first, first oldest first.
    const auto newest = engineRead(given, {searchSortStatement(PhotoSort::captureNewest), {}});
    // The two undated rows also swap places between the two directions.
    EXPECT_EQ(std::vector<std::int64_t>(newest.end() - 2, newest.end()), pick({6, 4}));
    const auto oldest = engineRead(given, {searchSortStatement(PhotoSort::captureOldest), {}});
    EXPECT_EQ(std::vector<std::int64_t>(oldest.begin(), oldest.begin() + 2), pick({4, 6}));
}

TEST_F(SearchPreparationLibraryTest, APreparationThroughTheStoreCutsNarrowsAndOrders) {
    StoreDetailReads reads(store());
    testing::FakeSearchStore searchStore;
    NavigationHistory history;
    auto& settings = store().settings();
    settings.setBrowseSort(PhotoSort::nameAZ);
    settings.setSearchRelevance(0.5);
    // The reads, search store and history are declared before the model, so they outlive it.
    BrowsePager model(reads, settings, history, searchStore);
    model.showScope(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !model.isReloadingScope() && !model.isLoadingBrowse(); }));
    // Eight files have five distinct extensions: jpg, dng, heic, mov and mp4.
    ASSERT_TRUE(eventually([&] { return model.availableExtensions().size() == 5; }));
    // Ranked best first; the last two fall under half the best score.
    searchStore.textResults = {{ids[6], 1.0f}, {ids[3], 0.9f},  {ids[0], 0.8f}, {ids[1], 0.6f},
                               {ids[4], 0.5f}, {ids[2], 0.45f}, {ids[7], 0.1f}};
    model.search()->setQuery(QStringLiteral("coast"));
    model.search()->submit();
    // Being idle is not enough; the ranked hits must have arrived too.
    ASSERT_TRUE(
        eventually([&] { return !model.search()->isSearching() && !model.search()->ranked().empty(); }));

    // Name order over the five kept.
    runToEnd(model.prepareSearchResults(std::nullopt));
    // The cut is 0.5 of the best score 1.0, and row 4 at exactly 0.5 stays. Scores travel with
    // their ids when the order changes.
    EXPECT_EQ(model.searchOrdered(),
              (std::vector<ScoredID>{
                  {ids[1], 0.6f}, {ids[0], 0.8f}, {ids[3], 0.9f}, {ids[4], 0.5f}, {ids[6], 1.0f}}));
    // Only dng: the stacks' jpgs stay; cliff.jpg fell under the cut.
    model.setSelectedExtensions({"dng"});
    runToEnd(model.prepareSearchResults(std::nullopt));
    EXPECT_EQ(model.searchOrdered(), (std::vector<ScoredID>{{ids[1], 0.6f}, {ids[0], 0.8f}, {ids[6], 1.0f}}));
    // Relevance keeps the ranked order of what passed.
    settings.setBrowseSort(PhotoSort::relevance);
    runToEnd(model.prepareSearchResults(ids[0]));
    EXPECT_EQ(model.searchOrdered(), (std::vector<ScoredID>{{ids[6], 1.0f}, {ids[0], 0.8f}, {ids[1], 0.6f}}));
    // The preparation was given ids[0], which is second in relevance order, hence zero-based
    // position 1.
    EXPECT_EQ(model.searchPositionIndex(), 1);
    // The records of all three hits are loaded by the time the preparation ends.
    EXPECT_EQ(model.searchLoaded().size(), 3u);
    EXPECT_FALSE(model.isHydratingSearch());
}

}  // namespace
}  // namespace pax
