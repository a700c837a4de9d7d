/*
 * Checks the per-archive bookkeeping held as rows of the setting table, where a key is a prefix
 * followed by the archive id. Marking records the photos waiting to be regrouped, or "*" for the
 * whole archive, and raises a dirty flag; clearing, deleting, outside commits and reopening then
 * decide which cached rows still count. States that marking would not produce are planted through
 * put. Later tests cover empty stacks, representatives, member order, lookup by id and the
 * pairwise burst comparison.
 */
#include "CatalogTestSupport.h"
#include "Database/StackBookkeeping.h"
#include "Database/StackGrouping.h"

#include <algorithm>
#include <numeric>

using namespace pax;
using namespace pax::testing;

namespace {

class StackBookkeepingTests : public CatalogTest {
protected:
    // An empty result means that the whole archive waits, while an empty list means that nothing
    // does. The two must not be confused.
    std::optional<std::vector<std::int64_t>> pending(std::int64_t archive) {
        return read([&](Connection& c) { return AppDatabase::pendingStackPhotoIDs(c, archive); });
    }
    void mark(std::int64_t archive, std::optional<std::vector<std::int64_t>> ids) {
        write([&](Connection& c) { AppDatabase::markStacksPending(c, archive, ids); });
    }
    // Writes the row directly, past markStacksPending, so a test can plant unreadable text or a
    // list close to the cap.
    void put(const std::string& key, const std::string& value) {
        write([&](Connection& c) {
            c.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)", key, value);
        });
    }
    // Builds the same compact text that marking stores, so results compare as strings: idArray(1,
    // 3) gives "[1,2,3]", and n = 0 gives "[]".
    static std::string idArray(std::int64_t first, std::int64_t n) {
        std::string text = "[";
        for (std::int64_t i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(first + i);
        return text + "]";
    }
};

TEST_F(StackBookkeepingTests, PendingIdsFromStoredValues) {
    // Without a pending value the dirty flag decides: "1" means the whole archive, "0" or no row
    // means nothing. With a pending value the flag has no say: "*" with "0" is still the whole
    // archive, and "[]" with "1" is still nothing. Text that is not an array of integers counts as
    // the whole archive, so that no change is lost.
    const struct {
        std::optional<std::string> pendingValue;
        std::optional<std::string> dirty;
        std::optional<std::vector<std::int64_t>> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::vector<std::int64_t>{}},
        {std::nullopt, "1", std::nullopt},
        {std::nullopt, "0", std::vector<std::int64_t>{}},
        {"*", "0", std::nullopt},
        {"[3,17,42]", "1", std::vector<std::int64_t>{3, 17, 42}},
        {"[]", "1", std::vector<std::int64_t>{}},
        {"not json", "0", std::nullopt},
        {"[1,\"2\"]", "0", std::nullopt},
        {"{\"a\":1}", "0", std::nullopt},
        {idArray(1, 8192), "1", std::nullopt},  // replaced below by the 8192 ids
        {idArray(1, 8193), "1", std::nullopt},
    };
    std::int64_t archive = 0;
    for (const auto& c : cases) {
        // Each case uses an archive id of its own, so rows planted for earlier cases cannot affect
        // it.
        ++archive;
        SCOPED_TRACE(c.pendingValue.value_or("<none>") + " / " + c.dirty.value_or("<none>"));
        if (c.pendingValue) put("stackPendingIDs-" + std::to_string(archive), *c.pendingValue);
        if (c.dirty) put("stacksDirty-" + std::to_string(archive), *c.dirty);
        // 8192 ids are the longest list still read as a list; 8193 already mean the whole archive.
        // This case is told apart by its text and checked by its size, not by the expected value
        // in the table.
        if (c.pendingValue && *c.pendingValue == idArray(1, 8192)) {
            ASSERT_TRUE(pending(archive));
            EXPECT_EQ(pending(archive)->size(), 8192u);
            continue;
        }
        EXPECT_EQ(pending(archive), c.expected);
    }
}

