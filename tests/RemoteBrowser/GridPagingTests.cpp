/*
 * Tests paging at two levels: the pageTowards loop on its own, through runLoop, and the
 * RemoteGridPager that starts such loops as tasks. FakeLists supplies the state both of them read
 * and records the pages they ask for. Time comes from a HandClock, so a waiting loop goes on after
 * the test advances the clock and lets the event loop turn. Several tests set connected to false
 * at the end, which gives a task still running a reason to stop.
 */
#include "../Playback/PlaybackTestSupport.h"

#include "RemoteBrowser/RemoteDetailPaging.h"
#include "support/Eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::HandClock;

// The detail's lists as paging reads them: a browse list loading a page of
// 200 per request when the test lets it, and a search whose snapshot pages
// do the same.
struct FakeLists final : GridPagingLists {
    bool connected = true;
    bool search = false;
    bool searchResults = false;
    std::int64_t searchHeld = 0;
    std::int64_t total = 0;
    std::vector<std::int64_t> rowsAppeared;
    int snapshotPagesAsked = 0;

    bool browse = true;
    std::int64_t browseLoaded = 0;
    bool complete = false;
    bool error = false;
    std::vector<std::int64_t> pagesAsked;
    // Each page asked arrives at once.
    bool pagesArrive = true;

    bool isConnected() const override { return connected; }
    bool hasSearch() const override { return search; }
    bool searchHasResults() const override { return searchResults; }
    std::int64_t searchResultCount() const override { return searchHeld; }
    std::optional<std::int64_t> lastContiguousHydratedPage() const override {
        // No results means no page at all, not page 0. Otherwise the last held index decides: 200
        // held ends on page 0, 201 on page 1.
        if (searchHeld == 0) return std::nullopt;
        return (searchHeld - 1) / 200;
    }
    std::int64_t searchTotal() const override { return total; }
    void searchRowAppeared(std::int64_t row) override { rowsAppeared.push_back(row); }
    void loadNextSnapshotPage() override {
        ++snapshotPagesAsked;
        // The last page may be short: with 350 in total and 200 held, the next page brings the
        // count to 350.
        if (pagesArrive) searchHeld = std::min(total, searchHeld + 200);
    }
    bool hasBrowse() const override { return browse; }
    std::int64_t browsePhotoCount() const override { return browseLoaded; }
    bool browseIsComplete() const override { return complete; }
    bool browseHasError() const override { return error; }
    std::optional<std::int64_t> lastContiguousBrowsePage() const override {
        if (browseLoaded == 0) return std::nullopt;
        return (browseLoaded - 1) / 200;
    }
    void loadBrowsePage(std::int64_t page) override {
        pagesAsked.push_back(page);
        // A page loads when it directly follows what is held. With 400 loaded, page 2 brings 600,
        // while page 3 or a repeat of page 1 is recorded and changes nothing.
        if (pagesArrive && page * 200 == browseLoaded) browseLoaded += 200;
    }
};

