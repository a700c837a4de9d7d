// The search model over a session connected to a host core on 127.0.0.1
// whose search, snapshot and photo answers the test scripts.

#include "SearchRig.h"

#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/SearchModel.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace pax {
namespace {

using namespace searchtest;

TEST(SearchModelTests, EffectiveRelevanceFollowsTheChoiceOrTheHostWithinTheValidRange) {
    struct Case {
        const char* name;
        bool relevanceFeature;
        double hostSetting;
        std::optional<double> chosen;
        double expected;
    };
    const std::vector<Case> cases = {
        {"host setting, nothing chosen", true, 0.45, std::nullopt, 0.45},
        {"chosen on a host that lists relevance", true, 0.45, 0.8, 0.8},
        {"choice ignored without the feature", false, 0.45, 0.8, 0.45},
        {"host setting below the range", true, 0.2, std::nullopt, 0.3},
        {"host setting above the range", true, 1.5, std::nullopt, 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig search(c.relevanceFeature ? noSnapshots()
                                            : SearchRig::without({RemoteProtocol::featureSearchSnapshots,
                                                                  RemoteProtocol::featureSearchRelevance}),
                         c.hostSetting);
        if (c.chosen) search.session->preferences().chooseRelevance(*c.chosen);
        EXPECT_DOUBLE_EQ(search.model()->effectiveRelevance(), c.expected);
    }
    // With connect set to false the host's 0.45 never reaches the session, so the model has to
    // answer with its own 0.6.
    SearchRig offline(RemoteProtocol::features(), 0.45, false);
    EXPECT_DOUBLE_EQ(offline.model()->effectiveRelevance(), 0.6);
}

TEST(SearchModelTests, RelevanceCutKeepsHitsAtOrAboveTheAnchorShare) {
    SearchRig search(noSnapshots(), 0.6);
    auto model = search.model();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<ScoredIDDTO> hits;
        // Nullopt makes the best score among the hits the anchor. In the case with a NaN score
        // that is 0.9, so the floor is 0.54 and the third hit stays.
        std::optional<float> anchor;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"anchor is the best score", scored({0.92f, 0.80f, 0.41f, 0.30f}), std::nullopt, {1, 2}},
        {"given anchor, a hit above it stays", scored({0.9f, 0.2f}), 0.5f, {1}},
        {"anchor of 0", scored({0.9f}), 0.0f, {}},
        {"best score 0", scored({0.0f, -1.0f}), std::nullopt, {}},
        {"no hits", {}, std::nullopt, {}},
        {"NaN anchor", scored({0.9f}), nan, {}},
        {"a NaN score is never kept", scored({0.9f, nan, 0.8f}), std::nullopt, {1, 3}},
        {"order is the host's", scored({0.5f, 0.9f, 0.6f}), std::nullopt, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model->idsAboveRelevance(c.hits, c.anchor), c.ids);
    }
}

