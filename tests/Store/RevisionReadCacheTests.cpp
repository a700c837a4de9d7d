/*
 * Drives a read cache through shared loads, its slot limit, eviction, cancellation, failure and
 * revision changes, then checks the costs and equality of the keys that the library store reads
 * by. In the fixture tests, callers run as detached coroutines and their loads park on a board
 * until the test finishes or fails them, so the test sets the order of events. Progress needs the
 * main loop to turn, which is why the tests wait for a load to be parked or an answer to be done
 * before they act on it.
 */
#include "Store/LibraryReadKeys.h"
#include "Store/RevisionReadCache.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>

using namespace pax;
using pax::testing::eventually;

namespace {

using Cache = RevisionReadCache<int, std::int64_t>;

// Loads that the test finishes by hand, counted per key.
struct LoadBoard {
    // Counts are not reset when a load ends, so an unchanged count shows that a later answer came
    // from the cache.
    std::map<int, int> started;
    // Holds one waiter per key: a second load of a key still parked here would replace the first,
    // which could then no longer be ended from the board.
    std::map<int, std::shared_ptr<detail::ReadCacheWaiter<std::int64_t>>> pending;

    // The coroutine reads this and key through the closure, not from its own frame, so both the
    // Load object and the board must outlive a parked load.
    Cache::Load loadFor(int key) {
        return [this, key]() -> QCoro::Task<std::int64_t> {
            ++started[key];
            auto waiter = std::make_shared<detail::ReadCacheWaiter<std::int64_t>>();
            pending[key] = waiter;
            detail::ReadCacheWait<std::int64_t> waiting(waiter);
            co_await waiting;
            // A failed load has no value, so the error has to be looked at before value is
            // dereferenced.
            if (waiter->error) std::rethrow_exception(waiter->error);
            co_return *waiter->value;
        };
    }
    // Throws std::out_of_range when no load of the key is parked, so tests wait for pending to
    // contain the key first. The local pointer keeps the waiter alive once the entry is erased.
    void finish(int key, std::int64_t value) {
        auto waiter = pending.at(key);
        pending.erase(key);
        // Must be set before the wake-up, since the resumed load dereferences it.
        waiter->value = value;
        waiter->finish();
    }
    void fail(int key) {
        auto waiter = pending.at(key);
        pending.erase(key);
        waiter->fail(std::make_exception_ptr(std::runtime_error("disk I/O error")));
    }
};

// What one caller got: a value or an error text, to be read once done is true.
struct Answer {
    bool done = false;
    std::optional<std::int64_t> value;
    std::string error;
};

// Load and token are taken by value so that they live in the coroutine's frame across the wait;
// cache and answer are references and must outlive the call.
QCoro::Task<> ask(Cache& cache, int key, std::int64_t revision, Cache::Load load,
                  CancellationToken cancellation, Answer& answer) {
    // The two named errors are caught ahead of the general handler, so they get fixed words that
    // tests can compare, while a load's own error keeps its what() text.
    try {
        answer.value = co_await cache.value(key, revision, load, cancellation);
    } catch (const ReadCacheOverloadedError&) {
        answer.error = "overloaded";
    } catch (const CancelledError&) {
        answer.error = "cancelled";
    } catch (const std::exception& error) {
        answer.error = error.what();
    }
    // Set last, on success and after a caught error alike, so a test that sees done can read the
    // other two fields.
    answer.done = true;
}

struct CacheFixture : ::testing::Test {
    // With values at 8 bytes and keys at 0, 64 entries come to 512 bytes, so fixture tests reach
    // the entry limit long before the byte limit.
    Cache cache{64, 2'097'152, 4, [](const std::int64_t&) { return std::int64_t(8); },
                [](const int&) { return std::int64_t(0); }};
    LoadBoard board;
    // A deque keeps references to its elements valid as more are appended; in a vector, growth
    // would leave running callers writing to freed memory.
    std::deque<Answer> answers;

