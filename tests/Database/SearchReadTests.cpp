// Search reads: evidence matrix, centroid and count, the tile projection, hit
// mapping, id filtering, interruption, and the search-index revision.

#include "CatalogReadTestSupport.h"
#include "StatementCanceller.h"

#include "Database/SearchIDReads.h"
#include "Database/SearchIndexRevision.h"
#include "Database/SearchTypes.h"
#include "support/TestSupport.h"

#include <limits>
#include <numeric>

namespace pax::testing {
namespace {

// Unit vectors of four values, matching the dimension 4 that most reads below ask for. East and
// west cancel each other out, which the centroid test relies on.
const std::vector<float> kEast{1, 0, 0, 0};
const std::vector<float> kWest{-1, 0, 0, 0};
const std::vector<float> kNorth{0, 1, 0, 0};

// Adds rows that count as search evidence to the catalog fixture. Tests that need a row to be left
// out start from makePhoto and spoil one property at a time.
class SearchReadTest : public CatalogReadTest {
protected:
    // Stores the vector as half floats, so four values take eight bytes. Passing false for
    // representative makes a hidden row: it still carries evidence, but another photo stands for
    // it on screen.
    std::int64_t evidence(std::int64_t archive, const std::string& path, const std::vector<float>& embedding,
                          bool representative = true, std::optional<std::int64_t> stack = std::nullopt) {
        auto p = makePhoto(archive, path);
        p.embedding = halfBytes(embedding);
        p.isRepresentative = representative;
        p.stackId = stack;
        return add(p);
    }
    // The representative may be left out because photos need the stack's id before they can be
    // added; tests fill it in later where it matters. photoCount is always 2, whatever the stack
    // really holds.
    std::int64_t stack(std::int64_t archive, int kind,
                       std::optional<std::int64_t> representative = std::nullopt) {
        return db->dbWriter().write([&](Connection& c) {
            c.execute(
                "INSERT INTO stack (archiveId, representativePhotoId, photoCount, kind, createdAt) VALUES "
                "(?, ?, 2, ?, "
                "'2024-01-01 00:00:00.000')",
                archive, representative, kind);
            return c.lastInsertRowId();
        });
    }
};

// Archive a holds two usable rows, one with too few bytes and one not finished processing; the
// second archive, of kind 1, holds one usable row. Comparing the results of different flags shows
// which of these rows each one removes.
TEST_F(SearchReadTest, matrixLoadsAScopeWithinItsCapacity) {
    const auto a = addArchive("A");
    const auto library = addArchive("Photos", 1);
    const auto e1 = evidence(a, "x/1.jpg", kEast);
    const auto e2 = evidence(a, "x/2.jpg", kNorth, false);
    auto shortRow = makePhoto(a, "x/3.jpg");
    shortRow.embedding = std::vector<std::uint8_t>(6, 0);  // 3 values at dimension 4
    add(shortRow);
    evidence(library, "x/4.jpg", kWest);
    // Its embedding is valid, so its processing state alone keeps it out of the matrix and out of
    // the capacity count.
    auto unfinished = makePhoto(a, "x/5.jpg");
    unfinished.embedding = halfBytes(kEast);
    unfinished.processingState = ProcessingState::embedded;
    add(unfinished);

    CancellationSource source;
    const auto token = source.token();
    // Capacity 3 is just enough: two usable rows and the short one are counted, but the short one
    // is then skipped. The matrix holds the remaining rows end to end, 2 * 4 = 8 values, so index
    // 5 is row 1, value 1, the north component of the second photo.
    const auto snapshot = db->searchMatrix(a, std::string("x"), false, false, 4, 3, token);
    EXPECT_EQ(snapshot.ids, (std::vector<std::int64_t>{e1, e2}));
    ASSERT_EQ(snapshot.matrix.size(), 8u);
    EXPECT_EQ(halfToFloat(snapshot.matrix[0]), 1.0f);
    EXPECT_EQ(halfToFloat(snapshot.matrix[5]), 1.0f);
    // The wrong-length row still counts against the capacity.
    try {
        db->searchMatrix(a, std::nullopt, false, false, 4, 2, token);
        ADD_FAILURE() << "over capacity";
    } catch (const SearchLoadError& error) {
        EXPECT_EQ(error.kind(), SearchLoadError::Kind::overCapacity);
    }
    // The fourth argument keeps representatives alone, which drops the hidden second photo.
    EXPECT_EQ(db->searchMatrix(a, std::nullopt, false, true, 4, 10, token).ids,
              std::vector<std::int64_t>{e1});
    // The third argument shuts out the kind 1 archive: two rows with it, three without.
    EXPECT_EQ(db->searchMatrix(std::nullopt, std::nullopt, true, false, 4, 10, token).ids.size(), 2u);
    EXPECT_EQ(db->searchMatrix(std::nullopt, std::nullopt, false, false, 4, 10, token).ids.size(), 3u);
    // No such archive, so there is nothing to count. A capacity of 0 is not exceeded by zero rows,
    // and the result is empty instead of an error.
    EXPECT_TRUE(db->searchMatrix(a + 10, std::nullopt, false, false, 4, 0, token).ids.empty());
    // The values 0 and 65537, one above 65536, are refused as dimensions, with a kind of their own
    // so that callers can tell this from a scope that is too large.
    for (const auto dimension : {0, 65537}) {
        try {
            db->searchMatrix(a, std::nullopt, false, false, dimension, 10, token);
            ADD_FAILURE() << dimension;
        } catch (const SearchLoadError& error) {
            EXPECT_EQ(error.kind(), SearchLoadError::Kind::invalidDimension);
        }
    }
    // Counts the short row as well, 3 and not 2, in line with what the capacity check sees.
    EXPECT_EQ(
        db->dbWriter().read([&](Connection& c) { return AppDatabase::countSearchEvidence(c, a, true, "x"); }),
        3);
    // The token was handed out earlier and shares its state with the source, so it is cancelled
    // from here on. This has to stay the last step, as every read above uses the same token.
    source.cancel();
    EXPECT_THROW(db->searchMatrix(a, std::nullopt, false, false, 4, 10, token), CancelledError);
}

// With no rows there is no centroid at all. With east and north visible the mean is (0.5, 0.5),
// its length is sqrt(0.5), and dividing gives about 0.707 for both. Had the hidden west row
// counted, east would have been cancelled and the result would point due north.
TEST_F(SearchReadTest, centroidIsTheNormalisedMeanOfVisibleRows) {
    const auto a = addArchive("A");
    const CancellationToken token;
    EXPECT_EQ(db->searchCentroid(a, std::nullopt, false, 4, token), std::nullopt);
    evidence(a, "1.jpg", kEast);
    evidence(a, "2.jpg", kNorth);
    evidence(a, "3.jpg", kWest, false);  // hidden: not part of the centroid
    // Not finite: no embedding, and it would make the whole centroid NaN.
    for (const float broken :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // The value is part of the name, so the two broken rows get different paths within the
        // archive.
        auto photo = makePhoto(a, "broken " + std::to_string(broken) + ".jpg");
        photo.embedding = storedHalfs(std::vector<float>{0, 0, broken, 0});
        add(photo);
    }
    const auto centroid = db->searchCentroid(a, std::nullopt, false, 4, token);
    ASSERT_TRUE(centroid);
    EXPECT_FLOAT_EQ((*centroid)[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ((*centroid)[1], std::sqrt(0.5f));
    const auto b = addArchive("B");
    evidence(b, "1.jpg", kEast);
    evidence(b, "2.jpg", kWest);
    // East and west average to zero, which has no direction to normalise. The answer is a zero
    // vector, distinct from the empty result of an archive without rows, and not the NaN that
    // dividing by a zero length would give.
    EXPECT_EQ(db->searchCentroid(b, std::nullopt, false, 4, token), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(SearchReadTest, projectionMapsEvidenceToTheTilesThatShowIt) {
    const auto a = addArchive("A");
    // Created without a representative of its own, so in this stack the tile can be found only
    // through the photos' isRepresentative flag.
    const auto dupStack = stack(a, 0);
    const auto rep = evidence(a, "f/rep.jpg", kEast, true, dupStack);
    const auto hidden = evidence(a, "f/hidden.jpg", kEast, false, dupStack);
    const auto elsewhere = evidence(a, "g/hidden.jpg", kEast, false, dupStack);
    // Leaves rep.jpg as the one folder representative in "f". The photo in "g" keeps its flag and
    // so can stand for itself there.
    sql("UPDATE photo SET folderRepresentative = 0 WHERE id = ?", hidden);
    auto video = makePhoto(a, "f/clip.mov");
    video.videoTimeSeconds = 0.0;
    // The video and its stack refer to each other, so the video is added first, the stack is
    // created with its id, and the update then closes the circle.
    const auto videoID = add(video);
    const auto videoStack = stack(a, 1, videoID);
    sql("UPDATE photo SET stackId = ?, isRepresentative = 1 WHERE id = ?", videoStack, videoID);
    auto frame = makePhoto(a, "f/clip.mov#1");
    frame.sourceRelativePath = "f/clip.mov";
    frame.videoTimeSeconds = 1.0;
    frame.embedding = halfBytes(kNorth);
    frame.stackId = videoStack;
    frame.isRepresentative = false;
    const auto frameID = add(frame);
    auto orphan = frame;
    orphan.relativePath = "f/other.mov#1";
    orphan.stackId = dupStack;  // a frame whose stack is not a video stack
    const auto orphanID = add(orphan);

    const auto projection = db->searchProjection(std::nullopt, std::nullopt, false, false, {});
    // Five rows carry an embedding, but the orphaned frame has no tile and is not counted. The
    // video itself has no embedding, so it appears as a tile without being evidence.
    EXPECT_EQ(projection.count, 4);
    EXPECT_EQ(projection.tile(rep), rep);
    EXPECT_EQ(projection.tile(hidden), rep);
    EXPECT_EQ(projection.tile(elsewhere), rep);
    EXPECT_EQ(projection.tile(frameID), videoID);
    EXPECT_EQ(projection.tile(orphanID), std::nullopt);
    EXPECT_EQ(projection.revision, db->searchProjectionRevision());
    // Needed beside the comparison above, which two empty revisions would also satisfy.
    ASSERT_TRUE(projection.revision);

    // In a folder scope each folder's representative stands for its members.
    const auto folder = db->searchProjection(a, std::string("f"), false, false, {});
    EXPECT_EQ(folder.tile(hidden), rep);
    const auto other = db->searchProjection(a, std::string("g"), false, false, {});
    EXPECT_EQ(other.tile(elsewhere), elsewhere);  // its folderRepresentative is still 1

    // With the third argument set, a hidden duplicate is its own tile. A video frame is not a
    // photo to be shown, so it still leads to its video.
    const auto all = db->searchProjection(std::nullopt, std::nullopt, true, false, {});
    EXPECT_EQ(all.tile(hidden), hidden);
    EXPECT_EQ(all.tile(frameID), videoID);
}

// Dense storage keeps one 8-byte slot for every id in the span: 10 to 13 is 4 slots, 32 bytes, and
// the gap at 12 has to read as no tile. Sparse storage takes 16 bytes per pair, so ids 10 and 100
// cost 32 bytes where a dense table would need 91 slots, 728 bytes.
TEST(SearchProjectionTest, denseOrSparseStorage) {
    const auto dense = SearchProjection::make({10, 11, 13}, {10, 10, 13}, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<SearchProjection::Dense>(dense.storage));
    EXPECT_EQ(dense.retainedBytes, 8 * 4);
    EXPECT_EQ(dense.tile(12), std::nullopt);
    EXPECT_EQ(dense.tile(11), 10);
    const auto sparse = SearchProjection::make({10, 100}, {10, 100}, SearchProjectionRevision{"id", 3});
    EXPECT_TRUE(std::holds_alternative<SearchProjection::Sparse>(sparse.storage));
    EXPECT_EQ(sparse.retainedBytes, 32);
    EXPECT_EQ(sparse.tile(100), 100);
    EXPECT_TRUE(
        std::holds_alternative<SearchProjection::Sparse>(SearchProjection::make({1, 2}, {0, 2}, {}).storage));
    EXPECT_EQ(SearchProjection::make({}, {}, {}).count, 0);
}

// Ten consecutive ids take 80 bytes dense against 160 sparse, so dense wins. The three-id cases
// would be smaller dense as well, but an id or tile of 0 forces the sparse form at 3 * 16 = 48
// bytes. An empty list is sparse and retains nothing.
TEST(SearchProjectionTest, storageByTheShapeOfTheIds) {
    struct Case {
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> tiles;
        bool dense;
        std::int64_t retainedBytes;
    };
    std::vector<std::int64_t> oneToTen(10);
    std::iota(oneToTen.begin(), oneToTen.end(), 1);
    const std::vector<Case> cases{
        {oneToTen, oneToTen, true, 80},
        {{1, 100}, {1, 100}, false, 32},
        {{0, 1, 2}, {5, 5, 5}, false, 48},  // a first id of 0
        {{1, 2, 3}, {1, 0, 3}, false, 48},  // a tile id of 0
        {{}, {}, false, 0},
        // Ids out of order, last below first: a dense table would get a negative span.
        {{5, 3}, {5, 3}, false, 32},
    };
    for (const auto& c : cases) {
        const auto projection = SearchProjection::make(c.ids, c.tiles, std::nullopt);
        EXPECT_EQ(std::holds_alternative<SearchProjection::Dense>(projection.storage), c.dense)
            << c.ids.size();
        EXPECT_EQ(projection.retainedBytes, c.retainedBytes) << c.ids.size();
        EXPECT_EQ(projection.count, static_cast<std::int64_t>(c.ids.size()));
    }
    const auto dense = SearchProjection::make(oneToTen, oneToTen, std::nullopt);
    EXPECT_EQ(std::get<SearchProjection::Dense>(dense.storage).firstID, 1);
    EXPECT_EQ(std::get<SearchProjection::Dense>(dense.storage).tiles.size(), 10u);
    // The slot is found by distance from firstID, so ids on both sides of the span need a range
    // check: 0 would land at -1, and 11 one past the last slot.
    EXPECT_EQ(dense.tile(0), std::nullopt);
    EXPECT_EQ(dense.tile(10), 10);
    EXPECT_EQ(dense.tile(11), std::nullopt);
}

TEST(HalfFloatTest, widensExactly) {
    const std::vector<std::uint8_t> bytes{0x00, 0x3c, 0x00, 0xc0, 0x01, 0x00, 0x00, 0x7c, 0xff};
    // Nine bytes hold four two-byte values; the odd byte at the end is dropped instead of being
    // read past or padded.
    const auto values = ExternalImageQuery::floatVector(std::span<const std::uint8_t>(bytes));
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], -2.0f);
    EXPECT_EQ(values[2], std::ldexp(1.0f, -24));  // smallest subnormal
    EXPECT_TRUE(std::isinf(values[3]));
    // An absent blob, as a NULL column gives, becomes an empty vector and not an error.
    EXPECT_TRUE(ExternalImageQuery::floatVector(std::optional<std::vector<std::uint8_t>>{}).empty());
}

// Two stacks differ in one respect: the first points to a photo that is marked as representative,
// the second to one that is not. The second therefore has no valid tile, and hits inside it vanish
// from the grouped result.
TEST_F(SearchReadTest, hitsMapToTilesOncePerTileWithTheBestScore) {
    const auto a = addArchive("A");
    const auto s = stack(a, 0);
    const auto rep = evidence(a, "rep.jpg", kEast, true, s);
    const auto member = evidence(a, "member.jpg", kEast, false, s);
    sql("UPDATE stack SET representativePhotoId = ? WHERE id = ?", rep, s);
    const auto loose = evidence(a, "loose.jpg", kEast);
    const auto broken = stack(a, 0);
    const auto notMarked = evidence(a, "nm.jpg", kEast, false, broken);
    const auto other = evidence(a, "other.jpg", kEast, false, broken);
    sql("UPDATE stack SET representativePhotoId = ? WHERE id = ?", other,
        broken);  // other is not isRepresentative

    // Sorted by falling score, with the member ahead of its representative. Both lead to the tile
    // rep, which must appear once with 0.9 and not again with 0.7. No photo has the id 999.
    const std::vector<ScoredID> hits{
        {member, 0.9f}, {loose, 0.8f}, {rep, 0.7f}, {notMarked, 0.6f}, {999, 0.5f}};
    EXPECT_EQ(db->tilesForSearchHits(hits, std::nullopt, false, std::nullopt, {}),
              (std::vector<ScoredID>{{rep, 0.9f}, {loose, 0.8f}}));
    // The fourth argument excludes a tile, not just a hit: rep disappears even though the better
    // hit on it came from member.
    EXPECT_EQ(db->tilesForSearchHits(hits, std::nullopt, false, rep, {}),
              (std::vector<ScoredID>{{loose, 0.8f}}));
    // Ungrouped, each stored photo is its own tile, so the one from the broken stack comes back
    // while the unknown id still does not.
    EXPECT_EQ(db->tilesForSearchHits(hits, std::nullopt, true, std::nullopt, {}),
              (std::vector<ScoredID>{{member, 0.9f}, {loose, 0.8f}, {rep, 0.7f}, {notMarked, 0.6f}}));
    EXPECT_TRUE(db->tilesForSearchHits({}, std::nullopt, false, std::nullopt, {}).empty());
}

TEST_F(SearchReadTest, anIDReadBindsTheIDsFirstThenItsArgumentsAndKeepsTheRowOrder) {
    const auto a = addArchive("A");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        // Names run from e.jpg down to a.jpg while ids and sizes go up, so sorting by name gives
        // the reverse of id order and a result left in insertion order would be noticed.
        auto p = makePhoto(a, std::string(1, static_cast<char>('e' - i)) + ".jpg");
        p.cameraModel = i == 4 ? "Z" : "X";
        p.fileSize = 10 * i;
        ids.push_back(add(p));
    }
    const auto read = [&](const std::vector<std::int64_t>& given, const std::string& statement,
                          const Arguments& arguments) {
        return db->dbWriter().read([&](Connection& c) {
            return readIDsCancellable(c, CancellationToken{}, given, statement, arguments);
        });
    };
    const std::string base = "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?))";
    // An id given twice comes back once, one that is not stored not at all; the order is the statement's.
    const std::vector<std::int64_t> given{ids[2], ids[0], ids[4], ids[2], 999, ids[1]};
    // Of the given ids, the one at index 4 fails on the camera model and the one at index 0 on its
    // size of 0. The sizes 20 and 10 remain, and c.jpg sorts before d.jpg, so index 2 comes first.
    // Were the arguments bound ahead of the ids, the list would end up in the wrong placeholder.
    EXPECT_EQ(read(given, base + " AND cameraModel = ? AND fileSize >= ? ORDER BY fileName ASC, id ASC",
                   {std::string("X"), std::int64_t{10}}),
              (std::vector<std::int64_t>{ids[2], ids[1]}));
    EXPECT_EQ(read(given, base + " ORDER BY fileSize DESC", {}),
              (std::vector<std::int64_t>{ids[4], ids[2], ids[1], ids[0]}));
    // The id list travels as one JSON text: "[]" for none.
    EXPECT_EQ(read({ids[3], ids[1]}, "SELECT count(*) FROM json_each(?) WHERE ? = ?",
                   {std::string("k"), std::string("k")}),
              std::vector<std::int64_t>{2});
    EXPECT_EQ(read({}, "SELECT json_array_length(?)", {}), std::vector<std::int64_t>{0});
    EXPECT_TRUE(read({}, base, {}).empty());
    // A fault of the statement is a database error, not a cancellation.
    EXPECT_THROW(read(given, "SELECT id FROM no_such_table WHERE ? IS NOT NULL", {}), DatabaseError);
}

TEST_F(SearchReadTest, anIDReadStoppedByItsTokenSaysCancelledEvenMidStatement) {
    const auto a = addArchive("A");
    // Enough rows to keep a read busy for a while. The names repeat every 977 rows, so ordering by
    // name has many ties for the id to settle.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "createdAt, updatedAt) SELECT ?, 'p/' || i || '.jpg', 'n' || (i % 977) || '.jpg', 'jpg', i % 1000, "
        "4, "
        "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
        a);
    const auto all = ids("SELECT id FROM photo");
    const std::string byName =
        "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?)) AND fileExtension IN (?) "
        "ORDER BY fileName ASC, id ASC";
    const Arguments jpg{std::string("jpg")};
    const auto readByName = [&](const CancellationToken& token) {
        return db->dbWriter().read(
            [&](Connection& c) { return readIDsCancellable(c, token, all, byName, jpg); });
    };
    CancellationSource cancelled;
    cancelled.cancel();
    // A token that is already cancelled must be reported the same way as one cancelled midway.
    EXPECT_THROW(readByName(cancelled.token()), CancelledError);

    // Another thread sets the token 20 ms in; most of a read's time is inside its statement.
    CancellationSource source;
    // The thread uses source by reference, so it has to be joined before source goes out of scope.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.cancel();
    });
    // Keeps the outcomes apart, because stopping is not enough here: the interruption SQLite
    // raises must reach the caller as CancelledError and not as a DatabaseError.
    std::string how = "finished";
    try {
        // Repeated so that some read is still running when the token is set; the first one to
        // notice it leaves the loop. Should all fifty be done sooner, the outcome stays "finished"
        // and the test fails.
        for (int i = 0; i < 50; ++i) readByName(source.token());
    } catch (const CancelledError&) {
        how = "cancelled";
    } catch (const DatabaseError& error) {
        how = isInterruption(error) ? "interrupted" : "failed";
    }
    canceller.join();
    EXPECT_EQ(how, "cancelled");
    // The handler went with the read: the same connection runs to the end without a token.
    EXPECT_EQ(readByName({}).size(), all.size());
}

