/*
 * Runs the preview store against a real SQLite file and checks batch writes, chunked reads,
 * archive operations, upgrade candidates, compare-and-swap and checkpoints. The fixture opens the
 * store before each test, and the tests seed it with savePreviews() and read the result back
 * through its public methods. Where a test needs a failure or damaged data that those methods
 * can't produce, it goes through dbWriter() to add triggers, SQL functions or raw rows. Expected
 * sizes are small sums, so a row left in the wrong archive shows up in totalBytes().
 */
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/Migrator.h"
#include "Previews/PreviewStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace pax {
namespace {

Blob bytes(std::size_t count, std::uint8_t fill) {
    return Blob(count, fill);
}

class PreviewStoreTests : public ::testing::Test {
protected:
    // Opens the store at its default place in the data folder. The tests count on starting with no
    // rows; MaxPhotoIDAndUpgradeCandidates, for one, expects a maximum of 0 before it saves
    // anything.
    void SetUp() override { store = PreviewStore::open(); }
    std::shared_ptr<PreviewStore> store;
};

TEST_F(PreviewStoreTests, OpensInDataFolderWithBothMigrations) {
    EXPECT_TRUE(std::filesystem::exists(applicationDataDirectory() / "previews.sqlite"));
    const auto applied =
        store->dbWriter().read([](Connection& c) { return Migrator::appliedIdentifiers(c); });
    EXPECT_EQ(applied, (std::vector<std::string>{"v1_previews", "v2_preview_upgrade_checkpoint"}));
}

TEST_F(PreviewStoreTests, SaveBatchLaterElementWinsAndMovesArchive) {
    // Photo 1 appears twice in one batch, so its second element replaces the first, bytes and
    // archive alike: archive 11 then holds 4 bytes and archive 10 just photo 2's 5.
    store->savePreviews({{1, 10, bytes(3, 1)}, {1, 11, bytes(4, 2)}, {2, 10, bytes(5, 3)}});
    EXPECT_EQ(store->previewData(1), bytes(4, 2));
    EXPECT_EQ(store->totalBytes(11), 4);
    // Saving photo 2 again under archive 12 moves it instead of adding a row: archive 10 drops to
    // 0 and the overall total is 4 + 6 = 10.
    store->savePreviews({{2, 12, bytes(6, 4)}});
    EXPECT_EQ(store->totalBytes(10), 0);
    EXPECT_EQ(store->totalBytes(12), 6);
    EXPECT_EQ(store->totalBytes(), 10);
    EXPECT_FALSE(store->previewData(99));
}

TEST_F(PreviewStoreTests, FailingBatchWritesNothing) {
    store->savePreviews({{1, 10, bytes(3, 1)}});
    // The trigger refuses photo 3, the last element of the batch below. By then photos 1 and 2
    // have been handled, so the old bytes of photo 1 and the absence of photo 2 prove a rollback
    // and not merely an early stop.
    store->dbWriter().write([](Connection& c) {
        c.execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON preview WHEN NEW.photoId = 3 BEGIN SELECT RAISE(ABORT, "
            "'no'); END");
    });
    EXPECT_THROW(store->savePreviews({{1, 10, bytes(9, 9)}, {2, 10, bytes(2, 2)}, {3, 10, bytes(1, 1)}}),
                 DatabaseError);
    EXPECT_EQ(store->previewData(1), bytes(3, 1));
    EXPECT_FALSE(store->previewData(2));
}

TEST_F(PreviewStoreTests, ChunkedReadsAcrossChunkBoundaries) {
    std::vector<PreviewRecord> rows;
    for (std::int64_t id = 1; id <= 450; ++id)
        rows.push_back({id, id % 3, bytes(static_cast<std::size_t>(id % 7 + 1), 7)});
    store->savePreviews(rows);

    // The ids are passed in descending order so that lookups can't lean on sorted input.
    std::vector<std::int64_t> ids(450);
    std::iota(ids.begin(), ids.end(), 1);
    std::reverse(ids.begin(), ids.end());
    EXPECT_EQ(store->previewsByPhotoID(ids).size(), 450u);

    // Repeated ids collapse to one map entry and unknown or negative ids are left out, which
    // leaves 5 and 450. The blob of 450 has 450 % 7 + 1 = 3 bytes.
    const auto some = store->previewsByPhotoID({5, 5, 1000, 450, 5, -3});
    EXPECT_EQ(some.size(), 2u);
    EXPECT_EQ(some.at(450), bytes(450 % 7 + 1, 7));

    std::int64_t expected = 0;
    for (std::int64_t id = 1; id <= 450; ++id) expected += id % 7 + 1;
    auto withAbsent = ids;
    // Absent ids near the front shift the later ids within their chunks; they must add nothing to
    // the sum and must not cut it short.
    withAbsent.insert(withAbsent.begin() + 10, {1000, 2000});
    EXPECT_EQ(store->totalBytesForPhotos(withAbsent), expected);
    EXPECT_EQ(store->totalBytesForPhotos({1000, 2000}), 0);

    // `ids` is descending, so its first 400 entries are 450 down to 51, and photos 1 to 50 stay.
    std::vector<std::int64_t> toDelete(ids.begin(), ids.begin() + 400);
    store->deletePreviews(toDelete);
    EXPECT_EQ(store->previewsByPhotoID(ids).size(), 450u - toDelete.size());
}

TEST_F(PreviewStoreTests, MissingPreviewsKeepOrderAndRepeats) {
    store->savePreviews({{3, 1, bytes(1, 1)}});
    EXPECT_EQ(store->photoIDsMissingPreviews({7, 7, 3}), (std::vector<std::int64_t>{7, 7}));
    EXPECT_TRUE(store->photoIDsMissingPreviews({}).empty());
    // 500 repeats of a stored id come before the one missing id, so the answer depends on the very
    // last element of a long list.
    std::vector<std::int64_t> many(500, 3);
    many.push_back(8);
    EXPECT_EQ(store->photoIDsMissingPreviews(many), (std::vector<std::int64_t>{8}));
}

// One call of deleteOrphans(): `keep` is its argument, `deleted` the row count it must return, and
// `remainingPhotos` the photos that must still be stored.
struct ArchiveCase {
    const char* name;
    std::vector<std::int64_t> keep;
    std::int64_t deleted;
    std::vector<std::int64_t> remainingPhotos;
};

TEST_F(PreviewStoreTests, ArchiveOperationsTable) {
    // An empty keep-list deletes nothing, while a list of unknown ids deletes all four rows. A
    // caller that has failed to load its archives must therefore not pass a made-up id in place of
    // an empty list.
    const std::vector<ArchiveCase> cases = {
        {"empty keep-list deletes nothing", {}, 0, {1, 2, 3, 4}},
        {"all archives kept", {1, 2, 3}, 0, {1, 2, 3, 4}},
        {"vanished archive 3", {1, 2}, 2, {1, 2}},
        {"unknown ids only", {42}, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->deleteAll();
        store->savePreviews(
            {{1, 1, bytes(1, 1)}, {2, 2, bytes(1, 1)}, {3, 3, bytes(1, 1)}, {4, 3, bytes(1, 1)}});
        EXPECT_EQ(store->deleteOrphans(c.keep), c.deleted);
        // The two checks work as a pair: none of the expected photos is missing, and the number
        // found equals the number expected, so no extra photo survived either.
        EXPECT_TRUE(store->photoIDsMissingPreviews(c.remainingPhotos).empty());
        EXPECT_EQ(store->previewsByPhotoID({1, 2, 3, 4}).size(), c.remainingPhotos.size());
    }

    store->deleteAll();
    store->savePreviews({{1, 3, bytes(2, 1)}, {2, 3, bytes(3, 1)}, {3, 4, bytes(4, 1)}});
    // The destination comes first: the rows of archive 3 go to archive 5, whose total becomes 2 +
    // 3 = 5. Swapping the arguments would move nothing here, as archive 5 is still empty.
    store->moveArchive(5, 3);
    EXPECT_EQ(store->totalBytes(3), 0);
    EXPECT_EQ(store->totalBytes(5), 5);
    EXPECT_EQ(store->totalBytes(4), 4);
    store->deleteArchive(5);
    EXPECT_EQ(store->totalBytes(), 4);
}

TEST_F(PreviewStoreTests, MaxPhotoIDAndUpgradeCandidates) {
    EXPECT_EQ(store->maxPhotoID(), 0);
    std::vector<PreviewRecord> rows;
    // Photo 12 gets 100 bytes and the others 400, to show how candidate headers treat blobs
    // shorter and longer than the header limit.
    for (std::int64_t id = 5; id <= 25; ++id)
        rows.push_back({id, 2, bytes(id == 12 ? 100 : 400, static_cast<std::uint8_t>(id))});
    store->savePreviews(rows);
    EXPECT_EQ(store->maxPhotoID(), 25);

    // The lower bound is exclusive, the upper bound inclusive and the last argument a limit: ids
    // above 10, up to 20, at most 5 of them, give 11 to 15.
    const auto candidates = store->upgradeCandidates(10, 20, 5);
    ASSERT_EQ(candidates.size(), 5u);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_EQ(candidates[i].photoId, 11 + static_cast<std::int64_t>(i));
        EXPECT_EQ(candidates[i].archiveId, 2);
    }
    // A header is the first 256 bytes at most. Photo 12 returns its whole 100 bytes, while photo
    // 11 is cut from 400 to 256.
    EXPECT_EQ(candidates[1].header.size(), 100u);
    EXPECT_EQ(candidates[0].header, bytes(256, 11));
    // Only 19 and 20 qualify, although photos 21 to 25 exist beyond the upper bound.
    EXPECT_EQ(store->upgradeCandidates(18, 20, 5).size(), 2u);
}

TEST_F(PreviewStoreTests, BoundedPreviewDataLimit) {
    // The limit is inclusive: 4 * 1024 * 1024 = 4'194'304 bytes are returned and one byte more is
    // not. The archive has to match too, so photo 1 asked for under archive 2 gives nothing.
    store->savePreviews({{1, 1, bytes(4'194'304, 1)}, {2, 1, bytes(4'194'305, 1)}});
    EXPECT_EQ(store->boundedPreviewData(1, 1)->size(), 4'194'304u);
    EXPECT_FALSE(store->boundedPreviewData(2, 1));
    EXPECT_FALSE(store->boundedPreviewData(1, 2));
}

TEST_F(PreviewStoreTests, CompareAndSwapTable) {
    PreviewUpgradeCheckpoint checkpoint{10, 20, 3, 2, 1, 0, 0, false};
    // `expected` and `archive` are what the caller believes is stored; a mismatch in either
    // returns false, whereas cancellation throws. Both outcomes must leave the old row and no
    // checkpoint.
    struct Case {
        const char* name;
        Blob expected;
        std::int64_t archive;
        enum class Cancel { never, before, afterUpdate } cancel;
        bool replaced;
        bool throws;
    };
    const std::vector<Case> cases = {
        {"unchanged", bytes(8, 1), 1, Case::Cancel::never, true, false},
        {"bytes changed", bytes(8, 2), 1, Case::Cancel::never, false, false},
        {"moved archive", bytes(8, 1), 2, Case::Cancel::never, false, false},
        {"cancelled before", bytes(8, 1), 1, Case::Cancel::before, false, true},
        {"cancelled after update", bytes(8, 1), 1, Case::Cancel::afterUpdate, false, true},
    };
    // The writer's connection cancels the current source from inside the
    // UPDATE, so the token turns between the swap and the checkpoint write.
    std::unique_ptr<CancellationSource> source;
    bool cancelOnUpdate = false;
    // An SQLite callback can't capture, so it gets its state through the user-data pointer. Target
    // points at the unique_ptr and not at the source, because the loop makes a new source for each
    // case and the callback has to cancel the current one.
    struct Target {
        std::unique_ptr<CancellationSource>* source;
        bool* armed;
    } target{&source, &cancelOnUpdate};
    // SQL functions and TEMP triggers belong to one connection, so both are set up on the
    // writer's, where the swap runs.
    store->dbWriter().write([&](Connection& connection) {
        const auto cancelNow = [](sqlite3_context* context, int, sqlite3_value**) {
            const auto* self = static_cast<Target*>(sqlite3_user_data(context));
            if (*self->armed) (*self->source)->cancel();
            sqlite3_result_null(context);
        };
        ASSERT_EQ(sqlite3_create_function(connection.handle(), "test_cancel_now", 0, SQLITE_UTF8, &target,
                                          cancelNow, nullptr, nullptr),
                  SQLITE_OK);
        connection.execute(
            "CREATE TEMP TRIGGER cancelOnUpdate AFTER UPDATE ON main.preview BEGIN SELECT test_cancel_now(); "
            "END");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->deleteAll();
        store->savePreviews({{7, 1, bytes(8, 1)}});
        source = std::make_unique<CancellationSource>();
        if (c.cancel == Case::Cancel::before) source->cancel();
        // The trigger fires on any update of the table; this flag limits the cancellation to the
        // case that wants it, so the "unchanged" swap can go through.
        cancelOnUpdate = c.cancel == Case::Cancel::afterUpdate;
        const auto check = source->token();
        if (c.throws) {
            EXPECT_THROW(store->replacePreviewIfUnchanged(7, c.archive, c.expected, bytes(5, 9), checkpoint,
                                                          "k", check),
                         PreviewCancelledError);
        } else {
            EXPECT_EQ(store->replacePreviewIfUnchanged(7, c.archive, c.expected, bytes(5, 9), checkpoint, "k",
                                                       check),
                      c.replaced);
        }
        EXPECT_EQ(store->previewData(7), c.replaced ? bytes(5, 9) : bytes(8, 1));
        // Bytes and checkpoint are written together or not at all: the key has a checkpoint
        // exactly when the swap took place.
        EXPECT_EQ(store->loadCheckpoint("k"), c.replaced ? std::optional(checkpoint) : std::nullopt);
    }
}

TEST_F(PreviewStoreTests, CheckpointsRoundTripAndRefuseBadState) {
    EXPECT_FALSE(store->loadCheckpoint("display-avif-256-q50-v1"));
    PreviewUpgradeCheckpoint checkpoint{1, 2, 3, 4, 5, 6, 7, true};
    store->saveCheckpoint(checkpoint, "a", {});
    // A second save under the same key replaces the first, so the loaded cursor is 99 and not 1.
    checkpoint.cursor = 99;
    store->saveCheckpoint(checkpoint, "a", CancellationSource().token());
    EXPECT_EQ(store->loadCheckpoint("a"), checkpoint);
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(store->saveCheckpoint(checkpoint, "b", cancelled.token()), PreviewCancelledError);
    EXPECT_FALSE(store->loadCheckpoint("b"));

    const auto json = checkpoint.encodeJSON();
    EXPECT_EQ(json.find(' '), std::string::npos);
    EXPECT_NE(json.find("\"upperBound\":2"), std::string::npos);

    store->dbWriter().write([](Connection& c) {
        c.execute("INSERT INTO previewUpgradeCheckpoint(policyKey, state) VALUES ('bad', 'not json')");
        // Valid JSON with fields missing is refused as well, instead of being filled up with
        // defaults.
        c.execute(
            "INSERT INTO previewUpgradeCheckpoint(policyKey, state) VALUES ('partial', '{\"cursor\":1}')");
    });
    EXPECT_THROW(store->loadCheckpoint("bad"), PreviewCheckpointDecodingError);
    EXPECT_THROW(store->loadCheckpoint("partial"), PreviewCheckpointDecodingError);
    // Fields of the wrong type are damage too, not values to coerce.
    const std::string complete = R"("upperBound":2,"visited":3,"upgraded":4,"deferred":5,"failed":6,)"
                                 R"("conflicted":7,"finished":false})";
    // The last value is 2^64 - 1, which doesn't fit a signed 64-bit cursor and must be refused
    // rather than wrapped to -1.
    for (const std::string cursor : {"1.5", "true", "\"1\"", "18446744073709551615"}) {
        SCOPED_TRACE(cursor);
        EXPECT_THROW(PreviewUpgradeCheckpoint::decodeJSON("{\"cursor\":" + cursor + "," + complete),
                     PreviewCheckpointDecodingError);
    }
    // The largest cursor must survive exactly; a detour through double would round it up to 2^63.
    EXPECT_EQ(PreviewUpgradeCheckpoint::decodeJSON("{\"cursor\":9223372036854775807," + complete).cursor,
              std::numeric_limits<std::int64_t>::max());
    // An unreadable checkpoint stays for the caller to look at.
    EXPECT_EQ(store->dbWriter().read([](Connection& c) {
        // The three rows are "a", "bad" and "partial"; the cancelled save of "b" left none.
        return c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM previewUpgradeCheckpoint");
    }),
              3);

    store->deleteCheckpoints();
    EXPECT_FALSE(store->loadCheckpoint("a"));
    store->saveCheckpoint(checkpoint, "a", {});
    store->savePreviews({{1, 1, bytes(1, 1)}});
    // deleteAll() clears checkpoints along with previews. A finished checkpoint that outlived its
    // rows would describe photos that are gone.
    store->deleteAll();
    EXPECT_FALSE(store->loadCheckpoint("a"));
    EXPECT_EQ(store->maxPhotoID(), 0);
}

TEST_F(PreviewStoreTests, ReopeningKeepsRowsAndUpgradesOldFiles) {
    store->savePreviews({{1, 1, bytes(3, 3)}});
    // The fixture's handle is dropped first, so the bytes read next come through a newly opened
    // store.
    store.reset();
    store = PreviewStore::open();
    EXPECT_EQ(store->previewData(1), bytes(3, 3));
    store.reset();

    // A file with only the first migration gains the checkpoint table.
    const auto file = applicationDataDirectory() / "old.sqlite";
    {
        PoolConfiguration configuration;
        auto pool = std::make_shared<DatabasePool>(file, configuration);
        Migrator first;
        // Takes the body of the store's own first migration, so the old file has the schema that
        // migration really creates and not a copy that could drift from it.
        first.registerMigration("v1_previews", PreviewStore::migrator().migrations().front().body);
        first.migrate(*pool);
        pool->write([](Connection& c) { c.execute("INSERT INTO preview VALUES (4, 2, x'0102')"); });
    }
    auto upgraded = PreviewStore::open(file);
    EXPECT_EQ(upgraded->previewData(4), (Blob{1, 2}));
    // Saving and loading a checkpoint works only if the second migration ran on the old file;
    // photo 4 shows that the existing row came through it.
    upgraded->saveCheckpoint({}, "x", {});
    EXPECT_TRUE(upgraded->loadCheckpoint("x"));
}

TEST_F(PreviewStoreTests, OpenFailsOnUnusableFile) {
    const auto folder = applicationDataDirectory() / "folder.sqlite";
    // A directory stands where the database file should be, so SQLite can't open it.
    std::filesystem::create_directories(folder);
    EXPECT_THROW(PreviewStore::open(folder), Error);
}

}  // namespace
}  // namespace pax
