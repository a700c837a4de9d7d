/*
 * Runs AppDatabase's archive upkeep against a real catalogue and checks the rows it leaves:
 * ordering, totals, folder removal, merging, deletion, retries, setting flags and statistics.
 * Tests usually prepare rows through the fixture helpers or plain SQL, make a call on db, then
 * count rows with SQL so that leftovers in other tables show up. Much of the bookkeeping sits in
 * the setting table under keys that end in the archive id, such as stackPendingIDs-, where "*"
 * stands for the whole archive. Several calls that find nothing to do are expected to leave that
 * table empty.
 */
#include "CatalogTestSupport.h"
#include "Database/Archive.h"
#include "Database/SearchTypes.h"

using namespace pax;
using namespace pax::testing;

namespace {

class ArchiveMaintenanceTests : public CatalogTest {
protected:
    // Returns the copy that insertArchive hands back, which carries the id and sort position given
    // on insert.
    Archive newArchive(const std::string& name) {
        Archive archive;
        archive.name = name;
        archive.createdAt = now();
        archive.updatedAt = archive.createdAt;
        return db->insertArchive(archive);
    }
    std::vector<std::string> sidebarNames() {
        std::vector<std::string> names;
        for (const auto& archive : db->allArchives()) names.push_back(archive.name);
        return names;
    }
};

TEST_F(ArchiveMaintenanceTests, NewArchivesSortLastAndReorderWritesPositions) {
    const auto a = newArchive("a");
    const auto b = newArchive("b");
    EXPECT_LT(*a.id, *b.id);
    // A new archive starts with its own id as position. Reordering then writes 0, 1 and so on, so
    // c, whose id is above 1, still lands after the two that were moved.
    EXPECT_EQ(a.sortOrder, *a.id);
    EXPECT_EQ(b.sortOrder, *b.id);
    db->setArchiveOrder({*b.id, *a.id});
    EXPECT_EQ(db->archiveWithID(*b.id)->sortOrder, 0);
    EXPECT_EQ(db->archiveWithID(*a.id)->sortOrder, 1);
    newArchive("c");
    EXPECT_EQ(sidebarNames(), (std::vector<std::string>{"b", "a", "c"}));
    // An empty list and an id without a row both leave the stored order as it was.
    db->setArchiveOrder({});
    db->setArchiveOrder({9999});
    EXPECT_EQ(sidebarNames(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(ArchiveMaintenanceTests, SavingAnArchiveWithoutRowFailsAndWritesNothing) {
    auto archive = newArchive("a");
    archive.name = "renamed";
    db->saveArchive(archive);
    EXPECT_EQ(db->archiveWithID(*archive.id)->name, "renamed");
    Archive ghost = archive;
    // No row has this id, because a single archive exists. saveArchive does not insert a missing
    // row, so the call fails with SQLITE_NOTFOUND and the count stays 1.
    ghost.id = *archive.id + 1;
    try {
        db->saveArchive(ghost);
        FAIL() << "saving an archive without row succeeded";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_NOTFOUND);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM archive"), 1);
}

TEST_F(ArchiveMaintenanceTests, TotalsCountCompleteOriginalsOnly) {
    const auto archive = addArchive();
    // These states do not count towards the totals, unlike the state addPhoto uses when none is
    // given.
    for (int state : {0, 5, 6, 7}) addPhoto(archive, "s" + std::to_string(state) + ".jpg", state);
    db->updateArchiveTotals(archive);
    auto totals = db->archiveWithID(archive);
    EXPECT_EQ(std::tuple(totals->totalPhotos, totals->totalVideos, totals->totalSizeBytes),
              std::tuple(0, 0, 0));

    const auto still = addPhoto(archive, "still.jpg");
    sql("UPDATE photo SET fileSize = 10 WHERE id = " + std::to_string(still));
    // The two frames are photo rows as well, but derived ones: the totals stay at one photo, one
    // video and 10 + 50 = 60 bytes.
    const auto video = addVideoWithFrames(archive, "clip.mov", 2);
    sql("UPDATE photo SET fileSize = 50 WHERE id = " + std::to_string(video.video));
    // Fixed old values make it visible whether a call touches the timestamps. refreshArchiveTotals
    // recomputes the numbers alone; updateArchiveTotals below also stamps both dates with one
    // instant.
    sql("UPDATE archive SET updatedAt = '2020-01-01 00:00:00.000', lastIndexedAt = NULL");

    db->refreshArchiveTotals(archive);
    totals = db->archiveWithID(archive);
    EXPECT_EQ(std::tuple(totals->totalPhotos, totals->totalVideos, totals->totalSizeBytes),
              std::tuple(1, 1, 60));
    EXPECT_EQ(formatDatabaseDate(totals->updatedAt), "2020-01-01 00:00:00.000");
    EXPECT_FALSE(totals->lastIndexedAt);

    sql("UPDATE archive SET totalPhotos = 0");
    const auto before = now();
    db->updateArchiveTotals(archive);
    totals = db->archiveWithID(archive);
    EXPECT_EQ(std::tuple(totals->totalPhotos, totals->totalVideos, totals->totalSizeBytes),
              std::tuple(1, 1, 60));
    ASSERT_TRUE(totals->lastIndexedAt);
    EXPECT_GE(*totals->lastIndexedAt, before);
    EXPECT_EQ(totals->updatedAt, *totals->lastIndexedAt);
}

TEST_F(ArchiveMaintenanceTests, RemovingFoldersTakesExactlyTheSubtree) {
    const auto archive = addArchive();
    const auto inside = addPhoto(archive, "Trips/2019/a.jpg");
    const auto nested = addPhoto(archive, "Trips/2019/x/b.jpg");
    // This path and the next share the text Trips/2019 but lie outside the folder, so matching
    // must respect the slash.
    addPhoto(archive, "Trips/2019.jpg");
    addPhoto(archive, "Trips/20190/c.jpg");
    addTag(inside, archive, "sky");
    sql("INSERT INTO collection (name, createdAt, updatedAt) VALUES ('c', '2024-01-01 00:00:00.000', "
        "'2024-01-01 00:00:00.000')");
    sql("INSERT INTO collectionphoto (collectionId, photoId, addedAt) VALUES (1, " + std::to_string(nested) +
        ", '2024-01-01 00:00:00.000')");
    const auto stack = addStack(archive, {inside, nested});

    // Outer slashes are trimmed, and the second folder lies inside the first, yet nested is
    // returned once.
    const auto removed = db->removePhotosUnderFolders(archive, {"/Trips/2019/", "Trips/2019/x"});
    EXPECT_EQ(removed, (std::vector<std::int64_t>{inside, nested}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM collectionphoto"), 0);
    // The stack lost both members, so it goes too, and the whole archive is marked pending.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE id = ?", stack), 0);
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(archive)), "*");
}

TEST_F(ArchiveMaintenanceTests, RemovingOnlyRootPathsWritesNothing) {
    const auto archive = addArchive();
    addPhoto(archive, "a.jpg");
    // These paths are empty once the slashes are gone. Taken as a prefix, an empty path would
    // match the whole archive, so they are dropped instead of deleting everything.
    EXPECT_TRUE(db->removePhotosUnderFolders(archive, {"", "/", "//"}).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);
    EXPECT_TRUE(db->removePhotosUnderFolders(archive, {"nothing/here"}).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);
}

TEST_F(ArchiveMaintenanceTests, RemovingAFolderWithMoreRowsThanVariablesWorks) {
    const auto archive = addArchive();
    write([&](Connection& c) {
        for (int i = 0; i < 1200; ++i) insertPhotoRow(c, archive, "big/" + std::to_string(i) + ".jpg");
        c.execute(
            "INSERT INTO phototag (photoId, archiveId, tag, score) SELECT id, archiveId, 'sky', 0.5 FROM "
            "photo");
    });
    // With at most 999 bound variables per statement, the 1200 ids cannot go into one list, so the
    // removal has to work without binding them all at once. The limit is set after the rows are
    // in.
    limitWriterVariables(999);
    EXPECT_EQ(db->removePhotosUnderFolders(archive, {"big"}).size(), 1200u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
}

TEST_F(ArchiveMaintenanceTests, MergeRehomesRowsUnderThePrefix) {
    const auto target = addArchive("target");
    const auto source = addArchive("source");
    // Lies under the merge prefix, so the merge deletes it and its tag. Its path is also the one
    // that z.jpg from the source will take.
    const auto replaced = addPhoto(target, "Photos/Old/z.jpg");
    addTag(replaced, target, "old");
    // Shares the text Photos/Old but sits in another folder, so it must survive.
    const auto kept = addPhoto(target, "Photos/Older/k.jpg");
    const auto nested = addPhoto(source, "x/y.jpg");
    // Sets folderPath by hand, so that the merge has a folder to put the prefix in front of: x
    // becomes Photos/Old/x.
    sql("UPDATE photo SET folderPath = 'x' WHERE id = " + std::to_string(nested));
    const auto root = addPhoto(source, "z.jpg");
    addTag(root, source, "new");
    const auto clip = addVideoWithFrames(source, "v/clip.mov", 2);
    sql("UPDATE photo SET folderPath = 'v' WHERE archiveId = " + std::to_string(source) +
        " AND relativePath LIKE 'v/%'");
    // Per-archive settings of the source. They must vanish with it rather than stay behind under
    // an id without an archive.
    sql("INSERT INTO setting (key, value) VALUES ('stackPendingIDs-" + std::to_string(source) +
        "', '[1]'), ('stacksDirty-" + std::to_string(source) + "', '1'), ('discoveryComplete-" +
        std::to_string(source) + "', '1')");

    db->mergeArchive(source, target, "/Photos/Old/");

    EXPECT_FALSE(db->archiveWithID(source));
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo WHERE id = ?", replaced), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag WHERE photoId = ?", replaced), 0);
    EXPECT_EQ(photo(kept).relativePath, "Photos/Older/k.jpg");
    EXPECT_EQ(photo(nested).relativePath, "Photos/Old/x/y.jpg");
    EXPECT_EQ(photo(nested).folderPath, "Photos/Old/x");
    EXPECT_EQ(photo(root).relativePath, "Photos/Old/z.jpg");
    EXPECT_EQ(photo(root).folderPath, "Photos/Old");
    EXPECT_EQ(photo(root).archiveId, target);
    // Tags and stacks carry their own archiveId, which has to follow the photo.
    EXPECT_EQ(count("SELECT archiveId FROM phototag WHERE photoId = ?", root), target);
    EXPECT_EQ(count("SELECT archiveId FROM stack WHERE id = ?", clip.stack), target);
    // Frames still name their video.
    for (const auto frame : clip.frames) EXPECT_EQ(photo(frame).sourceRelativePath, "Photos/Old/v/clip.mov");
    EXPECT_EQ(photo(clip.video).relativePath, "Photos/Old/v/clip.mov");
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting WHERE key LIKE '%-" + std::to_string(source) + "'"), 0);
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(target)), "*");
    EXPECT_EQ(setting("stacksDirty-" + std::to_string(target)), "1");
}

TEST_F(ArchiveMaintenanceTests, MergeIntoOccupiedPathsFailsAndChangesNothing) {
    const auto target = addArchive("target");
    const auto source = addArchive("source");
    addPhoto(target, "same.jpg");
    addPhoto(source, "same.jpg");
    addPhoto(source, "other.jpg");
    // The path / means no prefix, and here nothing in the target is cleared first, so same.jpg
    // collides.
    EXPECT_THROW(db->mergeArchive(source, target, "/"), DatabaseError);
    EXPECT_TRUE(db->archiveWithID(source));
    // other.jpg had no clash of its own but stays with the source too, because the merge succeeds
    // or fails as one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo WHERE archiveId = ?", source), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);
}

TEST_F(ArchiveMaintenanceTests, DeletingAnArchiveLeavesNoOrphanRows) {
    const auto archive = addArchive("gone");
    const auto other = addArchive("stays");
    const auto a = addPhoto(archive, "f/a.jpg");
    const auto b = addPhoto(archive, "f/b.jpg");
    const auto clip = addVideoWithFrames(archive, "f/clip.mov", 1);
    addStack(archive, {a, b});
    addTag(a, archive, "sky");
    // A delete that went by the tag's archiveId would miss this row; it has to go by the photo.
    addTag(b, other, "stale archive id");  // written while b sat in another archive
    const auto keep = addPhoto(other, "keep.jpg");
    addTag(keep, other, "sky");
    // Fills the other tables that refer to the archive or its photos, so the deletion is checked
    // on each of them.
    write([&](Connection& c) {
        c.execute(
            "INSERT INTO collection (name, createdAt, updatedAt) VALUES ('c', '2024-01-01 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
        c.execute(
            "INSERT INTO collectionphoto (collectionId, photoId, addedAt) VALUES (1, ?, '2024-01-01 "
            "00:00:00.000')",
            a);
        c.execute(
            "INSERT INTO videotranscript (photoId, text, searchText) VALUES (?, 'hello there', 'hello "
            "there')",
            clip.video);
        c.execute("INSERT INTO folder_state (archiveId, relativePath, mtime) VALUES (?, 'f', 1.5)", archive);
        AppDatabase::saveScanConfigurationFingerprint(c, archive, "fp");
        AppDatabase::markStacksPending(c, archive, std::nullopt);
        AppDatabase::saveStackDuplicateTotal(c, archive, db->readCacheIdentity(), 1);
        c.execute("INSERT INTO setting (key, value) VALUES (?, '1')",
                  "discoveryComplete-" + std::to_string(archive));
    });

    db->deleteArchive(archive);

    const std::string id = std::to_string(archive);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo WHERE archiveId = " + id), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE archiveId = " + id), 0);
    // Finds orphans whatever archive id they carry, which covers the stale tag above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag WHERE photoId NOT IN (SELECT id FROM photo)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM collectionphoto"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM videotranscript"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder_state"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM archive_scan_config"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);
    // MATCH asks the full-text index, so entries left there would show even after the rows are
    // gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ft WHERE photo_ft MATCH 'clip'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM videotranscript_ft WHERE videotranscript_ft MATCH 'hello'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo WHERE archiveId = ?", other), 1);
    db->deleteArchive(archive);  // a missing row is no error
}

