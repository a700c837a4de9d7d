// The search results' helpers: the off-thread transform that a cancelled
// caller stops through the read token, loaded photos by id, and the selected
// ids still to fetch.

#include "Detail/DetailResultHelpers.h"
#include "Platform/Clocks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace pax {
namespace {

using testing::runToEnd;

Photo photoNamed(std::int64_t id, std::string name) {
    Photo photo;
    photo.id = id;
    photo.fileName = std::move(name);
    return photo;
}

// A transform of the ranked-list kind: checks the token first and then every
// 4096 entries, and gives back nothing once it is set.
std::vector<std::int64_t> firstIDs(const CancellationToken& token, std::int64_t count) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < count; ++i) {
        // For 10'000 entries the token is read at 0, 4096 and 8192. Because 0 is included, a token
        // set before the start gives an empty list without a single entry being made.
        if (i % 4096 == 0 && token.isCancelled()) return {};
        ids.push_back(i);
    }
    return ids;
}

TEST(DetailResultHelpersTests, TheTransformsListComesBackFromAPoolThread) {
    auto readToken = std::make_shared<CancellationSource>();
    // Starts as true, so a transform that never recorded its thread would fail the check below as
    // well.
    std::atomic<bool> ranOnMainThread{true};
    auto transform = [token = readToken->token(), &ranOnMainThread] {
        ranOnMainThread = ExecutionContext::current().isMainThread();
        return firstIDs(token, 10'000);
    };
    const auto ids = runToEnd(runCancellableTransform(CancellationToken{}, readToken, transform));
    ASSERT_EQ(ids.size(), 10'000u);
    EXPECT_EQ(ids.back(), 9'999);
    EXPECT_FALSE(ranOnMainThread.load());
    EXPECT_FALSE(readToken->isCancelled());
}

TEST(DetailResultHelpersTests, ACallerCancelledBeforeTheTransformStartsTripsTheTokenAndGetsAnEmptyList) {
    CancellationSource caller;
    caller.cancel();
    auto readToken = std::make_shared<CancellationSource>();
    std::atomic<int> calls{0};
    // The transform watches the read token and knows nothing of the caller's. The list can
    // therefore be empty only if the caller's cancellation was passed on to the read token before
    // the last check at 8192.
    auto transform = [token = readToken->token(), &calls] {
        ++calls;
        return firstIDs(token, 10'000);
    };
    const auto ids = runToEnd(runCancellableTransform(caller.token(), readToken, transform));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(readToken->isCancelled());
    // The transform still ran once: the caller always gets its list.
    EXPECT_EQ(calls.load(), 1);
}

TEST(DetailResultHelpersTests, ACallerCancelledWhileTheTransformRunsStopsItAtItsNextCheck) {
    CancellationSource caller;
    auto readToken = std::make_shared<CancellationSource>();
    std::atomic<bool> started{false};
    // The loop has no other way out than the token, so a cancellation that was not passed on would
    // hang the test rather than let it succeed by finishing early. The list stops at eight ids to
    // keep memory flat however long it spins.
    auto transform = [token = readToken->token(), &started] {
        started = true;
        std::vector<std::int64_t> ids;
        // Runs until the token is set, checking every 4096 entries.
        for (std::int64_t i = 0;; ++i) {
            if (i % 4096 == 0 && token.isCancelled()) return std::vector<std::int64_t>{};
            if (ids.size() < 8) ids.push_back(i);
        }
    };
    auto task = runCancellableTransform(caller.token(), readToken, transform);
    // Waiting for the flag makes sure the cancellation lands in the middle of the run and not
    // before it. The lambda is a named local because its coroutine reaches the captures through
    // the closure, which has to outlive the awaited task.
    auto cancelWhenStarted = [&]() -> QCoro::Task<std::vector<std::int64_t>> {
        while (!started.load()) co_await sleepFor(std::chrono::milliseconds(1));
        caller.cancel();
        co_return co_await std::move(task);
    };
    EXPECT_TRUE(runToEnd(cancelWhenStarted()).empty());
    EXPECT_TRUE(readToken->isCancelled());
}

// Three pairs go in and two entries come out: for id 1 the earlier a.jpg stays and later.jpg is
// dropped.
TEST(DetailResultHelpersTests, PhotosByIDKeepsTheFirstPhotoOfARepeatedID) {
    const auto byID = photosByID(
        {{1, photoNamed(1, "a.jpg")}, {2, photoNamed(2, "b.jpg")}, {1, photoNamed(1, "later.jpg")}});
    ASSERT_EQ(byID.size(), 2u);
    EXPECT_EQ(byID.at(1).fileName, "a.jpg");
    EXPECT_EQ(byID.at(2).fileName, "b.jpg");
}

TEST(DetailResultHelpersTests, MissingSelectionIDsAreTheSelectedIDsWithoutAPhoto) {
    const auto loaded = photosByID({{1, photoNamed(1, "a")}, {3, photoNamed(3, "c")}});
    struct Case {
        std::set<std::int64_t> selection;
        std::set<std::int64_t> missing;
    };
    // Photos 1 and 3 are loaded, so selecting 1 to 4 leaves 2 and 4 to fetch. With nothing loaded,
    // the whole selection is missing.
    const Case cases[] = {
        {{}, {}},
        {{1, 3}, {}},
        {{1, 2, 3, 4}, {2, 4}},
        {{5}, {5}},
    };
    for (const auto& c : cases) EXPECT_EQ(missingSelectionIDs(c.selection, loaded), c.missing);
    EXPECT_EQ(missingSelectionIDs({7, 8}, {}), (std::set<std::int64_t>{7, 8}));
}

}  // namespace
}  // namespace pax