TEST_F(StackBookkeepingTests, MarkingMergesSortedUniqueIdsUpToTheCap) {
    mark(1, std::vector<std::int64_t>{42, 7, 42});
    EXPECT_EQ(setting("stackPendingIDs-1"), "[7,42]");
    EXPECT_EQ(setting("stacksDirty-1"), "1");
    mark(1, std::vector<std::int64_t>{7});
    EXPECT_EQ(setting("stackPendingIDs-1"), "[7,42]");

    // The cap applies to the merged list. Ids 1, 2 and 3 are already among the 8190, so nothing
    // grows; three new ids would make 8193, one more than 8192, and the list collapses to "*".
    put("stackPendingIDs-2", idArray(1, 8190));
    mark(2, std::vector<std::int64_t>{1, 2, 3});
    EXPECT_EQ(setting("stackPendingIDs-2"), idArray(1, 8190));
    mark(2, std::vector<std::int64_t>{9000, 9001, 9002});
    EXPECT_EQ(setting("stackPendingIDs-2"), "*");
    // Once the whole archive is marked, a later id must not narrow the mark to a list.
    mark(2, std::vector<std::int64_t>{5});
    EXPECT_EQ(setting("stackPendingIDs-2"), "*");

    // An unreadable list cannot be merged with new ids, so what it held is covered by marking
    // everything.
    put("stackPendingIDs-3", "garbage");
    mark(3, std::vector<std::int64_t>{5});
    EXPECT_EQ(setting("stackPendingIDs-3"), "*");
}

TEST_F(StackBookkeepingTests, WholeArchiveMarksDropTheDuplicateTotal) {
    const auto identity = db->readCacheIdentity();
    put("stackBurstReady-1", "x");
    write([&](Connection& c) { AppDatabase::saveStackDuplicateTotal(c, 1, identity, 3); });
    // A mark by ids drops the burst-ready row but keeps the duplicate total. Only the
    // whole-archive mark below removes the total as well.
    mark(1, std::vector<std::int64_t>{4});
    EXPECT_TRUE(setting("stackDuplicateTotal-1"));
    EXPECT_FALSE(setting("stackBurstReady-1"));
    mark(1, std::nullopt);
    EXPECT_FALSE(setting("stackDuplicateTotal-1"));
    EXPECT_EQ(setting("stackPendingIDs-1"), "*");
    // The method on the database object leaves the same rows as a mark without ids, here for an
    // archive that had none.
    db->markArchiveStacksDirty(2);
    EXPECT_EQ(setting("stackPendingIDs-2"), "*");
    EXPECT_EQ(setting("stacksDirty-2"), "1");
}

TEST_F(StackBookkeepingTests, ClearingKeepsTheFingerprint) {
    mark(1, std::nullopt);
    put("stackGroupingFingerprint-1", "2:x:1:recomputed:0.93:4.0:true");
    put("stackBurstReady-1", "x");
    // Clearing empties the pending list, sets the flag to "0" and drops the burst-ready row. The
    // fingerprint has to stay, because without it the next grouping run could not be incremental.
    write([&](Connection& c) { AppDatabase::clearStacksPending(c, 1); });
    EXPECT_EQ(pending(1), std::vector<std::int64_t>{});
    EXPECT_EQ(setting("stacksDirty-1"), "0");
    EXPECT_FALSE(setting("stackBurstReady-1"));
    EXPECT_EQ(setting("stackGroupingFingerprint-1"), "2:x:1:recomputed:0.93:4.0:true");
}

