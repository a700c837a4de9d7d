/*
 * Checks a vector store on disk from outside: most tests write it through one object, open a
 * second on the same folder, and compare counts, ids, raw bytes or search hits with an independent
 * result. The base file they probe has a 16-byte header (64-bit count, 32-bit dimension, 32-bit
 * tag), then 8-byte ids, then half-float vectors of 2 * dim bytes. Beside it lie a delta of
 * appended rows and, above a row threshold, a cluster index that must match the base. Rows come
 * from seeded generators, so a repeated call with the same arguments has to give the same data.
 * Write failures are injected through a static step hook.
 */
#include "Embeddings/EmbeddingIndex.h"

#include "StoreTestSupport.h"
#include "support/TestSupport.h"

#include <faiss/IndexFlat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace pax {
namespace {

using Rows = std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>;

// The callable keeps a reference to rows, so they must outlive it; a temporary works only when the
// source is used up within the same full expression. The position sits behind a shared pointer, so
// copies of the callable advance together and one source gives a single pass.
EmbeddingIndex::RowSource sourceOf(const Rows& rows) {
    auto at = std::make_shared<std::size_t>(0);
    return [&rows, at]() -> std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> {
        if (*at == rows.size()) return std::nullopt;
        return rows[(*at)++];
    };
}

// Ids run upwards from firstID, so seven rows from 1000 get 1000 to 1006, and the maximum ids
// checked in the tests follow from that.
Rows makeRows(std::size_t count, std::size_t dim, unsigned seed, std::int64_t firstID = 1) {
    const auto vectors = testing::randomStoredVectors(count, dim, seed);
    Rows rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.emplace_back(firstID + static_cast<std::int64_t>(i), vectors[i]);
    return rows;
}

// Uses each id as its own key, which lets a test read reported keys as stored ids. The list is
// sorted first because rows may come in another order.
SearchProjection identity(const Rows& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.first);
    std::sort(ids.begin(), ids.end());
    return SearchProjection::make(ids, ids, std::nullopt);
}

// What the numpy reader expects: n, d, ids, vectors.
std::filesystem::path expectation(const std::filesystem::path& folder, const Rows& rows, std::int64_t dim) {
    // Both header fields are 64-bit here, unlike the store's own header, which packs a 32-bit
    // dimension and a 32-bit tag into the second eight bytes. Ids follow in one block and vectors
    // in another, in the order of rows. Each call writes the same expected.bin, so the reader must
    // run before the next call.
    std::vector<std::uint8_t> bytes(16);
    const std::int64_t n = static_cast<std::int64_t>(rows.size());
    std::memcpy(bytes.data(), &n, 8);
    std::memcpy(bytes.data() + 8, &dim, 8);
    for (const auto& row : rows) {
        const auto at = bytes.size();
        bytes.resize(at + 8);
        std::memcpy(bytes.data() + at, &row.first, 8);
    }
    for (const auto& row : rows) bytes.insert(bytes.end(), row.second.begin(), row.second.end());
    const auto path = folder / "expected.bin";
    testing::writeFile(path, bytes);
    return path;
}

// Looks at direct entries of the folder only, not at subfolders.
std::size_t temporariesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().string().ends_with(".tmp")) ++count;
    return count;
}

// Gives every test its own scratch folder, since the framework builds a new fixture for each one.
class EmbeddingIndexTest : public ::testing::Test {
protected:
    // The hook is static and outlives any store object, so it is cleared here too, for a test that
    // stops early with its hook still set.
    void TearDown() override { EmbeddingIndex::setStepHook({}); }
    std::filesystem::path folder = testing::makeScratchFolder("paxellon-stores-");
};

