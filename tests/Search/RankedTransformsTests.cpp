// The cancellable transforms of ranked lists.

#include "Search/RankedTransforms.h"

#include <gtest/gtest.h>

namespace pax::testing {
namespace {

// Checks the prefix, filter, ID and score-map functions over ranked lists, both with a live token
// and with one cancelled before the call. This helper supplies the longer lists, with ids counting
// from 1 and scores that fall by 0.00001 a step, so that a changed order or a wrong element shows
// up when compared with the source.
std::vector<ScoredID> ranked(std::size_t count) {
    std::vector<ScoredID> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({static_cast<std::int64_t>(i + 1), 1.0f - static_cast<float>(i) / 100000.0f});
    return list;
}

TEST(RankedTransforms, aTokenCancelledBeforehandGivesEmptyResults) {
    CancellationSource source;
    source.cancel();
    const auto token = source.token();
    const auto list = ranked(10);
    // The same arguments would give results under a live token, five entries here for instance, so
    // the emptiness comes from the cancellation.
    EXPECT_TRUE(cancellableRankedPrefix(token, list, 5).empty());
    EXPECT_TRUE(cancellableRankedFilter(token, {1, 2}, list).empty());
    EXPECT_TRUE(cancellableRankedIDs(token, list).empty());
    EXPECT_TRUE(cancellableScoreMap(token, list, {1, 2}).empty());
    EXPECT_TRUE(cancellableScoreMap(token, {}, {}).empty());
}

TEST(RankedTransforms, prefixClampsItsLimit) {
    const CancellationToken token;
    const auto list = ranked(10000);
    struct Case {
        std::int64_t limit;
        std::size_t expected;
    };
    // A negative limit counts as zero, and one beyond the list gives the whole list: 20000 asked
    // of 10000 entries yields 10000.
    for (const auto& c : std::vector<Case>{
             {-1, 0}, {0, 0}, {1, 1}, {4096, 4096}, {4097, 4097}, {10000, 10000}, {20000, 10000}}) {
        const auto prefix = cancellableRankedPrefix(token, list, c.limit);
        ASSERT_EQ(prefix.size(), c.expected) << c.limit;
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), list.begin())) << c.limit;
    }
}

TEST(RankedTransforms, filterKeepsOrderAndScores) {
    const CancellationToken token;
    const std::vector<ScoredID> list{{5, 0.9f}, {3, 0.8f}, {9, 0.7f}, {1, 0.6f}};
    // The order comes from the ranked list, not from the wanted ids. Id 42 is not in the list and
    // is skipped, and 3 is not wanted.
    EXPECT_EQ(cancellableRankedFilter(token, {1, 9, 42, 5}, list),
              (std::vector<ScoredID>{{5, 0.9f}, {9, 0.7f}, {1, 0.6f}}));
    EXPECT_EQ(cancellableRankedIDs(token, list), (std::vector<std::int64_t>{5, 3, 9, 1}));
}

TEST(RankedTransforms, scoreMapGivesZeroToUnscoredIdsAndKeepsTheFirstScore) {
    const CancellationToken token;
    // Id 4 appears twice and keeps 0.5, the score met first, although 0.9 is higher. The result
    // follows the requested order 2, 7, 4, and 7, which has no hit, gets 0.
    const std::vector<ScoredID> hits{{4, 0.5f}, {2, 0.3f}, {4, 0.9f}};
    EXPECT_EQ(cancellableScoreMap(token, hits, {2, 7, 4}),
              (std::vector<ScoredID>{{2, 0.3f}, {7, 0.0f}, {4, 0.5f}}));
}

}  // namespace
}  // namespace pax::testing
