/*
 * Exercises a bounded selection that keeps one entry per key, ranked by higher score and then by
 * smaller id. Entries go in through insert and are read back through sorted, so the checks do not
 * depend on how the heap arranges them. Small hand-made cases fix ties, refusals and non-finite
 * scores, and a random run compares the result with a plain map and sort.
 */
#include "Database/SearchTopK.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>

namespace pax {
namespace {

std::vector<SearchTopK::Entry> sorted(const SearchTopK& top) {
    auto entries = top.heap();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.score > b.score || (a.score == b.score && a.id < b.id);
    });
    return entries;
}

TEST(SearchTopK, KeepsTheBestKeyAndPrefersSmallerIdsOnTies) {
    SearchTopK top(3);
    top.insert(1, 10, 0.5f);
    top.insert(2, 20, 0.4f);
    top.insert(3, 30, 0.6f);
    // The limit is reached, and 0.45 beats the worst kept score, 0.4, so key 4 pushes out key 2.
    top.insert(4, 40, 0.45f);
    auto kept = sorted(top);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].key, 3);
    EXPECT_EQ(kept[1].key, 1);
    EXPECT_EQ(kept[2].key, 4);
    // Key 4 is already kept with id 40. At the same score id 41 loses and id 39 wins, without a
    // second entry for the key.
    top.insert(4, 41, 0.45f);
    EXPECT_EQ(sorted(top)[2].id, 40);
    top.insert(4, 39, 0.45f);
    EXPECT_EQ(sorted(top)[2].id, 39);
}

TEST(SearchTopK, RefusesAndAcceptsAtTheWorstEntry) {
    SearchTopK top(2);
    top.insert(1, 7, 0.3f);
    top.insert(2, 8, 0.9f);
    top.insert(3, 9, 0.3f);  // equal score, larger id: refused
    EXPECT_EQ(sorted(top)[1].key, 1);
    top.insert(4, 5, 0.3f);  // equal score, smaller id: replaces
    EXPECT_EQ(sorted(top)[1].key, 4);
    EXPECT_TRUE(top.heapified());
}

TEST(SearchTopK, NothingForLimitZeroOrNonFiniteScores) {
    SearchTopK none(0);
    none.insert(1, 1, 1.0f);
    EXPECT_TRUE(none.heap().empty());
    SearchTopK top(2);
    top.insert(1, 1, std::numeric_limits<float>::quiet_NaN());
    top.insert(2, 2, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(top.heap().empty());
    top.insert(3, 3, 0.1f);
    top.insert(4, 4, 0.2f);
    top.insert(5, 5, std::numeric_limits<float>::infinity());  // also once full
    // Key 3 is kept at 0.1, and a refused score must not disturb that entry either.
    top.insert(3, 3, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(sorted(top).size(), 2u);
    EXPECT_EQ(sorted(top)[0].key, 4);
}

TEST(SearchTopK, AgreesWithABruteForceSelection) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> keyOf(0, 300);
    std::uniform_int_distribution<int> scoreOf(0, 50);  // many ties
    SearchTopK top(40);
    std::map<std::int64_t, SearchTopK::Entry> best;
    for (std::int64_t id = 0; id < 5000; ++id) {
        const std::int64_t key = keyOf(random);
        const float score = static_cast<float>(scoreOf(random)) / 50.0f;
        // 5003 is prime, so all 5000 ids stay distinct but arrive out of order: 0, 2916, 829 and
        // so on.
        const std::int64_t shuffledID = (id * 7919) % 5003;
        top.insert(key, shuffledID, score);
        auto it = best.find(key);
        if (it == best.end() || score > it->second.score ||
            (score == it->second.score && shuffledID < it->second.id))
            best[key] = {key, shuffledID, score};
    }
    std::vector<SearchTopK::Entry> expected;
    for (const auto& [key, entry] : best) expected.push_back(entry);
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return a.score > b.score || (a.score == b.score && a.id < b.id);
    });
    expected.resize(40);
    EXPECT_EQ(sorted(top), expected);
}

}  // namespace
}  // namespace pax