    // The returned task is dropped on purpose: the coroutine has already started and runs on by
    // itself, reporting through the Answer.
    Answer& start(int key, std::int64_t revision = 1, CancellationToken cancellation = {}) {
        answers.emplace_back();
        ask(cache, key, revision, board.loadFor(key), cancellation, answers.back());
        return answers.back();
    }
    // Callers and loads resume through the main loop, so a test's leftovers would
    // run after the fixture they write into is gone: end every one first.
    void TearDown() override {
        // Failing happens inside the polled condition because each ended load frees a slot, and a
        // key waiting for that slot may park a new load only on a later turn of the loop.
        EXPECT_TRUE(eventually([&] {
            while (!board.pending.empty()) board.fail(board.pending.begin()->first);
            return cache.flightCount() == 0 &&
                   std::ranges::all_of(answers, [](const Answer& answer) { return answer.done; });
        }));
    }
    // A value already cached (or loaded at once) answers without a manual finish.
    std::int64_t readNow(int key, std::int64_t revision, std::int64_t loadedValue) {
        // Ignored when the key is cached, so tests pass -1 as loadedValue to show that the answer
        // did not come from this load. It does not touch the board's counts.
        Cache::Load load = [loadedValue]() -> QCoro::Task<std::int64_t> { co_return loadedValue; };
        return pax::waitFor(cache.value(key, revision, load));
    }
};

TEST_F(CacheFixture, CallersOfOneKeyShareOneLoadAndLaterOnesAreAnsweredFromTheCache) {
    Answer& first = start(7);
    Answer& second = start(7);
    ASSERT_TRUE(eventually([&] { return board.pending.contains(7); }));
    EXPECT_EQ(board.started[7], 1);
    EXPECT_FALSE(first.done);
    board.finish(7, 42);
    ASSERT_TRUE(eventually([&] { return first.done && second.done; }));
    EXPECT_EQ(first.value, 42);
    EXPECT_EQ(second.value, 42);

    Answer& third = start(7);
    ASSERT_TRUE(eventually([&] { return third.done; }));
    EXPECT_EQ(third.value, 42);
    EXPECT_EQ(board.started[7], 1);
    EXPECT_EQ(cache.flightCount(), 0u);
}

TEST_F(CacheFixture, AFifthKeyWaitsForASlotAndCallersOfItShareOneLoadOnceItFrees) {
    for (int key = 1; key <= 4; ++key) start(key);
    ASSERT_TRUE(eventually([&] { return board.pending.size() == 4; }));
    Answer& fifth = start(5);
    Answer& alsoFifth = start(5);
    Answer& joinsRunning = start(2);  // a running key needs no slot
    // Both callers of key 5 count as slot waiters although they will share a load; the caller of
    // key 2 joins a flight and is not counted.
    ASSERT_TRUE(eventually([&] { return cache.slotWaiterCount() == 2; }));
    EXPECT_FALSE(board.started.contains(5));

    board.finish(3, 30);
    ASSERT_TRUE(eventually([&] { return board.pending.contains(5); }));
    EXPECT_EQ(board.started[5], 1);
    // Keys 1, 2, 4 and 5: the slot freed by key 3 went to key 5.
    EXPECT_EQ(cache.flightCount(), 4u);
    board.finish(5, 50);
    board.finish(2, 20);
    ASSERT_TRUE(eventually([&] { return fifth.done && alsoFifth.done && joinsRunning.done; }));
    EXPECT_EQ(fifth.value, 50);
    EXPECT_EQ(alsoFifth.value, 50);
    EXPECT_EQ(joinsRunning.value, 20);
    EXPECT_EQ(board.started[2], 1);
}

TEST_F(CacheFixture, ANewRevisionEmptiesTheCacheButOldFlightsStillAnswerWithoutBeingKept) {
    EXPECT_EQ(readNow(1, 1, 10), 10);
    // Parks a load begun at revision 1, so that it ends after the cache has moved on.
    Answer& old = start(2, 1);
    ASSERT_TRUE(eventually([&] { return board.pending.contains(2); }));

    EXPECT_EQ(readNow(3, 2, 30), 30);  // revision 2 drops key 1
    EXPECT_FALSE(cache.contains(1));
    EXPECT_EQ(cache.revision(), 2);

    board.finish(2, 20);
    ASSERT_TRUE(eventually([&] { return old.done; }));
    EXPECT_EQ(old.value, 20);
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.contains(3));
    // Key 3 alone: key 1 went with the old revision and key 2's late value was not stored.
    EXPECT_EQ(cache.entryCount(), 1u);
    // Reading key 2 at revision 2 loads again: the old value was not kept.
    EXPECT_EQ(readNow(2, 2, 21), 21);
}

