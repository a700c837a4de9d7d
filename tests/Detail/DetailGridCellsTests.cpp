// The grids' cell keys and scores, and the query trimming the header's
// pending state relies on.

#include "Browse/GridCells.h"
#include "Search/SearchViewModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace pax {
namespace {

// The id is optional so that a test can also build a record without one; the other fields keep
// their defaults.
Photo photoWithID(std::optional<std::int64_t> id) {
    Photo photo;
    photo.id = id;
    return photo;
}

// The expected keys are sums: selection mode adds 2, being selected adds 4 but only in selection
// mode, stacks add 8, and a loaded record adds 1. A selected cell in selection mode with stacks is
// 2 + 4 + 8 = 14, and 15 once loaded.
TEST(DetailGridCellsTests, SearchKeysAddTheirTermsAndGainOneWhenTheRecordArrives) {
    const std::vector<ScoredID> ordered{{11, 0.9f}, {12, 0.8f}};
    const SelectedIDs selected{11};
    struct Case {
        const char* name;
        // Filled in the order selected ids, selection mode, stacks. The ids are held by pointer,
        // so the set has to outlive the cases.
        GridCellState state;
        std::int64_t unloaded, selectedUnloaded;
    };
    const Case cases[] = {
        {"plain", {&selected, false, false}, 0, 0},
        {"selection mode", {&selected, true, false}, 2, 6},
        {"selection mode with stacks", {&selected, true, true}, 10, 14},
        {"stacks", {&selected, false, true}, 8, 8},
    };
    for (const auto& c : cases) {
        // Index 1 is hit 12, which is not selected, while index 0 is hit 11, which is.
        EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{false, false}, c.state, 1), c.unloaded) << c.name;
        EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{false, false}, c.state, 0), c.selectedUnloaded) << c.name;
        // Only the loaded index gains one.
        EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{false, true}, c.state, 1), c.unloaded + 1) << c.name;
        EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{false, true}, c.state, 0), c.selectedUnloaded) << c.name;
        EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{true, false}, c.state, 0), c.selectedUnloaded + 1) << c.name;
    }
}

TEST(DetailGridCellsTests, AnIndexOutsideTheHitsIsAPlaceholderWithKeyZero) {
    const std::vector<ScoredID> ordered{{11, 0.9f}};
    const LoadedPhotos loaded{{11, photoWithID(11)}};
    // With no set of selected ids nothing counts as selected, so a hit in this state gets 2 + 8 =
    // 10 without the 4.
    const GridCellState state{nullptr, true, true};
    for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{1'000'000}}) {
        // Index 1 has its loaded bit set but no hit behind it, and the key is still 0: the range
        // of the hits decides before any term is added.
        EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{true, true}, state, index), 0) << index;
        EXPECT_EQ(searchCellPhoto(ordered, loaded, index), nullptr) << index;
    }
    // Bits not yet sized to the hits read as not loaded.
    EXPECT_EQ(searchCellKey(ordered, LoadedIndexes{}, state, 0), 10);
    // Compares addresses: the result points at the entry in the map, not at a copy. Search looks a
    // record up by the hit's id, here 11, not by its index 0.
    EXPECT_EQ(searchCellPhoto(ordered, loaded, 0), &loaded.at(11));
}

TEST(DetailGridCellsTests, BrowseKeysShiftTheIDAndWrap) {
    const SelectedIDs selected{3};
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // Unlike the map for search, this one is keyed by grid index, and the record's id differs from
    // its index so that mixing up the two would show.
    const LoadedPhotos loaded{
        {0, photoWithID(3)}, {1, photoWithID(4)}, {2, photoWithID(std::nullopt)}, {3, photoWithID(big)}};
    struct Case {
        const char* name;
        GridCellState state;
        std::int64_t index;
        std::int64_t expected;
    };
    // Shifted as unsigned so that the high bits simply drop off: 2^63 - 1 becomes 2^64 - 16, which
    // reads as -16 when signed.
    const std::uint64_t wrapped = static_cast<std::uint64_t>(big) << 4;
    // The shift leaves the low four bits free for the flags. Here being selected adds 4 even
    // outside selection mode, unlike in search. A record without an id takes 16 as its base, so it
    // differs from the 0 of an index not loaded.
    const Case cases[] = {
        {"not loaded", {&selected, true, true}, 9, 0},
        {"plain", {&selected, false, false}, 1, 4 << 4},
        {"selected outside selection mode", {&selected, false, false}, 0, (3 << 4) + 4},
        {"selected in selection mode with stacks", {&selected, true, true}, 0, (3 << 4) + 2 + 4 + 8},
        {"no id", {&selected, true, false}, 2, 16 + 2},
        {"wraps", {&selected, false, false}, 3, static_cast<std::int64_t>(wrapped)},
    };
    for (const auto& c : cases) EXPECT_EQ(browseCellKey(loaded, c.state, c.index), c.expected) << c.name;
}

