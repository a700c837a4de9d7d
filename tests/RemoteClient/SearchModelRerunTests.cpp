// The search model's suggestion chips, its resumption after a reconnection
// and the re-runs that sort, filter and capability changes ask for, against a
// scripted host core on 127.0.0.1: what the host is asked and what is shown.

#include "SearchRig.h"

#include "RemoteClient/HostPreferences.h"

#include <gtest/gtest.h>

#include <functional>

namespace pax {
namespace {

using namespace searchtest;

// Adds up the three ways a search can reach the host: a text request, an opened snapshot and a
// refined one. Tests can thus count runs whatever features the host has. Photo and page requests
// are left out, so loading more of a shown answer does not look like a new run.
std::size_t searchesAsked(SearchRig& search) {
    return search.read(
        [](SearchScript& s) { return s.textRequests.size() + s.opens.size() + s.refines.size(); });
}

void holdSuggestions(SearchRig& search, bool hold) {
    search.rig.host.delegate->with([hold](State& state) {
        if (hold)
            state.holdOps.insert(std::string(RemoteOp::searchSuggestions));
        else
            state.holdOps.clear();
    });
    // The hold is lifted before the held replies are let go. The other way round, a request
    // arriving in between would be held with nothing left to release it.
    if (!hold) search.rig.host.delegate->releaseHeld();
}

TEST(SearchModelRerunTests, SuggestionsAreAskedForTheScopeOnceAndFailuresStaySilent) {
    SearchRig search(noSnapshots());
    search.script->suggestions = {"beach", "sunset"};
    auto model = search.model();
    model->setScope(LibraryScope::folder(4, "Summer", "/2019/Trip/"));
    runToEnd(model->loadSuggestions());
    EXPECT_EQ(model->suggestions(), (std::vector<std::string>{"beach", "sunset"}));
    search.read([](SearchScript& s) {
        // An ASSERT in here leaves only this lambda, not the test. It still protects the element
        // access below it.
        ASSERT_EQ(s.suggestionRequests.size(), 1u);
        EXPECT_EQ(s.suggestionRequests[0].scope, 4);
        // The folder's path goes out without its outer slashes: "/2019/Trip/" becomes "2019/Trip".
        EXPECT_EQ(s.suggestionRequests[0].folderPath, "2019/Trip");
        EXPECT_EQ(s.suggestionRequests[0].count, 8);
    });
    // Chips already shown are not asked for again.
    runToEnd(model->loadSuggestions());
    EXPECT_EQ(search.read([](SearchScript& s) { return s.suggestionRequests.size(); }), 1u);

    // A new scope empties them; a failure shows nothing and a later call tries again.
    model->setScope(LibraryScope::all());
    EXPECT_TRUE(model->suggestions().empty());
    search.read([](SearchScript& s) { return s.suggestionStatus = 500; });
    runToEnd(model->loadSuggestions());
    EXPECT_TRUE(model->suggestions().empty());
    // Suggestions are optional extras, so their failure must not appear as the model's error.
    EXPECT_FALSE(model->lastError());
    search.read([](SearchScript& s) { return s.suggestionStatus = 200; });
    runToEnd(model->loadSuggestions());
    EXPECT_EQ(model->suggestions().size(), 2u);
    search.read([](SearchScript& s) {
        // The three requests are the first one for the folder, the failed one and the retry. The
        // call made while chips were shown added none. The retry, at index 2, is for the whole
        // library and so carries neither scope nor path.
        ASSERT_EQ(s.suggestionRequests.size(), 3u);
        EXPECT_FALSE(s.suggestionRequests[2].scope);
        EXPECT_FALSE(s.suggestionRequests[2].folderPath);
    });
}

TEST(SearchModelRerunTests, ASuggestionAnswerOutlivedByAScopeChangeOrANewRequestIsDropped) {
    struct Case {
        const char* name;
        // Runs while the host is holding the suggestion reply, so the answer arrives in a model
        // that has moved on.
        std::function<void(SearchModel&)> meanwhile;
    };
    const std::vector<Case> cases = {
        {"the scope changed", [](SearchModel& model) { model.setScope(LibraryScope::archive(4, "Summer")); }},
        {"the search was cleared", [](SearchModel& model) { model.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig search(noSnapshots());
        search.script->suggestions = {"late"};
        auto model = search.model();
        holdSuggestions(search, true);
        auto pending = model->loadSuggestions();
        // Waits until the host really holds the request. Without this the change could come before
        // the request was sent, and no outdated answer would be tested.
        ASSERT_TRUE(
            eventually([&] { return search.rig.host.delegate->with([](State& s) { return s.held; }) == 1; }));
        c.meanwhile(*model);
        holdSuggestions(search, false);
        runToEnd(std::move(pending));
        SessionRig::settle(4);
        // Still one request: neither the scope change nor the reset asks for suggestions by
        // itself, so an empty list means that the late answer was dropped.
        EXPECT_EQ(search.read([](SearchScript& s) { return s.suggestionRequests.size(); }), 1u);
        EXPECT_TRUE(model->suggestions().empty());
    }
}

TEST(SearchModelRerunTests, ResumingAfterAFailedImageSearchRunsItAgain) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f});
    search.rig.host.delegate->with([](State& state) {
        // Takes the place of the script's own handler, so the failing request is never recorded in
        // the script.
        state.answers[std::string(RemoteOp::searchImage)] = [](const RemoteRequest&) {
            return RemoteReply::failure(500, "The index is being rebuilt.");
        };
    });
    auto model = search.model();
    PhotoDTO photo;
    photo.id = 42;
    photo.fileName = "IMG_0042.JPG";
    runToEnd(model->findSimilar(photo));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->lastError(), "The index is being rebuilt.");
    EXPECT_TRUE(model->rankedIDs().empty());