TEST_F(StackBookkeepingTests, DeletingStackSettingsTouchesOnlyThatArchive) {
    for (const char* prefix : {"stackPendingIDs-", "stacksDirty-", "stackGroupingFingerprint-",
                               "stackBurstReady-", "stackDuplicateTotal-"}) {
        // "1" is also the beginning of "12", so deleting by a loose key pattern would take both
        // archives. Of the ten rows planted, the five for archive 12 must remain.
        put(std::string(prefix) + "1", "1");
        put(std::string(prefix) + "12", "1");
    }
    write([&](Connection& c) { AppDatabase::deleteStackSettings(c, 1); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting WHERE key LIKE '%-12'"), 5);
}

TEST_F(StackBookkeepingTests, DirtyArchivesComeFromAKeyRange) {
    // Only a key with the exact prefix, a complete integer after it and the value "1" counts. "x",
    // "12abc" and a bare prefix give no id, archive 9 is not dirty, and "stacksDirtyX-5" has
    // another prefix.
    put("stacksDirty-7", "1");
    put("stacksDirty-x", "1");
    put("stacksDirty-9", "0");
    put("stacksDirty-", "1");
    put("stacksDirty-12abc", "1");
    put("stacksDirtyX-5", "1");
    EXPECT_EQ(read([](Connection& c) { return AppDatabase::dirtyStackArchiveIDs(c); }),
              std::set<std::int64_t>{7});
}

TEST_F(StackBookkeepingTests, DuplicateTotalCarriesIdentityAndDataVersion) {
    const auto archive = addArchive();
    EXPECT_THROW(write([&](Connection& c) { AppDatabase::saveStackDuplicateTotal(c, archive, "id", -1); }),
                 DuplicateTotalError);
    write(
        [&](Connection& c) { AppDatabase::saveStackDuplicateTotal(c, archive, db->readCacheIdentity(), 5); });
    const auto stored = setting("stackDuplicateTotal-" + std::to_string(archive));
    // Asked inside a write, so that it comes from the writer, the connection whose data version
    // the stored text carries.
    const auto version = write([](Connection& c) { return AppDatabase::dataVersion(c); });
    EXPECT_EQ(stored, "2:" + db->readCacheIdentity() + ":" + std::to_string(version) + ":5");
    try {
        write([&](Connection& c) { AppDatabase::saveStackDuplicateTotal(c, archive, "id", -1); });
    } catch (const DuplicateTotalError& error) {
        EXPECT_EQ(error.kind(), DuplicateTotalError::Kind::invalidTotal);
    }
    // The refused total must leave the earlier value of 5 in place.
    EXPECT_EQ(setting("stackDuplicateTotal-" + std::to_string(archive)), stored);
}

TEST_F(StackBookkeepingTests, StoredValuesGoStaleOnReopenAndOnOutsideWrites) {
    const auto archive = addArchive();
    const auto storeBoth = [&] {
        // The data version is read in the same write that stores it, so both rows describe the
        // connection that later checks them.
        write([&](Connection& c) {
            AppDatabase::saveStackDuplicateTotal(c, archive, db->readCacheIdentity(), 5);
            c.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)",
                      "stackGroupingFingerprint-" + std::to_string(archive),
                      "2:" + db->readCacheIdentity() + ":" + std::to_string(AppDatabase::dataVersion(c)) +
                          ":recomputed:0.93:4.0:true");
        });
    };
    // Both cached values as the grouping run reads them back, inside a write.
    const auto cached = [&] {
        // Returns the total and the parsed fingerprint as a pair. Either one is empty when its
        // identity or data version no longer fits.
        return write([&](Connection& c) {
            const auto fingerprint =
                c.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?",
                                        "stackGroupingFingerprint-" + std::to_string(archive));
            return std::pair(AppDatabase::stackDuplicateTotal(c, archive, db->readCacheIdentity()),
                             AppDatabase::parseGroupingFingerprint(c, fingerprint, db->readCacheIdentity()));
        });
    };

    storeBoth();
    // Our own writes leave the writer's data version alone: still valid.
    addPhoto(archive, "a.jpg");
    auto [total, fingerprint] = cached();
    EXPECT_EQ(total, 5);
    ASSERT_TRUE(fingerprint);
    EXPECT_FLOAT_EQ(fingerprint->cosineThreshold, 0.93f);

    // Another connection's commit makes both stale.
    {
        // A connection of its own to the same database goes around the writer. Its commit changes
        // the data version that the writer sees, though neither cached row was touched.
        Connection outside(db->dbWriter().path(), ConnectionOptions{});
        outside.execute("INSERT INTO setting (key, value) VALUES ('outside', '1')");
    }
    std::tie(total, fingerprint) = cached();
    EXPECT_FALSE(total);
    EXPECT_FALSE(fingerprint);

    // So does a new opening of the library.
    storeBoth();
    // Both rows are valid again at this point, so what fails after the reopening is due to the new
    // identity.
    EXPECT_TRUE(cached().first);
    const auto firstIdentity = db->readCacheIdentity();
    // The path and the old identity are read before the reset, since db holds nothing to ask after
    // it.
    const auto path = db->dbWriter().path();
    db.reset();
    db = AppDatabase::open(path);
    EXPECT_NE(db->readCacheIdentity(), firstIdentity);
    std::tie(total, fingerprint) = cached();
    EXPECT_FALSE(total);
    EXPECT_FALSE(fingerprint);
}