// Where the cut is made depends on the host and the sort. A host with the feature is sent 0.3, the
// bottom of the range, while the model cuts at 0.6 itself. A host without it gets no relevance,
// and the model then cuts only when the sort is by relevance.
TEST(SearchModelTests, ScoredRunsCutAsTheHostAndSortSay) {
    struct Case {
        const char* name;
        bool relevanceFeature;
        PhotoSortDTO savedSort;
        // In the second case the floor is 0.54: the cut ends at 0.5 and also drops the 0.7 behind
        // it, though that is above the floor. Hits by date are not ordered by score, so the fourth
        // case keeps even 0.1.
        std::vector<float> scores;
        std::vector<std::int64_t> ids;
        std::optional<double> sentRelevance;
        std::optional<PhotoSortDTO> sentSort;
    };
    const std::vector<Case> cases = {
        {"relevance sent, cut here",
         true,
         PhotoSortDTO::relevance,
         {0.92f, 0.80f, 0.41f, 0.30f},
         {1, 2},
         0.3,
         std::nullopt},
        {"not sent, sorted by relevance: stops at the first below",
         false,
         PhotoSortDTO::relevance,
         {0.9f, 0.8f, 0.5f, 0.7f},
         {1, 2},
         std::nullopt,
         std::nullopt},
        {"not sent, first hit at 0",
         false,
         PhotoSortDTO::relevance,
         {0.0f, 0.5f},
         {},
         std::nullopt,
         std::nullopt},
        {"not sent, by capture date: every hit",
         false,
         PhotoSortDTO::captureOldest,
         {0.9f, 0.1f, 0.5f},
         {1, 2, 3},
         std::nullopt,
         PhotoSortDTO::captureOldest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig search(c.relevanceFeature ? noSnapshots()
                                            : SearchRig::without({RemoteProtocol::featureSearchSnapshots,
                                                                  RemoteProtocol::featureSearchRelevance}),
                         0.6);
        search.session->preferences().setSort(c.savedSort);
        search.script->hits = scored(c.scores);
        search.script->depthCap = "4000";
        auto model = search.model();
        search.search(*model, "  beach\n");
        ASSERT_TRUE(search.idle(*model));
        EXPECT_EQ(model->rankedIDs(), c.ids);
        EXPECT_EQ(model->completedQuery(), "beach");
        EXPECT_FALSE(model->lastError());
        EXPECT_EQ(model->depthCap(), 4000);
        // ASSERT_EQ returns from the function it stands in, here only the lambda, so the lambda
        // must return nothing; a wrong count then keeps the reads of element 0 from running.
        search.read([&](SearchScript& s) {
            ASSERT_EQ(s.textRequests.size(), 1u);
            EXPECT_EQ(s.textRequests[0].query, "beach");
            EXPECT_EQ(s.textRequests[0].limit, 5000);
            EXPECT_EQ(s.textRequests[0].relevance, c.sentRelevance);
            EXPECT_EQ(s.textRequests[0].sort, c.sentSort);
        });
    }
}

// The second search has the same key as the first and finds the kept answer, so the host still
// counts one request. The revision stays too, since the list on show is the same.
TEST(SearchModelTests, ARepeatedSearchIsAnsweredFromTheCacheAndChangesNothingShown) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f, 0.7f});
    auto model = search.model();
    search.search(*model, "dog");
    ASSERT_TRUE(search.idle(*model));
    const int revision = model->intentRevision();
    search.search(*model, "dog");
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(search.read([](SearchScript& s) { return s.textRequests.size(); }), 1u);
    EXPECT_EQ(model->intentRevision(), revision);
    EXPECT_EQ(model->rankedIDs(), (std::vector<std::int64_t>{1, 2, 3}));
    // The relevance choice does not change the key: a cut again, locally.
    search.session->preferences().chooseRelevance(0.85);
    model->applyRelevanceChange();
    EXPECT_EQ(model->rankedIDs(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(model->intentRevision(), revision + 1);
    // At 0.6 the floor is 0.54 and id 3 comes back without a request, which works only if the
    // model keeps the hits it has cut.
    search.session->preferences().chooseRelevance(0.6);
    model->applyRelevanceChange();
    EXPECT_EQ(model->rankedIDs(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(search.read([](SearchScript& s) { return s.textRequests.size(); }), 1u);
}

// Rows are fetched in pages of 200 ids, so 450 hits make pages 0, 1 and 2, the last with 50. The
// host answers in reverse, leaves out 3 and 7 and sends 5 twice; the model must still show each id
// once, in rank order.
TEST(SearchModelTests, HydrationFollowsRowsInRankOrderAndKeepsTheAskedOrder) {
    SearchRig search(noSnapshots());
    search.script->hits = evenHits(450);
    search.script->missing = {3, 7};
    search.script->repeated = {{5, 1}};
    auto model = search.model();
    search.search(*model, "sea");
    ASSERT_TRUE(search.idle(*model));
    ASSERT_EQ(model->rankedIDs().size(), 450u);
    // Page 0 was hydrated on commit: 198 rows, in the asked order, the first copy of a repeated id.
    ASSERT_EQ(model->results().size(), 198u);
    EXPECT_EQ(model->results()[0].id, 1);
    EXPECT_EQ(model->results()[2].id, 4);
    EXPECT_EQ(model->results()[3].fileName, "IMG_5.JPG");
    // Row 139 is still too early to ask for more; row 140, 60 before the end of page 0, asks for
    // page 1.
    model->rowAppeared(139);
    // That nothing was sent can only be checked after a pause in which a stray request could reach
    // the host.
    SessionRig::settle(6);
    EXPECT_TRUE(model->hydrating().empty());
    EXPECT_EQ(search.read([](SearchScript& s) { return s.photoRequests.size(); }), 1u);
    model->rowAppeared(140);
    // The second call finds page 1 already hydrating, so one request goes out for both.
    model->rowAppeared(140);
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(search.read([](SearchScript& s) { return s.photoRequests.size(); }), 2u);
    EXPECT_EQ(model->results().size(), 398u);
    // Page 2 asked before page 1 is hydrated or hydrating: nothing.
    auto fresh = search.model();
    search.search(*fresh, "sea");
    ASSERT_TRUE(search.idle(*fresh));
    fresh->hydratePage(2);
    EXPECT_TRUE(fresh->hydrating().empty());
    fresh->hydratePage(3);  // at or beyond the total
    EXPECT_TRUE(fresh->hydrating().empty());
}

// The first answer arrives after the second search was submitted, and the model must drop it
// without showing it or reporting an error. Both tasks are kept and run to their end later, since
// waiting for the first one here would block on the held reply.
TEST(SearchModelTests, ANewerSearchWinsOverAnAnswerStillOnItsWay) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f});
    auto model = search.model();
    search.rig.host.delegate->with([](State& state) { state.holdReplies = true; });
    model->setQuery("first");
    auto first = model->submit();
    // The second search may start only when the first has reached the host; otherwise no answer
    // would be on its way and the test would prove nothing.
    ASSERT_TRUE(
        eventually([&] { return search.rig.host.delegate->with([](State& s) { return s.held; }) == 1; }));
    model->setQuery("second");
    auto second = model->submit();
    SessionRig::settle(6);
    // The flag goes off before the release, so that replies made afterwards, such as the photo
    // rows, are not held in their turn.
    search.rig.host.delegate->with([](State& state) { state.holdReplies = false; });
    search.rig.host.delegate->releaseHeld();
    runToEnd(std::move(first));
    runToEnd(std::move(second));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->completedQuery(), "second");
    EXPECT_FALSE(model->lastError());
    EXPECT_FALSE(model->isSearching());
}