TEST_F(ArchiveMaintenanceTests, ClearingForRebuildKeepsTheArchiveAndItsExclusions) {
    Archive archive;
    archive.name = "a";
    archive.excludedPaths = {"private"};
    archive.createdAt = archive.updatedAt = now();
    const auto id = *db->insertArchive(archive).id;
    const auto a = addPhoto(id, "a.jpg");
    const auto b = addPhoto(id, "b.jpg");
    addStack(id, {a, b});
    addTag(a, id, "sky");
    write([&](Connection& c) {
        c.execute("INSERT INTO folder_state (archiveId, relativePath, mtime) VALUES (?, '', 1.5)", id);
        AppDatabase::markStacksPending(c, id, std::vector<std::int64_t>{a});
    });

    db->clearArchiveForRebuild(id);

    ASSERT_TRUE(db->archiveWithID(id));
    EXPECT_EQ(db->archiveWithID(id)->excludedPaths, std::vector<std::string>{"private"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
    // Folder states survive, in contrast to deleteArchive, which removes them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder_state"), 1);
    // With no photos left there is nothing to stack, so the flag is cleared, the pending list
    // removed and the duplicate total stored as 0.
    EXPECT_EQ(setting("stacksDirty-" + std::to_string(id)), "0");
    EXPECT_FALSE(setting("stackPendingIDs-" + std::to_string(id)));
    const auto total = setting("stackDuplicateTotal-" + std::to_string(id));
    // The checks below dereference the value. Its middle part is left unchecked: just the start
    // with the read cache identity and the closing :0 are fixed.
    ASSERT_TRUE(total);
    EXPECT_TRUE(total->starts_with("2:" + db->readCacheIdentity() + ":"));
    EXPECT_TRUE(total->ends_with(":0"));
}

TEST_F(ArchiveMaintenanceTests, CollectionOrderAndSampledPaths) {
    sql("INSERT INTO collection (name, createdAt, updatedAt) VALUES ('x', '2024-01-01 00:00:00.000', "
        "'2024-01-01 "
        "00:00:00.000'), ('y', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
    db->setCollectionSortOrder({2, 1});
    EXPECT_EQ(ids("SELECT id FROM collection ORDER BY sortOrder"), (std::vector<std::int64_t>{2, 1}));

    const auto archive = addArchive();
    for (int i = 0; i < 10; ++i) addPhoto(archive, std::to_string(i) + ".jpg");
    addPhoto(archive, "pending.jpg", 0);
    // Ten photos qualify and the limit is 8, so the sample is full without the pending one.
    const auto sample = db->relativePathsInState(archive, 8);
    EXPECT_EQ(sample.size(), 8u);
    for (const auto& path : sample) EXPECT_NE(path, "pending.jpg");
}

// ---- processing counts, retries, settings ----------------------------------------

TEST_F(ArchiveMaintenanceTests, CountsOfWorkAndFailures) {
    const auto archive = addArchive();
    // One photo for each state, so a pending count of 2 means that two states count as outstanding
    // work and one as failed.
    for (int state : {0, 3, 4, 5, 7}) addPhoto(archive, "s" + std::to_string(state) + ".jpg", state);
    EXPECT_EQ(db->countPending(archive), 2);
    EXPECT_EQ(db->countFailedPhotos(archive), 1);
    EXPECT_EQ(db->countPending(archive + 1), 0);
}

TEST_F(ArchiveMaintenanceTests, RetriesKeepBlackmagicRawApart) {
    const auto first = addArchive();
    const auto second = addArchive();
    // Extensions are compared without regard to case: BRAW here and braw below count alike.
    const auto braw = addPhoto(second, "CLIP.BRAW", 5, "BRAW");
    const auto jpg = addPhoto(second, "a.jpg", 5);
    addPhoto(first, "x.braw", 5, "braw");
    addPhoto(first, "y.braw", 5, "braw");
    sql("UPDATE photo SET errorMessage = 'Reading the video timed out.'");
    EXPECT_EQ(db->countFailedBRAW(), 3);
    EXPECT_EQ(db->archivesWithFailedBRAW(), (std::vector<std::int64_t>{first, second}));

    // Resets the JPEG and skips the BRAW clip, which resetStatesForRetry then picks up. Both calls
    // are limited to second, so the two failed clips of first remain.
    EXPECT_EQ(db->retryFailedPhotos(second), 1);
    EXPECT_EQ(photo(jpg).processingState, ProcessingState::pending);
    EXPECT_FALSE(photo(jpg).errorMessage);
    EXPECT_EQ(photo(braw).processingState, ProcessingState::failed);
    EXPECT_EQ(db->resetStatesForRetry(second), 1);
    EXPECT_EQ(photo(braw).processingState, ProcessingState::pending);
    EXPECT_EQ(db->countFailedBRAW(), 2);
}

TEST_F(ArchiveMaintenanceTests, DeletingFailedPhotosTakesTheirTagsAndEmptyStacks) {
    const auto archive = addArchive();
    // Without failed photos the call writes nothing, not even the pending marker.
    EXPECT_EQ(db->deleteFailedPhotos(archive), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);

    const auto failed = addPhoto(archive, "bad.jpg", 5);
    const auto fine = addPhoto(archive, "fine.jpg");
    addTag(failed, archive, "sky");
    addTag(fine, archive, "sky");
    const auto lonely = addStack(archive, {failed});
    EXPECT_EQ(db->deleteFailedPhotos(archive), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE id = ?", lonely), 0);
    EXPECT_EQ(ids("SELECT photoId FROM phototag"), std::vector<std::int64_t>{fine});
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(archive)), "*");
}

TEST_F(ArchiveMaintenanceTests, SettingFlags) {
    db->setSettingFlag("discoveryComplete-1", true);
    // Clearing a flag overwrites the row with 0 instead of deleting it, and there is still one row
    // for the key.
    db->setSettingFlag("discoveryComplete-1", false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting WHERE key = 'discoveryComplete-1'"), 1);
    EXPECT_EQ(setting("discoveryComplete-1"), "0");
    EXPECT_FALSE(db->settingValue("discoveryComplete-1"));
    db->setSettingFlag("folderRepresentativesBackfilled", true);
    EXPECT_TRUE(db->settingValue("folderRepresentativesBackfilled"));
    // The text true does not count as a set flag, and a missing key reads as false too.
    sql("INSERT INTO setting (key, value) VALUES ('odd', 'true')");
    EXPECT_FALSE(db->settingValue("odd"));
    EXPECT_FALSE(db->settingValue("absent"));
}

TEST_F(ArchiveMaintenanceTests, RaisingTheDirtyFlagMarksTheWholeArchive) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "a.jpg");
    write([&](Connection& c) {
        // Starts with a pending list of one id and a stored total of 4, both of which are out of
        // date once the whole archive is dirty.
        AppDatabase::markStacksPending(c, archive, std::vector<std::int64_t>{a});
        AppDatabase::saveStackDuplicateTotal(c, archive, db->readCacheIdentity(), 4);
    });
    const std::string key = "stacksDirty-" + std::to_string(archive);
    db->setSettingFlag(key, true);
    EXPECT_TRUE(db->settingValue(key));
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(archive)), "*");
    EXPECT_FALSE(setting("stackDuplicateTotal-" + std::to_string(archive)));
    // No list of ids comes back when the whole archive is pending, so a caller must treat that as
    // all photos and not as none.
    EXPECT_FALSE(read([&](Connection& c) { return AppDatabase::pendingStackPhotoIDs(c, archive); }));
}

