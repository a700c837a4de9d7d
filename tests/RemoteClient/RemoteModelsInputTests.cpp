// The browse and search models against a host that answers badly: garbled or
// oversized pages, counts out of range, scores that are not numbers, repeated
// ids, records nobody asked for, snapshot pages of another view, relevance
// settings outside the valid range. Each model stays sound: no id twice, the
// error sentence the failing layer gives, nothing left loading.

#include "SearchRig.h"

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostPreferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace pax {
namespace {

using namespace searchtest;

// Expected both when a reply body does not decode and when a snapshot page belongs to another
// view. It is compared as a whole string, so a change of wording in the library has to be made
// here too.
const std::string invalidMessage = "The connection received an invalid message.";

// Takes photo records or bare ids, so one check covers both result rows and rankings. The set's
// insert reports false on the first repeat, which ends the walk; an empty list passes.
template <class Item>
bool noIDTwice(const std::vector<Item>& items) {
    std::unordered_set<std::int64_t> ids;
    for (const Item& item : items) {
        // The branch must be chosen at compile time: a bare integer has no id member, so an
        // ordinary if would not compile for a list of ids.
        if constexpr (std::is_same_v<Item, PhotoDTO>) {
            if (!ids.insert(item.id).second) return false;
        } else {
            if (!ids.insert(item).second) return false;
        }
    }
    return true;
}

// Keeps row order, so comparing the result with an expected list checks the sequence as well as
// the membership.
std::vector<std::int64_t> idsOf(const PhotoRows& photos) {
    std::vector<std::int64_t> ids;
    for (std::size_t row = 0; row < photos.size(); ++row) ids.push_back(photos.id(row));
    return ids;
}

std::vector<std::int64_t> idsOf(const std::vector<PhotoDTO>& photos) {
    std::vector<std::int64_t> ids;
    for (const PhotoDTO& photo : photos) ids.push_back(photo.id);
    return ids;
}

// Both ends are included: range(1, 199) holds 199 ids. A first above last gives an empty list.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// An empty name counts as no name and becomes one made from the id: photo(3) is called IMG_3.JPG.
PhotoDTO photo(std::int64_t id, std::string name = {}) {
    PhotoDTO made;
    made.id = id;
    made.archiveID = 1;
    made.fileName = name.empty() ? "IMG_" + std::to_string(id) + ".JPG" : std::move(name);
    return made;
}

// Ids are copied as given, repeats included, so a case can build a faulty page. The revision is
// the same 7 that countOf uses, so page and count speak of one state of the library.
BrowsePageDTO pageOf(std::vector<std::int64_t> ids) {
    BrowsePageDTO page;
    page.libraryRevision = 7;
    for (const std::int64_t id : ids) page.photos.push_back(photo(id));
    return page;
}

RemoteReply countOf(std::int64_t count) {
    BrowseCountDTO counted;
    counted.libraryRevision = 7;
    counted.count = count;
    return RemoteReply::json(counted);
}

TEST(RemoteModelsInputTests, BrowsingAHostThatAnswersBadlyStaysSound) {
    // 2^40 does not fit in 32 bits; its low 32 bits are all zero, so a total cut to that width
    // would show up as 0.
    const std::int64_t huge = std::int64_t(1) << 40;
    struct Case {
        const char* name;
        // The host's answer to page n (by offset / 200) and to the count.
        std::function<RemoteReply(std::int64_t)> page;
        RemoteReply count;
        // Includes page 0, which the reload fetches. A value of 2 therefore makes the loop below
        // load page 1 only.
        std::int64_t pagesAsked;
        // When set, the case also expects page 0 to be listed as failed.
        std::optional<std::string> error;
        std::vector<std::int64_t> shown;
        // Empty when the host's count is not accepted, as with -5.
        std::optional<std::int64_t> total;
        // Can differ from total: rows dropped as repeats are taken off, and without a total it is
        // the number of rows loaded.
        std::int64_t itemCount;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"a page that is not JSON",
         [](std::int64_t) { return RemoteReply(200, std::nullopt, bytesOf("{\"photos\": [")); },
         countOf(1000),
         1,
         invalidMessage,
         {},
         1000,
         1000,
         false},
        {"a page of the wrong shape",
         [](std::int64_t) {
             // This body is valid JSON, but photos is an object where a list belongs, so it parses
             // and still has to be rejected.
             return RemoteReply(200, std::nullopt, bytesOf(R"({"libraryRevision": 7, "photos": {"id": 1}})"));
         },
         countOf(1000),
         1,
         invalidMessage,
         {},
         1000,
         1000,
         false},
        {"a refusal with the host's reason",
         [](std::int64_t) { return RemoteReply::failure(500, "The library is being rebuilt."); },
         countOf(1000),
         1,
         "The library is being rebuilt.",
         {},
         1000,
         1000,
         false},
        {"ids repeated within a page and across pages",
         [](std::int64_t page) {
             if (page == 0) {
                 std::vector<std::int64_t> ids = range(1, 199);
                 // Index 7 held id 8, so the second 7 lands right behind the first. The page is
                 // then a full 200 entries with only 199 distinct ids.
                 ids.insert(ids.begin() + 7, 7);  // 200 entries, id 7 twice
                 return RemoteReply::json(pageOf(ids));
             }
             // Ids 150 to 199 came with page 0 already, so 150 of these 200 are new and 199 + 150
             // = 349 are shown. The item count swaps the 400 entries received for the 349 kept:
             // 5000 - 400 + 349 = 4949.
             return RemoteReply::json(pageOf(range(150, 349)));
         },
         countOf(5000), 2, std::nullopt, range(1, 349), 5000, 5000 - 400 + 349, false},
        {"a count of 2^40",
         [](std::int64_t page) { return RemoteReply::json(pageOf(range(page * 200 + 1, page * 200 + 200))); },
         countOf(huge), 2, std::nullopt, range(1, 400), huge, huge, false},
        {"a negative count is no count",
         [](std::int64_t page) { return RemoteReply::json(pageOf(range(page * 200 + 1, page * 200 + 200))); },
         countOf(-5), 2, std::nullopt, range(1, 400), std::nullopt, 400, false},
        {"a page longer than asked",
         [](std::int64_t page) {
             // Page 0 brings 50 rows too many, and page 1 repeats those 50 (201 to 250) before
             // adding 251 to 330. With the repeats dropped, 330 rows match the count of 330, so
             // the list is complete.
             return RemoteReply::json(pageOf(page == 0 ? range(1, 250) : range(201, 330)));
         },
         countOf(330), 2, std::nullopt, range(1, 330), 330, 330, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        rig.answerSnapshots();
        rig.host.delegate->with([&](State& state) {
            // The handler outlives this statement, so it holds its own copy of the case's
            // function. The page number is recovered from the query: offset 200 gives page 1.
            state.answers[std::string(RemoteOp::browsePage)] = [page = c.page](const RemoteRequest& request) {
                return page(RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body).offset / 200);
            };
            state.answers[std::string(RemoteOp::browseCount)] = [count = c.count](const RemoteRequest&) {
                return count;
            };
        });
        HostSession& session = rig.make();
        session.connect();
        ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
        // The model is made only once the session has a snapshot, so that a snapshot arriving
        // later cannot disturb the load under test.
        ASSERT_TRUE(eventually([&] { return session.snapshot().has_value(); }));
        BrowseModel model(rig.session, LibraryScope::archive(4, "Summer"));
        // An idle model is not enough, since the count is a request of its own. The host's tally
        // is cumulative, so after page 0 only the loading flag still makes this wait.
        const auto answered = [&] {
            return eventually([&] {
                return !model.isLoading() && rig.handledCount(std::string(RemoteOp::browseCount)) >= 1;
            });
        };
        model.reloadPreservingIfUnchanged();
        ASSERT_TRUE(answered());
        for (std::int64_t page = 1; page < c.pagesAsked; ++page) {
            model.loadPage(page);
            ASSERT_TRUE(answered());
        }
        // The count's reply may still be on its way: a count that stands arrives.
        EXPECT_TRUE(eventually([&] { return model.total() == c.total; }));
        // Where no total is expected, the wait above succeeds at once. This pause gives a wrongly
        // accepted count time to arrive before total is checked again.
        SessionRig::settle(10);
        EXPECT_EQ(model.lastError(), c.error);
        EXPECT_EQ(idsOf(model.photos()), c.shown);
        EXPECT_EQ(model.total(), c.total);
        EXPECT_EQ(model.itemCount(), c.itemCount);
        EXPECT_EQ(model.isComplete(), c.complete);
        EXPECT_FALSE(model.isLoading());
        // A bad answer costs the request, not the connection.
        EXPECT_EQ(session.state(), ConnectionState::connected());
        if (c.error) {
            EXPECT_EQ(model.failedPages(), std::set<std::int64_t>{0});
        }
    }
}

TEST(RemoteModelsInputTests, NamesWithMarkupAndRepeatedPhotosKeepTheFirstCopyVerbatim) {
    SessionRig rig;
    rig.answerSnapshots();
    const std::string markup = "<b>Beach</b> & <img src=x onerror=alert(1)>.jpg";
    rig.host.delegate->with([&](State& state) {
        state.answers[std::string(RemoteOp::browsePage)] = [markup](const RemoteRequest&) {
            BrowsePageDTO page;
            page.libraryRevision = 7;
            // Four records with three ids. The two copies of id 2 differ in name, so the test can
            // tell which one was kept.
            page.photos = {photo(1, markup), photo(2, "first"), photo(2, "second"), photo(3)};
            return RemoteReply::json(page);
        };
    });
    HostSession& session = rig.make();
    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    BrowseModel model(rig.session, LibraryScope::all());
    model.reloadPreservingIfUnchanged();
    ASSERT_TRUE(eventually([&] { return model.photos().size() == 3; }));
    // The name must come through byte for byte: neither escaped nor stripped of its tags.
    EXPECT_EQ(model.photos()[0].fileName, markup);
    EXPECT_EQ(model.photos()[1].fileName, "first");
    EXPECT_EQ(model.lastPage(), 0);
    EXPECT_TRUE(model.isComplete());
}

// Hits are kept when their score reaches the best usable score times the relevance. With 0.9 and
// 0.6 the cut lies at 0.54, so 0.8 and 0.7 stay and 0.5 goes. Scores that are not finite are
// neither kept nor used as the best.
TEST(RemoteModelsInputTests, ScoredAnswersWithBadScoresIdsOrBodiesStaySound) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // With both features taken away, the host neither keeps snapshots nor applies the relevance,
    // which leaves the cut to the model.
    const auto plainHost = [] {
        return SearchRig::without(
            {RemoteProtocol::featureSearchSnapshots, RemoteProtocol::featureSearchRelevance});
    };
    struct Case {
        const char* name;
        std::set<std::string> features;
        // The two out-of-range cases have scores chosen to tell a limited value from a raw one. A
        // raw 0.2 would cut at 0.18 and keep 0.25, while 0.3 cuts at 0.27 and drops it. A raw 1.5
        // would cut at 1.35 and leave nothing, not even the best hit.
        double helloRelevance;
        std::vector<ScoredIDDTO> hits;
        // Anchor and depth travel as text, which is why a case can send "NaN" or "lots". Either is
        // then treated as not given.
        std::optional<std::string> anchor;
        std::optional<std::string> depthCap;
        std::function<void(SearchScript&)> photos;  // how the host answers the records
        // The ranking and the rows are listed apart because an id whose record never arrives keeps
        // its rank but gets no row.
        std::vector<std::int64_t> ranked;
        std::vector<std::int64_t> shown;
        std::optional<std::int64_t> shownDepthCap;
    };
    const std::vector<Case> cases = {
        {"scores that are not numbers or infinite",
         noSnapshots(),
         0.6,
         {{1, 0.9f}, {2, nan}, {3, infinity}, {4, 0.8f}, {5, -infinity}, {6, 0.5f}},
         std::nullopt,
         std::nullopt,
         {},
         {1, 4},
         {1, 4},
         std::nullopt},
        {"a huge score anchors the cut",
         noSnapshots(),
         0.6,
         {{1, 3.0e38f}, {2, 0.9f}},
         std::nullopt,
         std::nullopt,
         {},
         {1},
         {1},
         std::nullopt},
        {"an id the host ranks twice counts once, first place",
         noSnapshots(),
         0.6,
         {{1, 0.9f}, {2, 0.8f}, {1, 0.85f}, {3, 0.7f}},
         std::nullopt,
         std::nullopt,
         {},
         {1, 2, 3},
         {1, 2, 3},
         std::nullopt},
        {"an anchor and a depth that are not numbers are ignored",
         noSnapshots(),
         0.6,
         {{1, 0.9f}, {2, 0.5f}},
         "NaN",
         "lots",
         {},
         {1},
         {1},
         std::nullopt},
        {"records not asked for, repeated or missing; a depth below zero",
         noSnapshots(),
         0.6,
         evenHits(5),
         std::nullopt,
         "-3",
         [](SearchScript& s) {
             // Id 2 stays in the ranking without a row, id 3 still gets a single row, and 99 and
             // 1000 turn up in neither list.
             s.missing = {2};
             s.repeated = {{3, 1}};
             s.unasked = {99, 1000};
         },
         {1, 2, 3, 4, 5},
         {1, 3, 4, 5},
         std::nullopt},
        {"a hello relevance of 1.5 on a host that does not cut",
         plainHost(),
         1.5,
         {{1, 0.9f}, {2, 0.8f}, {3, 0.5f}},
         std::nullopt,
         std::nullopt,
         {},
         {1},
         {1},
         std::nullopt},
        {"a hello relevance of 0.2 on a host that does not cut",
         plainHost(),
         0.2,
         {{1, 0.9f}, {2, 0.8f}, {3, 0.25f}},
         std::nullopt,
         std::nullopt,
         {},
         {1, 2},
         {1, 2},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig search(c.features, c.helloRelevance);
        search.session->preferences().setSort(PhotoSortDTO::relevance);
        search.read([&](SearchScript& s) {
            s.hits = c.hits;
            s.anchor = c.anchor;
            s.depthCap = c.depthCap;
            // Most cases leave this function empty, and calling an empty std::function throws.
            if (c.photos) c.photos(s);
        });
        auto model = search.model();
        search.search(*model, "beach");
        ASSERT_TRUE(search.idle(*model));
        SessionRig::settle(6);
        EXPECT_EQ(model->rankedIDs(), c.ranked);
        EXPECT_EQ(idsOf(model->results()), c.shown);
        EXPECT_TRUE(noIDTwice(model->results()));
        EXPECT_EQ(model->depthCap(), c.shownDepthCap);
        // Unusable scores, ids and headers are dropped quietly; they are not reported as a failed
        // search.
        EXPECT_FALSE(model->lastError());
        // The name is tied to the id, so this catches a record placed in another photo's row.
        for (const PhotoDTO& row : model->results())
            EXPECT_EQ(row.fileName, "IMG_" + std::to_string(row.id) + ".JPG");
    }
}

TEST(RemoteModelsInputTests, AScoredBodyThatIsNotWholeHitsShowsTheInvalidMessageAndKeepsTheAnswer) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f});
    auto model = search.model();
    search.search(*model, "beach");
    ASSERT_TRUE(search.idle(*model));
    // Replaced only after the first search has finished, so there is an earlier answer for the
    // failed one to leave in place.
    search.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::searchText)] = [](const RemoteRequest&) {
            // The status is 200, so the failure has to come from the body: thirteen bytes do not
            // split into whole hits.
            return RemoteReply(200, std::nullopt, Bytes(13, 1));
        };
    });
    search.search(*model, "dune");
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->lastError(), invalidMessage);
    // The query, the ranking and the rows still belong together: all three are from "beach",
    // although "dune" was asked last.
    EXPECT_EQ(model->completedQuery(), "beach");
    EXPECT_EQ(model->rankedIDs(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(model->results().size(), 2u);
    EXPECT_EQ(search.session->state(), ConnectionState::connected());
}

TEST(RemoteModelsInputTests, SnapshotHostsAnsweringBadlyStaySound) {
    // Relevance settings outside what snapshot requests accept are brought within it.
    for (const auto& [hello, sent] : {std::pair{0.2, 0.3}, std::pair{1.5, 0.95}}) {
        SCOPED_TRACE(hello);
        SearchRig search(RemoteProtocol::features(), hello);
        search.script->snapshotTotal = 30;
        auto model = search.model();
        search.search(*model, "lake");
        ASSERT_TRUE(search.idle(*model));
        EXPECT_FALSE(model->lastError());
        // Thirty ids fit in the first page, so opening the snapshot is enough to rank them all.
        EXPECT_EQ(model->rankedIDs().size(), 30u);
        search.read([&](SearchScript& s) {
            // An ASSERT inside a lambda leaves only the lambda, which is enough here to protect
            // the element access that follows.
            ASSERT_EQ(s.opens.size(), 1u);
            ASSERT_TRUE(s.opens[0].text);
            // The fallback of -1 equals neither expected value, so a request without a relevance
            // fails the comparison.
            EXPECT_DOUBLE_EQ(s.opens[0].text->relevance.value_or(-1), sent);
        });
    }
    // A total of fifty million: paged on demand, one page at a time.
    {
        SearchRig search;
        search.script->snapshotTotal = 50'000'000;
        auto model = search.model();
        search.search(*model, "lake");
        ASSERT_TRUE(search.idle(*model));
        EXPECT_EQ(model->totalCount(), 50'000'000);
        EXPECT_TRUE(model->hasResults());
        // At 200 ids a page, fifty million make 250,000 pages, and this is the last. Its ids are
        // not loaded yet, so the call must not fetch anything; the request list below proves it.
        model->hydratePage(249'999);
        // Row 150 is close enough to the end of the first 200 rows to bring in the next page, at
        // offset 200.
        model->rowAppeared(150);
        ASSERT_TRUE(eventually([&] { return model->results().size() == 400; }));
        ASSERT_TRUE(search.idle(*model));
        EXPECT_TRUE(noIDTwice(model->rankedIDs()));
        search.read([](SearchScript& s) {
            ASSERT_EQ(s.pageRequests.size(), 1u);
            EXPECT_EQ(s.pageRequests[0].offset, 200);
        });
    }
    // A snapshot page of a view nobody asked for is refused with the invalid-message sentence.
    {
        SearchRig search;
        search.script->snapshotTotal = 450;
        auto model = search.model();
        search.search(*model, "lake");
        ASSERT_TRUE(search.idle(*model));
        // Switched on after the search has opened, so the first 200 ids are good and only the next
        // page is wrong.
        search.read([](SearchScript& s) { return s.pagesOfAnotherView = true; });
        model->rowAppeared(150);
        ASSERT_TRUE(eventually([&] { return model->lastError().has_value(); }));
        ASSERT_TRUE(search.idle(*model));
        EXPECT_EQ(model->lastError(), invalidMessage);
        EXPECT_EQ(model->rankedIDs().size(), 200u);
        EXPECT_EQ(model->results().size(), 200u);
        // Still one open: the refused page did not start the search over.
        EXPECT_EQ(search.read([](SearchScript& s) { return s.opens.size(); }), 1u);
        // The page can be asked for again once the host answers properly.
        search.read([](SearchScript& s) { return s.pagesOfAnotherView = false; });
        // The same row triggers the load again, so a refused page must not be remembered as loaded
        // or still under way.
        model->rowAppeared(150);
        ASSERT_TRUE(eventually([&] { return model->results().size() == 400; }));
    }
}

TEST(RemoteModelsInputTests, AHostThatKeepsLosingTheRecordsOfASnapshotIsRecoveredOnceThenShown) {
    SearchRig search;
    search.script->snapshotTotal = 450;
    auto model = search.model();
    search.search(*model, "lake");
    ASSERT_TRUE(search.idle(*model));
    ASSERT_EQ(model->results().size(), 200u);
    // The first 200 rows are already shown, so only the records of the second page get lost.
    search.read([](SearchScript& s) { return s.photosStatus = 404; });
    model->rowAppeared(150);
    ASSERT_TRUE(eventually([&] { return model->lastError().has_value(); }));
    // Long enough for a second recovery to show itself, should the model keep retrying.
    SessionRig::settle(30);
    // One recovery asked for the search again; its records were lost too, and that is shown.
    search.read([](SearchScript& s) {
        EXPECT_EQ(s.opens.size(), 1u);
        // The recovery goes out as a refine, not as a new open, and there is exactly one.
        EXPECT_EQ(s.refines.size(), 1u);
    });
    EXPECT_EQ(model->lastError(), "gone");
    EXPECT_FALSE(model->isSearching());
    // No row may be left waiting for a record that will not come.
    EXPECT_TRUE(model->hydrating().empty());
    // The user searched once. The recovery is the model's own doing and must not count as another
    // search.
    EXPECT_EQ(model->intentRevision(), 1);
}

}  // namespace
}  // namespace pax