TEST_F(EmbeddingIndexTest, RebuildAndDeltaReadBackByteForByteWithNumpy) {
    const auto rows = makeRows(300, 16, 1);
    for (const bool evidence : {true, false}) {
        EmbeddingIndex store(folder, 16, evidence);
        Rows withBadRow = rows;
        // Sixteen half floats take 32 bytes and this row has 30. It stands between good rows, so a
        // skip that moved later ids against their vectors would show up in the comparison with the
        // unspoiled rows.
        withBadRow.insert(withBadRow.begin() + 5,
                          {9999, std::vector<std::uint8_t>(30, 0)});  // wrong length: skipped
        // 300 rows stay under the threshold of 50000, so no clustering reorders the base and it
        // keeps the source order that the expectation file uses.
        store.rebuild(sourceOf(withBadRow), 50000);
        auto [code, output] = testing::runPython(
            "read_store.py", {QString::fromStdString(store.vectorsURL().string()),
                              QString::fromStdString(expectation(folder, rows, 16).string()), "base"});
        EXPECT_EQ(code, 0) << output;
        // The tag is the last header field, at byte 12. An evidence base carries a positive one,
        // which ties an index to it, and a legacy base carries 0.
        const auto tag = [&] {
            const auto bytes = testing::readFile(store.vectorsURL());
            std::int32_t value;
            std::memcpy(&value, bytes.data() + 12, 4);
            return value;
        }();
        if (evidence)
            EXPECT_GE(tag, 1);
        else
            EXPECT_EQ(tag, 0);

        const auto more = makeRows(7, 16, 2, 1000);
        const auto evenMore = makeRows(3, 16, 3, 2000);
        // Appending twice shows that the second call keeps the rows of the first: 7 and 3 make the
        // 10 delta ids counted below. The highest of them, 2002, becomes the store's maximum,
        // while the base maximum stays at 300.
        EmbeddingIndex::appendDelta(more, folder, 16, evidence);
        EmbeddingIndex::appendDelta(evenMore, folder, 16, evidence);
        Rows both = more;
        both.insert(both.end(), evenMore.begin(), evenMore.end());
        std::tie(code, output) = testing::runPython(
            "read_store.py", {QString::fromStdString(store.deltaURL().string()),
                              QString::fromStdString(expectation(folder, both, 16).string()), "delta"});
        EXPECT_EQ(code, 0) << output;

        EmbeddingIndex opened(folder, 16, evidence);
        opened.open();
        EXPECT_EQ(opened.count(), 300);
        EXPECT_EQ(opened.deltaIDs().size(), 10u);
        EXPECT_EQ(opened.maximumID(), 2002);
        EXPECT_EQ(opened.baseMaximumID(), 300);
        EXPECT_EQ(temporariesIn(folder), 0u);
    }
}

TEST_F(EmbeddingIndexTest, FullScanFindsWhatFaissFlatInnerProductFinds) {
    const std::int64_t dim = 64;
    const auto rows = makeRows(3000, dim, 4);
    EmbeddingIndex writer(folder, dim, true);
    writer.rebuild(sourceOf(rows), 50000);
    EmbeddingIndex::appendDelta(makeRows(200, dim, 5, 5000), folder, dim, true);
    // Positions in this list stand for labels in the flat index: 0 to 2999 are base rows and 3000
    // to 3199 the delta ids 5000 to 5199. Base and delta must therefore be joined in the order in
    // which they are added below.
    Rows all = rows;
    const auto delta = makeRows(200, dim, 5, 5000);
    all.insert(all.end(), delta.begin(), delta.end());

    EmbeddingIndex store(folder, dim, true);
    store.open();
    faiss::IndexFlatIP flat(dim);
    std::vector<float> widened;
    for (const auto& row : all) {
        // The flat index works on 32-bit floats, so the stored halves are widened first and both
        // sides score the same rounded values.
        const auto values = widenStoredHalfs(row.second);
        widened.insert(widened.end(), values.begin(), values.end());
    }
    flat.add(static_cast<faiss::Index::idx_t>(all.size()), widened.data());
    for (unsigned seed = 10; seed < 15; ++seed) {
        const auto query = testing::randomQuery(dim, seed);
        const auto hits =
            store.search(query, 50, identity(all), std::nullopt, false, EmbeddingIndex::Report::storedIDs);
        std::vector<float> distances(50);
        std::vector<faiss::Index::idx_t> labels(50);
        flat.search(1, query.data(), 50, distances.data(), labels.data());
        ASSERT_EQ(hits.size(), 50u);
        for (std::size_t i = 0; i < 50; ++i) {
            // Results are compared rank by rank, with the label turned back into an id through its
            // position. Scores get a small tolerance because the two sides may add up their
            // products in a different order.
            EXPECT_EQ(hits[i].first, all[static_cast<std::size_t>(labels[i])].first) << i;
            EXPECT_NEAR(hits[i].second, distances[i], 1e-4);
        }
    }
}