TEST_F(ArchiveMaintenanceTests, LibraryStatisticsAndEmbeddingBytes) {
    EXPECT_EQ(db->libraryStatistics(), AppDatabase::LibraryStatistics{});
    const auto archive = addArchive();
    const auto still = addPhoto(archive, "still.jpg");
    const auto clip = addVideoWithFrames(archive, "clip.mov", 2);
    addPhoto(archive, "failed.jpg", 5);
    sql("UPDATE photo SET fileSize = 10, embedding = zeroblob(8) WHERE id = " + std::to_string(still));
    sql("UPDATE photo SET fileSize = 50 WHERE id = " + std::to_string(clip.video));
    // Also gives the failed photo an embedding, to show it is left out: still and two frames make
    // 3 * 8 = 24 bytes, not 32.
    sql("UPDATE photo SET embedding = zeroblob(8) WHERE sourceRelativePath IS NOT NULL OR relativePath = "
        "'failed.jpg'");
    const auto statistics = db->libraryStatistics();
    // Counts the frames too: still, video and two frames. The failed photo is excluded.
    EXPECT_EQ(statistics.count, 4);
    EXPECT_EQ(statistics.photos, 1);
    EXPECT_EQ(statistics.videos, 1);
    EXPECT_EQ(statistics.originalBytes, 60);
    EXPECT_EQ(statistics.embeddingBytes, 24);
    EXPECT_EQ(db->embeddingBytes(archive), 24);
    EXPECT_EQ(db->embeddingBytes(archive + 1), 0);
}