TEST_F(SearchReadTest, anInterruptedReadStopsAndSaysSo) {
    // Has to exist before the database is reopened, since connections made earlier would run
    // without its hook.
    StatementCanceller canceller;
    // Connections opened from here on carry the canceller's hook.
    db.reset();
    db = AppDatabase::open();
    const auto a = addArchive("A");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "createdAt, "
        "updatedAt) SELECT ?, 'p/' || i || '.jpg', 'n' || (i % 977) || '.jpg', 'jpg', i % 1000, 4, "
        "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
        a);
    const auto all = ids("SELECT id FROM photo");
    std::vector<ScoredID> hits;
    // Equal scores on every photo: none of them is stacked, so each hit keeps its own tile and the
    // complete run must return as many as it was given.
    for (const auto id : all) hits.push_back({id, 0.5f});

    CancellationSource cancelled;
    cancelled.cancel();
    const auto already = cancelled.token();
    EXPECT_THROW(db->tilesForSearchHits(hits, std::nullopt, false, std::nullopt, already), CancelledError);

    // The token is cancelled once the read's statement has started: one read,
    // stopped in the middle, not the next one refused.
    const auto interrupted = [&](auto&& read) {
        CancellationSource source;
        canceller.arm(source);
        bool stopped = false;
        try {
            read(source.token());
        } catch (const CancelledError&) {
            stopped = true;
        } catch (const DatabaseError& error) {
            stopped = isInterruption(error);
        }
        return stopped && canceller.fired();
    };
    EXPECT_TRUE(interrupted([&](const CancellationToken& token) {
        db->tilesForSearchHits(hits, std::nullopt, false, std::nullopt, token);
    }));
    // The handler went with the read: the same connection runs to the end without a token.
    EXPECT_EQ(db->tilesForSearchHits(hits, std::nullopt, false, std::nullopt, {}).size(), all.size());
    // However long the id list, the answer is a set, so 200000 photos of one archive collapse to a
    // single id.
    EXPECT_EQ(db->archiveIDsOfPhotos(all), std::set<std::int64_t>{a});
    EXPECT_EQ(db->dbWriter().read([&](Connection& c) { return AppDatabase::photoIDsOfArchive(c, a); }).size(),
              all.size());
}