TEST_F(EmbeddingIndexTest, ClusteredRebuildKeepsEveryIdBesideItsVectorAndSearchesTheProbedLists) {
    const std::int64_t dim = 16;
    const auto rows = makeRows(2000, dim, 6);
    EmbeddingIndex writer(folder, dim, true);
    // 2000 rows are just above the threshold of 1999, so this rebuild clusters them and writes an
    // index.
    writer.rebuild(sourceOf(rows), 1999);
    EmbeddingIndex store(folder, dim, true);
    store.open();
    ASSERT_TRUE(store.ivf());
    const auto& index = *store.ivf();
    // A clustered base is stored in list order, so walking the lists in turn must count 0, 1, 2
    // and on without a gap. Lists of three and two rows would hold 0, 1, 2 and 3, 4.
    std::int32_t next = 0;
    for (const auto& list : index.lists)
        for (const auto row : list) EXPECT_EQ(row, next++);
    std::map<std::int64_t, std::vector<std::uint8_t>> byID(rows.begin(), rows.end());
    const auto bytes = testing::readFile(store.vectorsURL());
    for (std::int64_t row = 0; row < store.count(); ++row) {
        const auto id = store.baseID(row);
        // The vectors start after the header and 2000 ids, at 16 + 16000 = 16016, and each takes
        // 32 bytes; row 3 is at 16112. Since clustering moves rows, the id at a position has to be
        // read from the store and not assumed from the source order.
        const auto* vector = bytes.data() + 16 + 8 * 2000 + 2 * dim * row;
        EXPECT_EQ(std::vector<std::uint8_t>(vector, vector + 2 * dim), byID[id]) << id;
    }

    // The answer is the brute-force best over the probed lists.
    const auto query = testing::randomQuery(dim, 7);
    for (const bool widen : {false, true}) {
        // Widening triples the number of probed lists, capped at the number of clusters there are.
        const auto probes =
            std::min(IVFIndex::standardProbeCount(index.clusterCount) * (widen ? 3 : 1), index.clusterCount);
        std::vector<std::pair<float, std::int64_t>> expected;
        for (const auto cluster : index.probeSet(query, probes))
            for (const auto row : index.lists[cluster]) {
                const auto values = widenStoredHalfs(byID[store.baseID(row)]);
                double sum = 0;
                for (std::int64_t k = 0; k < dim; ++k) sum += values[k] * query[k];
                expected.emplace_back(static_cast<float>(sum), store.baseID(row));
            }
        // Sorts by score alone, so the order among equal scores is open and the comparison by rank
        // counts on there being none near the top.
        std::sort(expected.begin(), expected.end(), [](auto a, auto b) { return a.first > b.first; });
        const auto hits =
            store.search(query, 20, identity(rows), std::nullopt, widen, EmbeddingIndex::Report::keys);
        ASSERT_EQ(hits.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(hits[i].first, expected[i].second) << i;
    }

    // A second rebuild draws a new tag; an index left from the first is not used with it.
    const auto oldIVF = testing::readFile(store.ivfURL());
    writer.rebuild(sourceOf(rows), 1999);
    testing::writeFile(store.ivfURL(), oldIVF);
    EmbeddingIndex reopened(folder, dim, true);
    reopened.open();
    // A mismatched index costs only the index: the base still opens with all its rows.
    EXPECT_FALSE(reopened.ivf());
    EXPECT_EQ(reopened.count(), 2000);
}

// A stored vector with NaN or an infinity in it (an older run kept one) is no
// embedding: a rebuild leaves it out, so the clusters of the others stay
// finite and every other photo is found by its own vector.
TEST_F(EmbeddingIndexTest, ARebuildLeavesOutVectorsThatAreNotFinite) {
    const std::int64_t dim = 16;
    auto rows = makeRows(2000, dim, 6);
    // Halves are stored low byte first, so byte 1 holds the sign, the exponent and the top
    // fraction bits of the first value. 0x7e sets the whole exponent and a fraction bit, which is
    // NaN whatever the low byte holds.
    rows[0].second[1] = 0x7e;  // id 1: its first value NaN
    rows[1].second[7] = 0x7c;  // id 2: its fourth value infinite
    // With the high byte 0x7c the value is infinite only if the fraction is zero; any bit left in
    // the low byte would make it NaN instead.
    rows[1].second[6] = 0x00;
    EmbeddingIndex writer(folder, dim, true);
    // The 1998 rows that remain are still above 1500, so the index is built and its centroids can
    // be checked.
    writer.rebuild(sourceOf(rows), 1500);
    EmbeddingIndex store(folder, dim, true);
    store.open();
    EXPECT_EQ(store.count(), 1998);
    for (std::int64_t row = 0; row < store.count(); ++row) {
        EXPECT_NE(store.baseID(row), 1);
        EXPECT_NE(store.baseID(row), 2);
    }
    ASSERT_TRUE(store.ivf());
    EXPECT_TRUE(std::all_of(store.ivf()->centroids.begin(), store.ivf()->centroids.end(),
                            [](float value) { return std::isfinite(value); }));
    // Leaves out the first two rows, ids 1 and 2, which were spoiled above.
    const std::vector<Rows::value_type> finite(rows.begin() + 2, rows.end());
    const auto projection = identity(Rows(finite.begin(), finite.end()));
    // Every fortieth row is enough of a sample: 50 queries, each of which must find its own row
    // first.
    for (std::size_t i = 0; i < finite.size(); i += 40) {
        const auto query = widenStoredHalfs(finite[i].second);
        const auto hits =
            store.search(query, 1, projection, std::nullopt, true, EmbeddingIndex::Report::keys);
        ASSERT_EQ(hits.size(), 1u) << finite[i].first;
        EXPECT_EQ(hits[0].first, finite[i].first);
    }
}

TEST_F(EmbeddingIndexTest, AnIndexOnlyAboveTheThreshold) {
    const auto rows = makeRows(300, 8, 17);
    EmbeddingIndex store(folder, 8, false);
    // The threshold is exclusive: 300 rows at 300 give no index, and the same rows at 299 do.
    store.rebuild(sourceOf(rows), 300);
    EXPECT_FALSE(std::filesystem::exists(store.ivfURL()));
    store.rebuild(sourceOf(rows), 299);
    ASSERT_TRUE(std::filesystem::exists(store.ivfURL()));
    // The legacy index file is the bare block, and the base keeps tag 0.
    const auto bytes = testing::readFile(store.ivfURL());
    // The block starts at byte 0 here, whereas an evidence index file has 12 bytes in front of it.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0x31, 0x46, 0x56, 0x49}));
    EmbeddingIndex opened(folder, 8, false);
    opened.open();
    ASSERT_TRUE(opened.ivf());
    EXPECT_EQ(opened.ivf()->clusterCount, 17);
    // Going back under the threshold must also remove the index file that the previous rebuild
    // left.
    store.rebuild(sourceOf(rows), 300);
    EXPECT_FALSE(std::filesystem::exists(store.ivfURL()));
}

TEST_F(EmbeddingIndexTest, FailureAtEachWriteStepLeavesAUsableStoreAndNoTemporary) {
    const std::int64_t dim = 8;
    const auto oldRows = makeRows(60, dim, 8);
    const auto newRows = makeRows(80, dim, 9, 500);
    // One injected failure: the step name the hook waits for, the kind of store, and which base
    // must be found afterwards.
    struct Case {
        const char* step;
        bool evidence;
        bool newBase;  // whether the new base is in place after the failure
    };
    // The base is swapped in before the index. A failure up to and including rebuild.replaceBase
    // therefore keeps the old base, and only one at rebuild.replaceIVF finds the new one in place.
    const Case cases[] = {
        {"rebuild.create", true, false},       {"rebuild.source", true, false},
        {"rebuild.write", true, false},        {"rebuild.base", true, false},
        {"rebuild.sync", true, false},         {"rebuild.removeParts", true, false},
        {"rebuild.index", true, false},        {"reorder.open", true, false},
        {"reorder.sync", true, false},         {"reorder.replace", true, false},
        {"rebuild.ivf", true, false},          {"rebuild.replaceBase", true, false},
        {"rebuild.replaceIVF", true, true},    {"legacy.remove", false, false},
        {"rebuild.replaceBase", false, false}, {"rebuild.replaceIVF", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.evidence ? " evidence" : " legacy"));
        // Each case starts from an empty folder, so nothing left by the case before can make it
        // pass or fail.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        EmbeddingIndex store(folder, dim, c.evidence);
        store.rebuild(sourceOf(oldRows), 50);  // with an index, so every step runs
        EmbeddingIndex::appendDelta(makeRows(2, dim, 10, 900), folder, dim, c.evidence);
        // Set only after the first rebuild and the append, which must succeed. The hook runs
        // before the step it names: a throw at rebuild.replaceBase still leaves the old base.
        EmbeddingIndex::setStepHook([&](std::string_view step) {
            if (step == c.step) throw FileSystemError("injected", step.data(), EIO, "injected");
        });
        EXPECT_THROW(store.rebuild(sourceOf(newRows), 50), FileSystemError);
        // Cleared before the store is reopened, because the hook would go on throwing at the same
        // step.
        EmbeddingIndex::setStepHook({});
        EXPECT_EQ(temporariesIn(folder), 0u);
        EmbeddingIndex reopened(folder, dim, c.evidence);
        ASSERT_NO_THROW(reopened.open());
        // The new rows are 80 ids from 500, so their maximum is 579; the old ones are 1 to 60.
        EXPECT_EQ(reopened.baseMaximumID(), c.newBase ? 579 : 60);
        if (c.newBase && c.evidence) {
            EXPECT_FALSE(reopened.ivf());  // the old index belongs to the old base
        }
        // While the old base stands, its index and the two appended rows must have survived the
        // failed rebuild as well.
        if (!c.newBase && c.evidence) {
            EXPECT_TRUE(reopened.ivf());
            EXPECT_EQ(reopened.deltaIDs().size(), 2u);
        }
    }

    // Appends: the delta stays as it was.
    for (const char* step : {"delta.open", "delta.write", "delta.sync", "delta.replace"}) {
        SCOPED_TRACE(step);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // No base is written in this loop; appending needs only the folder.
        EmbeddingIndex::appendDelta(makeRows(2, dim, 11, 100), folder, dim, true);
        const auto before = testing::readFile(folder / "search-evidence-v2.delta");
        EmbeddingIndex::setStepHook([&](std::string_view at) {
            if (at == step) throw FileSystemError("injected", at.data(), EIO, "injected");
        });
        EXPECT_THROW(EmbeddingIndex::appendDelta(makeRows(2, dim, 12, 200), folder, dim, true),
                     FileSystemError);
        EmbeddingIndex::setStepHook({});
        // Compares the whole file, so a partly written or merged delta would be noticed too.
        EXPECT_EQ(testing::readFile(folder / "search-evidence-v2.delta"), before);
        EXPECT_EQ(temporariesIn(folder), 0u);
    }
}