TEST_F(ArchiveMaintenanceTests, DuplicatesAndIdsUnderAFolder) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "d/a.jpg");
    const auto b = addPhoto(archive, "d/b.jpg", 0);
    const auto c = addPhoto(archive, "d2/c.jpg");
    addStack(archive, {a, b, c});
    const auto clip = addVideoWithFrames(archive, "d/v.mov", 1);
    EXPECT_EQ(db->countDuplicates(archive), 2);  // b and c; the frame is derived

    // d2/c.jpg must stay out although its path starts with d. Pending photos and derived frames
    // are included, and the ids are sorted because the test relies on no order.
    auto under = db->photoIDsUnderFolder(archive, "d");
    std::sort(under.begin(), under.end());
    EXPECT_EQ(under, (std::vector<std::int64_t>{a, b, clip.video, clip.frames[0]}));
    EXPECT_EQ(db->photoIDsUnderFolder(archive, std::nullopt).size(), 5u);
    // An empty path means the whole archive here, just as no path does, whereas
    // removePhotosUnderFolders ignores it.
    EXPECT_EQ(db->photoIDsUnderFolder(archive, std::string()).size(), 5u);
}

TEST_F(ArchiveMaintenanceTests, EmptyLibraryAnswersWithNothing) {
    EXPECT_TRUE(db->allArchives().empty());
    EXPECT_FALSE(db->archiveWithID(1));
    EXPECT_EQ(db->countPending(1), 0);
    EXPECT_EQ(db->countFailedBRAW(), 0);
    EXPECT_TRUE(db->archivesWithFailedBRAW().empty());
    EXPECT_EQ(db->retryFailedPhotos(1), 0);
    EXPECT_EQ(db->deleteFailedPhotos(1), 0);
    EXPECT_EQ(db->countDuplicates(1), 0);
    EXPECT_TRUE(db->removePhotosUnderFolders(1, {"a"}).empty());
    EXPECT_TRUE(db->relativePathsInState(1, 8).empty());
    // The next three calls name an archive without a row and must return quietly.
    db->refreshArchiveTotals(1);
    db->updateArchiveTotals(1);
    db->deleteArchive(1);
    EXPECT_EQ(db->countVideosNeedingTranscript(), 0);
    EXPECT_TRUE(db->archivesNeedingTranscripts().empty());
    EXPECT_TRUE(
        db->searchFileNames("holiday", std::nullopt, std::nullopt, std::nullopt, false, 200, {}).empty());
    EXPECT_TRUE(read([](Connection& c) {
                    return AppDatabase::searchTranscripts(c, {}, "\"holiday\"*", std::nullopt, std::nullopt,
                                                          std::nullopt, 500);
                }).empty());
    EXPECT_TRUE(db->photosWithIDs({1, 2}).empty());
    EXPECT_TRUE(db->pendingPhotos(1, 100).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);
}

}  // namespace
