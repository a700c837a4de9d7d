// The browse model over a session connected to a host core on 127.0.0.1:
// pages come from a scripted page loader whose replies the test holds,
// reorders or fails; counts and quiet refreshes come from the host core.

#include "SessionRig.h"

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostPreferences.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteOp.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "Platform/Completion.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <unordered_set>

namespace pax {
namespace {

using testing::eventually;
using testing::runToEnd;
using testing::SessionRig;

// Fields other than the id, the archive and the name keep their defaults, so two calls with the
// same id give equal photos. Later tests rely on this when they compare a whole row with
// photo(299) or photo(1000). An empty name gives one built from the id: 12 becomes IMG_12.JPG.
PhotoDTO photo(std::int64_t id, std::string name = {}) {
    PhotoDTO made;
    made.id = id;
    made.archiveID = 1;
    made.fileName = name.empty() ? "IMG_" + std::to_string(id) + ".JPG" : std::move(name);
    return made;
}

std::vector<std::int64_t> idsOf(const std::vector<PhotoDTO>& photos) {
    std::vector<std::int64_t> ids;
    for (const PhotoDTO& photo : photos) ids.push_back(photo.id);
    return ids;
}

// Reads each id by row number from the model's own list type, so the result can be compared
// directly with ids taken from a plain vector.
std::vector<std::int64_t> idsOf(const PhotoRows& photos) {
    std::vector<std::int64_t> ids;
    for (std::size_t row = 0; row < photos.size(); ++row) ids.push_back(photos.id(row));
    return ids;
}

// Ids run on from firstID: pageOf(201, 3) holds 201, 202 and 203. The default revision 7 is the
// same as in serveLibrary, so pages and counts describe one library unless a test passes something
// else.
BrowsePageDTO pageOf(std::int64_t firstID, std::int64_t count, std::int64_t revision = 7) {
    BrowsePageDTO page;
    page.libraryRevision = revision;
    for (std::int64_t i = 0; i < count; ++i) page.photos.push_back(photo(firstID + i));
    return page;
}

// A page loader whose every request waits until the test answers or fails it.
struct ScriptedPages {
    // One request as the model made it. The flag settled is set by answer and fail alone, so a
    // request whose model has moved on still counts as open until the test deals with it.
    struct Asked {
        BrowseQueryDTO query;
        // Shared between this entry and the waiting coroutine. Either may go first: the vector can
        // grow and move its entries, and the model can be destroyed, while the other side still
        // holds a valid completion.
        std::shared_ptr<Completion<BrowsePageDTO>> reply;
        bool settled = false;
    };
    std::vector<Asked> asked;

    // The lambda keeps a plain pointer to this object, so the ScriptedPages must outlive the
    // models that use its loader. A QCoro task starts running when it is called, so the request is
    // recorded before the caller gets its task back; the coroutine then waits on its own copy of
    // the reply and no longer touches the list.
    BrowseModel::PageLoader loader() {
        return [this](BrowseQueryDTO query) -> QCoro::Task<BrowsePageDTO> {
            auto reply = std::make_shared<Completion<BrowsePageDTO>>();
            asked.push_back({query, reply});
            co_return co_await reply->take();
        };
    }
    // 200 is the page size the model asks with, so an offset of 600 is page 3.
    std::int64_t pageOfRequest(std::size_t i) const { return asked.at(i).query.offset / 200; }
    // The index of the newest unanswered request for `page`.
    std::optional<std::size_t> open(std::int64_t page) const {
        // Counts down with the test before the decrement, so the body sees size - 1 down to 0 and
        // an empty list ends at once without wrapping the unsigned index. Going from the back
        // matters after a reload, when an old and a new request for the same page can both be
        // open.
        for (std::size_t i = asked.size(); i-- > 0;)
            if (!asked[i].settled && pageOfRequest(i) == page) return i;
        return std::nullopt;
    }
    void answer(std::size_t i, BrowsePageDTO page) {
        // Marked before the reply is set, so that open() no longer offers this request if the
        // reply leads the model to ask for the same page again. The entry is looked up by index
        // each time, since new requests may move the vector's contents.
        asked.at(i).settled = true;
        asked.at(i).reply->setValue(std::move(page));
        SessionRig::settle(4);
    }
    // Ends the request with an exception in place of a page, with the same bookkeeping as answer.
    // What the model makes of it depends on the connection the request was sent on, which the
    // stale reply test shows.
    void fail(std::size_t i, std::exception_ptr error) {
        asked.at(i).settled = true;
        asked.at(i).reply->setError(std::move(error));
        SessionRig::settle(4);
    }
    // Answers the open request of `page` with `count` photos whose ids follow the page's offset.
    void answerPage(std::int64_t page, std::int64_t count, std::int64_t revision = 7) {
        // ASSERT_TRUE leaves only this helper, not the test that called it: an unasked page is
        // recorded as a failure and the test runs on. For page 2 and a count of 3 the answer holds
        // ids 401, 402 and 403.
        const auto i = open(page);
        ASSERT_TRUE(i) << "page " << page << " was not asked";
        answer(*i, pageOf(page * 200 + 1, count, revision));
    }
};

// A session connected to the host core, whose library holds `photoCount`
// photos with ids 1…n in the browse order.
struct BrowseRig {
    // A test makes its model after this rig, so the model is destroyed first, while the session
    // and the scripted pages it uses still exist.
    SessionRig rig;
    HostSession* session = nullptr;
    ScriptedPages pages;
    std::int64_t hostPhotos = 0;

