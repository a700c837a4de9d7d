/*
 * Checks how long the search result cache keeps an answer, which one it gives up when full, and
 * what makes two keys differ. The cache reads its time from a clock that the tests move by hand,
 * so ages are exact and nothing has to wait. Tests store answers under keys built by one helper,
 * then look them up and read size() and order() to see what is left.
 */
#include "RemoteClient/SearchResultCache.h"

#include <gtest/gtest.h>

#include <memory>

namespace pax {
namespace {

using namespace std::chrono_literals;
using Key = SearchResultCache::Key;

struct CacheRig {
    // Shared with the clock function inside the cache, so moving it here moves the cache's time.
    // It must be declared before the cache, whose initializer captures it.
    std::shared_ptr<ContinuousClock::time_point> now =
        std::make_shared<ContinuousClock::time_point>(ContinuousClock::time_point(1000s));
    SearchResultCache cache{[now = now] { return *now; }};

    static Key key(std::string query, std::int64_t generation = 1) {
        Key key;
        key.query = std::move(query);
        key.scope = LibraryScope::archive(3, "Card");
        key.generation = generation;
        key.sort = PhotoSortDTO::relevance;
        key.relevance = 0.3;
        return key;
    }
    void store(const Key& key, std::vector<std::int64_t> ids) {
        cache.store(std::move(ids), std::nullopt, std::nullopt, key);
    }
};

// An answer is served while its age is below 60 seconds: at 59.999 it is found, at 60 it is not.
// The failed lookup also takes the key out of the order.
TEST(SearchResultCacheTests, AnAnswerServesForJustUnderAMinuteAndThenLeaves) {
    CacheRig rig;
    const std::vector<ScoredIDDTO> hits{{7, 0.9f}, {3, 0.4f}};
    rig.cache.store({7, 3}, hits, 0.8f, CacheRig::key("dog"));
    *rig.now += 59'999ms;
    const auto answer = rig.cache.lookup(CacheRig::key("dog"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ids, (std::vector<std::int64_t>{7, 3}));
    EXPECT_EQ(answer->hits, hits);
    EXPECT_EQ(answer->relevanceAnchor, 0.8f);
    *rig.now += 1ms;  // exactly 60 seconds old
    EXPECT_FALSE(rig.cache.lookup(CacheRig::key("dog")));
    EXPECT_EQ(rig.cache.size(), 0u);
    EXPECT_TRUE(rig.cache.order().empty());
}

TEST(SearchResultCacheTests, EvictionIsFirstStoredFirstOutEvenForARenewedKey) {
    CacheRig rig;
    for (int i = 0; i < 32; ++i) rig.store(CacheRig::key("q" + std::to_string(i)), {i});
    // Storing the first key again renews its answer and stamp but not its place.
    *rig.now += 30s;
    rig.store(CacheRig::key("q0"), {100});
    EXPECT_EQ(rig.cache.order().size(), 32u);
    EXPECT_EQ(rig.cache.order().front(), CacheRig::key("q0"));
    *rig.now += 45s;  // 75 s after the others, 45 s after the renewal
    // Only q0 is looked up: another key would be found expired and dropped, and the store below
    // would then have room and evict nothing.
    ASSERT_TRUE(rig.cache.lookup(CacheRig::key("q0")));
    EXPECT_EQ(rig.cache.lookup(CacheRig::key("q0"))->ids, (std::vector<std::int64_t>{100}));

    // The 33rd key pushes out q0, the freshest answer, because it still has the first place. q1
    // stays in front although it is 75 seconds old, so storing does not clear out expired answers.
    rig.store(CacheRig::key("q32"), {});
    EXPECT_EQ(rig.cache.size(), 32u);
    EXPECT_FALSE(rig.cache.lookup(CacheRig::key("q0")));
    EXPECT_EQ(rig.cache.order().front(), CacheRig::key("q1"));
    // An empty answer is an answer.
    const auto empty = rig.cache.lookup(CacheRig::key("q32"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ids.empty());
}

TEST(SearchResultCacheTests, KeysDifferingInAnyFieldNeverShareAnAnswer) {
    const Key base = CacheRig::key("dog");
    std::vector<Key> others(8, base);
    others[0].relevance = std::nullopt;
    others[1].sort = PhotoSortDTO::nameAZ;
    others[2].filters.cameras = std::set<std::string>{"X100"};
    others[3].subject = SearchResultCache::IndexedPhoto{7};
    // A picture search has no text: it must not meet a text search with an empty query either.
    others[4].query.clear();
    others[4].subject = SearchResultCache::ImageDigest{"ab12"};
    others[5].scope = LibraryScope::collection(3, "Card");
    others[6].generation = 2;
    others[7].query.clear();
    CacheRig rig;
    rig.store(base, {1});
    for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_FALSE(rig.cache.lookup(others[i])) << i;
        // Each key gets its own id, 10 to 17, so an answer found under the wrong key would show.
        rig.store(others[i], {std::int64_t(i + 10)});
    }
    EXPECT_EQ(rig.cache.lookup(base)->ids, (std::vector<std::int64_t>{1}));
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(rig.cache.lookup(others[i])->ids, (std::vector<std::int64_t>{std::int64_t(i + 10)})) << i;

    // Equal filters built in another order are the same key.
    Key a = base, b = base;
    a.filters.extensions = std::set<std::string>{"jpg", "dng", "heic"};
    b.filters.extensions = std::set<std::string>{"heic", "jpg", "dng"};
    EXPECT_EQ(a, b);
    // Equal keys must hash alike, or a hashed lookup could miss an answer that is there.
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(SearchResultCacheTests, DroppingOtherGenerationsKeepsTheRestInOrder) {
    CacheRig rig;
    rig.store(CacheRig::key("a", 1), {1});
    rig.store(CacheRig::key("b", 2), {2});
    rig.store(CacheRig::key("c", 1), {3});
    rig.cache.dropOtherGenerations(1);
    EXPECT_EQ(rig.cache.order(), (std::vector<Key>{CacheRig::key("a", 1), CacheRig::key("c", 1)}));
    rig.cache.dropOtherGenerations(1);
    EXPECT_EQ(rig.cache.size(), 2u);
    rig.cache.dropOtherGenerations(9);
    EXPECT_EQ(rig.cache.size(), 0u);
    EXPECT_TRUE(rig.cache.order().empty());
}

}  // namespace
}  // namespace pax