// The failing handler replaces the one that serve() installed, so the next search meets a 500. The
// model reports it and leaves the ids and text of the last good answer in place.
TEST(SearchModelTests, FailuresShowTheirSentenceAndKeepThePreviousAnswer) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f});
    auto model = search.model();
    search.search(*model, "cat");
    ASSERT_TRUE(search.idle(*model));
    search.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::searchText)] = [](const RemoteRequest&) {
            return RemoteReply::failure(500, "index busy");
        };
    });
    // The text has to be a new one: "cat" again would be answered from the cache and never meet
    // the failing handler.
    search.search(*model, "cow");
    ASSERT_TRUE(search.idle(*model));
    EXPECT_TRUE(model->lastError());
    EXPECT_EQ(model->completedQuery(), "cat");
    EXPECT_EQ(model->rankedIDs().size(), 2u);
    // A blank field resets the model and sends nothing.
    search.search(*model, " \n ");
    EXPECT_TRUE(model->rankedIDs().empty());
    EXPECT_TRUE(model->completedQuery().empty());
    EXPECT_FALSE(model->lastError());
}

// With 450 hits the last page holds 50 rows, so 30 new matches fall into it: the model asks once
// and the page grows to 80. With 400 hits page 1 is full, the new ids would begin page 2, and no
// rows are fetched for them.
TEST(SearchModelTests, IndexChangesAppendNewMatchesAndFetchRowsOnlyForAPartPage) {
    struct Case {
        std::int64_t before;
        std::size_t photoRequests;  // by the re-query
        std::size_t lastPageRows;
    };
    for (const Case& c : {Case{450, 1, 80}, Case{400, 0, 200}}) {
        SCOPED_TRACE(c.before);
        SearchRig search(noSnapshots());
        search.script->hits = evenHits(c.before);
        auto model = search.model();
        search.search(*model, "tree");
        // Row 140 brings page 1 and row 340 brings page 2 if there is one; with 400 hits the
        // second call has nothing left to ask for.
        for (std::int64_t row : {140, 340}) {
            model->rowAppeared(row);
            ASSERT_TRUE(search.idle(*model));
        }
        const std::int64_t lastPage = (c.before - 1) / 200;
        ASSERT_TRUE(model->hydrated().count(lastPage));
        const std::size_t asked = search.read([](SearchScript& s) { return s.photoRequests.size(); });
        search.read([&](SearchScript& s) { return s.hits = evenHits(c.before + 30); });
        search.rig.answerSnapshots(7, 3, 5);
        runToEnd(search.session->refreshSnapshot());  // the session announces the new index generation
        // The re-query starts from the session's notice and not from a task the test holds, so its
        // end can only be seen in the ids.
        ASSERT_TRUE(eventually([&] { return model->rankedIDs().size() == std::size_t(c.before + 30); }));
        // The part page's rows arrive on their own turn; wait for them, then
        // give a stray request time to show.
        const std::int64_t lastID = c.photoRequests ? c.before + 30 : c.before;
        ASSERT_TRUE(eventually([&] {
            return model->hydrated().at(lastPage).size() == c.lastPageRows && !model->results().empty() &&
                   model->results().back().id == lastID;
        }));
        SessionRig::settle(20);
        EXPECT_EQ(search.read([](SearchScript& s) { return s.photoRequests.size(); }) - asked,
                  c.photoRequests);
        EXPECT_EQ(model->hydrated().at(lastPage).size(), c.lastPageRows);
        EXPECT_EQ(model->results().back().id, lastID);
    }
}