TEST_F(CacheFixture, TheSixtyFifthEntryEvictsTheLeastRecentlyUsed) {
    for (int key = 0; key < 64; ++key) readNow(key, 1, key);
    EXPECT_EQ(cache.entryCount(), 64u);
    // Getting 0 back instead of -1 proves a hit, and a hit counts as use.
    EXPECT_EQ(readNow(0, 1, -1), 0);  // touched: key 1 is now the oldest
    readNow(64, 1, 64);
    EXPECT_EQ(cache.entryCount(), 64u);
    EXPECT_TRUE(cache.contains(0));
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(64));
    EXPECT_EQ(cache.bytes(), 64 * 8);
}

TEST(RevisionReadCacheCost, AValueOfExactlyTheByteLimitIsKeptAndOneByteMoreIsNot) {
    struct Case {
        std::int64_t valueCost;
        std::int64_t keyCost;
        bool kept;
    };
    // The limit covers value plus key: 2'097'100 + 52 is exactly 2'097'152 and stays, + 53 is one
    // over. In the last row a plain sum would overflow a signed 64-bit integer, yet the entry must
    // still count as too large.
    const Case cases[] = {
        {2'097'152, 0, true},
        {2'097'153, 0, false},
        {2'097'100, 52, true},
        {2'097'100, 53, false},
        {-5, 2'097'152, true},  // a negative value cost counts as nothing
        {std::numeric_limits<std::int64_t>::max(), 1, false},
    };
    for (const auto& c : cases) {
        // Value 1 costs 8 and other values cost their own number, so a case sets the cost of its
        // entry through the value it loads. Key 0 carries the key cost under test and key 5 is
        // free.
        RevisionReadCache<int, std::int64_t> cache(
            64, 2'097'152, 4, [](const std::int64_t& value) { return value == 1 ? std::int64_t(8) : value; },
            [&](const int& key) { return key == 0 ? c.keyCost : std::int64_t(0); });
        RevisionReadCache<int, std::int64_t>::Load small = []() -> QCoro::Task<std::int64_t> { co_return 1; };
        pax::waitFor(cache.value(5, 1, small));
        RevisionReadCache<int, std::int64_t>::Load big = [&]() -> QCoro::Task<std::int64_t> {
            co_return c.valueCost;
        };
        // The caller gets the value even when it is too large to keep.
        EXPECT_EQ(pax::waitFor(cache.value(0, 1, big)), c.valueCost);
        EXPECT_EQ(cache.contains(0), c.kept) << c.valueCost << " + " << c.keyCost;
        // Kept at the full limit, it pushed the small entry out.
        EXPECT_EQ(cache.contains(5), !c.kept) << c.valueCost << " + " << c.keyCost;
        // Holds in both outcomes: the full limit when the big entry is kept, 8 when the small one
        // stays.
        EXPECT_LE(cache.bytes(), 2'097'152);
    }
}

TEST_F(CacheFixture, TheCallerAfterTwoHundredFiftySixOnOneReadIsRefused) {
    // The caller that begins the load counts too, so these 256 fill the read and the next one is
    // over.
    for (int i = 0; i < 256; ++i) start(9);
    Answer& refused = start(9);
    ASSERT_TRUE(eventually([&] { return refused.done; }));
    EXPECT_EQ(refused.error, "overloaded");
    board.finish(9, 90);
    // Index 255 is the last caller admitted; refusing the one after it must not disturb those
    // already waiting.
    ASSERT_TRUE(eventually([&] { return answers.front().done && answers[255].done; }));
    EXPECT_EQ(answers[255].value, 90);
    EXPECT_EQ(board.started[9], 1);
}