    // The host's answers are put in place before connect, because the session reads its snapshot
    // as part of coming up and the constructor waits for it. The checks are EXPECT because
    // GoogleTest's fatal assertions cannot be used in a constructor.
    explicit BrowseRig(std::int64_t photoCount = 1000) : hostPhotos(photoCount) {
        rig.answerSnapshots();
        serveLibrary(photoCount);
        session = &rig.make();
        session->connect();
        EXPECT_TRUE(rig.waitForState(ConnectionState::connected()));
        EXPECT_TRUE(eventually([&] { return session->snapshot().has_value(); }));
    }
    // The host core answers counts and pages of a library of `count` photos.
    void serveLibrary(std::int64_t count, std::int64_t revision = 7, std::int64_t firstID = 1) {
        // Both answers are replaced together, so calling this again in the middle of a test
        // changes the library under a running session. The lambdas copy their values because they
        // run long after this call has returned.
        rig.host.delegate->with([&](kittest::TestHostDelegate::State& state) {
            state.answers[std::string(RemoteOp::browseCount)] = [count, revision](const RemoteRequest&) {
                BrowseCountDTO counted;
                counted.libraryRevision = revision;
                counted.count = count;
                return RemoteReply::json(counted);
            };
            state.answers[std::string(RemoteOp::browsePage)] = [count, revision,
                                                                firstID](const RemoteRequest& request) {
                const auto query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
                // Gives what is left from the offset, at most one page. With 1000 photos and a
                // limit of 200, offset 900 gives 100 photos; offset 1200 would give -200, which
                // the clamp turns into an empty page.
                const std::int64_t n = std::clamp<std::int64_t>(count - query.offset, 0, query.limit);
                return RemoteReply::json(pageOf(firstID + query.offset, n, revision));
            };
        });
    }
    // Each call builds a separate model over the same session. That is how one test lets a second
    // model find the pages an earlier one left behind.
    std::unique_ptr<BrowseModel> model(LibraryScope scope = LibraryScope::archive(4, "Summer"),
                                       bool scripted = true) {
        std::shared_ptr<HostSession> shared = rig.session;
        return std::make_unique<BrowseModel>(shared, std::move(scope),
                                             scripted ? pages.loader() : BrowseModel::PageLoader{});
    }
    // Loads pages 0…last, each answered full.
    void loadFull(BrowseModel& model, std::int64_t last) {
        for (std::int64_t page = 0; page <= last; ++page) {
            model.loadPage(page);
            SessionRig::settle(4);
            pages.answerPage(page, 200);
        }
    }
    // The count comes over the connection at its own pace, so the total is polled for and not read
    // once.
    bool totalIs(BrowseModel& model, std::int64_t value) {
        return eventually([&] { return model.total() == value; });
    }
};

TEST(BrowseModelTests, APageAskedWhileDisconnectedWaitsForTheReconnection) {
    SessionRig rig;
    rig.answerSnapshots();
    HostSession& session = rig.make();
    ScriptedPages pages;
    BrowseModel model(rig.session, LibraryScope::all(), pages.loader());
    model.loadPage(0);
    SessionRig::settle(4);
    // The page goes into the set that resumeAfterReconnect retries, but without an error and
    // without reaching the loader: being offline is treated as waiting, not as a failure to show.
    EXPECT_EQ(model.failedPages(), std::set<std::int64_t>{0});
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.lastError());
    EXPECT_TRUE(pages.asked.empty());