    // The connection came back and the host answers again.
    search.rig.host.delegate->with([&](State& state) { search.serve(state); });
    model->resumeAfterReconnect();
    ASSERT_TRUE(eventually([&] { return model->rankedIDs().size() == 2; }));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_FALSE(model->lastError());
    EXPECT_EQ(model->completedQuery(), "Similar to IMG_0042.JPG");
    EXPECT_EQ(model->results().size(), 2u);
    search.read([](SearchScript& s) {
        // The search ran twice, but the first run met the failing handler. The one request
        // recorded here is the run started by resuming, and it must still name photo 42.
        ASSERT_EQ(s.imageRequests.size(), 1u);
        EXPECT_EQ(s.imageRequests[0].photoID, 42);
    });
}

TEST(SearchModelRerunTests, ResumingAfterAFailedTextSearchOnlyPagesOnThroughTheShownAnswer) {
    SearchRig search(noSnapshots());
    search.script->hits = evenHits(450);
    auto model = search.model();
    search.search(*model, "sea");
    ASSERT_TRUE(search.idle(*model));
    // Only the first page of 200 photos is loaded out of 450 hits, which leaves pages for resuming
    // to fetch.
    ASSERT_EQ(model->results().size(), 200u);
    search.rig.host.delegate->with([](State& state) {
        state.answers[std::string(RemoteOp::searchText)] = [](const RemoteRequest&) {
            return RemoteReply::failure(500, "index busy");
        };
    });
    search.search(*model, "cow");
    ASSERT_TRUE(search.idle(*model));
    ASSERT_EQ(model->lastError(), "index busy");
    // Taken after the failed search and counted by operation, because the script's own list misses
    // requests that the failing handler answers.
    const int textSearches = search.rig.handledCount(std::string(RemoteOp::searchText));

    model->resumeAfterReconnect();
    ASSERT_TRUE(eventually([&] { return model->results().size() == 400; }));
    ASSERT_TRUE(search.idle(*model));
    SessionRig::settle(10);
    // Resuming must not repeat "cow": the answer to "sea" is still shown, so it is continued
    // instead. A failed image search with nothing shown is run again, as the test above checks.
    EXPECT_EQ(search.rig.handledCount(std::string(RemoteOp::searchText)), textSearches);
    EXPECT_EQ(model->completedQuery(), "sea");
    search.read([](SearchScript& s) {
        ASSERT_EQ(s.photoRequests.size(), 2u);
        // Hits are numbered from 1, so the second page of 200 runs from 201 to 400.
        EXPECT_EQ(s.photoRequests[1].front(), 201);
        EXPECT_EQ(s.photoRequests[1].back(), 400);
    });
    // With every page hydrated there is nothing left to resume.
    model->resumeAfterReconnect();
    ASSERT_TRUE(eventually([&] { return model->results().size() == 450; }));
    ASSERT_TRUE(search.idle(*model));
    model->resumeAfterReconnect();
    SessionRig::settle(10);
    // 450 photos take three requests, of 200, 200 and 50. The last resume finds every page loaded
    // and adds no fourth.
    EXPECT_EQ(search.read([](SearchScript& s) { return s.photoRequests.size(); }), 3u);
}

