// The scoring kernel against a brute force in numpy on the same half floats,
// and its edge cases.

#include "Platform/HalfFloat.h"
#include "Search/SearchService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>

namespace pax::testing {
namespace {

// Builds matrices of half floats and queries of 512 floats, runs SearchService::score on them and
// checks the hits. Random data is compared with dot products from a Python process that reads and
// writes files in a scratch folder; the edge cases use rows whose score can be worked out by hand.
// Hits are matched to rows by id, because a score call returns them ordered by score. The row
// width here must stay equal to the 512 in the script's reshape, or the rows Python sees are cut
// in the wrong places.
constexpr std::size_t width = 512;

// Equal arguments give equal data, since the generator is seeded. Ids and matrix run in parallel:
// row r owns ids[r] and the 512 half floats from r * 512 on.
SearchMatrixSnapshot randomSnapshot(std::size_t rows, const std::vector<float>& query, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    SearchMatrixSnapshot snapshot;
    std::vector<float> row(width);
    for (std::size_t r = 0; r < rows; ++r) {
        double norm = 0;
        // Every seventh row leans towards the query, so that hits span the floor.
        const float lean = r % 7 == 0 ? 0.3f * static_cast<float>(r % 5) : 0.0f;
        // The noise has a length near 1, as each of the 512 components has variance 1/512, so lean
        // is the query's weight against it. Row 7 gets 0.3 * 2 = 0.6 and scores about 0.6 / sqrt(1
        // + 0.36) = 0.51; row 0 gets no lean at all.
        for (std::size_t k = 0; k < width; ++k) {
            row[k] = normal(random) / std::sqrt(static_cast<float>(width)) + lean * query[k];
            norm += double(row[k]) * row[k];
        }
        // Unit rows times a unit query make the score a cosine. Narrowing to half floats
        // afterwards moves the length slightly away from 1.
        for (auto& value : row) value = static_cast<float>(value / std::sqrt(norm));
        std::vector<std::uint16_t> halfs(width);
        narrowFloats(row.data(), halfs.data(), width);
        snapshot.matrix.insert(snapshot.matrix.end(), halfs.begin(), halfs.end());
        // Ids not in row order, so that row order and id order differ.
        snapshot.ids.push_back(static_cast<std::int64_t>((r * 7919) % 1000003) + 1);
    }
    return snapshot;
}

std::vector<float> unitQuery(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> query(width);
    double norm = 0;
    for (auto& value : query) {
        value = normal(random);
        norm += double(value) * value;
    }
    for (auto& value : query) value = static_cast<float>(value / std::sqrt(norm));
    return query;
}

// Scores every row in numpy: the half floats widened to float32, times the query.
std::vector<float> numpyScores(const SearchMatrixSnapshot& snapshot, const std::vector<float>& query) {
    const auto folder = makeScratchFolder("paxellon-search-");
    const auto matrixFile = folder / "matrix.f16";
    const auto queryFile = folder / "query.f32";
    const auto scoresFile = folder / "scores.f32";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(matrixFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(snapshot.matrix.data()),
               static_cast<std::streamsize>(snapshot.matrix.size() * 2));
    std::ofstream(queryFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(query.data()), static_cast<std::streamsize>(query.size() * 4));
    // The product is taken in float64 and only the result is rounded to float32. The files are raw
    // memory read as little-endian numbers, so the host must be little-endian too.
    const std::string script =
        "import sys, numpy as np\n"
        "m = np.fromfile(sys.argv[1], dtype='<f2').astype(np.float64).reshape(-1, 512)\n"
        "q = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64)\n"
        "(m @ q).astype('<f4').tofile(sys.argv[3])\n";
    const auto scriptFile = folder / "score.py";
    std::ofstream(scriptFile) << script;
    const std::string command = std::string(PAXELLON_PYTHON) + " " + scriptFile.string() + " " +
                                matrixFile.string() + " " + queryFile.string() + " " + scoresFile.string();
    // A fatal assertion cannot be used in a function that returns a value. After a failed command
    // the function goes on, and scores that cannot be read stay 0.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<float> scores(snapshot.ids.size());
    std::ifstream(scoresFile, std::ios::binary)
        .read(reinterpret_cast<char*>(scores.data()), static_cast<std::streamsize>(scores.size() * 4));
    std::filesystem::remove_all(folder);
    return scores;
}

class SearchKernelAgainstNumpy : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SearchKernelAgainstNumpy, scoresEveryRowLikeABruteForce) {
    const std::size_t rows = GetParam();
    const auto query = unitQuery(7);
    const auto snapshot = randomSnapshot(rows, query, static_cast<std::uint32_t>(rows));
    const auto reference = numpyScores(snapshot, query);
    ASSERT_EQ(reference.size(), rows);