TEST_F(StackBookkeepingTests, ChangedPhotosAreMarkedArchiveByArchive) {
    const auto a = addArchive();
    const auto b = addArchive();
    const auto inA = addPhoto(a, "a.jpg");
    const auto inB = addPhoto(b, "b.jpg");
    const auto clip = addVideoWithFrames(a, "clip.mov", 1);
    write([&](Connection& c) {
        // A video, one of its frames and an id without a photo all belong in no stack, so not even
        // a dirty flag is written.
        AppDatabase::markPhotosPendingForRegrouping(c, {clip.video, clip.frames[0], 999999});
    });
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);
    // One call sorts the ids by archive and writes a list for each. The video is left out of the
    // list for its archive.
    write([&](Connection& c) { AppDatabase::markPhotosPendingForRegrouping(c, {inB, inA, clip.video}); });
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(a)), "[" + std::to_string(inA) + "]");
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(b)), "[" + std::to_string(inB) + "]");
}

TEST_F(StackBookkeepingTests, ACaptureTimeChangeRegroupsTheWholeArchive) {
    const auto archive = addArchive();
    const auto dated = addPhoto(archive, "dated.jpg");
    const auto undated = addPhoto(archive, "undated.jpg");
    sql("UPDATE photo SET capturedAt = '2021-07-04 10:00:00.000' WHERE id = " + std::to_string(dated));
    const auto key = "stackPendingIDs-" + std::to_string(archive);
    const auto stored = *parseDatabaseDate("2021-07-04 10:00:00.000");
    // Only a stored capture time that changes or disappears marks the whole archive, since the
    // photo may leave neighbours behind at its old time. A photo that had no time has no such old
    // place, so its id is enough. A single millisecond already counts as a change.
    const struct {
        const char* name;
        std::int64_t id;
        std::optional<Date> incoming;
        bool whole;
    } cases[] = {
        {"same instant", dated, stored, false},
        {"set where none was", undated, stored, false},
        {"different instant", dated, stored + std::chrono::milliseconds{1}, true},
        {"cleared", dated, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks merge and "*" never shrinks, so without this a case would see the marks of the one
        // before it.
        sql("DELETE FROM setting");
        // The incoming record is the stored photo with just its time changed, so no other field
        // can cause the result.
        Photo incoming = photo(c.id);
        incoming.capturedAt = c.incoming;
        write(
            [&](Connection& conn) { AppDatabase::markPhotosPendingForRegrouping(conn, {c.id}, {incoming}); });
        EXPECT_EQ(setting(key), c.whole ? "*" : "[" + std::to_string(c.id) + "]");
    }
}

TEST_F(StackBookkeepingTests, ManyChangedPhotosGoInSlices) {
    const auto archive = addArchive();
    std::vector<std::int64_t> all;
    write([&](Connection& c) {
        for (int i = 0; i < 1200; ++i) all.push_back(insertPhotoRow(c, archive, std::to_string(i) + ".jpg"));
    });
    // 1200 ids do not fit in one statement with 600 variables, so the work has to be cut up and
    // the partial results merged. The ids were inserted in ascending order, so the merged list
    // equals them as they stand.
    limitWriterVariables(600);
    write([&](Connection& c) { AppDatabase::markPhotosPendingForRegrouping(c, all); });
    EXPECT_EQ(pending(archive), all);
}

TEST_F(StackBookkeepingTests, EmptyStacksGoOthersStay) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "a.jpg");
    const auto b = addPhoto(archive, "b.jpg");
    const auto full = addStack(archive, {a, b});
    sql("INSERT INTO stack (archiveId, photoCount, createdAt) VALUES (" + std::to_string(archive) +
        ", 2, '2024-01-01 00:00:00.000')");
    // The new row claims two photos but no photo points to it, so emptiness must be judged by the
    // members and not by photoCount.
    const auto empty = count("SELECT MAX(id) FROM stack");
    // 12345 names no stack and must simply be passed over.
    write([&](Connection& c) { AppDatabase::deleteEmptyStacks(c, {full, empty, 12345}); });
    EXPECT_EQ(ids("SELECT id FROM stack"), std::vector<std::int64_t>{full});
}