TEST(SearchModelRerunTests, ResumingASnapshotSearchFetchesItsNextPage) {
    SearchRig search;
    search.script->snapshotTotal = 450;
    auto model = search.model();
    search.search(*model, "lake");
    ASSERT_TRUE(search.idle(*model));
    ASSERT_EQ(model->results().size(), 200u);
    model->resumeAfterReconnect();
    ASSERT_TRUE(eventually([&] { return model->results().size() == 400; }));
    ASSERT_TRUE(search.idle(*model));
    EXPECT_EQ(model->rankedIDs().size(), 400u);
    search.read([](SearchScript& s) {
        // The first 200 results came with opening the snapshot, so the only page request is for
        // the second page, at offset 200. The snapshot must not be opened again for it.
        ASSERT_EQ(s.pageRequests.size(), 1u);
        EXPECT_EQ(s.pageRequests[0].offset, 200);
        EXPECT_EQ(s.pageRequests[0].limit, 200);
        EXPECT_EQ(s.opens.size(), 1u);
    });
}

TEST(SearchModelRerunTests, SortFilterAndCapabilityChangesRunTheSearchAgainOnlyWhenTheyMatter) {
    // Gives the host a new feature set and connects again, so that the session learns of it
    // through a fresh greeting.
    const auto reconnect = [](SearchRig& search, std::set<std::string> features) {
        search.rig.host.delegate->with([&](State& state) { state.greeting.features = features; });
        const int before = search.session->connectedGeneration();
        search.session->connect();
        // Being connected is not enough, since that could still describe the old connection. The
        // generation must have moved on and the greeting must carry the new features before a
        // capability change can be tested.
        ASSERT_TRUE(eventually([&] {
            return search.session->connectedGeneration() != before &&
                   search.session->state() == ConnectionState::connected() && search.session->hostHello() &&
                   search.session->hostHello()->features == features;
        }));
    };
    // A host without snapshots or relevance, which gives the capability cases a feature to gain.
    const auto plainHost = [] {
        return SearchRig::without(
            {RemoteProtocol::featureSearchSnapshots, RemoteProtocol::featureSearchRelevance});
    };
    struct Case {
        const char* name;
        std::set<std::string> features;
        std::function<void(SearchRig&, SearchModel&)> change;
        bool reruns;
        // Left empty in the cases that expect no new run. Calling an empty std::function throws,
        // so the loop tests it first.
        std::function<void(SearchRig&, SearchModel&)> check;
    };
    const std::vector<Case> cases = {
        {"the saved sort changed, asked twice", noSnapshots(),
         [](SearchRig& search, SearchModel& model) {
             search.session->preferences().setSort(PhotoSortDTO::nameAZ);
             model.applySortChange();
             // The second call finds the new sort already taken up and must not start another run:
             // the loop expects two searches in all, not three.
             model.applySortChange();
         },
         true,
         [](SearchRig& search, SearchModel& model) {
             EXPECT_EQ(model.completedSort(), PhotoSortDTO::nameAZ);
             EXPECT_EQ(search.read([](SearchScript& s) { return s.textRequests.back().sort; }),
                       PhotoSortDTO::nameAZ);
         }},
        {"the saved sort is what the search ran with",
         noSnapshots(),
         [](SearchRig&, SearchModel& model) { model.applySortChange(); },
         false,
         {}},
        {"the filters changed", noSnapshots(),
         [](SearchRig& search, SearchModel& model) {
             LibraryFiltersDTO filters;
             filters.cameras = std::set<std::string>{"X100"};
             search.session->preferences().setFilters(filters);
             model.applyFilterChange();
         },
         true,
         [](SearchRig& search, SearchModel& model) {
             EXPECT_EQ(model.completedFilters().cameras, std::set<std::string>{"X100"});
             const auto sent = search.read([](SearchScript& s) { return s.textRequests.back().filters; });
             ASSERT_TRUE(sent);
             EXPECT_EQ(sent->cameras, std::set<std::string>{"X100"});
         }},
        {"the filters are what the search ran with",
         noSnapshots(),
         [](SearchRig&, SearchModel& model) { model.applyFilterChange(); },
         false,
         {}},
        {"the host now cuts by relevance", plainHost(),
         [&](SearchRig& search, SearchModel& model) {
             std::set<std::string> features = plainHost();
             features.insert(std::string(RemoteProtocol::featureSearchRelevance));
             // The session has to know the new features before the model is told to compare them
             // with those its search ran with.
             reconnect(search, features);
             model.applyCapabilityChange();
         },
         true,
         [](SearchRig& search, SearchModel& model) {
             EXPECT_TRUE(model.completedSupportsRelevance());
             EXPECT_EQ(search.read([](SearchScript& s) { return s.textRequests.back().relevance; }), 0.3);
         }},
        {"the host came back with the same features",
         plainHost(),
         [&](SearchRig& search, SearchModel& model) {
             reconnect(search, plainHost());
             model.applyCapabilityChange();
         },
         false,
         {}},
        {"a snapshot host's sort changed: the kept snapshot is refined", RemoteProtocol::features(),
         [](SearchRig& search, SearchModel& model) {
             search.session->preferences().setSort(PhotoSortDTO::captureOldest);
             model.applySortChange();
         },
         true,
         [](SearchRig& search, SearchModel& model) {
             EXPECT_EQ(model.completedSort(), PhotoSortDTO::captureOldest);
             search.read([](SearchScript& s) {
                 // One opened snapshot and one refinement make the two searches that the loop
                 // expects. A second open would mean that the kept snapshot had been thrown away.
                 ASSERT_EQ(s.refines.size(), 1u);
                 EXPECT_EQ(s.refines[0].sort, PhotoSortDTO::captureOldest);
                 EXPECT_EQ(s.opens.size(), 1u);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig search(c.features);
        // Hits and snapshot total are both set because the case's features decide which route the
        // search takes.
        search.script->hits = scored({0.9f, 0.8f});
        search.script->snapshotTotal = 30;
        auto model = search.model();
        search.search(*model, "beach");
        ASSERT_TRUE(search.idle(*model));
        ASSERT_EQ(searchesAsked(search), 1u);
        // Read after the first search has finished, so any later difference comes from the change
        // under test.
        const int requests = model->requestGeneration();
        const int revision = model->intentRevision();
        c.change(search, *model);
        // Settling first gives a new run time to begin, as the model could otherwise pass for idle
        // before it starts. The second settling lets an unwanted extra run show itself before the
        // counts are read.
        SessionRig::settle(6);
        ASSERT_TRUE(search.idle(*model));
        SessionRig::settle(10);
        EXPECT_EQ(searchesAsked(search), c.reruns ? 2u : 1u);
        EXPECT_EQ(model->requestGeneration() != requests, c.reruns);
        // Moves by exactly one for a new run, while the request generation above only has to
        // differ.
        EXPECT_EQ(model->intentRevision(), c.reruns ? revision + 1 : revision);
        EXPECT_EQ(model->completedQuery(), "beach");
        EXPECT_FALSE(model->lastError());
        if (c.check) c.check(search, *model);
    }
}

TEST(SearchModelRerunTests, AnAnswerOutdatedByASortChangeInFlightIsDroppedAndTheSearchRunsOnceMore) {
    SearchRig search(noSnapshots());
    search.script->hits = scored({0.9f, 0.8f});
    search.session->preferences().setSort(PhotoSortDTO::captureNewest);
    auto model = search.model();
    // Holds every reply, so the search has been sent under the old sort but cannot finish before
    // the sort changes.
    search.rig.host.delegate->with([](State& state) { state.holdReplies = true; });
    model->setQuery("beach");
    auto running = model->submit();
    ASSERT_TRUE(
        eventually([&] { return search.rig.host.delegate->with([](State& s) { return s.held; }) == 1; }));
    // Nothing here calls applySortChange; the model has to find out for itself that the answer no
    // longer fits the saved sort.
    search.session->preferences().setSort(PhotoSortDTO::nameAZ);
    // Has to come before the release, or the reply to the second run would be held as well and the
    // test would never see it finish.
    search.rig.host.delegate->with([](State& state) { state.holdReplies = false; });
    search.rig.host.delegate->releaseHeld();
    runToEnd(std::move(running));
    // The submitted task may end before the second run does, so the new sort is waited for
    // separately.
    ASSERT_TRUE(eventually([&] { return model->completedSort() == PhotoSortDTO::nameAZ; }));
    ASSERT_TRUE(search.idle(*model));
    SessionRig::settle(10);
    search.read([](SearchScript& s) {
        ASSERT_EQ(s.textRequests.size(), 2u);
        EXPECT_EQ(s.textRequests[0].sort, PhotoSortDTO::captureNewest);
        EXPECT_EQ(s.textRequests[1].sort, PhotoSortDTO::nameAZ);
    });
    // Two requests went out, but the second completes the same submit and does not raise the
    // revision. An explicit applySortChange does raise it, as the cases above check.
    EXPECT_EQ(model->intentRevision(), 1);
    EXPECT_FALSE(model->isSearching());
    // The dropped answer was not remembered under the old sort: searching under it asks the host.
    search.session->preferences().setSort(PhotoSortDTO::captureNewest);
    search.search(*model, "beach");
    ASSERT_TRUE(search.idle(*model));
    // Two requests from above and one new one. Had the dropped answer been kept for this sort, the
    // count would have stayed at two.
    EXPECT_EQ(search.read([](SearchScript& s) { return s.textRequests.size(); }), 3u);
}

}  // namespace
}  // namespace pax