    const auto hits = SearchService::score(snapshot, query, std::nullopt, {});
    // Single precision in another order of additions: scores agree to this much.
    constexpr float tolerance = 2e-5f;
    std::map<std::int64_t, std::size_t> rowOf;
    // Needs distinct ids. They are, because 1000003 is prime and r * 7919 modulo it does not
    // repeat for r below 1000003.
    for (std::size_t r = 0; r < rows; ++r) rowOf[snapshot.ids[r]] = r;
    std::set<std::int64_t> returned;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const auto& hit = hits[i];
        ASSERT_TRUE(rowOf.contains(hit.id));
        EXPECT_NEAR(hit.score, reference[rowOf[hit.id]], tolerance) << hit.id;
        EXPECT_GE(hit.score, SearchService::scoreFloor);
        // Comparing each neighbouring pair proves the whole list descends; equal scores are
        // allowed.
        if (i > 0) {
            EXPECT_GE(hits[i - 1].score, hit.score);
        }
        returned.insert(hit.id);
    }
    std::size_t clearlyAbove = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        // A row within the tolerance of the floor may fall on either side after rounding, so
        // neither branch judges it.
        if (reference[r] >= SearchService::scoreFloor + tolerance) {
            ++clearlyAbove;
            EXPECT_TRUE(returned.contains(snapshot.ids[r])) << "row " << r << " scored " << reference[r];
        } else if (reference[r] < SearchService::scoreFloor - tolerance) {
            EXPECT_FALSE(returned.contains(snapshot.ids[r])) << "row " << r << " scored " << reference[r];
        }
    }
    // The data must put rows on both sides of the floor for the check to mean anything.
    EXPECT_GT(clearlyAbove, rows / 20);
    EXPECT_LT(clearlyAbove, rows);
    // Any block size gives the same answer.
    EXPECT_EQ(SearchService::score(snapshot, query, std::nullopt, {}, 1000), hits);
}

// Every count leaves a remainder for the second run with block size 1000, for example 8192 = 8 *
// 1000 + 192.
INSTANTIATE_TEST_SUITE_P(BlockBoundaries, SearchKernelAgainstNumpy,
                         ::testing::Values(8191, 8192, 8193, 16384));

// One row per value of its first component; the query picks that component.
SearchMatrixSnapshot firstComponentRows(const std::vector<std::int64_t>& ids,
                                        const std::vector<float>& values) {
    SearchMatrixSnapshot snapshot;
    snapshot.ids = ids;
    // All components but the first stay zero, so a row's score is its value times the query's
    // weight: 0.5 with weight 1 scores 0.5.
    snapshot.matrix.assign(ids.size() * width, 0);
    for (std::size_t r = 0; r < ids.size(); ++r) snapshot.matrix[r * width] = floatToHalf(values[r]);
    return snapshot;
}

// The size can be set to make queries of the wrong length, and the guard keeps an empty one from
// being written to.
std::vector<float> firstComponentQuery(float weight, std::size_t size = width) {
    std::vector<float> query(size, 0.0f);
    if (size > 0) query[0] = weight;
    return query;
}

TEST(SearchKernel, edgeCases) {
    // The floor goes into the query as a float32, against a row value of 1. A half float could not
    // hold 0.08 exactly, so the matrix cannot carry this boundary.
    const float floor = 0.08f;
    const float belowFloor = std::nextafter(floor, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        SearchMatrixSnapshot snapshot;
        std::vector<float> query;
        std::optional<std::int64_t> excluded;
        // Compared as a vector, so order counts: the three rows at 0.5 must come out as 30, 10,
        // 40, their row order and not their id order.
        std::vector<ScoredID> expected;
    };
    const std::vector<Case> cases{
        {"no rows", {}, firstComponentQuery(1), std::nullopt, {}},
        {"511 values", firstComponentRows({1}, {1}), firstComponentQuery(1, 511), std::nullopt, {}},
        {"513 values", firstComponentRows({1}, {1}), firstComponentQuery(1, 513), std::nullopt, {}},
        {"the float nearest 0.08 passes",
         firstComponentRows({1}, {1}),
         firstComponentQuery(floor),
         std::nullopt,
         {{1, floor}}},
        {"the next float below does not",
         firstComponentRows({1}, {1}),
         firstComponentQuery(belowFloor),
         std::nullopt,
         {}},
        {"not a number never passes",
         firstComponentRows({1, 2}, {nan, 1}),
         firstComponentQuery(0.5f),
         std::nullopt,
         {{2, 0.5f}}},
        {"the excluded id goes however high it scores",
         firstComponentRows({1, 2, 3}, {1, 0.5f, 0.25f}),
         firstComponentQuery(1),
         1,
         {{2, 0.5f}, {3, 0.25f}}},
        {"without exclusion every id at the floor stays",
         firstComponentRows({1, 2}, {1, 0.5f}),
         firstComponentQuery(1),
         std::nullopt,
         {{1, 1.0f}, {2, 0.5f}}},
        {"ties keep row order",
         firstComponentRows({30, 10, 20, 40}, {0.5f, 0.5f, 1, 0.5f}),
         firstComponentQuery(1),
         std::nullopt,
         {{20, 1.0f}, {30, 0.5f}, {10, 0.5f}, {40, 0.5f}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchService::score(c.snapshot, c.query, c.excluded, {}), c.expected) << c.name;
}

TEST(SearchKernel, aCancelledScoreIsEmptyNeverPartial) {
    const auto query = unitQuery(3);
    const auto snapshot = randomSnapshot(20000, query, 11);
    // The same input must have hits when nothing is cancelled, or the empty answer below would
    // prove nothing.
    ASSERT_FALSE(SearchService::score(snapshot, query, std::nullopt, {}).empty());
    CancellationSource before;
    before.cancel();
    EXPECT_TRUE(SearchService::score(snapshot, query, std::nullopt, before.token()).empty());
}

}  // namespace
}  // namespace pax::testing