TEST_F(CacheFixture, ACancelledCallerStopsWaitingButTheLoadGoesOnAndIsCached) {
    CancellationSource leaving;
    // This caller comes first and so sets off the load, which must nevertheless survive its
    // leaving.
    Answer& cancelled = start(4, 1, leaving.token());
    Answer& staying = start(4);
    ASSERT_TRUE(eventually([&] { return board.pending.contains(4); }));
    leaving.cancel();
    ASSERT_TRUE(eventually([&] { return cancelled.done; }));
    EXPECT_EQ(cancelled.error, "cancelled");
    EXPECT_FALSE(staying.done);

    board.finish(4, 44);
    ASSERT_TRUE(eventually([&] { return staying.done; }));
    EXPECT_EQ(staying.value, 44);
    EXPECT_EQ(readNow(4, 1, -1), 44);
    EXPECT_EQ(board.started[4], 1);

    // Already cancelled: refused before anything else.
    Answer& late = start(4, 1, leaving.token());
    // Key 4 is cached by now, so the error shows that cancellation is looked at before the cache.
    ASSERT_TRUE(eventually([&] { return late.done; }));
    EXPECT_EQ(late.error, "cancelled");
}

TEST_F(CacheFixture, ACancelledSlotWaiterLeavesTheQueue) {
    for (int key = 1; key <= 4; ++key) start(key);
    CancellationSource leaving;
    Answer& waiting = start(5, 1, leaving.token());
    ASSERT_TRUE(eventually([&] { return cache.slotWaiterCount() == 1; }));
    leaving.cancel();
    ASSERT_TRUE(eventually([&] { return waiting.done; }));
    EXPECT_EQ(waiting.error, "cancelled");
    EXPECT_EQ(cache.slotWaiterCount(), 0u);
    // Frees all four slots; had the cancelled caller kept its place in line, key 5 would now be
    // loaded.
    for (int key = 1; key <= 4; ++key) board.finish(key, key);
    ASSERT_TRUE(eventually([&] { return cache.flightCount() == 0; }));
    EXPECT_FALSE(board.started.contains(5));
}

TEST_F(CacheFixture, ANewRevisionLeavesWaitersForASlotInLineAndKeepsTheNewRevisionsValue) {
    for (int key = 1; key <= 4; ++key) start(key, 1);
    ASSERT_TRUE(eventually([&] { return board.pending.size() == 4; }));
    Answer& oldWaiter = start(5, 1);
    ASSERT_TRUE(eventually([&] { return cache.slotWaiterCount() == 1; }));
    Answer& newWaiter = start(6, 2);  // moves the cache to revision 2, still no slot
    ASSERT_TRUE(eventually([&] { return cache.slotWaiterCount() == 2; }));
    EXPECT_EQ(cache.revision(), 2);

    board.finish(1, 10);
    // Finishing key 1 left three parked loads, so four again means that one of the two waiters
    // took the slot.
    ASSERT_TRUE(eventually([&] { return board.pending.size() == 4; }));
    board.finish(2, 20);
    ASSERT_TRUE(eventually([&] { return board.pending.contains(5) && board.pending.contains(6); }));
    board.finish(5, 50);
    board.finish(6, 60);
    ASSERT_TRUE(eventually([&] { return oldWaiter.done && newWaiter.done; }));
    EXPECT_EQ(oldWaiter.value, 50);
    EXPECT_EQ(newWaiter.value, 60);
    EXPECT_FALSE(cache.contains(5));  // revision 1's value is handed over, not kept
    EXPECT_TRUE(cache.contains(6));
}

TEST_F(CacheFixture, AFailedLoadReachesEveryCallerAndLeavesNothingCached) {
    Answer& first = start(6);
    Answer& second = start(6);
    ASSERT_TRUE(eventually([&] { return board.pending.contains(6); }));
    board.fail(6);
    ASSERT_TRUE(eventually([&] { return first.done && second.done; }));
    EXPECT_EQ(first.error, "disk I/O error");
    EXPECT_EQ(second.error, "disk I/O error");
    EXPECT_FALSE(cache.contains(6));
    // A fresh load runs and its 60 is returned, so the earlier failure was not remembered.
    EXPECT_EQ(readNow(6, 1, 60), 60);
}