    session.connect();
    ASSERT_TRUE(rig.waitForState(ConnectionState::connected()));
    // Resuming moves page 0 from the failed set to the loading one. The session here is connected
    // by hand, and the test calls this itself once the state is reached.
    model.resumeAfterReconnect();
    ASSERT_TRUE(eventually([&] { return pages.asked.size() == 1; }));
    EXPECT_EQ(pages.asked[0].query.offset, 0);
    EXPECT_TRUE(model.failedPages().empty());
    EXPECT_TRUE(model.isLoading());
}

TEST(BrowseModelTests, PageQueryCarriesTheScopeFiltersAndBrowseSort) {
    BrowseRig browse;
    LibraryFiltersDTO filters;
    filters.cameras = std::set<std::string>{"X100"};
    filters.mediaType = MediaFilterDTO::photos;
    filters.includePhotosLibrary = false;
    browse.session->preferences().setFilters(filters);
    // Browsing has its own rule for this sort: the query below carries captureNewest in its place.
    // The setting itself is left as it was, which the sort switch test checks.
    browse.session->preferences().setSort(PhotoSortDTO::relevance);
    auto model = browse.model(LibraryScope::folder(4, "Summer", "/2019/Trip/"));
    const BrowseQueryDTO query = model->pageQuery(3);
    EXPECT_EQ(query.scope, 4);
    // The slashes at both ends are trimmed before the path is sent. A path of "/" alone trims to
    // nothing, and the last check of this test shows that it then sends no folder at all, so the
    // whole archive is browsed.
    EXPECT_EQ(query.folderPath, "2019/Trip");
    EXPECT_FALSE(query.collectionID);
    EXPECT_EQ(query.cameras, filters.cameras);
    EXPECT_EQ(query.mediaType, MediaFilterDTO::photos);
    EXPECT_EQ(query.includePhotosLibrary, false);
    // A filter that was not set stays absent from the query, which is different from sending an
    // empty set.
    EXPECT_FALSE(query.tags);
    EXPECT_EQ(query.sort, PhotoSortDTO::captureNewest);
    EXPECT_EQ(query.limit, 200);
    EXPECT_EQ(query.offset, 600);
    const BrowseQueryDTO collection = browse.model(LibraryScope::collection(9, "Best"))->pageQuery(0);
    // A collection is named by its own field and leaves the archive scope empty; the two are not
    // sent together.
    EXPECT_EQ(collection.collectionID, 9);
    EXPECT_FALSE(collection.scope);
    EXPECT_FALSE(browse.model(LibraryScope::folder(4, "Summer", "/"))->pageQuery(0).folderPath);
}

TEST(BrowseModelTests, ShortPagesAndCountsSetTheTotalAndTheEnd) {
    // The host's count and the pages are set apart on purpose. When a page comes back with fewer
    // than 200 photos it marks the end, and the total is then worked out from it, whatever the
    // count said: four full pages and one of 150 give 4 * 200 + 150 = 950, not 1000.
    struct Case {
        const char* name;
        std::int64_t hostCount;
        std::vector<std::int64_t> pageSizes;  // answered in order
        std::int64_t total;
        std::int64_t lastPage;
        std::int64_t itemCount;
    };
    const std::vector<Case> cases = {
        {"counted 1000, page 4 short at 150", 1000, {200, 200, 200, 200, 150}, 950, 4, 950},
        {"an empty scope", 0, {0}, 0, 0, 0},
        {"a count above what the host then sends", 5000, {200, 30}, 230, 1, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowseRig browse(c.hostCount);
        auto model = browse.model();
        model->reloadPreservingIfUnchanged();
        // The count must be in before the pages are answered, so that the short page is seen to
        // correct a total that is already known.
        ASSERT_TRUE(browse.totalIs(*model, c.hostCount));
        SessionRig::settle(4);
        for (std::size_t page = 0; page < c.pageSizes.size(); ++page) {
            // Page 0 is left out because the reload has already asked for it.
            if (page > 0) model->loadPage(std::int64_t(page));
            SessionRig::settle(4);
            browse.pages.answerPage(std::int64_t(page), c.pageSizes[page]);
        }
        EXPECT_EQ(model->total(), c.total);
        EXPECT_EQ(model->lastPage(), c.lastPage);
        EXPECT_TRUE(model->isComplete());
        EXPECT_EQ(model->itemCount(), c.itemCount);
        EXPECT_FALSE(model->isLoading());
        // Nothing past the end is asked for.
        const std::size_t asked = browse.pages.asked.size();
        // Known to lie past the last page, so the model refuses it without a request and the
        // number asked stays the same.
        model->loadPage(c.lastPage + 1);
        SessionRig::settle(4);
        EXPECT_EQ(browse.pages.asked.size(), asked);
    }
}

// With 400 photos both pages are full, so no short page marks the end and lastPage stays empty.
// Only the count of 400 tells the model that two pages are all there is, and it is also what makes
// loadPage(2) ask for nothing.
TEST(BrowseModelTests, ExactlyFullScopeIsCompleteThroughItsCount) {
    BrowseRig browse(400);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    ASSERT_TRUE(browse.totalIs(*model, 400));
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    model->loadPage(1);
    SessionRig::settle(4);
    browse.pages.answerPage(1, 200);
    model->loadPage(2);
    SessionRig::settle(4);
    EXPECT_EQ(browse.pages.asked.size(), 2u);
    EXPECT_FALSE(model->lastPage());
    EXPECT_TRUE(model->isComplete());
    EXPECT_EQ(model->itemCount(), 400);
}

// A page is asked for only when the page before it is held or on its way, and not again while it
// is loading itself. Of the six calls here just the first loadPage(0) and the loadPage(1) after it
// lead to requests.
TEST(BrowseModelTests, PagingRulesRefuseOutOfOrderAndRepeatedRequests) {
    BrowseRig browse;
    auto model = browse.model();
    model->loadPage(-1);
    model->loadPage(1);  // page 0 neither received nor loading
    SessionRig::settle(4);
    EXPECT_TRUE(browse.pages.asked.empty());
    model->loadPage(0);
    model->loadPage(0);
    model->loadPage(1);  // allowed: page 0 is loading
    model->loadPage(3);  // page 2 neither received nor loading
    SessionRig::settle(4);
    ASSERT_EQ(browse.pages.asked.size(), 2u);
    EXPECT_EQ(browse.pages.pageOfRequest(0), 0);
    EXPECT_EQ(browse.pages.pageOfRequest(1), 1);
    // Page 1 answers first: nothing shows until page 0 is there, then both in order.
    browse.pages.answerPage(1, 200);
    // Page 1 has been received but cannot be placed yet, because its rows would start at 0 instead
    // of 200. The model holds it back until the run from page 0 has no gap.
    EXPECT_TRUE(model->photos().empty());
    EXPECT_EQ(model->lastContiguousPage(), std::nullopt);
    browse.pages.answerPage(0, 200);
    ASSERT_EQ(model->photos().size(), 400u);
    EXPECT_EQ(model->photos().front().id, 1);
    EXPECT_EQ(model->photos().back().id, 400);
    EXPECT_EQ(model->lastContiguousPage(), 1);
}

// A long list grown by doubling would move every row shown at each growth.
TEST(BrowseModelTests, AppendingToALongListWithAKnownCountNeverMovesTheRowsShown) {
    BrowseRig browse(30'000);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    // From here on the model knows how long the list will become, and that is the condition under
    // which its rows must stay where they are.
    ASSERT_TRUE(browse.totalIs(*model, 30'000));
    const void* first = nullptr;
    const void* late = nullptr;
    // 150 pages of 200 make the 30'000 photos; page 0 is already there.
    for (std::int64_t page = 1; page < 150; ++page) {
        model->loadPage(page);
        SessionRig::settle(2);
        browse.pages.answerPage(page, 200);
        // True for page 65 alone. By then 66 pages are in, which is 13'200 rows, so row 12'999
        // exists and both addresses are taken well before the list is full.
        if (page * 200 == 13'000) {
            first = model->photos().rowAddress(0);
            late = model->photos().rowAddress(12'999);
        }
    }
    ASSERT_EQ(model->photos().size(), 30'000u);
    // The same addresses after another 84 pages mean that the appends put new rows behind the old
    // ones without copying those elsewhere.
    EXPECT_EQ(model->photos().rowAddress(0), first);
    EXPECT_EQ(model->photos().rowAddress(12'999), late);
    for (std::size_t i = 0; i < model->photos().size(); ++i)
        ASSERT_EQ(model->photos()[i].id, std::int64_t(i) + 1);
    EXPECT_TRUE(model->isComplete());
}

TEST(BrowseModelTests, KeptPhotosCountBesideTheHostTotalUntilPageZeroReplacesThem) {
    BrowseRig browse(5000);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    for (std::int64_t page = 1; page <= 2; ++page) {
        model->loadPage(page);
        SessionRig::settle(4);
        browse.pages.answerPage(page, 200);
    }
    ASSERT_TRUE(browse.totalIs(*model, 5000));
    ASSERT_EQ(model->photos().size(), 600u);
    const int generation = model->generation();

    // Nothing that defines the pages changed: the 600 stay while page 0 is asked again.
    model->reloadPreservingIfUnchanged();
    // Even a reload that keeps its rows starts a new generation, so replies to requests from
    // before it can be told apart and dropped.
    EXPECT_EQ(model->generation(), generation + 1);
    EXPECT_EQ(model->photos().size(), 600u);
    EXPECT_TRUE(model->hasLoadedFirstPage());
    ASSERT_TRUE(browse.totalIs(*model, 5000));
    // The kept rows belong to no page of this generation, so they are counted on top of the host's
    // total: 600 + 5000. The sum falls back to 5000 as soon as page 0 takes their place.
    EXPECT_EQ(model->itemCount(), 5600);
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    // Here page 0 replaces the kept rows instead of joining them, so 600 rows shrink to its own
    // 200 and the later pages have to be loaded again.
    EXPECT_EQ(model->photos().size(), 200u);
    EXPECT_EQ(model->itemCount(), 5000);
}

TEST(BrowseModelTests, CachedPagesShowAtOnceAndPageZeroReplacesItsCopiesInPlace) {
    BrowseRig browse(5000);
    {
        // This model lives only inside the block. What its pages left in the session is all that
        // the second model has to start from.
        auto first = browse.model();
        first->reloadPreservingIfUnchanged();
        SessionRig::settle(4);
        browse.pages.answerPage(0, 200);
        for (std::int64_t page = 1; page <= 4; ++page) {
            first->loadPage(page);
            SessionRig::settle(4);
            browse.pages.answerPage(page, 200);
        }
    }
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    // Checked before any event is processed, so no scripted page can have arrived and the 1000
    // rows must come from the session.
    ASSERT_EQ(model->photos().size(), 1000u);
    EXPECT_TRUE(model->hasLoadedFirstPage());
    // Cached rows are shown but do not count as pages received, so paging still begins with a
    // request for page 0.
    EXPECT_TRUE(model->pages().empty());
    // The key of the page 0 query stands for everything that decides the pages, such as scope,
    // filters and sort. It tells which list the rows on screen belong to.
    EXPECT_EQ(model->displayedContext(), browse.session->browseCacheKey(model->pageQuery(0)));
    SessionRig::settle(4);
    BrowsePageDTO fresh = pageOf(1, 200);
    fresh.photos[5].fileName = "renamed.jpg";
    browse.pages.answer(*browse.pages.open(0), fresh);
    // The rows stay at 1000, unlike after a reload over kept rows: page 0 is merged by id, so its
    // 200 photos overwrite their own copies and the 800 rows after them remain.
    ASSERT_EQ(model->photos().size(), 1000u);
    EXPECT_EQ(model->photos()[5].fileName, "renamed.jpg");
    EXPECT_EQ(model->photos()[999].id, 1000);
}

// Rows shown from the session's held pages before page 0 comes are only the
// pages that follow page 0 without a gap and at its revision: a page held
// after a missing one or read at another revision would put its photos at
// rows that are not theirs.
TEST(BrowseModelTests, CachedPagesSeedRowsOnlyWhileTheyJoinPageZeroAtItsRevision) {
    // One page put straight into the session's cache. Count and revision are free to vary, since
    // both can end the run that starts at page 0.
    struct Held {
        std::int64_t page;
        std::int64_t count;
        std::int64_t revision;
    };
    const struct {
        const char* name;
        std::vector<Held> held;
        std::int64_t rows;  // ids 1…rows, in order
    } cases[] = {
        {"joined pages", {{0, 200, 7}, {1, 200, 7}, {2, 200, 7}}, 600},
        {"a missing page ends the run", {{0, 200, 7}, {1, 200, 7}, {3, 200, 7}}, 400},
        {"a page far behind page 0", {{0, 200, 7}, {80, 200, 7}}, 200},
        {"another revision ends the run", {{0, 200, 7}, {1, 200, 8}, {2, 200, 7}}, 200},
        {"a short page is the end", {{0, 150, 7}, {1, 200, 7}}, 150},
        {"no page 0, no rows", {{1, 200, 7}, {2, 200, 7}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Large enough for page 80 to exist, since it starts at offset 16'000.
        BrowseRig browse(20'000);
        auto model = browse.model();
        for (const Held& held : c.held)
            browse.session->rememberBrowsePage(pageOf(held.page * 200 + 1, held.count, held.revision),
                                               model->pageQuery(held.page));
        model->reloadPreservingIfUnchanged();
        std::vector<std::int64_t> expected(std::size_t(c.rows));
        std::iota(expected.begin(), expected.end(), 1);
        // Compared right after the reload, before page 0 can be answered, so that only the cached
        // pages are judged. In the case with pages 0, 1 and 3 the run stops at page 1 and shows
        // ids 1 to 400; ids 601 to 800 would otherwise sit at rows 400 to 599.
        EXPECT_EQ(idsOf(model->photos()), expected);
        EXPECT_EQ(model->hasLoadedFirstPage(), c.rows > 0);
    }
}

TEST(BrowseModelTests, StaleRepliesAreDroppedOrAskedAgain) {
    // A reply of an older generation changes nothing.
    {
        BrowseRig browse;
        auto model = browse.model();
        model->loadPage(0);
        SessionRig::settle(4);
        browse.session->preferences().setSort(PhotoSortDTO::nameAZ);
        model->applyPreferenceChange();  // reloads: page 0 asked again
        SessionRig::settle(4);
        ASSERT_EQ(browse.pages.asked.size(), 2u);
        EXPECT_EQ(browse.pages.asked[1].query.sort, PhotoSortDTO::nameAZ);
        // Ids from 9000 mark the old sort's reply: if it were taken in, it would be plain to see
        // in the list. The model goes on loading because the request of the new generation is
        // still open.
        browse.pages.answer(0, pageOf(9000, 200));
        EXPECT_TRUE(model->photos().empty());
        EXPECT_TRUE(model->isLoading());
        browse.pages.answer(1, pageOf(1, 200));
        EXPECT_EQ(model->photos().front().id, 1);
    }
    // The library changed while the page travelled: the page is asked again.
    {
        BrowseRig browse;
        auto model = browse.model();
        model->loadPage(0);
        SessionRig::settle(4);
        browse.rig.answerSnapshots(8);
        // The session now knows revision 8 while the page below still carries 7. Such a page
        // describes a library that is gone, so the model does not show it and asks for it once
        // more.
        runToEnd(browse.session->refreshSnapshot());
        ASSERT_EQ(browse.session->snapshot()->libraryRevision, 8);
        browse.pages.answer(0, pageOf(1, 200));
        EXPECT_TRUE(model->photos().empty());
        ASSERT_EQ(browse.pages.asked.size(), 2u);
        EXPECT_EQ(browse.pages.pageOfRequest(1), 0);
    }
    // A failure on the current connection is shown; the page can be retried.
    {
        BrowseRig browse;
        auto model = browse.model();
        model->loadPage(0);
        SessionRig::settle(4);
        browse.pages.fail(0, std::make_exception_ptr(RemoteError::denied(500, "The host failed.")));
        EXPECT_EQ(model->failedPages(), std::set<std::int64_t>{0});
        ASSERT_TRUE(model->lastError());
        EXPECT_FALSE(model->isLoading());
        model->resumeAfterReconnect();
        SessionRig::settle(4);
        // A failed page is not asked again by itself on a working connection. It takes
        // resumeAfterReconnect, which sends the second request and clears the error.
        EXPECT_EQ(browse.pages.asked.size(), 2u);
        EXPECT_FALSE(model->lastError());
    }
    // A failure of a request sent before the session reconnected is retried at once, silently.
    {
        BrowseRig browse;
        auto model = browse.model();
        model->loadPage(0);
        SessionRig::settle(4);
        // Taken before connecting again, because the state can still read connected from the old
        // connection. Waiting for a different generation as well makes sure that the new
        // connection is the one meant.
        const int before = browse.session->connectedGeneration();
        browse.session->connect();
        ASSERT_TRUE(eventually([&] {
            return browse.session->connectedGeneration() != before &&
                   browse.session->state() == ConnectionState::connected();
        }));
        // The request went out on the earlier connection, so its failure says nothing about the
        // present one. The model therefore asks again at once and neither the error nor the failed
        // set shows it.
        browse.pages.fail(0, std::make_exception_ptr(RemoteError(RemoteError::Case::disconnected)));
        EXPECT_FALSE(model->lastError());
        EXPECT_TRUE(model->failedPages().empty());
        ASSERT_EQ(browse.pages.asked.size(), 2u);
        EXPECT_TRUE(model->isLoading());
    }
}

TEST(BrowseModelTests, ResumingRetriesARunOfFailedPagesInOrderAndAsksForAMissingCount) {
    BrowseRig browse(5000);
    // Only the count is refused. The model is thus left without a total, which gives the resume
    // something to fetch besides the pages.
    browse.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        state.answers[std::string(RemoteOp::browseCount)] = [](const RemoteRequest&) {
            return RemoteReply::failure(500, "busy");
        };
    });
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    model->loadPage(1);
    model->loadPage(2);  // page 1 is loading
    SessionRig::settle(4);
    // Page 2 fails before page 1, so that the order of the retries can be seen to follow the page
    // numbers and not the order of the failures.
    browse.pages.fail(*browse.pages.open(2), std::make_exception_ptr(RemoteError::denied(500, "no")));
    browse.pages.fail(*browse.pages.open(1), std::make_exception_ptr(RemoteError::denied(500, "no")));
    ASSERT_EQ(model->failedPages(), (std::set<std::int64_t>{1, 2}));
    ASSERT_FALSE(model->total());
    const std::size_t asked = browse.pages.asked.size();
    // The reload's count was refused.
    ASSERT_TRUE(eventually([&] { return browse.rig.handledCount(std::string(RemoteOp::browseCount)) == 1; }));
    const int counts = 1;
    browse.serveLibrary(5000);
    model->resumeAfterReconnect();
    SessionRig::settle(4);
    EXPECT_TRUE(model->failedPages().empty());
    EXPECT_FALSE(model->lastError());
    ASSERT_EQ(browse.pages.asked.size(), asked + 2);
    // Page 1 has to go first: page 2 may only be asked for while page 1 is held or loading, so the
    // other order would leave page 2 behind.
    EXPECT_EQ(browse.pages.pageOfRequest(asked), 1);
    EXPECT_EQ(browse.pages.pageOfRequest(asked + 1), 2);
    ASSERT_TRUE(browse.totalIs(*model, 5000));
    EXPECT_EQ(browse.rig.handledCount(std::string(RemoteOp::browseCount)), counts + 1);
    // Answered in the opposite order once more; page 2 waits for page 1 and then both appear, 600
    // rows in all.
    browse.pages.answerPage(2, 200);
    browse.pages.answerPage(1, 200);
    EXPECT_EQ(model->photos().size(), 600u);
    EXPECT_FALSE(model->isLoading());
}

TEST(BrowseModelTests, SortSwitchBetweenRelevanceAndNewestReloadsNothing) {
    BrowseRig browse;
    browse.session->preferences().setSort(PhotoSortDTO::captureNewest);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    const int generation = model->generation();
    browse.session->preferences().setSort(PhotoSortDTO::relevance);
    model->applyPreferenceChange();
    // Both settings send captureNewest to the host, so the pages shown are already right. Only the
    // sort that the model reports changes, without a new generation.
    EXPECT_EQ(model->generation(), generation);
    EXPECT_EQ(model->sort(), PhotoSortDTO::relevance);
    EXPECT_EQ(model->photos().size(), 200u);
    browse.session->preferences().setSort(PhotoSortDTO::largest);
    model->applyPreferenceChange();
    EXPECT_EQ(model->generation(), generation + 1);
    // A sort that does change the query empties the list at once, since rows in the old order must
    // not stand beside pages in the new one.
    EXPECT_TRUE(model->photos().empty());
    EXPECT_FALSE(model->hasLoadedFirstPage());
}

TEST(BrowseModelTests, RemovingPhotosKeepsTheRestAndLowersAKnownTotal) {
    BrowseRig browse(1000);
    auto model = browse.model(LibraryScope::collection(3, "Best"));
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    ASSERT_TRUE(browse.totalIs(*model, 1000));
    const int generation = model->generation();
    model->removePhotos({5000, 6000});
    // None of these ids is shown, so nothing was removed and requests on their way remain valid.
    EXPECT_EQ(model->generation(), generation);
    model->removePhotos({2, 3});
    // A real removal starts a new generation. Pages asked for earlier were counted from the old
    // offsets and would no longer fit the list.
    EXPECT_EQ(model->generation(), generation + 1);
    ASSERT_EQ(model->photos().size(), 198u);
    // With 2 and 3 gone the list begins 1, 4, so row 1 holds id 4. The total falls by the two
    // photos removed, from 1000 to 998.
    EXPECT_EQ(model->photos()[1].id, 4);
    EXPECT_EQ(model->total(), 998);

    // With the total unknown it stays unknown.
    BrowseRig other(0);
    auto unknown = other.model();
    // loadPage by itself asks for no count, and a full page does not mark an end, so the total
    // remains unknown here.
    unknown->loadPage(0);
    SessionRig::settle(4);
    other.pages.answerPage(0, 200);
    ASSERT_FALSE(unknown->total());
    unknown->removePhotos({1});
    EXPECT_FALSE(unknown->total());
    EXPECT_EQ(unknown->photos().size(), 199u);
}

// --- Quiet refresh

TEST(BrowseModelTests, LibraryChangesDecideBetweenNothingReloadAndQuietRefresh) {
    struct Case {
        const char* name;
        // The cases below set the flags in this order: the library first, collections second, the
        // search index third. The fourth is left false here and is set in the test of revoked
        // access.
        LibraryChange change;
        LibraryScope scope;
        bool refresh;
    };
    const std::vector<Case> cases = {
        {"search index only", {false, false, true, false}, LibraryScope::all(), false},
        {"collections in an archive", {false, true, false, false}, LibraryScope::archive(4, "Summer"), false},
        {"collections in a collection",
         {false, true, false, false},
         LibraryScope::collection(3, "Best"),
         true},
        {"library", {true, false, false, false}, LibraryScope::all(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowseRig browse(1000);
        auto model = browse.model(c.scope);
        model->reloadPreservingIfUnchanged();
        SessionRig::settle(4);
        browse.pages.answerPage(0, 200);
        // The scripted pages do not pass through the host, so the difference from this number
        // counts just the pages that a quiet refresh reads.
        const int pagesBefore = browse.rig.handledCount(std::string(RemoteOp::browsePage));
        const int generation = model->generation();
        browse.session->libraryDidChange(c.change);
        // The refresh is marked as running before libraryDidChange returns, and it keeps the
        // generation: what is on screen stays valid while it works.
        EXPECT_EQ(model->quietRefreshRunning(), c.refresh);
        EXPECT_EQ(model->generation(), generation);
        if (c.refresh) {
            EXPECT_TRUE(eventually([&] { return !model->quietRefreshRunning(); }));
        }
        SessionRig::settle(10);
        // The model holds page 0 alone, so the refresh reads a single page.
        EXPECT_EQ(browse.rig.handledCount(std::string(RemoteOp::browsePage)) - pagesBefore,
                  c.refresh ? 1 : 0);
    }
    // Before anything is on screen a library change starts nothing.
    BrowseRig browse;
    auto model = browse.model();
    browse.session->libraryDidChange({true, false, false, false});
    EXPECT_FALSE(model->quietRefreshRunning());
    EXPECT_EQ(model->generation(), 0);
}

TEST(BrowseModelTests, RevokedAccessEmptiesTheModelWhateverElseChanged) {
    BrowseRig browse;
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    // Left unanswered on purpose, so that a request is still open when access is taken away.
    model->loadPage(1);
    SessionRig::settle(4);
    // With all four flags set, emptying the list wins over the quiet refresh that the library flag
    // alone would start.
    model->libraryDidChange({true, true, true, true});
    EXPECT_TRUE(model->photos().empty());
    EXPECT_TRUE(model->pages().empty());
    EXPECT_FALSE(model->hasLoadedFirstPage());
    // The loading state is cleared although the request for page 1 is still open in the script.
    // The model has given up on it, and so its late answer below adds nothing.
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->total());
    EXPECT_FALSE(model->quietRefreshRunning() && model->quietRefreshAgain());
    // The page still in flight is dropped.
    browse.pages.answerPage(1, 200);
    EXPECT_TRUE(model->photos().empty());
    EXPECT_EQ(model->itemCount(), 0);
}

TEST(BrowseModelTests, QuietRefreshRereadsAtMostThreePagesAndKeepsWhatIsShown) {
    BrowseRig browse(5000);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    for (std::int64_t page = 1; page <= 9; ++page) {
        model->loadPage(page);
        SessionRig::settle(4);
        browse.pages.answerPage(page, 200);
    }
    model->loadPage(10);  // in flight when the refresh installs pages
    SessionRig::settle(4);
    ASSERT_EQ(model->photos().size(), 2000u);
    // A photo added on the host before all others: every id shifts by one.
    browse.serveLibrary(5001, 8, 0);
    // Counted after all ten pages are in, so the three reads that follow belong to the refresh
    // alone.
    const int before = browse.rig.handledCount(std::string(RemoteOp::browsePage));
    const int epoch = model->pageEpoch();
    browse.session->libraryDidChange({true, false, false, false});
    // The epoch goes up when a refresh installs its pages, so this waits for the result and not
    // just for the start.
    ASSERT_TRUE(eventually([&] { return model->pageEpoch() == epoch + 1; }));
    EXPECT_EQ(browse.rig.handledCount(std::string(RemoteOp::browsePage)) - before, 3);
    // Pages 3 to 9 are let go, because their offsets were counted before the new photo moved
    // everything by one. Their rows stay on screen, but paging goes on from page 3.
    EXPECT_EQ(model->pages().size(), 3u);
    EXPECT_EQ(model->lastContiguousPage(), 2);
    EXPECT_EQ(model->contiguousPhotoCount(), 600);
    EXPECT_EQ(model->total(), 5001);
    EXPECT_EQ(model->revision(), 8);
    // The new photo comes first, as the host lists it; everything shown follows in its order.
    ASSERT_EQ(model->photos().size(), 2001u);
    EXPECT_EQ(model->photos().front().id, 0);
    EXPECT_EQ(model->photos()[1].id, 1);
    EXPECT_EQ(model->photos().back().id, 2000);
    // The page of the old epoch is dropped and its index is free again.
    browse.pages.answerPage(10, 200);
    EXPECT_EQ(model->photos().size(), 2001u);
    // Allowed because page 2 is now the last one held. Page 3 was received before the refresh, yet
    // it is asked for again.
    model->loadPage(3);
    SessionRig::settle(4);
    EXPECT_TRUE(browse.pages.open(3));
}

// Photos the host added take the places its order gives them among those
// shown; what is shown keeps its order and stays until the next reload.
TEST(BrowseModelTests, AMergePlacesNewPhotosWhereTheHostListsThem) {
    const auto rows = [](std::vector<std::int64_t> ids) {
        std::vector<PhotoDTO> list;
        for (const std::int64_t id : ids) list.push_back(photo(id));
        return PhotoRows(list);
    };
    struct Case {
        const char* name;
        // The two lists that go in and the one that must come out. In these cases a new photo
        // follows the one listed before it in fresh, or goes to the front if it has none: with {1,
        // 2, 9} the 9 goes behind 2, ahead of the rows 3, 4 and 5 that fresh does not reach.
        std::vector<std::int64_t> shown, fresh, merged;
    };
    const std::vector<Case> cases = {
        {"added before all", {1, 2, 3}, {9, 1, 2, 3}, {9, 1, 2, 3}},
        {"added between two", {1, 2, 3}, {1, 9, 8, 2, 3}, {1, 9, 8, 2, 3}},
        {"added past the pages read, before the later rows shown",
         {1, 2, 3, 4, 5},
         {1, 2, 9},
         {1, 2, 9, 3, 4, 5}},
        {"added at the end", {1, 2}, {1, 2, 9}, {1, 2, 9}},
        {"deleted on the host stays", {1, 2, 3}, {1, 3}, {1, 2, 3}},
        {"moved on the host keeps its place", {1, 2, 3}, {3, 1, 2}, {1, 2, 3}},
        {"nothing in common", {1, 2}, {7, 8}, {7, 8, 1, 2}},
        {"nothing shown", {}, {7, 8}, {7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mergedPhotos needs no model, so its rules are checked here on plain lists without a
        // session.
        EXPECT_EQ(idsOf(BrowseModel::mergedPhotos(rows(c.shown), rows(c.fresh))), c.merged);
    }
    // The host's copy of a photo shown replaces the one on screen.
    std::vector<PhotoDTO> fresh = {photo(9), photo(2, "renamed")};
    const auto merged = BrowseModel::mergedPhotos(PhotoRows(std::vector<PhotoDTO>{photo(1), photo(2, "old")}),
                                                  PhotoRows(fresh))
                            .toVector();
    // Photo 9 is new, while photo 2 is in both lists. It is the last of the three rows and must
    // carry the fresh name, which shows that the merge takes the place from the shown list and the
    // contents from the fresh one.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2].fileName, "renamed");
}

TEST(BrowseModelTests, ChangesDuringARefreshQueueExactlyOneMore) {
    BrowseRig browse(1000);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    ASSERT_TRUE(browse.totalIs(*model, 1000));
    // Holding the replies keeps the first refresh from finishing, so the changes that follow are
    // certain to arrive while it runs.
    browse.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) { state.holdReplies = true; });
    const int countsBefore = browse.rig.handledCount(std::string(RemoteOp::browseCount));
    browse.session->libraryDidChange({true, false, false, false});
    ASSERT_TRUE(eventually(
        [&] { return browse.rig.handledCount(std::string(RemoteOp::browseCount)) == countsBefore + 1; }));
    // Three changes set the same flag, so they ask for one further refresh together and not for
    // three.
    for (int i = 0; i < 3; ++i) browse.session->libraryDidChange({true, false, false, false});
    EXPECT_TRUE(model->quietRefreshAgain());
    browse.rig.host.delegate->with(
        [](kittest::TestHostDelegate::State& state) { state.holdReplies = false; });
    browse.rig.host.delegate->releaseHeld();
    // Two epochs from zero: one for the refresh that was held and one for the refresh queued
    // behind it.
    ASSERT_TRUE(eventually([&] { return model->pageEpoch() == 2 && !model->quietRefreshRunning(); }));
    // Gives a third refresh the time to show itself before the counts are compared.
    SessionRig::settle(20);
    EXPECT_EQ(browse.rig.handledCount(std::string(RemoteOp::browseCount)), countsBefore + 2);
}

TEST(BrowseModelTests, AShortFirstRereadPageEndsTheScope) {
    BrowseRig browse(1000);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    model->loadPage(1);
    SessionRig::settle(4);
    browse.pages.answerPage(1, 200);
    // The library shrinks to 50 photos, so page 0 now comes back short.
    browse.serveLibrary(50, 9);
    const int before = browse.rig.handledCount(std::string(RemoteOp::browsePage));
    browse.session->libraryDidChange({true, false, false, false});
    ASSERT_TRUE(eventually([&] { return model->pageEpoch() == 1; }));
    // Page 1 was held too, but it is not read again: a first page of 50 already shows that nothing
    // follows it.
    EXPECT_EQ(browse.rig.handledCount(std::string(RemoteOp::browsePage)) - before, 1);
    EXPECT_EQ(model->lastPage(), 0);
    EXPECT_EQ(model->pages().size(), 1u);
    EXPECT_EQ(model->lastContiguousPage(), 0);
    // This counts the photos in the pages held, not the rows shown. After the refresh the two
    // differ: 50 here against 400 in the list.
    EXPECT_EQ(model->contiguousPhotoCount(), 50);
    EXPECT_TRUE(model->isComplete());
    EXPECT_EQ(model->total(), 50);
    // A photo deleted on the host stays on screen until the next reload.
    EXPECT_EQ(model->photos().size(), 400u);
}

// The shown rows span several of the list's blocks; the refresh rebuilds them
// from rows of its own pages, whose strings it keeps in tables of their own.
TEST(BrowseModelTests, AQuietRefreshPutsFresherCopiesInPlaceAndDropsThePagesPastIt) {
    BrowseRig browse(5000);
    auto model = browse.model();
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    browse.pages.answerPage(0, 200);
    for (std::int64_t page = 1; page <= 4; ++page) {
        model->loadPage(page);
        SessionRig::settle(4);
        browse.pages.answerPage(page, 200);
    }
    ASSERT_EQ(model->photos().size(), 1000u);
    browse.rig.host.delegate->with([](kittest::TestHostDelegate::State& state) {
        state.answers[std::string(RemoteOp::browsePage)] = [](const RemoteRequest& request) {
            const auto query = RemoteProtocol::decodeBody<BrowseQueryDTO>(request.body);
            BrowsePageDTO page = pageOf(query.offset + 1, query.limit, 8);
            for (PhotoDTO& photo : page.photos) {
                // Photo 300 lies in page 1 and photo 550 in page 2, both within the pages read
                // again. They are shown at rows 299 and 549, since ids start at 1.
                if (photo.id == 300) photo.fileName = "renamed.jpg";
                if (photo.id == 550) {
                    photo.cameraMake = "Make";
                    photo.iso = 800;
                    photo.folderPath = "Moved";
                }
            }
            return RemoteReply::json(page);
        };
    });
    const int epoch = model->pageEpoch();
    browse.session->libraryDidChange({true, false, false, false});
    ASSERT_TRUE(eventually([&] { return model->pageEpoch() == epoch + 1; }));
    // Pages 0 to 2 were read again; 3 and 4 are no longer held.
    EXPECT_EQ(model->pages().size(), 3u);
    EXPECT_FALSE(model->pages().count(3));
    ASSERT_EQ(model->photos().size(), 1000u);
    EXPECT_EQ(model->photos()[299].fileName, "renamed.jpg");
    // The neighbours of the changed rows are compared in full, so a copy that landed one row off
    // or took over another row's strings would be noticed.
    EXPECT_EQ(model->photos()[298], photo(299));
    const PhotoDTO moved = model->photos()[549];
    EXPECT_EQ(moved.cameraMake, std::optional<std::string>("Make"));
    EXPECT_EQ(moved.iso, 800);
    EXPECT_EQ(moved.folderPath, "Moved");
    EXPECT_EQ(model->photos()[550], photo(551));
    // Rows past the pages read again stay as they were.
    EXPECT_EQ(model->photos()[999], photo(1000));
}

// --- Invariants over random reply orders

TEST(BrowseModelTests, RandomOperationsAndReplyOrdersKeepTheInvariants) {
    BrowseRig browse(3000);
    auto model = browse.model();
    // A fixed seed gives the same run of operations each time, so a failure can be repeated. The
    // values are used with % and not through a distribution, whose results may differ between
    // standard libraries.
    std::mt19937 random(20261216);
    std::set<std::pair<int, std::int64_t>> askedByGeneration;  // pages asked, per generation
    int appliedStale = 0;
    // Every change of the list says how many leading rows it left as they
    // were: all of them, so that a reader holding the list before it reads
    // no more than the rest.
    PhotoRows lastSeen = model->photos();
    std::uint64_t seenRevision = model->photosRevision();
    int changes = 0;
    QObject::connect(model.get(), &BrowseModel::photosChanged, model.get(), [&] {
        ++changes;
        const PhotoRows& now = model->photos();
        // One signal for each step of the revision: a reader that finds the revision more than one
        // ahead of its own has missed a change and cannot rely on the kept rows.
        EXPECT_EQ(model->photosRevision(), seenRevision + 1);
        const std::size_t kept = model->photosKeptRows();
        const std::size_t common = std::min(lastSeen.size(), now.size());
        EXPECT_LE(kept, common);
        // The check above does not stop the lambda, so the bound is applied again here to keep
        // both reads inside their lists.
        for (std::size_t row = 0; row < std::min(kept, common); ++row)
            ASSERT_TRUE(lastSeen.sameRow(row, now, row)) << "row " << row << " of " << kept << " kept";
        if (kept < common)
            EXPECT_FALSE(lastSeen.sameRow(kept, now, kept)) << "row " << kept << " is the same";
        else
            EXPECT_NE(lastSeen.size(), now.size()) << "a change that changed nothing";
        lastSeen = now;
        seenRevision = model->photosRevision();
    });
    model->reloadPreservingIfUnchanged();
    SessionRig::settle(4);
    std::size_t seen = 0;
    std::vector<int> askedIn;  // the generation each request was made in
    // Every new request's predecessor was asked (or received) before it, in the same generation.
    const auto record = [&] {
        for (; seen < browse.pages.asked.size(); ++seen) {
            const std::int64_t page = browse.pages.pageOfRequest(seen);
            if (page > 0) {
                EXPECT_TRUE(askedByGeneration.count({model->generation(), page - 1}) ||
                            model->pages().count(page - 1))
                    << "page " << page << " asked before its predecessor";
            }
            askedByGeneration.insert({model->generation(), page});
            askedIn.push_back(model->generation());
        }
    };
    for (int step = 0; step < 400; ++step) {
        record();
        // Out of ten values, 0 to 4 settle an open request, 5 to 7 load the next page, 8 resumes
        // and 9 changes the sort. With nothing open the first five also load a page, so a step is
        // not wasted.
        const int choice = int(random() % 10);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < browse.pages.asked.size(); ++i)
            if (!browse.pages.asked[i].settled) open.push_back(i);
        if (choice < 5 && !open.empty()) {
            // Picks any open request and not the oldest, which is what mixes the order of the
            // replies, including those from past generations.
            const std::size_t i = open[random() % open.size()];
            const std::int64_t page = browse.pages.pageOfRequest(i);
            // Decides what is expected of the reply: one from the present generation must be taken
            // in and is checked in full, while for an older one only the checks at the end of the
            // step apply.
            const bool current = askedIn.at(i) == model->generation();
            const PhotoRows before = model->photos();
            std::vector<PhotoDTO> fresh;
            // What the plain merge gives, worked out here from the pages the model holds.
            std::map<std::int64_t, std::vector<PhotoDTO>> pagesAfter;
            for (const auto& [held, rows] : model->pages()) pagesAfter[held] = rows.toVector();
            // The first id is moved back by 0 to 2, so neighbouring pages can overlap as they
            // would if the library had shifted. Page 1 may start at 199 and repeat the ids 199 and
            // 200 of page 0.
            BrowsePageDTO reply = pageOf(page * 200 + 1 - std::int64_t(random() % 3), 200);
            // Rows that carry more than a name, so that what is shown is checked field by field.
            for (PhotoDTO& photo : reply.photos) {
                photo.folderPath = "folder " + std::to_string(photo.id % 3);
                if (photo.id % 2) photo.cameraMake = "Make " + std::to_string(random() % 2);
                if (photo.id % 5 == 0) photo.iso = std::int64_t(random() % 1600);
                if (photo.id % 7 == 0) photo.capturedAt = RemoteDate(std::chrono::duration<double>(photo.id));
            }
            if (random() % 2 == 0) {
                browse.pages.answer(i, reply);
                if (current) {
                    ASSERT_TRUE(model->pages().count(page));
                    pagesAfter[page] = reply.photos;
                    std::unordered_set<std::int64_t> ids;
                    // Walks the pages from 0 up to the first gap and keeps the first copy of each
                    // id, so a photo repeated by overlapping pages counts once, from the lower
                    // page.
                    for (std::int64_t p = 0; pagesAfter.count(p); ++p)
                        for (const PhotoDTO& photo : pagesAfter[p])
                            if (ids.insert(photo.id).second) fresh.push_back(photo);
                    // The expected list comes from one merge of everything held into the rows
                    // shown before the reply. Whatever way the model took to update its list, it
                    // must end at the same rows.
                    const std::vector<PhotoDTO> expected =
                        BrowseModel::mergedPhotos(before, PhotoRows(fresh)).toVector();
                    // The ids are compared first and with the sizes in the message, since a wrong
                    // order is easier to read there than in a comparison of whole photos.
                    ASSERT_EQ(idsOf(model->photos()), idsOf(expected))
                        << "step " << step << " page " << page << " shown before " << before.size() << " now "
                        << model->photos().size() << " expected " << expected.size() << " fresh "
                        << fresh.size();
                    EXPECT_TRUE(model->photos() == expected) << "step " << step;
                    // The rows read back whole, across the blocks they fill.
                    EXPECT_TRUE(model->photos().toVector() == expected) << "step " << step;
                }
            } else {
                browse.pages.fail(i, std::make_exception_ptr(RemoteError::denied(500, "no")));
            }
        } else if (choice < 8) {
            const auto last = model->lastContiguousPage();
            // With no page held yet this asks for page 0. The page may already be loading, and
            // then the call does nothing.
            model->loadPage(last ? *last + 1 : 0);
        } else if (choice == 8) {
            model->resumeAfterReconnect();
        } else {
            browse.session->preferences().setSort(random() % 2 ? PhotoSortDTO::nameAZ : PhotoSortDTO::nameZA);
            model->applyPreferenceChange();
        }
        SessionRig::settle(2);
        record();
        std::unordered_set<std::int64_t> ids;
        // Holds after every step: the overlapping pages must not put the same photo in the list
        // twice.
        for (const PhotoDTO& photo : model->photos()) EXPECT_TRUE(ids.insert(photo.id).second);
        for (const auto& [page, photos] : model->pages())
            if (!askedByGeneration.count({model->generation(), page})) ++appliedStale;
        // The run from page 0 the model keeps count of is the one its pages hold.
        std::optional<std::int64_t> lastHeld;
        std::int64_t heldPhotos = 0;
        for (std::int64_t p = 0; model->pages().count(p); ++p) {
            lastHeld = p;
            heldPhotos += std::int64_t(model->pages().at(p).size());
        }
        EXPECT_EQ(model->lastContiguousPage(), lastHeld) << "step " << step;
        EXPECT_EQ(model->contiguousPhotoCount(), heldPhotos) << "step " << step;
    }
    EXPECT_EQ(appliedStale, 0);
    EXPECT_GT(model->photos().size(), 0u);
    // The revision began at zero and each signal raised it by one, so the two numbers agree only
    // if no change went unannounced.
    EXPECT_EQ(model->photosRevision(), std::uint64_t(changes));
}

// A page is the model's work: the model is idle only once its page came, and
// a model gone while its page travels keeps nothing of it, not even in the
// session's cache.
TEST(BrowseModelTests, APageBelongsToItsModel) {
    BrowseRig browse;
    auto model = browse.model();
    model->loadPage(0);
    SessionRig::settle(4);
    ASSERT_TRUE(browse.pages.open(0));
    // Starts waiting for the model's work to end while page 0 is still open, so the check that
    // follows sees that the page keeps the model busy.
    auto idle = testing::watch(model->taskScope().idle());
    SessionRig::settle(4);
    EXPECT_FALSE(idle->done) << "the page is on its way";
    browse.pages.answerPage(0, 200);
    ASSERT_TRUE(eventually([&] { return idle->done; }));
    EXPECT_EQ(model->photos().size(), 200u);

    model->loadPage(1);
    SessionRig::settle(4);
    ASSERT_TRUE(browse.pages.open(1));
    // The number of pages in the session's cache before the model goes; page 1 must not add to it.
    const std::size_t held = browse.session->browsePages().size();
    // Destroys the model with its request still open. The reply is held by the script as well, so
    // it can still be answered afterwards.
    model.reset();
    browse.pages.answerPage(1, 200);
    EXPECT_EQ(browse.session->browsePages().size(), held) << "the page of a gone model was kept";
}
}  // namespace
}  // namespace pax
