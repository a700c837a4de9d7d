/*
 * Checks how IVFIndex splits half-float rows into clusters, searches them and reads itself back
 * from a binary block or a property list. The tests flatten vectors into one array with asRows,
 * build an index over that array or write a tiny one by hand, and compare the outcome with values
 * worked out independently. The index holds only centroids and row numbers, so each probe is
 * handed the row array again, and that array must match the numbering in the lists. The probe
 * callbacks change plain containers and counters without a lock, so the tests rely on rows being
 * reported one at a time.
 */
#include "Embeddings/IVFIndex.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace pax {
namespace {

// Joins the stored byte rows into one array where row r starts at r * dim. Each row needs an even
// byte count, because the array grows by size / 2 elements while the copy takes all size bytes.
// The bytes are copied unswapped, so they are read in the host's byte order.
std::vector<std::uint16_t> asRows(const std::vector<std::vector<std::uint8_t>>& stored) {
    std::vector<std::uint16_t> rows;
    for (const auto& row : stored) {
        const auto at = rows.size();
        rows.resize(at + row.size() / 2);
        std::memcpy(rows.data() + at, row.data(), row.size());
    }
    return rows;
}

TEST(IVFIndex, ClusterAndProbeCounts) {
    // The expected counts follow the rounded square root, held between 1 and 4096. Two rows give
    // 1.41 and so 1, three give 1.73 and so 2. 16773121 is the first count whose root passes
    // 4095.5, and 20000000 (root about 4472) meets the cap.
    const std::pair<std::int64_t, std::int64_t> clusters[] = {
        {0, 1}, {1, 1}, {2, 1}, {3, 2}, {100, 10}, {1000000, 1000}, {16773121, 4096}, {20000000, 4096}};
    for (const auto& [rows, expected] : clusters)
        EXPECT_EQ(IVFIndex::automaticClusterCount(rows), expected) << rows;
    // These values fit 1.5 times the square root, rounded, but at least 1 and, for a nonempty
    // index, no more than the cluster count. Ten clusters give 4.74 and so 5; one cluster would
    // give 2 and is held to 1.
    const std::pair<std::int64_t, std::int64_t> probes[] = {{0, 1},    {1, 1},     {10, 5},
                                                            {100, 15}, {1000, 47}, {4096, 96}};
    for (const auto& [count, expected] : probes)
        EXPECT_EQ(IVFIndex::standardProbeCount(count), expected) << count;
}

TEST(IVFIndex, BuildPartitionsEveryRowInAscendingLists) {
    const auto stored = testing::randomStoredVectors(3000, 16, 5);
    const auto rows = asRows(stored);
    // A requested cluster count of 0 selects the automatic one: the root of 3000 is 54.8, hence
    // 55.
    const auto index = IVFIndex::build(rows.data(), 3000, 16, 0, true, 8, 1000);
    EXPECT_EQ(index.clusterCount, 55);
    EXPECT_TRUE(index.isValid(3000));
    for (const auto& list : index.lists) EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // Centroids lie one after another, 16 floats each, and must have unit length even after the
    // training rounds.
    for (std::int64_t j = 0; j < index.clusterCount; ++j) {
        double sum = 0;
        for (std::int64_t k = 0; k < 16; ++k)
            sum += index.centroids[j * 16 + k] * index.centroids[j * 16 + k];
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
    // Each row sits in the list of its best centroid.
    for (std::int64_t j = 0; j < index.clusterCount; ++j)
        for (const auto row : index.lists[j]) {
            const auto values = widenStoredHalfs(stored[row]);
            // −2 lies below any dot product of two unit vectors, so the first centroid replaces
            // it. The strict comparison below leaves a tie with the lower cluster number, which is
            // the tie rule the index follows too.
            float best = -2;
            std::int64_t bestCluster = -1;
            for (std::int64_t c = 0; c < index.clusterCount; ++c) {
                float score = 0;
                for (int k = 0; k < 16; ++k) score += values[k] * index.centroids[c * 16 + k];
                if (score > best) best = score, bestCluster = c;
            }
            EXPECT_EQ(bestCluster, j);
        }
}

TEST(IVFIndex, TrainingSamplesAtAStrideAndEmptyClustersKeepTheirCentroid) {
    // Ten rows, a limit of four: stride 2, rows 0, 2, 4 and 6 seed the four centroids.
    std::vector<std::uint16_t> rows;
    // Row r is (r + 1, 1), so every row points in its own direction and a centroid reveals which
    // row seeded it. These small whole numbers are exact as half floats.
    for (int r = 0; r < 10; ++r) {
        rows.push_back(floatToHalf(static_cast<float>(r + 1)));
        rows.push_back(floatToHalf(1.0f));
    }
    // With zero training rounds the centroids are still the normalized seeds. Cluster 2 comes from
    // row 4, which is (5, 1): its norm is about 5.099 and its centroid about (0.981, 0.196).
    const auto seeded = IVFIndex::build(rows.data(), 10, 2, 4, false, 0, 4);
    for (int j = 0; j < 4; ++j) {
        const float x = static_cast<float>(2 * j + 1), norm = std::sqrt(x * x + 1);
        EXPECT_NEAR(seeded.centroids[j * 2], x / norm, 1e-6) << j;
        EXPECT_NEAR(seeded.centroids[j * 2 + 1], 1 / norm, 1e-6) << j;
    }
    // Identical rows: both seeds are the same vector, every row ties and goes to
    // cluster 0, and cluster 1 keeps its seed through every round.
    const std::vector<std::uint16_t> same{floatToHalf(0.6f), floatToHalf(0.8f), floatToHalf(0.6f),
                                          floatToHalf(0.8f), floatToHalf(0.6f), floatToHalf(0.8f),
                                          floatToHalf(0.6f), floatToHalf(0.8f)};
    const auto index = IVFIndex::build(same.data(), 4, 2, 2, false, 3, 100);
    EXPECT_EQ(index.lists[0], (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(index.lists[1].empty());
    // Cluster 1 starts at float 2 because the dimension is 2. The tolerance is wider than above
    // since 0.6 and 0.8 have no exact half-float form.
    EXPECT_NEAR(index.centroids[2], 0.6f, 1e-3);
    EXPECT_NEAR(index.centroids[3], 0.8f, 1e-3);
    EXPECT_TRUE(index.isValid(4));
}

TEST(IVFIndex, BlockRoundTripAndMalformedBlocks) {
    const auto stored = testing::randomStoredVectors(200, 8, 9);
    const auto rows = asRows(stored);
    const auto index = IVFIndex::build(rows.data(), 200, 8, 7, false, 2, 50);
    // The block holds the magic at byte 0, the dimension at 4, the cluster count at 8 and the
    // centroids from 12, followed by the lists, each led by its length. The malformed cases below
    // depend on these offsets.
    auto block = index.encodeBlock();
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 4),
              (std::vector<std::uint8_t>{0x31, 0x46, 0x56, 0x49}));
    EXPECT_EQ(IVFIndex::parseBlock(block), index);
    auto extra = block;
    // Bytes after the last list are ignored, not treated as an error.
    extra.push_back(0xaa);
    EXPECT_EQ(IVFIndex::parseBlock(extra), index);

    // Overwrites four bytes in a fresh copy, so each case differs from the valid block in a single
    // field.
    const auto patched = [&](std::size_t at, std::int32_t value) {
        auto copy = block;
        std::memcpy(copy.data() + at, &value, 4);
        return copy;
    };
    // The 7 centroids of 8 four-byte floats take 224 bytes, which puts the first list length at
    // byte 236. In the last case the centroids would need about 64 GiB, so the count has to be
    // checked against the block's size before anything is read.
    const std::vector<std::uint8_t> cases[] = {
        {block.begin(), block.begin() + 3},                // too short
        {0x49, 0x56, 0x46, 0x31, 8, 0, 0, 0, 0, 0, 0, 0},  // magic stored big-endian
        patched(4, 0),                                     // dim 0
        patched(8, -1),                                    // negative cluster count
        patched(12 + 7 * 8 * 4, -1),                       // first list length −1
        {block.begin(), block.end() - 1},                  // truncated list
        patched(8, 0x7fffffff),                            // centroids beyond the end
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(IVFIndex::parseBlock(cases[i])) << i;
}

TEST(IVFIndex, ValidityRejectsMissingAndRepeatedRows) {
    // Two clusters of dimension 2 that together hold rows 0, 1 and 2 once each. Asking about four
    // rows fails because row 3 is in no list.
    IVFIndex index{2, 2, {1, 0, 0, 1}, {{0, 2}, {1}}};
    EXPECT_TRUE(index.isValid(3));
    EXPECT_FALSE(index.isValid(4));
    auto twice = index;
    // Row 2 now appears twice and row 1 not at all. The total is still three, so comparing totals
    // would not notice it.
    twice.lists[1] = {2};
    EXPECT_FALSE(twice.isValid(3));
    auto outside = index;
    // The total is three again, but the valid row numbers end at 2.
    outside.lists[1] = {3};
    EXPECT_FALSE(outside.isValid(3));
    auto shape = index;
    // Three floats cannot hold two centroids of dimension 2.
    shape.centroids.pop_back();
    EXPECT_FALSE(shape.isValid(3));
}

TEST(IVFIndex, PropertyListFormReadsTheSameIndex) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>centroids</key><array><real>1</real><real>0</real><real>0</real><real>1</real></array>
<key>clusterCount</key><integer>2</integer>
<key>dim</key><integer>2</integer>
<key>lists</key><array><array><integer>0</integer><integer>2</integer></array><array><integer>1</integer></array></array>
</dict></plist>)";
    const auto parsed =
        IVFIndex::parsePropertyList({reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (IVFIndex{2, 2, {1, 0, 0, 1}, {{0, 2}, {1}}}));
    // The dimension has the wrong type and the other keys are absent, so parsing must yield no
    // index.
    const std::string broken = "<plist><dict><key>dim</key><string>x</string></dict></plist>";
    EXPECT_FALSE(
        IVFIndex::parsePropertyList({reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()}));
}

// The probe reports exactly the rows of its probed lists, with their dot products.
void expectProbeIsBruteForceOverProbedLists(const IVFIndex& index, const std::vector<std::uint16_t>& rows,
                                            std::int64_t dim, std::int64_t probes, unsigned seed) {
    const auto query = testing::randomQuery(static_cast<std::size_t>(dim), seed);
    std::map<std::int32_t, float> reported;
    // The filter turns away rows 3, 10, 17 and so on, which shows that rejected rows are not
    // reported. A false second from emplace means the same row was reported twice.
    index.probe(
        rows.data(), query, probes, [](std::int32_t row) { return row % 7 != 3; },
        [&](std::int32_t row, float score) { EXPECT_TRUE(reported.emplace(row, score).second); });
    std::map<std::int32_t, float> expected;
    for (const auto cluster : index.probeSet(query, probes))
        for (const auto row : index.lists[cluster]) {
            if (row % 7 == 3) continue;
            double sum = 0;
            for (std::int64_t k = 0; k < dim; ++k) sum += halfToFloat(rows[row * dim + k]) * query[k];
            expected[row] = static_cast<float>(sum);
        }
    // The sizes are compared before the loop because reported[row] inserts an entry when the row
    // is absent.
    ASSERT_EQ(reported.size(), expected.size());
    for (const auto& [row, score] : expected) EXPECT_NEAR(reported[row], score, 1e-4) << row;
}

TEST(IVFIndex, ProbeEqualsBruteForceInEveryMode) {
    const std::int64_t dim = 8;
    // Gathered, cluster by cluster.
    auto stored = testing::randomStoredVectors(5000, dim, 21);
    auto rows = asRows(stored);
    const auto index = IVFIndex::build(rows.data(), 5000, dim, 0, true, 4, 5000);
    expectProbeIsBruteForceOverProbedLists(index, rows, dim, IVFIndex::standardProbeCount(index.clusterCount),
                                           1);
    expectProbeIsBruteForceOverProbedLists(index, rows, dim, 1000, 2);  // more than C: every cluster
    // Contiguous runs.
    IVFIndex runs = index;
    std::vector<std::uint16_t> reordered;
    std::int32_t start = 0;
    // Renumbers the rows so that each list becomes an unbroken run. Lists {0, 2} and {1} turn into
    // {0, 1} and {2}, with the vectors stored in the order 0, 2, 1. A list's vectors must be
    // copied before its numbers are overwritten, as the old numbers locate them.
    for (auto& list : runs.lists) {
        for (const auto row : list)
            reordered.insert(reordered.end(), rows.begin() + row * dim, rows.begin() + (row + 1) * dim);
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = start + static_cast<std::int32_t>(i);
        start += static_cast<std::int32_t>(list.size());
    }
    expectProbeIsBruteForceOverProbedLists(runs, reordered, dim, 9, 3);
    // Ascending merge over at least 128,000 members.
    stored = testing::randomStoredVectors(130000, dim, 22);
    rows = asRows(stored);
    // Rows are dealt out in turn, 0, 1, 2, 0 and so on, regardless of their nearest centroid.
    // Consecutive rows therefore sit in different lists, and ascending output is possible only by
    // merging the three.
    IVFIndex interleaved{dim, 3, {}, {{}, {}, {}}};
    for (int c = 0; c < 3; ++c) {
        std::vector<float> centroid(dim, 0.0f);
        centroid[c] = 1.0f;
        interleaved.centroids.insert(interleaved.centroids.end(), centroid.begin(), centroid.end());
    }
    for (std::int32_t row = 0; row < 130000; ++row) interleaved.lists[row % 3].push_back(row);
    std::vector<std::int32_t> order;
    const auto query = testing::randomQuery(dim, 4);
    interleaved.probe(
        rows.data(), query, 3, [](std::int32_t) { return true; },
        [&](std::int32_t row, float) { order.push_back(row); });
    ASSERT_EQ(order.size(), 130000u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    expectProbeIsBruteForceOverProbedLists(interleaved, rows, dim, 3, 4);
}

TEST(IVFIndex, ProbeEdgeCases) {
    IVFIndex index{2, 3, {1, 0, 1, 0, 0, 1}, {{0}, {1}, {2}}};
    // Equal centroid scores: lower index first.
    EXPECT_EQ(index.probeSet(std::vector<float>{1, 0}, 2), (std::vector<std::int64_t>{0, 1}));
    // A plain 0 here is already the half-float bit pattern for zero.
    const std::vector<std::uint16_t> rows{floatToHalf(1), 0, floatToHalf(1), 0, 0, floatToHalf(1)};
    int calls = 0;
    const auto count = [&](std::int32_t, float) { ++calls; };
    const auto all = [](std::int32_t) { return true; };
    index.probe(rows.data(), std::vector<float>{1, 0, 0}, 3, all, count);  // wrong length
    index.probe(rows.data(), std::vector<float>{1, 0}, 0, all, count);     // no probes
    CancellationSource source;
    source.cancel();
    // The token is cancelled before the probe starts, so not even the first row may be reported.
    index.probe(rows.data(), std::vector<float>{1, 0}, 3, all, count, source.token());
    EXPECT_EQ(calls, 0);

    // A gathered probe over 8,193 accepted members still reports every one.
    IVFIndex big{1, 1, {1}, {{}}};
    std::vector<std::uint16_t> ones;
    // Adding the rows in descending order keeps the list from being an ascending run. All vectors
    // are equal, so the score is exactly 2 for each row.
    for (std::int32_t row = 8192; row >= 0; --row)
        big.lists[0].push_back(row), ones.push_back(floatToHalf(1));
    std::set<std::int32_t> seen;
    big.probe(ones.data(), std::vector<float>{2}, 1, all, [&](std::int32_t row, float score) {
        EXPECT_EQ(score, 2.0f);
        seen.insert(row);
    });
    EXPECT_EQ(seen.size(), 8193u);
}

}  // namespace
}  // namespace pax