TEST_F(SearchReadTest, eachKnownPhotoIsMappedToItsOwnArchive) {
    const auto a = addArchive("A");
    const auto b = addArchive("B");
    const auto inA = add(makePhoto(a, "x/1.jpg"));
    const auto inB = add(makePhoto(b, "x/2.jpg"));
    const auto alsoInA = add(makePhoto(a, "y/3.jpg"));
    const std::unordered_map<std::int64_t, std::int64_t> expected{{inA, a}, {inB, b}, {alsoInA, a}};
    // Named twice, and an id no photo has: each known photo once, the unknown left out.
    EXPECT_EQ(db->archiveIDsByPhoto({inB, inA, 987654, alsoInA, inB}), expected);
    EXPECT_TRUE(db->archiveIDsByPhoto({}).empty());
    // The asynchronous form must give the same map; runToEnd drives it to completion before the
    // comparison.
    EXPECT_EQ(runToEnd(db->archiveIDsByPhotoAsync({inA, inB, alsoInA})), expected);
}

// ---- search-index revision -----------------------------------------------------------

TEST_F(SearchReadTest, appendSnapshotSplitsEvidenceAndLegacyRows) {
    // Two lists are drawn from one request. Evidence takes finished rows whether visible or
    // hidden; legacy takes visible rows whether finished or not. The first photo meets both
    // conditions and is in both lists.
    const auto a = addArchive("A");
    const auto complete = evidence(a, "1.jpg", kEast);
    const auto hidden = evidence(a, "2.jpg", kEast, false);
    auto processing = makePhoto(a, "3.jpg");
    processing.embedding = halfBytes(kEast);
    processing.processingState = ProcessingState::embedded;
    const auto processingID = add(processing);
    auto shortRow = makePhoto(a, "4.jpg");
    shortRow.embedding = std::vector<std::uint8_t>(6, 0);
    const auto shortID = add(shortRow);

    // Nothing is written between this reading and the snapshot, so the two revisions must agree.
    const auto revision = db->searchIndexRevision();
    const auto snapshot =
        db->searchIndexAppendSnapshot({processingID, complete, hidden, complete, shortID, 12345}, 4);
    EXPECT_EQ(snapshot.revision, revision);
    std::vector<std::int64_t> evidenceIDs, legacyIDs;
    for (const auto& [id, bytes] : snapshot.evidence) evidenceIDs.push_back(id);
    for (const auto& [id, bytes] : snapshot.legacy) legacyIDs.push_back(id);
    EXPECT_EQ(evidenceIDs, (std::vector<std::int64_t>{complete, hidden}));
    EXPECT_EQ(legacyIDs, (std::vector<std::int64_t>{complete, processingID}));
    try {
        // A dimension of 0 is refused outright instead of matching no row and returning empty
        // lists.
        db->searchIndexAppendSnapshot({complete}, 0);
        ADD_FAILURE();
    } catch (const SearchIndexRevisionError& error) {
        EXPECT_EQ(error.kind(), SearchIndexRevisionError::Kind::incompatibleDimensions);
    }
}

