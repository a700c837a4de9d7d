/*
 * Tests what becomes of scored search hits before they reach a device: hidden photos are dropped,
 * the list is cut by limit or relevance, then filtered and sorted. Tests name photos by their
 * index in the fixture; ranked turns indices into scored hits, reply runs them through
 * SearchReads, and hitIDs reads the ids back in order. Settings and the host's sort switch are
 * shared fixture state, so a test sets them before it asks. The last test checks the text and
 * arguments of the filter query itself.
 */
#include "DispatcherTestSupport.h"

#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "RemoteHost/RemoteSearchQueries.h"

using namespace pax;
using namespace pax::testing;

namespace {

// Six photos of one archive; names, sizes, dates and cameras chosen so that
// every order differs, with a size tie between b and e.
class RankedReplyTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        addArchive("Alpha", "/lib/a");
        addArchive("Photos", "", true);
        // After the archive index and name come size, date added, capture time and camera, as the
        // expected orders below show. The video d.mov has no camera, so no camera filter can match
        // it.
        ids = addPhotos({
            {0, "a.jpg", 500, 60, 10, "Cam"},               // 0
            {0, "b.heic", 300, 50, 40, "Cam"},              // 1
            {0, "c.jpg", 100, 40, 30, "Other"},             // 2
            {0, "d.mov", 900, 30, 20, std::nullopt, true},  // 3
            {0, "e.jpg", 300, 20, 50, "Other"},             // 4
            {1, "p.jpg", 700, 10, 60, "Cam"},               // 5, Photos library
        });
        reload();
        // Used as the cut when a sorted request brings no relevance of its own.
        settings.setSearchRelevance(0.6);
    }
    // Scores fall by 0.1 from 0.9 in the given order of indices.
    std::vector<ScoredID> ranked(const std::vector<std::size_t>& order, float top = 0.9f) {
        std::vector<ScoredID> hits;
        float score = top;
        for (const auto index : order) {
            hits.push_back({ids[index], score});
            // Repeated float subtraction leaves tiny errors, so cuts are placed well between two
            // scores, such as 0.54 between 0.6 and 0.5.
            score -= 0.1f;
        }
        return hits;
    }
    // Sets no sort, relevance, filters or scope, and the limit is above the number of photos, so a
    // test sees only the effect of what it changes.
    static SearchRequestDTO request(std::int64_t limit = 100) {
        SearchRequestDTO dto;
        dto.query = "beach";
        dto.limit = limit;
        return dto;
    }
    std::vector<std::int64_t> hitIDs(const RemoteReply& reply) {
        EXPECT_EQ(reply.status, 200);
        std::vector<std::int64_t> result;
        for (const auto& hit : ScoredIDDTO::decodeList(reply.body)) result.push_back(hit.id);
        return result;
    }
    std::vector<std::int64_t> idsAt(const std::vector<std::size_t>& indices) {
        std::vector<std::int64_t> result;
        for (const auto index : indices) result.push_back(ids[index]);
        return result;
    }
    RemoteReply reply(std::vector<ScoredID> hits, SearchRequestDTO dto) {
        auto context = dispatchContext();
        // The temporary SearchReads lives until the end of this statement, and so until the task
        // is done. Storing the task and running it in a later statement would end that object too
        // early.
        return runToEnd(SearchReads(*context).rankedReply(std::move(hits), std::move(dto)));
    }

    std::vector<std::int64_t> ids;
};

}  // namespace