TEST_F(EmbeddingIndexTest, DamagedFilesOpenAsTheirKindSays) {
    const std::int64_t dim = 4;
    EmbeddingIndex writer(folder, dim, true);
    writer.rebuild(sourceOf(makeRows(10, dim, 13)), 5);
    const auto good = testing::readFile(writer.vectorsURL());
    // The type of value decides how many bytes are overwritten: 4 for the dimension at byte 8 and
    // the tag at byte 12, 8 for the count at byte 0. Each call patches a new copy, so every case
    // has a single defect.
    const auto patched = [&](std::size_t at, auto value) {
        auto copy = good;
        std::memcpy(copy.data() + at, &value, sizeof value);
        return copy;
    };
    auto longer = good;
    longer.push_back(0);
    auto shorter = good;
    shorter.pop_back();
    // With dimension 4 a row takes 8 + 8 = 16 bytes, so the good file is 16 + 160 = 176 bytes long
    // and its length follows from the header. A count of 2^61 would need 2^65 bytes, more than 64
    // bits can express.
    const std::vector<std::uint8_t> corrupt[] = {
        {good.begin(), good.begin() + 15},  // shorter than a header
        longer,                             // one byte too many
        shorter,                            // one byte too few
        patched(8, std::int32_t{8}),        // another dimension
        patched(8, std::int32_t{0}),        // dimension 0
        patched(0, std::int64_t{-1}),       // negative count
        patched(0, std::int64_t{1} << 61),  // count out of range
        patched(12, std::int32_t{0}),       // evidence tag 0
    };
    for (std::size_t i = 0; i < std::size(corrupt); ++i) {
        testing::writeFile(writer.vectorsURL(), corrupt[i]);
        EmbeddingIndex store(folder, dim, true);
        try {
            store.open();
            ADD_FAILURE() << i;
        } catch (const VectorStoreError& error) {
            EXPECT_EQ(error.kind(), VectorStoreError::Kind::corrupt) << i;
        }
        // A failed open must leave the store empty, not half loaded.
        EXPECT_FALSE(store.hasVectors());
    }
    std::filesystem::remove(writer.vectorsURL());
    EmbeddingIndex missing(folder, dim, true);
    try {
        missing.open();
        ADD_FAILURE();
    } catch (const VectorStoreError& error) {
        // A missing file is told apart from a damaged one by its kind and keeps the system error
        // code.
        EXPECT_EQ(error.kind(), VectorStoreError::Kind::unreadable);
        EXPECT_EQ(error.errorCode(), ENOENT);
    }

    // The index is ignored when it leaves a row out, names one twice, or has the wrong tag.
    testing::writeFile(writer.vectorsURL(), good);
    const auto ivfBytes = testing::readFile(writer.ivfURL());
    std::int32_t tag;
    std::memcpy(&tag, good.data() + 12, 4);
    // In an evidence file the block begins after 12 bytes. The parsed index is the sound starting
    // point for the altered ones below.
    auto index = *IVFIndex::parseBlock({ivfBytes.data() + 12, ivfBytes.size() - 12});
    auto duplicated = index;
    for (auto& list : duplicated.lists)
        if (!list.empty()) list[0] = duplicated.lists.back().empty() ? 0 : (list[0] == 0 ? 1 : 0);
    // Takes one row out of the first list that has any, so the lists name 9 of the 10 rows.
    auto dropped = index;
    for (auto& list : dropped.lists)
        if (!list.empty()) {
            list.pop_back();
            break;
        }
    // The last entry is the bare block, the form used by legacy stores, which an evidence store
    // does not accept.
    const std::vector<std::uint8_t> ignored[] = {
        EmbeddingIndex::encodeIVFFile(dropped, tag), EmbeddingIndex::encodeIVFFile(duplicated, tag),
        EmbeddingIndex::encodeIVFFile(index, tag + 1), index.encodeBlock()};
    for (std::size_t i = 0; i < std::size(ignored); ++i) {
        testing::writeFile(writer.ivfURL(), ignored[i]);
        EmbeddingIndex store(folder, dim, true);
        store.open();
        EXPECT_FALSE(store.ivf()) << i;
        EXPECT_EQ(store.count(), 10);
    }
    // The counter-check: the same index, encoded by the same function with the right tag, is
    // accepted, so the refusals above come from the changes made.
    testing::writeFile(writer.ivfURL(), EmbeddingIndex::encodeIVFFile(index, tag));
    EmbeddingIndex store(folder, dim, true);
    store.open();
    EXPECT_TRUE(store.ivf());
}