TEST(DetailGridCellsTests, ScoresAreRelativeToTheBestOneWithoutAnUpperClamp) {
    struct Case {
        float score, globalMax, expected;
    };
    // 0.42 against a best of 0.84 gives 0.5, and 0.9 against 0.6 stays at 1.5. A best of zero or
    // less leaves the score undivided, and a negative score becomes 0.
    const Case cases[] = {
        {0.42f, 0.84f, 0.5f}, {0.42f, 0.0f, 0.42f}, {-0.2f, 0.84f, 0.0f},
        {0.9f, 0.6f, 1.5f},   {0.3f, -1.0f, 0.3f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(searchCellScore(c.score, c.globalMax), c.expected) << c.score;
    // NaN fails every ordinary comparison, so it needs a check of its own to show that it ends as
    // 0.
    EXPECT_EQ(searchCellScore(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.0f);
}

TEST(DetailGridCellsTests, BrowseCellsNeverStackInACollection) {
    const GridCellState stacks{nullptr, false, true};
    EXPECT_TRUE(browseCellStacks(stacks, false));
    EXPECT_FALSE(browseCellStacks(stacks, true));
    EXPECT_FALSE(browseCellStacks(GridCellState{nullptr, false, false}, false));
}

TEST(DetailGridCellsTests, SelectedIDsAnswerAsTheSetTheyWereMadeFrom) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // A fixed seed gives the same ids and probes on every run. The cases share the generator, so
    // reordering them changes the probes each one gets.
    std::mt19937_64 random(3);
    std::vector<std::int64_t> many;
    // Drawn from a narrow range so that the random probes below, taken from the same range, hit
    // some of these ids as well as miss.
    for (int i = 0; i < 5000; ++i) many.push_back(static_cast<std::int64_t>(random() % 1'000'000));
    std::vector<std::int64_t> spread;
    for (int i = 0; i < 3000; ++i) spread.push_back(static_cast<std::int64_t>(random()));
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"none", {}},
        {"one", {7}},
        {"repeats", {5, 5, 5, 9}},
        {"extremes", {lowest, -1, 0, highest}},
        {"consecutive", {100, 101, 102, 103, 104, 105, 106, 107, 108}},
        {"many", many},
        {"over the whole range", spread},
    };
    for (const auto& c : cases) {
        // The set drops repeats, so {5, 5, 5, 9} must report a size of 2.
        const std::set<std::int64_t> expected(c.ids.begin(), c.ids.end());
        const SelectedIDs selected(c.ids);
        EXPECT_EQ(selected.size(), expected.size()) << c.name;
        EXPECT_EQ(selected.empty(), expected.empty()) << c.name;
        std::vector<std::int64_t> probes{lowest, lowest + 1, -1, 0, 1, highest - 1, highest};
        for (const auto id : c.ids) {
            // The neighbours, wrapping at the ends of the range.
            const auto bits = static_cast<std::uint64_t>(id);
            // The step is taken on unsigned bits because overflow of a signed integer is
            // undefined; one below the lowest id becomes the highest.
            probes.insert(probes.end(),
                          {id, static_cast<std::int64_t>(bits - 1), static_cast<std::int64_t>(bits + 1)});
        }
        for (int i = 0; i < 20'000; ++i) {
            probes.push_back(static_cast<std::int64_t>(random() % 1'000'000));
            probes.push_back(static_cast<std::int64_t>(random()));
        }
        int wrong = 0;
        // Mismatches are counted and checked once, so a broken lookup gives one failure per case
        // instead of thousands.
        for (const auto id : probes) wrong += selected.contains(id) != expected.contains(id) ? 1 : 0;
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(DetailGridCellsTests, QueriesLoseUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        QString query, expected;
    };
    const Case cases[] = {
        {QStringLiteral("  red car \n"), QStringLiteral("red car")},
        {QString(QChar(0x85)) + QStringLiteral("x") + QChar(0x2028), QStringLiteral("x")},
        {QString(QChar(0x3000)) + QChar(0x2029) + QChar(0x00A0), QString()},
        {QStringLiteral("a\u200Bb"), QStringLiteral("a\u200Bb")},
    };
    // A null QString equals an empty one, so the query made only of white space passes with either
    // result.
    for (const auto& c : cases) EXPECT_EQ(SearchViewModel::trimmedQuery(c.query), c.expected);
}

}  // namespace
}  // namespace pax