void turn() {
    // Several rounds, because work handled in one round can post more for the next.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Runs the loop for `index`, moving the clock 40 ms at a time, while `during`
// may change the lists between passes; the end and the passes it took.
struct LoopRun {
    std::optional<PagingEnd> end;
    std::size_t sleeps = 0;
};

LoopRun runLoop(const std::shared_ptr<FakeLists>& lists, std::int64_t index,
                const std::function<void(int pass, CancellationSource&)>& during = {}) {
    HandClock clock;
    CancellationSource source;
    LoopRun run;
    // The lambda captures nothing and takes its values as parameters, since the closure is gone
    // after this statement while the coroutine may still be suspended. Parameters live in the
    // coroutine's frame; the result is a reference to the local run.
    [](std::shared_ptr<FakeLists> l, std::int64_t i, ContinuousTime time, CancellationToken token,
       LoopRun& out) -> QCoro::Task<> {
        out.end = co_await pageTowards(l, i, time, token);
    }(lists, index, clock.time(), source.token(), run);
    // The bound lies above the 400 passes after which the loop gives up by itself, so that case
    // can finish. A loop that hangs leaves the end empty, which the caller's assertion reports.
    for (int pass = 0; pass < 450 && !run.end; ++pass) {
        // Runs before the clock moves. The loop has already had its first look and is in its first
        // wait when pass 0 begins.
        if (during) during(pass, source);
        clock.advance(40ms);
        turn();
    }
    run.sleeps = clock.sleeps().size();
    // Each wait matches the clock's step, so one advance releases one wait and the number of waits
    // equals the number of passes.
    for (const auto span : clock.sleeps()) EXPECT_EQ(span, 40ms);
    return run;
}

TEST(GridPagingTests, TheLoopEndsForEachReason) {
    struct Case {
        const char* name;
        std::function<void(FakeLists&)> prepare;
        std::int64_t index;
        std::function<void(int, FakeLists&, CancellationSource&)> during;
        PagingEnd end;
        // Zero means the loop ended at its first look, without waiting for a page.
        std::size_t sleeps;
    };
    const std::vector<Case> cases{
        {"already loaded", [](FakeLists& l) { l.browseLoaded = 400; }, 399, {}, PagingEnd::loaded, 0},
        // Three pages in order, one per pass, then the target is covered.
        {"far jump", [](FakeLists&) {}, 450, {}, PagingEnd::loaded, 3},
        {"disconnected", [](FakeLists& l) { l.connected = false; }, 450, {}, PagingEnd::disconnected, 0},
        {"dropped while paging", [](FakeLists&) {}, 5000,
         [](int pass, FakeLists& l, CancellationSource&) {
             // The loop is in its third wait at pass 2, so it notices the lost connection on
             // waking and three waits are counted.
             if (pass == 2) l.connected = false;
         },
         PagingEnd::disconnected, 3},
        {"cancelled", [](FakeLists&) {}, 5000,
         [](int pass, FakeLists&, CancellationSource& source) {
             // Pass 1 falls in the second wait, so cancelling there leaves two.
             if (pass == 1) source.cancel();
         },
         PagingEnd::cancelled, 2},
        {"browse error", [](FakeLists& l) { l.error = true; }, 450, {}, PagingEnd::failed, 0},
        {"browse complete", [](FakeLists& l) { l.complete = true; }, 450, {}, PagingEnd::exhausted, 0},
        {"no list", [](FakeLists& l) { l.browse = false; }, 10, {}, PagingEnd::noList, 0},
        {"pages never come",
         [](FakeLists& l) {
             // Requests are recorded but the count stays at 200, so index 450 is not reached and
             // the loop runs out of passes.
             l.pagesArrive = false;
             l.browseLoaded = 200;
         },
         450,
         {},
         PagingEnd::passesUsedUp,
         400},
        {"search pages",
         [](FakeLists& l) {
             // From 200 held, three pages lead to 400, 600 and 800, and the last of these covers
             // index 700.
             l.search = l.searchResults = true;
             l.searchHeld = 200;
             l.total = 1000;
         },
         700,
         {},
         PagingEnd::loaded,
         3},
        {"search holds all there is",
         [](FakeLists& l) {
             // Everything there is has been loaded, so index 900 cannot be reached and the loop
             // ends without asking.
             l.search = l.searchResults = true;
             l.searchHeld = 350;
             l.total = 350;
         },
         900,
         {},
         PagingEnd::exhausted,
         0},
        // A search without results pages the browse list.
        {"search without results", [](FakeLists& l) { l.search = true; }, 250, {}, PagingEnd::loaded, 2},
    };
    for (const auto& c : cases) {
        auto lists = std::make_shared<FakeLists>();
        c.prepare(*lists);
        const LoopRun run = runLoop(lists, c.index, [&](int pass, CancellationSource& source) {
            if (c.during) c.during(pass, *lists, source);
        });
        ASSERT_TRUE(run.end.has_value()) << c.name;
        EXPECT_EQ(*run.end, c.end) << c.name;
        EXPECT_EQ(run.sleeps, c.sleeps) << c.name;
    }
}

TEST(GridPagingTests, AFarJumpAsksForThePagesInOrderOnePerPass) {
    auto lists = std::make_shared<FakeLists>();
    // Page 0 is already held, so the requests begin at page 1.
    lists->browseLoaded = 200;
    const LoopRun run = runLoop(lists, 1000);
    EXPECT_EQ(run.end, PagingEnd::loaded);
    // Index 1000 lies on page 5.
    EXPECT_EQ(lists->pagesAsked, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    // Page 5 covers 1000 to 1199, so paging stops as soon as it is in.
    EXPECT_EQ(lists->browseLoaded, 1200);
}

TEST(GridPagingTests, ADisplayedCellNearTheEndAsksForTheNextPage) {
    struct Case {
        std::int64_t loaded;
        std::int64_t index;
        std::vector<std::int64_t> asked;
        int tasks;
    };
    // The next page is asked for from 60 cells before the end: with 400 loaded, index 339 asks for
    // nothing and index 340 asks for page 2, which is 400 / 200. A task starts when the index is
    // not loaded yet, as index 0 is with nothing loaded.
    const std::vector<Case> cases{
        {400, 100, {}, 0},
        {400, 339, {}, 0},
        {400, 340, {2}, 0},
        {400, 399, {2}, 0},
        // Fewer than 60 loaded: every displayed cell asks (the model ignores repeats).
        {30, 0, {1}, 0},
        {0, 0, {0}, 1},
        // Past the loaded photos: the next page and a paging task.
        {400, 900, {2}, 1},
    };
    for (const auto& c : cases) {
        auto lists = std::make_shared<FakeLists>();
        lists->browseLoaded = c.loaded;
        lists->pagesArrive = false;
        RemoteGridPager pager(lists, HandClock().time());
        pager.itemDisplayed(c.index);
        // Checked before the event loop turns, so the list holds the direct request from
        // itemDisplayed and not yet one from the started task.
        EXPECT_EQ(lists->pagesAsked, c.asked) << c.loaded << " loaded, index " << c.index;
        EXPECT_EQ(pager.tasksStarted(), c.tasks) << c.loaded << " loaded, index " << c.index;
        // A started task ends at its first look.
        lists->connected = false;
        turn();
    }

    // Search results: the row is reported, and one past the held results pages.
    auto lists = std::make_shared<FakeLists>();
    lists->search = lists->searchResults = true;
    lists->searchHeld = 200;
    lists->total = 900;
    RemoteGridPager pager(lists, HandClock().time());
    pager.itemDisplayed(150);
    pager.itemDisplayed(250);
    EXPECT_EQ(lists->rowsAppeared, (std::vector<std::int64_t>{150, 250}));
    // Row 150 is within the 200 held and row 250 is past them, so one task starts.
    EXPECT_EQ(pager.tasksStarted(), 1);
    // While the search has results, a displayed cell leaves the browse list alone.
    EXPECT_TRUE(lists->pagesAsked.empty());
    lists->connected = false;
    turn();

    // Without any list only a paging task can help.
    auto bare = std::make_shared<FakeLists>();
    bare->browse = false;
    RemoteGridPager barePager(bare, HandClock().time());
    // A negative index is no cell and starts nothing, even though no list is there.
    barePager.itemDisplayed(-1);
    EXPECT_EQ(barePager.tasksStarted(), 0);
    barePager.itemDisplayed(3);
    EXPECT_EQ(barePager.tasksStarted(), 1);
    bare->connected = false;
    turn();
}

TEST(GridPagingTests, ASecondJumpReplacesTheFirstTask) {
    HandClock clock;
    auto lists = std::make_shared<FakeLists>();
    // With no page arriving, both tasks stay busy until something ends them.
    lists->pagesArrive = false;
    RemoteGridPager pager(lists, clock.time());
    std::vector<std::pair<std::int64_t, PagingEnd>> ends;
    pager.setOnEnd([&](std::int64_t index, PagingEnd end) { ends.emplace_back(index, end); });
    pager.pumpTowards(3000);
    turn();
    clock.advance(40ms);
    turn();
    pager.pumpTowards(5000);
    turn();
    // The first task ends at its next look; the second pages on.
    clock.advance(40ms);
    turn();
    ASSERT_TRUE(testing::eventually([&] { return !ends.empty(); }));
    // The replaced task still reports its end, under its own index, and does so before the second
    // one.
    EXPECT_EQ(ends.front(), std::make_pair(std::int64_t(3000), PagingEnd::cancelled));
    // The second task has no successor to cancel it, so the connection is dropped to end it.
    lists->connected = false;
    clock.advance(40ms);
    turn();
    ASSERT_TRUE(testing::eventually([&] { return ends.size() == 2; }));
    EXPECT_EQ(ends.back(), std::make_pair(std::int64_t(5000), PagingEnd::disconnected));
    // A replacement counts as a new task, so the count covers both jumps.
    EXPECT_EQ(pager.tasksStarted(), 2);
}

// A pager that goes ends its task at its wait: the lists are not asked for
// another page and the end is not told; the pager's idle() ends with it.
TEST(GridPagingTests, APagerThatGoesEndsItsTaskAtItsWait) {
    HandClock clock;
    auto lists = std::make_shared<FakeLists>();
    lists->pagesArrive = false;
    auto pager = std::make_unique<RemoteGridPager>(lists, clock.time());
    int ends = 0;
    pager->setOnEnd([&](std::int64_t, PagingEnd) { ++ends; });
    pager->pumpTowards(3000);
    // One sleeper shows that the task has asked for its page and reached its wait, which is the
    // point where the pager must be destroyed.
    ASSERT_TRUE(testing::eventually([&] { return clock.sleeperCount() == 1; }));
    ASSERT_EQ(lists->pagesAsked, std::vector<std::int64_t>{0});
    bool idle = false;
    // Starts waiting while the pager still exists, because the scope is reached through it. The
    // flag is a reference to the local above, so the test must stay in place until the wait is
    // over.
    auto waitIdle = [](TaskScope& scope, bool& idle) -> QCoro::Task<> {
        co_await scope.idle();
        idle = true;
    }(pager->taskScope(), idle);
    turn();
    EXPECT_FALSE(idle) << "the task sleeps between its passes";

    // Destroying the pager comes before the clock moves, so the task wakes to find its pager gone.
    pager.reset();
    clock.advance(40ms);
    ASSERT_TRUE(testing::eventually([&] { return idle; }));
    // Still the single request from before the wait, so waking did not start another pass.
    EXPECT_EQ(lists->pagesAsked, std::vector<std::int64_t>{0});
    EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace pax