TEST_F(EmbeddingIndexTest, EmptyBasesDeltasAndTags) {
    const std::int64_t dim = 4;
    EmbeddingIndex fresh(folder, dim, false);
    EXPECT_FALSE(fresh.hasVectors());
    // Constructing a store neither reads nor creates files.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // An empty source makes a 16-byte base and removes the side files.
    EmbeddingIndex::appendDelta(makeRows(3, dim, 14, 50), folder, dim, false);
    // Three bytes are no valid index, yet the rebuild has to clear the file away like any other.
    testing::writeFile(fresh.ivfURL(), {1, 2, 3});
    // The empty rows are a temporary that lives until the end of this statement, which is long
    // enough because the rebuild reads the source before it returns.
    fresh.rebuild(sourceOf({}), 50000);
    EXPECT_EQ(std::filesystem::file_size(fresh.vectorsURL()), 16u);
    EXPECT_FALSE(std::filesystem::exists(fresh.ivfURL()));
    EXPECT_FALSE(std::filesystem::exists(fresh.deltaURL()));
    EXPECT_EQ(temporariesIn(folder), 0u);

    // An empty base makes an empty store even beside a delta; a reload reads the delta.
    EmbeddingIndex::appendDelta(makeRows(3, dim, 14, 50), folder, dim, false);
    EmbeddingIndex empty(folder, dim, false);
    empty.open();
    EXPECT_FALSE(empty.hasVectors());
    EXPECT_EQ(empty.maximumID(), std::nullopt);
    // Opening passed over the delta because the base has no rows; the reloaded store takes it in
    // and holds ids 50 to 52.
    const auto reloaded = empty.reloadingDelta();
    EXPECT_TRUE(reloaded->hasVectors());
    EXPECT_EQ(reloaded->maximumID(), 52);
    // Searched through the delta alone.
    const auto hits = reloaded->search(widenStoredHalfs(makeRows(3, dim, 14, 50)[1].second), 1,
                                       identity(makeRows(3, dim, 14, 50)), std::nullopt, false,
                                       EmbeddingIndex::Report::storedIDs);
    ASSERT_EQ(hits.size(), 1u);
    // The query is the second delta vector, whose id is 51.
    EXPECT_EQ(hits[0].first, 51);

    // A legacy base opens with any tag.
    auto bytes = testing::readFile(fresh.vectorsURL());
    std::int32_t tag = 77;
    // Evidence stores refuse a tag of 0 and check it against their index; a legacy store does not
    // look at it.
    std::memcpy(bytes.data() + 12, &tag, 4);
    testing::writeFile(fresh.vectorsURL(), bytes);
    EXPECT_NO_THROW(EmbeddingIndex(folder, dim, false).open());

    // Deltas: a non-zero third field reads; n = 0 or another dimension reads as none,
    // and appending then writes only the new entries. No entries changes nothing.
    const auto delta = folder / "d.delta";
    EmbeddingIndex::writeDelta(makeRows(2, dim, 15, 1), dim, delta, 5);
    EXPECT_TRUE(EmbeddingIndex::readDelta(delta, dim));
    EXPECT_FALSE(EmbeddingIndex::readDelta(delta, dim + 1));
    EmbeddingIndex::writeDelta({}, dim, delta, 0);
    EXPECT_FALSE(EmbeddingIndex::readDelta(delta, dim));
    // Puts a delta with no entries where the append looks for one, so that the append has to start
    // afresh and hold just ids 10 and 11.
    EmbeddingIndex::writeDelta({}, dim, fresh.deltaURL(), 0);
    EmbeddingIndex::appendDelta(makeRows(2, dim, 16, 10), folder, dim, false);
    EXPECT_EQ(EmbeddingIndex::readDelta(fresh.deltaURL(), dim)->first, (std::vector<std::int64_t>{10, 11}));
    // The time is compared and not the contents, since rewriting the same entries would leave the
    // contents equal.
    const auto before = std::filesystem::last_write_time(fresh.deltaURL());
    EmbeddingIndex::appendDelta({}, folder, dim, false);
    EXPECT_EQ(std::filesystem::last_write_time(fresh.deltaURL()), before);
}