// ---- representatives -------------------------------------------------------------

TEST_F(StackBookkeepingTests, RepresentativesPerStackAndPerFolder) {
    // Fixed ids make the flags easy to follow: folder A holds 5 and 9, folder B holds only 7.
    const auto archive = addArchive();
    write([&](Connection& c) {
        for (const auto& [id, path, folder] :
             {std::tuple{5, "A/5.jpg", "A"}, std::tuple{7, "B/7.jpg", "B"}, std::tuple{9, "A/9.jpg", "A"}})
            c.execute(
                "INSERT INTO photo (id, archiveId, relativePath, fileName, fileExtension, fileSize, "
                "folderPath, "
                "processingState, createdAt, updatedAt) VALUES (?, ?, ?, 'f', 'jpg', 1, ?, 4, "
                "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')",
                id, archive, path, folder);
    });
    const auto stack = addStack(archive, {9, 5, 7});
    const auto folderFlags = [&] {
        return ids("SELECT folderRepresentative FROM photo WHERE id IN (5, 7, 9) ORDER BY id");
    };
    // The chosen photo carries the flag in its own folder, so 9 takes it from 5 in A. Folder B has
    // no chosen photo and shows 7.
    write([&](Connection& c) { AppDatabase::setStackRepresentative(c, 9); });
    EXPECT_EQ(folderFlags(), (std::vector<std::int64_t>{0, 1, 1}));
    // The choice beats the higher id: 5 now represents A although 9 is larger, while B keeps 7.
    write([&](Connection& c) { AppDatabase::setStackRepresentative(c, 5); });
    EXPECT_EQ(folderFlags(), (std::vector<std::int64_t>{1, 1, 0}));
    EXPECT_EQ(ids("SELECT isRepresentative FROM photo WHERE id IN (5, 7, 9) ORDER BY id"),
              (std::vector<std::int64_t>{1, 0, 0}));
    EXPECT_EQ(count("SELECT representativePhotoId FROM stack WHERE id = ?", stack), 5);

    // The one-pass repair from the column default gives the same flags.
    sql("UPDATE photo SET folderRepresentative = 1");
    write([](Connection& c) { AppDatabase::refreshFolderRepresentatives(c); });
    EXPECT_EQ(folderFlags(), (std::vector<std::int64_t>{1, 1, 0}));

    const auto before = count("SELECT browse FROM catalog_read_revision");
    const auto loose = addPhoto(archive, "loose.jpg");
    // Neither a photo outside every stack nor an id without a photo may cause a write that would
    // raise the revision.
    write([&](Connection& c) {
        AppDatabase::setStackRepresentative(c, loose);
        AppDatabase::setStackRepresentative(c, 424242);
    });
    EXPECT_EQ(count("SELECT browse FROM catalog_read_revision"), before + 1);  // only the insert
}

TEST_F(StackBookkeepingTests, StackMembersInOrderWithoutMissingOnes) {
    const auto archive = addArchive();
    const auto late = addPhoto(archive, "b.jpg");
    const auto undated = addPhoto(archive, "z.jpg");
    const auto early = addPhoto(archive, "c.jpg");
    const auto sameTime = addPhoto(archive, "a.jpg");
    const auto gone = addPhoto(archive, "gone.jpg", 7);
    const auto stack = addStack(archive, {late, undated, early, sameTime, gone});
    // With equal stack orders the capture time decides, and a missing time comes first. The two
    // photos with the same time then go by name, a.jpg before b.jpg, although a.jpg has the higher
    // id.
    sql("UPDATE photo SET stackOrder = 0");
    sql("UPDATE photo SET capturedAt = '2024-01-02 00:00:00.000' WHERE id IN (" + std::to_string(late) +
        ", " + std::to_string(sameTime) + ")");
    sql("UPDATE photo SET capturedAt = '2024-01-01 00:00:00.000' WHERE id = " + std::to_string(early));
    const auto members = read([&](Connection& c) { return AppDatabase::stackMembers(c, stack); });
    std::vector<std::int64_t> order;
    for (const auto& member : members) order.push_back(*member.id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{undated, early, sameTime, late}));
}

