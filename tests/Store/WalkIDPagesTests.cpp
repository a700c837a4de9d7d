/*
 * Checks walkIDPages, which loads ids page by page, filters each page, hands the kept ids to a
 * consumer and returns how many it handed over. Pages plays all three callbacks over a made-up
 * table and records the loads and the consumed pages, so the tests can check the cursor and the
 * number of round trips as well as the result. The later tests make a callback fail or cancel on a
 * chosen page, which must end the walk with the count so far.
 */
#include "Store/WalkIDPages.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pax;
using pax::testing::runToEnd;

namespace {

// A table of ids 1...count served page by page, with every call recorded.
struct Pages {
    std::int64_t count = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> loads;
    std::vector<IDPage> consumed;
    std::function<IDPage(const IDPage&)> keep = [](const IDPage& ids) { return ids; };
    std::optional<std::int64_t> stuckAfter;  // serve this page again and again

    IDPageLoader loader() {
        return [this](std::int64_t after, std::int64_t size) -> QCoro::Task<IDPage> {
            loads.emplace_back(after, size);
            IDPage page;
            // With 10 as the sticking point and a page size of 10, a cursor of 10 goes back to 0,
            // and ids 1 to 10 are served again.
            if (stuckAfter && after >= *stuckAfter) after = *stuckAfter - size;
            for (std::int64_t id = after + 1; id <= count && static_cast<std::int64_t>(page.size()) < size;
                 ++id)
                page.push_back(id);
            co_return page;
        };
    }
    IDPageFilter filter() {
        // Looks up `keep` when it is called, so a test may replace it at any time before the walk.
        return [this](IDPage ids) -> QCoro::Task<IDPage> { co_return keep(ids); };
    }
    IDPageConsumer consumer() {
        return [this](IDPage ids) -> QCoro::Task<> {
            consumed.push_back(ids);
            co_return;
        };
    }
    std::int64_t walk(std::int64_t limit, std::int64_t pageSize, CancellationToken token = {}) {
        return runToEnd(walkIDPages(limit, pageSize, loader(), filter(), consumer(), token));
    }
};

}  // namespace

TEST(WalkIDPagesTests, LimitsAndPageSizes) {
    struct Case {
        const char* name;
        std::int64_t ids, limit, pageSize;
        std::int64_t result;
        std::size_t loads;
        std::int64_t firstSize;
    };
    // A full page may have a successor, so 4 ids at size 4 need a second, empty load, while 3 ids
    // end with the first. 5,000 ids at the capped size come as 4,096 and 904.
    const Case cases[] = {
        {"no limit asks nothing", 10, 0, 5, 0, 0, 0},
        {"a negative limit asks nothing", 10, -3, 5, 0, 0, 0},
        {"a page size of 0 works as 1", 3, 100, 0, 3, 4, 1},
        {"a negative page size works as 1", 2, 100, -7, 2, 3, 1},
        {"a huge page size works as 4,096", 5000, 100000, 10000, 5000, 2, 4096},
        {"exactly one full page, then an empty one", 4, 100, 4, 4, 2, 4},
        {"a short page is the last", 3, 100, 4, 3, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pages pages;
        pages.count = c.ids;
        EXPECT_EQ(pages.walk(c.limit, c.pageSize), c.result);
        ASSERT_EQ(pages.loads.size(), c.loads);
        // Without a load there is no first element to look at.
        if (c.loads) {
            EXPECT_EQ(pages.loads.front().second, c.firstSize);
        }
    }
}

TEST(WalkIDPagesTests, TheLimitCutsTheKeptIdsAndTheCursorFollowsTheUnfilteredPage) {
    Pages pages;
    pages.count = 100;
    pages.keep = [](const IDPage& ids) {
        return IDPage(ids.begin(), ids.begin() + std::min<std::size_t>(3, ids.size()));
    };
    // Each page of ten keeps three ids. The first gives 3, and of 11, 12 and 13 the limit of 5
    // leaves room for two.
    EXPECT_EQ(pages.walk(5, 10), 5);
    ASSERT_EQ(pages.consumed.size(), 2u);
    EXPECT_EQ(pages.consumed[0], (IDPage{1, 2, 3}));
    EXPECT_EQ(pages.consumed[1], (IDPage{11, 12}));
    ASSERT_EQ(pages.loads.size(), 2u);
    EXPECT_EQ(pages.loads[1].first, 10) << "the cursor is the page's last id, not the last kept one";
}

TEST(WalkIDPagesTests, AFilterKeepingNothingStillWalksEveryPage) {
    Pages pages;
    pages.count = 25;
    pages.keep = [](const IDPage&) { return IDPage{}; };
    EXPECT_EQ(pages.walk(1000, 10), 0);
    EXPECT_TRUE(pages.consumed.empty());
    // 25 ids come as 10, 10 and 5, and the short page ends the walk. Ids filtered out do not count
    // towards the limit.
    EXPECT_EQ(pages.loads.size(), 3u);
}

TEST(WalkIDPagesTests, ALoaderThatDoesNotAdvanceEndsTheWalkBeforeFiltering) {
    Pages pages;
    pages.count = 100;
    pages.stuckAfter = 10;
    int filtered = 0;
    pages.keep = [&](const IDPage& ids) {
        ++filtered;
        return ids;
    };
    // The second load starts after 10 but returns ids 1 to 10 again. The walk has to notice this
    // before the filter runs, or those ids would be counted twice.
    EXPECT_EQ(pages.walk(1000, 10), 10);
    EXPECT_EQ(pages.loads.size(), 2u);
    EXPECT_EQ(filtered, 1);
}

TEST(WalkIDPagesTests, AFailingCallbackEndsTheWalkWithTheCountSoFar) {
    // The loader, the filter and the consumer fail in turn, each on the second page. The ten ids
    // of the first page stay counted, and the exception does not reach the caller.
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        Pages pages;
        pages.count = 100;
        int pageNumber = 0;
        auto loader = pages.loader();
        IDPageLoader failingLoader = [&](std::int64_t after, std::int64_t size) -> QCoro::Task<IDPage> {
            if (failing == 0 && ++pageNumber == 2) throw std::runtime_error("read failed");
            co_return co_await loader(after, size);
        };
        IDPageFilter filter = [&](IDPage ids) -> QCoro::Task<IDPage> {
            // The second page starts at id 11, so this spares the first one.
            if (failing == 1 && ids.front() > 10) throw std::runtime_error("filter failed");
            co_return ids;
        };
        std::int64_t consumerCalls = 0;
        IDPageConsumer consumer = [&](IDPage) -> QCoro::Task<> {
            if (failing == 2 && ++consumerCalls == 2) throw std::runtime_error("write failed");
            co_return;
        };
        EXPECT_EQ(runToEnd(walkIDPages(1000, 10, failingLoader, filter, consumer)), 10);
    }
}

TEST(WalkIDPagesTests, CancellingDuringTheConsumerCountsItsPageAndStopsBeforeTheNextLoad) {
    Pages pages;
    pages.count = 100;
    CancellationSource source;
    auto loader = pages.loader();
    IDPageConsumer consumer = [&](IDPage ids) -> QCoro::Task<> {
        pages.consumed.push_back(ids);
        // The page in hand is already consumed, so it counts; the token is looked at before the
        // next load.
        source.cancel();
        co_return;
    };
    EXPECT_EQ(runToEnd(walkIDPages(1000, 10, loader, pages.filter(), consumer, source.token())), 10);
    EXPECT_EQ(pages.loads.size(), 1u);
}