TEST_F(EmbeddingIndexTest, SearchEdgeCases) {
    const std::int64_t dim = 4;
    // Scales to length 1, so the score against the query {1, 0, 0, 0} is simply a / norm: about
    // 0.994 for id 2, 0.707 for id 3 and 0.243 for ids 5 and 6. The two values must not both be 0.
    const auto unit = [&](float a, float b) {
        const float norm = std::sqrt(a * a + b * b);
        return storedHalfs(std::vector<float>{a / norm, b / norm, 0, 0});
    };
    // Ids 1..6; 1 and 2 share key 100; 5 and 6 score equally; 4 is not projected.
    const Rows rows{{1, unit(1, 0)}, {2, unit(0.9f, 0.1f)}, {3, unit(0.5f, 0.5f)},
                    {4, unit(1, 0)}, {5, unit(0.2f, 0.8f)}, {6, unit(0.2f, 0.8f)}};
    EmbeddingIndex writer(folder, dim, true);
    writer.rebuild(sourceOf(rows), 50000);
    EmbeddingIndex store(folder, dim, true);
    store.open();
    const auto projection =
        SearchProjection::make({1, 2, 3, 5, 6}, {100, 100, 300, 500, 600}, SearchProjectionRevision{"x", 1});
    const std::vector<float> query{1, 0, 0, 0};
    using R = EmbeddingIndex::Report;

    // A query of the wrong length, shorter or longer, gives no hits and does not throw; so does a
    // limit of 0.
    EXPECT_TRUE(
        store.search(std::vector<float>{1, 0, 0}, 10, projection, std::nullopt, false, R::keys).empty());
    EXPECT_TRUE(store.search(std::vector<float>{1, 0, 0, 0, 0}, 10, projection, std::nullopt, false, R::keys)
                    .empty());
    EXPECT_TRUE(store.search(query, 0, projection, std::nullopt, false, R::keys).empty());

    // Five projected rows fold into four keys, so fewer than the ten asked for come back. Id 4
    // would score 1 but is not projected and must not appear.
    const auto keys = store.search(query, 10, projection, std::nullopt, false, R::keys);
    std::vector<std::int64_t> keyOrder;
    for (const auto& hit : keys) keyOrder.push_back(hit.first);
    EXPECT_EQ(keyOrder, (std::vector<std::int64_t>{100, 300, 500, 600}));  // equal scores: smaller id first
    const auto ids = store.search(query, 10, projection, std::nullopt, false, R::storedIDs);
    EXPECT_EQ(ids.front().first, 1);  // the better row of key 100
    EXPECT_EQ(ids.size(), 4u);
    // The exclusion names a key, not an id, so it removes ids 1 and 2 together and 300 moves to
    // the front.
    const auto excluded = store.search(query, 10, projection, std::int64_t{100}, false, R::keys);
    EXPECT_EQ(excluded.front().first, 300);
    // The limit counts keys after folding: ids 1 and 2 use one place, and the last place goes to
    // 500, which ties with 600 but is smaller.
    const auto three = store.search(query, 3, projection, std::nullopt, false, R::keys);
    EXPECT_EQ(three.size(), 3u);
    EXPECT_EQ(three.back().first, 500);

    // A dense projection with key 0 hides its id.
    const auto dense = SearchProjection::make({1, 2, 3}, {11, 12, 13}, std::nullopt);
    // Ids 4, 5 and 6 are outside this projection, which leaves three of the six rows.
    const auto denseHits = store.search(query, 10, dense, std::nullopt, false, R::keys);
    EXPECT_EQ(denseHits.size(), 3u);

    CancellationSource cancelled;
    // Cancelled before the search starts, so the result is empty and not a partial list.
    cancelled.cancel();
    EXPECT_TRUE(store.search(query, 10, projection, std::nullopt, false, R::keys, cancelled.token()).empty());

    // Ties between equal rows under one key: the smaller stored id wins.
    const Rows twins{{8, unit(1, 0)}, {7, unit(1, 0)}};
    // Id 8 is stored ahead of id 7, so keeping whichever row was met first would report 8.
    writer.rebuild(sourceOf(twins), 50000);
    EmbeddingIndex twinStore(folder, dim, true);
    twinStore.open();
    const auto twinHits = twinStore.search(query, 5, SearchProjection::make({7, 8}, {70, 70}, std::nullopt),
                                           std::nullopt, false, R::storedIDs);
    ASSERT_EQ(twinHits.size(), 1u);
    EXPECT_EQ(twinHits[0].first, 7);
}

}  // namespace
}  // namespace pax