// With the snapshot feature listed, a search opens a snapshot on the host and sends no plain text
// request. The test goes through an open, a refine, a refine that fails and a page that fails; the
// counts of opens and refines tell which way the model took.
TEST(SearchModelTests, SnapshotSearchesOpenThenRefineAndRecoverWhenTheHostLosesThem) {
    SearchRig search;
    search.script->snapshotTotal = 450;
    auto model = search.model();
    search.search(*model, "lake");
    ASSERT_TRUE(search.idle(*model));
    search.read([](SearchScript& s) {
        ASSERT_EQ(s.opens.size(), 1u);
        ASSERT_TRUE(s.opens[0].text);
        EXPECT_EQ(s.opens[0].text->limit, 1000);
        EXPECT_EQ(s.opens[0].text->sort, PhotoSortDTO::relevance);
        EXPECT_TRUE(s.opens[0].text->relevance);
        EXPECT_TRUE(s.textRequests.empty());
    });
    EXPECT_EQ(model->lastError().value_or(""), "");
    EXPECT_EQ(model->totalCount(), 450);
    EXPECT_EQ(model->rankedIDs().size(), 200u);
    EXPECT_EQ(model->results().size(), 200u);
    // The same text again refines the kept snapshot.
    const int revision = model->intentRevision();
    search.search(*model, "lake");
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(search.read([](SearchScript& s) { return s.refines.size(); }), 1u);
    EXPECT_EQ(model->intentRevision(), revision + 1);
    // A refine the host answers with 404 opens a new snapshot in the same run, silently.
    search.read([](SearchScript& s) { return s.refineStatus = 404; });
    search.search(*model, "lake");
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(search.read([](SearchScript& s) { return s.opens.size(); }), 2u);
    EXPECT_FALSE(model->lastError());
    // The next page comes from the snapshot; a 404 there starts one recovering refresh.
    search.read([](SearchScript& s) { return s.pageStatus = 404; });
    const int shown = model->intentRevision();
    model->loadNextSnapshotPage();
    // The recovering run shows nothing while it runs: wait for its page to be installed.
    ASSERT_TRUE(eventually([&] { return model->snapshotRetainedRows().has_value(); }));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(search.read([](SearchScript& s) { return s.opens.size(); }), 3u);
    // Recovery is not a new search by the user, so the revision must stay where it was.
    EXPECT_EQ(model->intentRevision(), shown);
    EXPECT_FALSE(model->lastError());
    ASSERT_TRUE(model->snapshotRetainedRows());
    EXPECT_EQ(model->results().size(), 200u);
}

// An image search has a subject in place of text: the id of an indexed photo for findSimilar(),
// the digest of the prepared bytes for findByImage(). completedQuery() then holds a label made
// from the file name.
TEST(SearchModelTests, FindSimilarAndFindByPhotoSearchByTheirSubject) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f});
    const Bytes jpeg = [] {
        Bytes bytes(600, 0x41);
        bytes[0] = 0xff;
        bytes[1] = 0xd8;
        return bytes;
    }();
    auto model =
        search.model(false, [jpeg](QUrl, CancellationToken) -> QCoro::Task<Bytes> { co_return jpeg; });
    model->setScope(LibraryScope::archive(4, "Summer"));
    PhotoDTO photo;
    photo.id = 42;
    photo.fileName = "IMG_0001.JPG";
    runToEnd(model->findSimilar(photo));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->completedQuery(), "Similar to IMG_0001.JPG");
    EXPECT_EQ(model->scope(), LibraryScope::all());
    EXPECT_TRUE(model->query().empty());
    search.read([](SearchScript& s) {
        ASSERT_EQ(s.imageRequests.size(), 1u);
        EXPECT_EQ(s.imageRequests[0].photoID, 42);
        EXPECT_EQ(s.imageRequests[0].limit, 5000);
    });

    runToEnd(model->findByImage(QUrl::fromLocalFile("/pictures/beach.heic")));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->completedQuery(), "Photo: beach.heic");
    const auto* digest = std::get_if<SearchResultCache::ImageDigest>(&model->imageSubject());
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->digest, SearchModel::imageDigestHex(jpeg));
    EXPECT_EQ(digest->digest.size(), 64u);
    EXPECT_EQ(digest->digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Submitting the empty field runs the same image search again.
    runToEnd(model->submit());
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->completedQuery(), "Photo: beach.heic");

    SearchRig plain(
        SearchRig::without({RemoteProtocol::featureImageSearch, RemoteProtocol::featureSearchSnapshots}));
    auto refused = plain.model();
    runToEnd(refused->findSimilar(photo));
    EXPECT_EQ(refused->lastError(), SearchModel::imageSearchUnsupportedText());
    EXPECT_FALSE(refused->isPreparingImage());
    EXPECT_FALSE(refused->imageQuery());
}