TEST(LibraryReadKeys, CostsFollowTheTextsAndRootsTheyHold) {
    EXPECT_EQ(LibraryCountReadKey{}.estimatedCost(), 256);
    LibraryCatalogReadKey extensions;
    extensions.kind = QStringLiteral("extensions");
    // 256 for the key itself plus 2 for each of the 10 bytes of the kind.
    EXPECT_EQ(extensions.estimatedCost(), 276);
    // A listed text costs 64 plus twice its bytes: 70 for jpg and 72 for heic.
    EXPECT_EQ(estimatedStringListCost({QStringLiteral("jpg"), QStringLiteral("heic")}), 142);

    LibraryCountReadKey filtered;
    filtered.roots = std::vector<std::int64_t>{3, 1};
    filtered.folder = QStringLiteral("Été");  // UTF-8: 5 bytes
    filtered.cameras = std::vector<QString>{QStringLiteral("X100")};
    filtered.tags = std::vector<QString>{};
    // Two roots at 8 each, the folder's 5 bytes doubled, and 64 + 8 for the camera; the empty tag
    // list adds nothing.
    EXPECT_EQ(filtered.estimatedCost(), 256 + 16 + 10 + 72);

    LibraryFilterCatalog catalog{
        {QStringLiteral("jpg")}, {}, {QStringLiteral("50mm")}, {QStringLiteral("dog")}};
    EXPECT_EQ(catalog.estimatedCost(), 70 + 72 + 70);
}

TEST(LibraryReadKeys, EveryFieldAndListOrderMakesAnotherKey) {
    LibraryCountReadKey base;
    base.database = "a";
    base.cameras = std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")};
    const std::hash<LibraryCountReadKey> hash;

    auto reordered = base;
    reordered.cameras = std::vector<QString>{QStringLiteral("B"), QStringLiteral("A")};
    EXPECT_NE(base, reordered);
    auto sorted = base;
    // Sorting first gives one key for the same choice made in another order, since the key itself
    // compares lists in order.
    sorted.cameras = sortedTexts({QStringLiteral("B"), QStringLiteral("A")});
    EXPECT_EQ(base, sorted);
    EXPECT_EQ(hash(base), hash(sorted));

    // An empty list is not the same as a list left unset, so the two must not share an entry.
    auto emptyExtensions = base;
    emptyExtensions.extensions = std::vector<QString>{};
    EXPECT_NE(base, emptyExtensions);
    EXPECT_NE(hash(base), hash(emptyExtensions));

    auto reopened = base;
    reopened.database = "b";
    EXPECT_NE(base, reopened);

    LibraryCatalogReadKey collection;
    collection.kind = QStringLiteral("remote");
    collection.collection = 4;
    collection.collectionRevision = 1;
    auto changed = collection;
    // The same collection at another revision needs its own entry, or a changed collection would
    // be answered with its old catalogue.
    changed.collectionRevision = 2;
    EXPECT_NE(collection, changed);
    EXPECT_NE(std::hash<LibraryCatalogReadKey>{}(collection), std::hash<LibraryCatalogReadKey>{}(changed));
}

TEST(LibraryStoreReadCaches, TheStoresCachesKeepSixtyFourEntriesAtTheirOwnCosts) {
    pax::testing::StoreHarness harness({}, false);
    auto& counts = harness.store->countReads();
    // Scope sets the 65 keys apart without adding to their cost, so one entry has to be evicted.
    for (int i = 0; i < 65; ++i) {
        LibraryCountReadKey key;
        key.database = "db";
        key.scope = i;
        LibraryStore::CountReadCache::Load load = [i]() -> QCoro::Task<std::int64_t> { co_return i; };
        EXPECT_EQ(pax::waitFor(counts.value(key, 1, load)), i);
    }
    EXPECT_EQ(counts.entryCount(), 64u);
    // Each count costs 8 for the value and 256 for its key, 264 together.
    EXPECT_EQ(counts.bytes(), 64 * (8 + 256));

    LibraryCatalogReadKey key;
    key.kind = QStringLiteral("remote");
    LibraryStore::RemoteCatalogReadCache::Load load = []() -> QCoro::Task<LibraryFilterCatalog> {
        co_return LibraryFilterCatalog{{QStringLiteral("jpg"), QStringLiteral("heic")}, {}, {}, {}};
    };
    pax::waitFor(harness.store->remoteCatalogReads().value(key, 1, load));
    // 142 for the two extensions, 256 for the key and 12 for the 6 bytes of its kind.
    EXPECT_EQ(harness.store->remoteCatalogReads().bytes(), 142 + 256 + 12);
}

}  // namespace