TEST_F(RankedReplyTest, OrdersAndFiltersOfTheHitsThatSurviveTheCut) {
    struct Case {
        std::string name;
        std::function<void(SearchRequestDTO&)> shape;
        std::vector<std::size_t> expected;
    };
    using Set = std::set<std::string>;
    const auto order = std::vector<std::size_t>{0, 1, 2, 3, 4};  // scores 0.9 … 0.5
    // A relevance of 0.6 puts the threshold at 0.6 * 0.9 = 0.54, which drops index 4 at 0.5. An
    // unsorted request without a relevance is not cut at all, while one sorted by anything but
    // relevance falls back on the setting.
    const std::vector<Case> cases{
        {"relevance, uncut", [](auto&) {}, {0, 1, 2, 3, 4}},
        {"limit", [](auto& r) { r.limit = 2; }, {0, 1}},
        {"threshold 0.6 of 0.9", [](auto& r) { r.relevance = 0.6; }, {0, 1, 2, 3}},
        {"sorted, cut at the setting", [](auto& r) { r.sort = PhotoSortDTO::nameZA; }, {3, 2, 1, 0}},
        {"relevance sort is not cut", [](auto& r) { r.sort = PhotoSortDTO::relevance; }, {0, 1, 2, 3, 4}},
        {"dateAddedNewest",
         [](auto& r) {
             r.sort = PhotoSortDTO::dateAddedNewest;
             // Puts the threshold at 0.27, below the lowest score, so the sort cases show all five
             // photos.
             r.relevance = 0.3;
         },
         {0, 1, 2, 3, 4}},
        {"dateAddedOldest",
         [](auto& r) {
             r.sort = PhotoSortDTO::dateAddedOldest;
             r.relevance = 0.3;
         },
         {4, 3, 2, 1, 0}},
        {"captureNewest",
         [](auto& r) {
             r.sort = PhotoSortDTO::captureNewest;
             r.relevance = 0.3;
         },
         {4, 1, 2, 3, 0}},
        {"captureOldest",
         [](auto& r) {
             r.sort = PhotoSortDTO::captureOldest;
             r.relevance = 0.3;
         },
         {0, 3, 2, 1, 4}},
        {"nameAZ",
         [](auto& r) {
             r.sort = PhotoSortDTO::nameAZ;
             r.relevance = 0.3;
         },
         {0, 1, 2, 3, 4}},
        {"largest, ties by smaller id",
         [](auto& r) {
             // b and e are both 300 in size: b comes first here and e first under smallest, so the
             // two orders are exact mirrors.
             r.sort = PhotoSortDTO::largest;
             r.relevance = 0.3;
         },
         {3, 0, 1, 4, 2}},
        {"smallest, ties by larger id",
         [](auto& r) {
             r.sort = PhotoSortDTO::smallest;
             r.relevance = 0.3;
         },
         {2, 4, 1, 0, 3}},
        {"photos only",
         [](auto& r) {
             r.filters = LibraryFiltersDTO{};
             r.filters->mediaType = MediaFilterDTO::photos;
         },
         {0, 1, 2, 4}},
        {"videos only",
         [](auto& r) {
             r.filters = LibraryFiltersDTO{};
             r.filters->mediaType = MediaFilterDTO::videos;
         },
         {3}},
        {"camera",
         [](auto& r) {
             r.filters = LibraryFiltersDTO{};
             r.filters->cameras = Set{"Other"};
         },
         {2, 4}},
        {"empty camera set",
         [](auto& r) {
             r.filters = LibraryFiltersDTO{};
             // An empty set matches no photo, unlike an absent one, which does not filter.
             r.filters->cameras = Set{};
         },
         {}},
        {"extension",
         [](auto& r) {
             r.filters = LibraryFiltersDTO{};
             r.filters->extensions = Set{"heic", "mov"};
         },
         {1, 3}},
        {"captured within",
         [](auto& r) {
             r.filters = LibraryFiltersDTO{};
             // Both ends count: the capture times 20 and 40 are kept along with 30.
             r.filters->capturedAfter = remoteDate(1'709'251'200.0 + 20);
             r.filters->capturedBefore = remoteDate(1'709'251'200.0 + 40);
         },
         {1, 2, 3}},
        {"filtered after the cut",
         [](auto& r) {
             // The limit leaves indices 0 and 1, both from "Cam", so the filter for "Other" finds
             // nothing. Filtering first would have given 2 and 4.
             r.limit = 2;
             r.filters = LibraryFiltersDTO{};
             r.filters->cameras = Set{"Other"};
         },
         {}},
        {"filtered and sorted",
         [](auto& r) {
             r.sort = PhotoSortDTO::captureOldest;
             r.relevance = 0.3;
             r.filters = LibraryFiltersDTO{};
             // Naming both cameras still drops d.mov, which has none.
             r.filters->cameras = Set{"Cam", "Other"};
         },
         {0, 2, 1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dto = request();
        c.shape(dto);
        EXPECT_EQ(hitIDs(reply(ranked(order), dto)), idsAt(c.expected));
    }
}

TEST_F(RankedReplyTest, TheThresholdIsTheVisibleAnchorTimesTheFactorInSinglePrecision) {
    settings.setRemoteSharePhotosLibrary(false);
    // The hidden top hit sets nothing: the anchor is 0.8, the threshold exactly 0.4.
    auto dto = request();
    dto.relevance = 0.5;
    dto.filters = LibraryFiltersDTO{};
    // Had the hidden 0.95 been the anchor, the threshold would be 0.475 and ids[1] would be lost.
    // 0.39999998f is the nearest float below 0.4f, so the pair shows that the threshold itself is
    // kept and the very next value is not.
    const auto hits =
        std::vector<ScoredID>{{ids[5], 0.95f}, {ids[0], 0.8f}, {ids[1], 0.4f}, {ids[2], 0.39999998f}};
    const auto answer = reply(hits, dto);
    EXPECT_EQ(hitIDs(answer), idsAt({0, 1}));
    // The anchor is written in the shortest form that fits a float, without the digits a widening
    // to double would bring.
    EXPECT_EQ(answer.meta, (RemoteReply::Meta{{"relevanceAnchor", "0.8"}}));
    const auto decoded = ScoredIDDTO::decodeList(answer.body);
    EXPECT_EQ(decoded[1].score, 0.4f);
}

TEST_F(RankedReplyTest, TheAnchorIsSentOnlyWithFilters) {
    auto dto = request();
    EXPECT_EQ(reply(ranked({0, 1}, 0.7f), dto).meta, std::nullopt);
    dto.filters = LibraryFiltersDTO{};
    dto.filters->includePhotosLibrary = true;
    EXPECT_EQ(reply(ranked({0, 1}, 0.7f), dto).meta, (RemoteReply::Meta{{"relevanceAnchor", "0.7"}}));
    // Nothing visible: no anchor.
    settings.setRemoteSharePhotosLibrary(false);
    // The one hit lies in the archive that is no longer shared, so even a request with filters
    // gets no anchor.
    EXPECT_EQ(reply(ranked({5}), dto).meta, std::nullopt);
}

TEST_F(RankedReplyTest, ThePhotosLibraryIsLeftOutOfWholeLibrarySearchesThatExcludeIt) {
    settings.setRemoteSharePhotosLibrary(true);
    settings.setIncludePhotosLibrary(false);
    auto dto = request();
    // With no filters in the request, the owner's setting decides. Filters bring their own flag,
    // which overrides it in the next step.
    EXPECT_EQ(hitIDs(reply(ranked({5, 0}), dto)), idsAt({0}));
    dto.filters = LibraryFiltersDTO{};
    dto.filters->includePhotosLibrary = true;
    EXPECT_EQ(hitIDs(reply(ranked({5, 0}), dto)), idsAt({5, 0}));
    // A scope decides alone.
    dto.filters->includePhotosLibrary = false;
    // Scoped to the Photos library, the search ignores the flag that was just turned off. The hit
    // from archive 0 stays as well, so rankedReply does not narrow hits to the scope.
    dto.scope = archives[1];
    EXPECT_EQ(hitIDs(reply(ranked({5, 0}), dto)), idsAt({5, 0}));
}

TEST_F(RankedReplyTest, TheOwnerCanKeepRelevanceOrder) {
    host.sortOverride = false;
    auto dto = request();
    dto.sort = PhotoSortDTO::nameZA;
    // Relevance order is kept but the sorted request is still cut at 0.54, so index 4 is missing
    // in both replies.
    EXPECT_EQ(hitIDs(reply(ranked({0, 1, 2, 3, 4}), dto)), idsAt({0, 1, 2, 3}));
    host.sortOverride = true;
    EXPECT_EQ(hitIDs(reply(ranked({0, 1, 2, 3, 4}), dto)), idsAt({3, 2, 1, 0}));
}

TEST_F(RankedReplyTest, AFailedOrderReadEmptiesTheReply) {
    auto dto = request();
    dto.sort = PhotoSortDTO::nameAZ;
    // Breaks the read that sorts by name. The reply is still a 200, as hitIDs checks, but holds no
    // hits rather than unsorted ones.
    sql("ALTER TABLE photo RENAME COLUMN fileName TO fileNameElsewhere");
    EXPECT_TRUE(hitIDs(reply(ranked({0, 1}), dto)).empty());
    // Unsorted hits need no read.
    EXPECT_EQ(hitIDs(reply(ranked({0, 1}), request())), idsAt({0, 1}));
}

TEST_F(RankedReplyTest, ExtensionFilterKeepsEveryMemberOfAMatchingStack) {
    sql("INSERT INTO stack (archiveId, createdAt) VALUES (" + std::to_string(archives[0]) +
        ", '2024-01-01 00:00:00.000')");
    // Puts b.heic and c.jpg into the stack just inserted, which has the highest id.
    sql("UPDATE photo SET stackId = (SELECT MAX(id) FROM stack) WHERE id IN (" + std::to_string(ids[1]) +
        "," + std::to_string(ids[2]) + ")");
    auto dto = request();
    dto.filters = LibraryFiltersDTO{};
    dto.filters->extensions = std::set<std::string>{"heic"};
    // c.jpg is kept for its stack mate's extension; a.jpg and e.jpg are in no stack and drop out.
    EXPECT_EQ(hitIDs(reply(ranked({0, 1, 2, 4}), dto)), idsAt({1, 2}));
}

TEST_F(RankedReplyTest, QueriesSpellTheirClausesInOrder) {
    LibraryFiltersDTO filters;
    filters.mediaType = MediaFilterDTO::videos;
    filters.extensions = std::set<std::string>{"mov", "MP4"};
    filters.lenses = std::set<std::string>{"L"};
    const auto query = rankedFilterQuery(filters);
    EXPECT_EQ(
        query.text,
        "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?)) AND videoTimeSeconds IS NOT NULL "
        "AND "
        "(fileExtension IN (?,?) OR (stackId IS NOT NULL AND stackId IN (SELECT stackId FROM photo WHERE "
        "stackId IS NOT NULL AND fileExtension IN (?,?)))) AND lensModel IN (?) ORDER BY fileModifiedAt "
        "DESC, "
        "id DESC");
    // The set sorts by character code, so "MP4" precedes "mov", and the extensions are bound
    // twice, once for the photo and once for its stack. The text has six placeholders and five
    // arguments here: the id list for json_each(?) is not among them and must be bound first.
    EXPECT_EQ(query.arguments, (Arguments{std::string("MP4"), std::string("mov"), std::string("MP4"),
                                          std::string("mov"), std::string("L")}));
}