TEST_F(StackBookkeepingTests, PhotosByIdLeaveOutDeletedOnes) {
    const auto archive = addArchive();
    std::vector<std::int64_t> all;
    write([&](Connection& c) {
        for (int i = 0; i < 1100; ++i) all.push_back(insertPhotoRow(c, archive, std::to_string(i) + ".jpg"));
    });
    sql("DELETE FROM photo WHERE id = " + std::to_string(all[3]));
    EXPECT_TRUE(db->photosWithIDs({}).empty());
    EXPECT_EQ(db->photosWithIDs(all).size(), 1099u);
    // An id named twice, in different slices of the list, still gives one record.
    std::vector<std::int64_t> twice(all.begin(), all.begin() + 600);
    twice.push_back(all[0]);
    // The first 600 ids include the deleted one, which leaves 599, and the repeated id adds
    // nothing.
    EXPECT_EQ(db->photosWithIDs(twice).size(), 599u);
}

TEST(BurstMatchTests, CheapFieldsFirstThenTheDotProduct) {
    // The comparison accepts any type with these fields, so no database is needed. The default
    // embedding has length 1: 0.36 + 0.64 gives a dot product of 1 with itself.
    struct Frame {
        std::string ext = "jpg";
        std::optional<std::string> camera = "X100";
        std::optional<Date> capturedAt = Date{std::chrono::seconds{1000}};
        std::optional<std::vector<float>> embedding = std::vector<float>{0.6f, 0.8f};
    };
    // Applies one change to a default frame, so each mismatch has a single cause.
    const auto with = [](auto change) {
        Frame frame;
        change(frame);
        return frame;
    };
    const Frame base;
    const struct {
        const char* name;
        Frame other;
        bool match;
    } cases[] = {
        {"identical", base, true},
        {"extension differs in case", with([](Frame& f) { f.ext = "JPG"; }), false},
        {"one camera absent", with([](Frame& f) { f.camera.reset(); }), false},
        {"exactly the window apart", with([](Frame& f) { *f.capturedAt += std::chrono::seconds{4}; }), true},
        {"beyond the window", with([](Frame& f) { *f.capturedAt += std::chrono::milliseconds{4001}; }),
         false},
        {"no capture time", with([](Frame& f) { f.capturedAt.reset(); }), false},
        {"no embedding", with([](Frame& f) { f.embedding.reset(); }), false},
        {"different lengths", with([](Frame& f) {
             // The added 0 would leave the dot product at 1, so the differing length alone rules
             // this pair out.
             f.embedding = std::vector<float>{0.6f, 0.8f, 0};
         }),
         false},
        {"below the threshold", with([](Frame& f) {
             // Against the base frame the dot product is 0.6, below the threshold of 0.9.
             f.embedding = std::vector<float>{1, 0};
         }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppDatabase::isBurstMatch(base, c.other, 0.9f, 4.0), c.match);
    }
    // Two absent cameras count as equal, while one absent camera, as in the table above, does not
    // match.
    Frame noCameras = with([](Frame& f) { f.camera.reset(); });
    EXPECT_TRUE(AppDatabase::isBurstMatch(noCameras, noCameras, 0.9f, 4.0));
    // A dot product equal to the threshold matches.
    Frame unit = with([](Frame& f) { f.embedding = std::vector<float>{1, 0}; });
    // 0.5 is exact in binary floating point, so the product equals the threshold without any
    // rounding.
    Frame half = with([](Frame& f) { f.embedding = std::vector<float>{0.5f, 0}; });
    EXPECT_TRUE(AppDatabase::isBurstMatch(unit, half, 0.5f, 4.0));
}

}  // namespace