// The gate keeps the encoder waiting until the test hands it bytes, so the text is typed while the
// photo is still being prepared. From then on the photo must be dropped, even though the encoder
// finishes normally.
TEST(SearchModelTests, TypingWhilePreparingAbandonsThePreparation) {
    SearchRig search(noSnapshots());
    auto gate = std::make_shared<Completion<Bytes>>();
    auto model = search.model(
        false, [gate](QUrl, CancellationToken) -> QCoro::Task<Bytes> { co_return co_await gate->take(); });
    auto finding = model->findByImage(QUrl::fromLocalFile("/pictures/a.jpg"));
    SessionRig::settle(4);
    EXPECT_TRUE(model->isPreparingImage());
    EXPECT_EQ(model->imageSubjectName(), "a.jpg");
    model->setQuery("x");
    EXPECT_FALSE(model->isPreparingImage());
    EXPECT_FALSE(model->imageSubjectName());
    Bytes late(100, 1);
    late[0] = 0xff;
    late[1] = 0xd8;
    gate->setValue(late);
    runToEnd(std::move(finding));
    SessionRig::settle(6);
    EXPECT_FALSE(model->imageQuery());
    EXPECT_EQ(search.read([](SearchScript& s) { return s.imageRequests.size(); }), 0u);
}

TEST(SearchModelTests, RevokedAccessEmptiesTheSearch) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f});
    auto model = search.model();
    search.search(*model, "sun");
    ASSERT_TRUE(search.idle(*model));
    ASSERT_FALSE(model->results().empty());
    // The last two flags make the difference: with them set the search is emptied, while the later
    // notice with only the first two set leaves requestGeneration() as it was.
    model->libraryDidChange({true, true, true, true});
    EXPECT_TRUE(model->query().empty());
    EXPECT_TRUE(model->results().empty());
    EXPECT_TRUE(model->rankedIDs().empty());
    EXPECT_TRUE(model->suggestions().empty());
    EXPECT_FALSE(model->snapshotInfo());
    // Notices with only library or collections set change nothing.
    search.search(*model, "sun");
    ASSERT_TRUE(search.idle(*model));
    const int requests = model->requestGeneration();
    model->libraryDidChange({true, true, false, false});
    SessionRig::settle(6);
    EXPECT_EQ(model->requestGeneration(), requests);
}

// The preparation of a photo is the model's work: a model gone while its
// photo is prepared sends no search when the photo is ready, and whoever
// waited for it hears that it was cancelled.
TEST(SearchModelTests, APreparationWhoseModelWentSendsNoSearch) {
    SearchRig search(noSnapshots());
    auto gate = std::make_shared<Completion<Bytes>>();
    auto model = search.model(
        false, [gate](QUrl, CancellationToken) -> QCoro::Task<Bytes> { co_return co_await gate->take(); });
    auto finding = testing::watch(model->findByImage(QUrl::fromLocalFile("/pictures/a.jpg")));
    SessionRig::settle(4);
    ASSERT_TRUE(model->isPreparingImage());
    // The gate is still closed, so the task can end only because the model went, not because the
    // photo was ready.
    model.reset();
    ASSERT_TRUE(eventually([&] { return finding->done; }));
    // rethrow_exception() must not be given a null pointer, so the test stops here if no error was
    // recorded.
    ASSERT_TRUE(finding->error);
    EXPECT_THROW(std::rethrow_exception(finding->error), CancelledError);
    Bytes jpeg(100, 1);
    jpeg[0] = 0xff;
    jpeg[1] = 0xd8;
    gate->setValue(jpeg);
    SessionRig::settle(6);
    EXPECT_EQ(search.read([](SearchScript& s) { return s.imageRequests.size(); }), 0u);
}
}  // namespace
}  // namespace pax