// Collects what a rebuild hands to a vector store.
struct RecordingStore : SearchVectorStore {
    explicit RecordingStore(std::int64_t dim) : dim(dim) {}
    std::int64_t dimension() const override { return dim; }
    // Pulls rows until the source returns an empty value, as a real store would have to. Clearing
    // first makes a second rebuild replace the earlier content instead of adding to it.
    void rebuild(const RowSource& source, std::int64_t threshold) override {
        ids.clear();
        rows.clear();
        clusterThreshold = threshold;
        while (auto row = source()) {
            ids.push_back(row->first);
            rows.push_back(std::move(row->second));
        }
    }
    std::int64_t dim;
    std::int64_t clusterThreshold = 0;
    std::vector<std::int64_t> ids;
    std::vector<std::vector<std::uint8_t>> rows;
};

// The hidden photo goes to the evidence store but not to the legacy one, and the short row, 6
// bytes where dimension 4 needs 8, goes to neither. The returned revision equals the current one,
// so rebuilding does not move the counters itself.
TEST_F(SearchReadTest, rebuildWritesBothStoresFromOneSnapshot) {
    const auto a = addArchive("A");
    const auto complete = evidence(a, "1.jpg", kEast);
    const auto hidden = evidence(a, "2.jpg", kEast, false);
    auto shortRow = makePhoto(a, "3.jpg");
    shortRow.embedding = std::vector<std::uint8_t>(6, 0);
    add(shortRow);
    RecordingStore evidenceStore(4), legacyStore(4);
    const auto revision = db->rebuildSearchIndexes(evidenceStore, legacyStore);
    EXPECT_EQ(revision, db->searchIndexRevision());
    EXPECT_EQ(evidenceStore.ids, (std::vector<std::int64_t>{complete, hidden}));
    EXPECT_EQ(legacyStore.ids, std::vector<std::int64_t>{complete});
    EXPECT_EQ(evidenceStore.clusterThreshold, 50000);
    EXPECT_EQ(legacyStore.clusterThreshold, 50000);
    // The stored bytes must arrive unchanged as half floats, without being widened on the way.
    for (const auto& bytes : evidenceStore.rows) EXPECT_EQ(bytes, halfBytes(kEast));

    // Both stores are filled from the same rows, so differing dimensions, 4 against 8, cannot both
    // be met and are refused.
    RecordingStore other(8);
    EXPECT_THROW(db->rebuildSearchIndexes(evidenceStore, other), SearchIndexRevisionError);
    // These two agree with each other, which shows that matching alone is not sufficient: the
    // dimension must also be usable.
    RecordingStore empty(0), alsoEmpty(0);
    EXPECT_THROW(db->rebuildSearchIndexes(empty, alsoEmpty), SearchIndexRevisionError);
}

TEST(SearchIndexRevisionTest, jsonRoundTrip) {
    // The two numbers differ, so writing or reading them under each other's key would break the
    // round trip.
    const SearchIndexRevision revision{"ABC", 7, 2};
    EXPECT_EQ(SearchIndexRevision::fromJSON(revision.toJSON()), revision);
    // A missing destructiveRevision is an error, not a silent 0, and the next input shows that a
    // numeric identity is not turned into text. Taking a default here could make an outdated
    // revision look current.
    EXPECT_THROW(SearchIndexRevision::fromJSON(R"({"identity":"x","revision":1})"), DecodingError);
    EXPECT_THROW(SearchIndexRevision::fromJSON(R"({"identity":1,"revision":1,"destructiveRevision":0})"),
                 DecodingError);
}

}  // namespace
}  // namespace pax::testing
