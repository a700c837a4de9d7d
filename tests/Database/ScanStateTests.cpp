/*
 * Runs scan-related writes and reads of the catalog against a test database and checks the rows
 * they leave: walks, missing marks, video stacks, processed records, folder states and
 * fingerprints. A test makes an archive, fills it through helpers such as addPhoto and
 * addVideoWithFrames, calls AppDatabase and reads the rows back. Calls that take a Connection run
 * inside the write and read wrappers; the others go straight to db. State numbers given to the
 * helpers are stored processing states; the checks bear out 0 as pending and 5 as failed.
 */
#include "CatalogTestSupport.h"
#include "Database/ScannedFile.h"
#include "Database/Stack.h"
#include "Database/VideoStack.h"

#include <algorithm>

using namespace pax;
using namespace pax::testing;

namespace {

// Builds the record a walk hands over, taking name and extension from the path. "a/b/c.jpg" gives
// the file name "c.jpg" and the extension "jpg"; "a/MOV1.MOV" keeps its capitals. A path without a
// slash is its own file name.
ScannedFile scanned(const std::string& path, std::int64_t size = 100,
                    std::optional<Date> modified = std::nullopt) {
    ScannedFile file;
    file.relativePath = path;
    const auto slash = path.rfind('/');
    file.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // The dot is looked for in the file name, not in the path, so a dot in a folder name cannot
    // start an extension.
    const auto dot = file.fileName.rfind('.');
    file.fileExtension = dot == std::string::npos ? "" : file.fileName.substr(dot + 1);
    file.fileSize = size;
    file.modifiedAt = modified;
    file.isIndexable = true;
    return file;
}

class ScanStateTests : public CatalogTest {
protected:
    // Returns how many rows resetForRescan added or revived, not how many files it was given. A
    // second walk over the same batch gives 0.
    std::int64_t record(std::int64_t archive, const std::vector<ScannedFile>& files) {
        return write([&](Connection& c) { return AppDatabase::resetForRescan(c, files, archive, now()); });
    }
    // Makes an unsaved frame row for a poster. The index sets the path suffix, the time and the
    // stack order together: 5 on "good.mov" gives "good.mov#t5" at 5 seconds, order 5. Frames of
    // one poster need different indexes, or their paths collide.
    Photo frame(const Photo& poster, int index) {
        Photo f;
        f.archiveId = poster.archiveId;
        f.relativePath = poster.relativePath + "#t" + std::to_string(index);
        f.fileName = poster.fileName;
        f.fileExtension = "jpg";
        f.folderPath = poster.folderPath;
        f.sourceRelativePath = poster.relativePath;
        f.videoTimeSeconds = index;
        f.isRepresentative = false;
        f.stackOrder = index;
        f.processingState = ProcessingState::complete;
        f.createdAt = f.updatedAt = now();
        return f;
    }
};

TEST_F(ScanStateTests, AWalkAddsFilesOnceWithTheirFolders) {
    const auto archive = addArchive();
    const auto modified = *parseDatabaseDate("2023-01-02 03:04:05.678");
    const std::vector<ScannedFile> batch{scanned("a/b/c.jpg", 10, modified), scanned("c.jpg", 20),
                                         scanned("a/MOV1.MOV", 30)};
    EXPECT_EQ(record(archive, batch), 3);
    EXPECT_EQ(record(archive, batch), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 3);
    const auto rows = db->pendingPhotos(archive, 10);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.processingState, ProcessingState::pending);
        EXPECT_TRUE(row.isRepresentative);
        if (row.relativePath == "a/b/c.jpg") {
            EXPECT_EQ(row.folderPath, "a/b");
            EXPECT_EQ(row.fileModifiedAt, modified);
            EXPECT_EQ(row.fileSize, 10);
        }
        if (row.relativePath == "c.jpg") {
            EXPECT_EQ(row.folderPath, "");
        }
    }
    EXPECT_EQ(db->pendingPhotos(archive, 2).size(), 2u);
}

// A walk may reset a row only when it was marked missing. The three rows start with the same
// filled columns, so differences afterwards come from the state alone.
TEST_F(ScanStateTests, AWalkRevivesMissingRowsOnly) {
    const auto archive = addArchive();
    const auto missing = addPhoto(archive, "gone.jpg", 7);
    const auto failed = addPhoto(archive, "failed.jpg", 5);
    const auto skipped = addPhoto(archive, "skipped.jpg", 6);
    // There is no WHERE, so all three rows get these values. A revived row must lose what was
    // worked out from its old file but keep cameraModel.
    sql("UPDATE photo SET perceptualHash = 42, contentHash = x'01', embedding = x'0102', burstGroupId = 3, "
        "errorMessage = 'x', fileModifiedAt = '2020-01-01 00:00:00.000', cameraModel = 'Kept'");
    const struct {
        std::string path;
        std::int64_t changed;
    } cases[] = {{"gone.jpg", 1}, {"failed.jpg", 0}, {"skipped.jpg", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(record(archive, {scanned(c.path, 555)}), c.changed);
    }
    const auto revived = photo(missing);
    EXPECT_EQ(revived.processingState, ProcessingState::pending);
    EXPECT_EQ(revived.fileSize, 555);
    EXPECT_FALSE(revived.fileModifiedAt);  // the walk had no time for it
    EXPECT_FALSE(revived.perceptualHash);
    EXPECT_FALSE(revived.contentHash);
    EXPECT_FALSE(revived.embedding);
    EXPECT_FALSE(revived.burstGroupId);
    EXPECT_FALSE(revived.errorMessage);
    EXPECT_EQ(revived.cameraModel, "Kept");
    EXPECT_EQ(photo(failed).fileSize, 100);
    EXPECT_EQ(photo(failed).processingState, ProcessingState::failed);
    EXPECT_EQ(photo(skipped).perceptualHash, 42);
}

TEST_F(ScanStateTests, MarkingPathsMissing) {
    const auto archive = addArchive();
    const auto still = addPhoto(archive, "still.jpg");
    const auto neighbour = addPhoto(archive, "neighbour.jpg");
    const auto clip = addVideoWithFrames(archive, "clip.mov", 2);

    // An empty list must leave no setting rows. This has to run first, because the next call
    // writes such rows and the count would no longer be 0.
    db->markPathsMissing(archive, {});
    EXPECT_EQ(count("SELECT COUNT(*) FROM setting"), 0);

    db->markPathsMissing(archive, {"still.jpg", "no/such.jpg", "clip.mov"});
    EXPECT_EQ(photo(still).processingState, ProcessingState::missing);
    EXPECT_EQ(photo(neighbour).processingState, ProcessingState::complete);
    EXPECT_EQ(photo(clip.video).processingState, ProcessingState::missing);
    for (const auto f : clip.frames) EXPECT_EQ(photo(f).processingState, ProcessingState::missing);
    // Marking leaves "*" here, while insertPhotos leaves a bracketed list of the new ids, such as
    // "[7]".
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(archive)), "*");
    EXPECT_EQ(setting("stacksDirty-" + std::to_string(archive)), "1");
}

// The paths are picked to trip a plain prefix match: "ab/z.jpg" and "a.jpg" begin with "a" but lie
// outside folder "a".
TEST_F(ScanStateTests, KnownPathsAndCounts) {
    const auto archive = addArchive();
    addPhoto(archive, "a/x.jpg");
    addPhoto(archive, "a/b/y.jpg", 0);
    addPhoto(archive, "ab/z.jpg");
    addPhoto(archive, "a.jpg", 5);
    addPhoto(archive, "a/gone.jpg", 7);
    addVideoWithFrames(archive, "a/v.mov", 1);
    auto known = read([&](Connection& c) { return AppDatabase::knownRelativePaths(c, archive, "a"); });
    // The pending "a/b/y.jpg" is known although it lies a level deeper. "a/gone.jpg" is left out
    // because it is missing, and the frame of "a/v.mov" because it is no file of its own.
    EXPECT_EQ(known, (std::unordered_set<std::string>{"a/x.jpg", "a/b/y.jpg", "a/v.mov"}));
    known = read([&](Connection& c) { return AppDatabase::knownRelativePaths(c, archive, std::nullopt); });
    EXPECT_EQ(known.size(), 5u);
    EXPECT_EQ(read([&](Connection& c) { return AppDatabase::countRecordedFiles(c, archive); }), 5);
    // Complete are a/x.jpg, ab/z.jpg and the video. The pending and the failed file drop out, and
    // the frame is not counted.
    EXPECT_EQ(read([&](Connection& c) { return AppDatabase::countCompletedFiles(c, archive); }), 3);
}

// A page holds at most 4096 ids even when 10000 are asked for, so a caller has to go on from the
// last id it got.
TEST_F(ScanStateTests, CompleteIdsPageAscendingWithoutFrames) {
    const auto archive = addArchive();
    write([&](Connection& c) {
        for (int i = 0; i < 4200; ++i) insertPhotoRow(c, archive, std::to_string(i) + ".jpg");
    });
    addVideoWithFrames(archive, "v.mov", 3);
    const auto first =
        read([&](Connection& c) { return AppDatabase::completePhotoIDsAfter(c, archive, 10, 10000); });
    ASSERT_EQ(first.size(), 4096u);
    // The start id is exclusive: after 10 comes 11. Rows are numbered from 1 here, so this page
    // runs from 11 to 4106.
    EXPECT_EQ(first.front(), 11);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    const auto rest = read(
        [&](Connection& c) { return AppDatabase::completePhotoIDsAfter(c, archive, first.back(), 10000); });
    // There are 4201 complete rows apart from the frames. Less the 10 skipped and the 4096 already
    // read, 95 remain.
    EXPECT_EQ(rest.size(), 4200u + 1 - 10 - 4096);  // the video, not its frames
}

TEST_F(ScanStateTests, ProcessingStatesForAnyNumberOfIds) {
    const auto archive = addArchive();
    std::vector<std::int64_t> all;
    write([&](Connection& c) {
        for (int i = 0; i < 1200; ++i)
            all.push_back(insertPhotoRow(c, archive, std::to_string(i) + ".jpg", 1));
        c.execute("UPDATE photo SET burstGroupId = 1, errorMessage = 'x'");
    });
    // With at most 999 bound variables, a single statement that binds 1200 ids would be refused.
    // Both state changes below must therefore get the ids across in some other way.
    limitWriterVariables(999);
    write([&](Connection& c) { AppDatabase::setProcessingState(c, all); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo WHERE processingState = 4"), 1200);
    write([&](Connection& c) { AppDatabase::setProcessingState(c, {}); });

    // Called without a state, this puts the rows back to 0, and the burst group and error set
    // above must go too.
    write([&](Connection& c) { AppDatabase::updateProcessingStates(c, all); });
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM photo WHERE processingState = 0 AND burstGroupId IS NULL AND errorMessage "
            "IS NULL"),
        1200);
    const auto pending = read([&](Connection& c) { return AppDatabase::pendingStackPhotoIDs(c, archive); });
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, all);
}

// The two reads differ for a video without frames. The map has one entry per frame, so "other.mov"
// is absent from it, while the id set includes it even though it is pending.
TEST_F(ScanStateTests, VideoReadsOfTheLibraryStore) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 2);
    const auto other = addVideoWithFrames(archive, "other.mov", 0, 0);
    const auto still = addPhoto(archive, "s.jpg");
    addStack(archive, {still, addPhoto(archive, "t.jpg")});
    const auto map = read([](Connection& c) { return AppDatabase::videoFrameRepresentatives(c); });
    EXPECT_EQ(map, (std::unordered_map<std::int64_t, std::int64_t>{{clip.frames[0], clip.video},
                                                                   {clip.frames[1], clip.video}}));
    const auto videos = read([](Connection& c) { return AppDatabase::videoPhotoIDs(c); });
    EXPECT_EQ(videos, (std::unordered_set<std::int64_t>{clip.video, other.video}));
}

// The whole list goes in or none of it. The good photo stands first, so its row would survive if
// it were not undone when the second path turns out to be taken.
TEST_F(ScanStateTests, InsertPhotosFailsWholeOnAnExistingPath) {
    const auto archive = addArchive();
    addPhoto(archive, "taken.jpg");
    Photo a;
    a.archiveId = archive;
    a.relativePath = "new.jpg";
    a.fileName = "new.jpg";
    a.fileExtension = "jpg";
    a.createdAt = a.updatedAt = now();
    Photo b = a;
    b.relativePath = "taken.jpg";
    EXPECT_THROW(db->insertPhotos({a, b}), DatabaseError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 1);
    const auto inserted = db->insertPhotos({a});
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(photo(inserted[0]).relativePath, "new.jpg");
    EXPECT_EQ(setting("stackPendingIDs-" + std::to_string(archive)), "[" + std::to_string(inserted[0]) + "]");
    EXPECT_TRUE(db->insertPhotos({}).empty());
}

TEST_F(ScanStateTests, ReplacingAPhotosLibraryVideo) {
    const auto archive = addArchive();
    const auto oldPoster = addPhoto(archive, "lib/clip", 4, "mov");
    const auto other = addPhoto(archive, "lib/other");
    const auto autoStack = addStack(archive, {other, oldPoster});
    addTag(oldPoster, archive, "sky");

    Photo poster = photo(oldPoster);
    // The copy still carries the old row's id and stack. Both are cleared so that the poster goes
    // in as a new photo outside the automatic stack.
    poster.id.reset();
    poster.stackId.reset();
    poster.videoTimeSeconds = 0;
    std::vector<Photo> frames{frame(poster, 1), frame(poster, 2)};
    const auto result =
        write([&](Connection& c) { return AppDatabase::photoIDsForPath(c, poster, frames, now()); });
    EXPECT_EQ(result.removedIds, std::vector<std::int64_t>{oldPoster});
    EXPECT_EQ(result.frameIds.size(), 2u);
    // The automatic stack still has its other member, so it must outlive the old poster.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE id = ?", autoStack), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
    const auto stack = photo(result.posterId).stackId;
    ASSERT_TRUE(stack);
    EXPECT_EQ(count("SELECT photoCount FROM stack WHERE id = ?", *stack), 3);
    EXPECT_EQ(count("SELECT kind FROM stack WHERE id = ?", *stack), 1);
    for (const auto id : result.frameIds) EXPECT_EQ(photo(id).stackId, stack);

    // Replacing again removes the previous poster, frames and video stack.
    poster.relativePath = "lib/clip";
    const auto again =
        write([&](Connection& c) { return AppDatabase::photoIDsForPath(c, poster, frames, now()); });
    EXPECT_EQ(again.removedIds.size(), 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE id = ?", *stack), 0);
    // These are "lib/other", the new poster and its two frames: 1 + 3 = 4. Rows left over from the
    // earlier rounds would raise the count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo"), 4);

    Photo fresh = poster;
    fresh.relativePath = "lib/new";
    const auto first =
        write([&](Connection& c) { return AppDatabase::photoIDsForPath(c, fresh, {}, now()); });
    EXPECT_TRUE(first.removedIds.empty());
}

// The poster's row stays here and only its frames and stack are exchanged, unlike photoIDsForPath,
// which removes the old poster as well.
TEST_F(ScanStateTests, ReplacingAVideoStack) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 2);
    addTag(clip.frames[0], archive, "sky");
    VideoStackRequest request{photo(clip.video), {}};
    for (int i = 1; i <= 3; ++i) request.siblings.push_back(frame(request.poster, 10 + i));
    const auto [frameIds, orphaned] =
        write([&](Connection& c) { return AppDatabase::replaceVideoStack(c, request, now()); });
    EXPECT_EQ(orphaned, clip.frames);
    ASSERT_EQ(frameIds.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(photo(frameIds[i]).relativePath, "clip.mov#t" + std::to_string(11 + i));
    EXPECT_EQ(count("SELECT COUNT(*) FROM phototag"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE id = ?", clip.stack), 0);
    const auto stack = photo(clip.video).stackId;
    EXPECT_EQ(count("SELECT photoCount FROM stack WHERE id = ?", *stack), 4);
    EXPECT_EQ(count("SELECT representativePhotoId FROM stack WHERE id = ?", *stack), clip.video);

    // A poster in an automatic stack moves to its new video stack; that stack stays.
    const auto still = addPhoto(archive, "still.jpg");
    const auto posterInAuto = addVideoWithFrames(archive, "b.mov", 0);
    const auto autoStack = addStack(archive, {still, posterInAuto.video});
    VideoStackRequest moved{photo(posterInAuto.video), {frame(photo(posterInAuto.video), 1)}};
    write([&](Connection& c) { return AppDatabase::replaceVideoStack(c, moved, now()); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack WHERE id = ?", autoStack), 1);
    EXPECT_NE(photo(posterInAuto.video).stackId, autoStack);

    // A poster without an id has no row to build on. The call returns two empty lists and does not
    // throw.
    VideoStackRequest unsaved{photo(still), {}};
    unsaved.poster.id.reset();
    const auto nothing =
        write([&](Connection& c) { return AppDatabase::replaceVideoStack(c, unsaved, now()); });
    EXPECT_TRUE(nothing.first.empty() && nothing.second.empty());
}

// saveProcessedPhotos updates existing rows by id and writes only the columns that processing
// fills, so other values in the passed Photo do not reach the table. It returns one outcome per
// video request, hence none here.
TEST_F(ScanStateTests, CommittingProcessedRecordsWritesOnlyProcessedColumns) {
    const auto archive = addArchive();
    const auto id = addPhoto(archive, "a.jpg", 0);
    Photo processed = photo(id);
    processed.processingState = ProcessingState::complete;
    processed.capturedAt = *parseDatabaseDate("2022-02-02 02:02:02.002");
    processed.cameraModel = "Cam";
    processed.perceptualHash = -5;
    processed.fileSize = 999999;             // not a processed column
    processed.embedding = Blob{1, 2, 3, 4};  // nor this
    EXPECT_TRUE(db->saveProcessedPhotos({processed}, {}, now()).empty());
    const auto row = photo(id);
    EXPECT_EQ(row.processingState, ProcessingState::complete);
    EXPECT_EQ(row.capturedAt, processed.capturedAt);
    EXPECT_EQ(row.cameraModel, "Cam");
    EXPECT_EQ(row.perceptualHash, -5);
    EXPECT_EQ(row.fileSize, 100);
    EXPECT_FALSE(row.embedding);

    Photo ghost = processed;
    // No row has this id. The valid record stands before it with a changed camera model, so
    // finding "Cam" afterwards shows that none of the batch was kept.
    ghost.id = id + 1000;
    processed.cameraModel = "Changed";
    EXPECT_THROW(db->saveProcessedPhotos({processed, ghost}, {}, now()), DatabaseError);
    EXPECT_EQ(photo(id).cameraModel, "Cam");
    EXPECT_TRUE(db->saveProcessedPhotos({}, {}, now()).empty());
}

TEST_F(ScanStateTests, AFailedVideoStackRebuildLeavesNothingHalfBuilt) {
    const auto archive = addArchive();
    const auto good = addVideoWithFrames(archive, "good.mov", 1, 0);
    const auto bad = addVideoWithFrames(archive, "bad.mov", 1, 0);
    addPhoto(archive, "taken.jpg");
    // The count must be the same at the end: the good request swaps one stack for another, and the
    // bad one keeps its old stack.
    const auto stacksBefore = count("SELECT COUNT(*) FROM stack");

    VideoStackRequest goodRequest{photo(good.video), {}};
    goodRequest.poster.processingState = ProcessingState::complete;
    goodRequest.siblings.push_back(frame(goodRequest.poster, 5));
    VideoStackRequest badRequest{photo(bad.video), {}};
    badRequest.poster.processingState = ProcessingState::complete;
    badRequest.poster.cameraModel = "Processed";
    badRequest.siblings.push_back(frame(badRequest.poster, 5));
    badRequest.siblings.push_back(frame(badRequest.poster, 6));
    badRequest.siblings.back().relativePath = "taken.jpg";  // fails after the stack and first frame went in

    const auto outcomes = db->saveProcessedPhotos({}, {goodRequest, badRequest}, now());
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].inserted);
    EXPECT_EQ(outcomes[0].orphanedIds, good.frames);
    EXPECT_EQ(outcomes[0].frameIds.size(), 1u);
    // Outcomes follow the order of the requests. A failed one names its video with empty id lists
    // and inserted false, so its old frames are not reported as orphaned.
    EXPECT_EQ(outcomes[1], (VideoStackOutcome{bad.video, {}, {}, false}));

    // The failed request left its previous stack and frames, and no new stack.
    EXPECT_EQ(photo(bad.video).stackId, bad.stack);
    EXPECT_EQ(photo(bad.frames[0]).stackId, bad.stack);
    // The one row is the old frame. The first new frame has the same source path and went in
    // before the failure, so an incomplete undo would give 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo WHERE sourceRelativePath = 'bad.mov'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack"), stacksBefore);
    // Counts stacks that no photo points to. The inner IS NOT NULL matters: with a NULL among the
    // values, NOT IN is never true and the count would be 0 whatever the table holds.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM stack WHERE id NOT IN (SELECT stackId FROM photo WHERE stackId IS NOT "
              "NULL)"),
        0);
    // Its poster's processed columns were still written.
    EXPECT_EQ(photo(bad.video).cameraModel, "Processed");
    EXPECT_EQ(photo(bad.video).processingState, ProcessingState::complete);
    EXPECT_EQ(photo(good.video).processingState, ProcessingState::complete);
}

// A failure that makes SQLite abandon the whole transaction (a full disk, an I/O
// error; here a trigger that raises ROLLBACK) must fail the batch: going on would
// commit the later requests on their own, without the records before them.
TEST_F(ScanStateTests, AFailureThatEndsTheTransactionFailsTheWholeBatch) {
    const auto archive = addArchive();
    const auto first = addVideoWithFrames(archive, "first.mov", 1, 0);
    const auto last = addVideoWithFrames(archive, "last.mov", 1, 0);
    const auto still = addPhoto(archive, "still.jpg", 0);
    // RAISE(ROLLBACK) ends the transaction itself, whereas a path that is already taken fails just
    // the one statement. The WHEN clause limits this to the frame renamed below.
    sql("CREATE TRIGGER abandon BEFORE INSERT ON photo WHEN NEW.relativePath = 'abandon' "
        "BEGIN SELECT RAISE(ROLLBACK, 'abandoned'); END");
    const auto stacksBefore = count("SELECT COUNT(*) FROM stack");

    Photo processed = photo(still);
    processed.processingState = ProcessingState::complete;
    VideoStackRequest failing{photo(first.video), {}};
    failing.poster.processingState = ProcessingState::complete;
    failing.siblings.push_back(frame(failing.poster, 5));
    failing.siblings.back().relativePath = "abandon";
    VideoStackRequest later{photo(last.video), {}};
    later.poster.processingState = ProcessingState::complete;
    later.siblings.push_back(frame(later.poster, 5));

    // The order matters: a processed record, the failing request, then one that would succeed
    // alone. If saving went on after the rollback, the last video would end up complete.
    EXPECT_THROW(db->saveProcessedPhotos({processed}, {failing, later}, now()), Error);
    EXPECT_EQ(photo(still).processingState, ProcessingState::pending);
    EXPECT_EQ(photo(first.video).processingState, ProcessingState::pending);
    EXPECT_EQ(photo(last.video).processingState, ProcessingState::pending);
    EXPECT_EQ(photo(last.video).stackId, last.stack);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stack"), stacksBefore);

    // The writer is usable afterwards.
    sql("DROP TRIGGER abandon");
    EXPECT_EQ(db->saveProcessedPhotos({processed}, {}, now()).size(), 0u);
    EXPECT_EQ(photo(still).processingState, ProcessingState::complete);
}

// ---- folder state and fingerprint ----------------------------------------------

TEST_F(ScanStateTests, RemovedFoldersForgetTheirSubtreeAndAncestors) {
    const auto archive = addArchive();
    const auto other = addArchive();
    db->updateFolderStates(archive, {{"", 1}, {"a", 2}, {"a/b", 3}, {"a/b/c", 4}, {"a/bc", 5}, {"d", 6}}, {},
                           {});
    db->updateFolderStates(other, {{"a", 9}}, {}, {});
    // Removing "a/b" beats the new times for "a/b/c" below it and for "a" and "" above it, so 40,
    // 20 and 10 are not kept. "d" is overwritten with 60 and "e" is added. "a/bc" keeps 5, because
    // it shares letters with "a/b" but is no subfolder of it.
    db->updateFolderStates(archive, {{"a/b/c", 40}, {"a", 20}, {"", 10}, {"d", 60}, {"e", 70}}, {"a/b"}, {});
    const auto states = read([&](Connection& c) { return AppDatabase::folderStates(c, archive); });
    EXPECT_EQ(states, (std::unordered_map<std::string, double>{{"a/bc", 5}, {"d", 60}, {"e", 70}}));

    db->updateFolderStates(archive, {{"f", 1}}, {}, {"d"});
    EXPECT_EQ(read([&](Connection& c) { return AppDatabase::folderStates(c, archive); }),
              (std::unordered_map<std::string, double>{{"a/bc", 5}, {"e", 70}, {"f", 1}}));

    // Everything lies below the root, so removing it empties this archive's states, and the new
    // "g" is not kept either.
    db->updateFolderStates(archive, {{"g", 1}}, {""}, {});
    EXPECT_TRUE(read([&](Connection& c) { return AppDatabase::folderStates(c, archive); }).empty());
    EXPECT_EQ(read([&](Connection& c) { return AppDatabase::folderStates(c, other); }).size(), 1u);

    // The archive has no states left at this point, so a row is put in by hand to give
    // clearFolderStates something to delete.
    sql("INSERT INTO folder_state (archiveId, relativePath, mtime) VALUES (" + std::to_string(archive) +
        ", 'x', 1)");
    write([&](Connection& c) { AppDatabase::clearFolderStates(c, archive); });
    EXPECT_TRUE(read([&](Connection& c) { return AppDatabase::folderStates(c, archive); }).empty());
}

TEST_F(ScanStateTests, AnEmptyFolderUpdateOpensNoTransaction) {
    const auto archive = addArchive();
    // While another connection holds the write lock, a call that opened a
    // transaction would wait for it and fail after the busy timeout.
    auto blocker = openWriterPool(db->dbWriter().path());
    // BEGIN IMMEDIATE takes the write lock at once. It is issued outside a transaction because
    // SQLite refuses a BEGIN inside one that is already open.
    blocker->writeWithoutTransaction([&](Connection& c) {
        c.execute("BEGIN IMMEDIATE");
        db->updateFolderStates(archive, {}, {}, {});
        c.execute("ROLLBACK");
    });
}

TEST_F(ScanStateTests, ScanFingerprintIsReplacedAndOptional) {
    const auto archive = addArchive();
    EXPECT_FALSE(read([&](Connection& c) { return AppDatabase::scanConfigurationFingerprint(c, archive); }));
    write([&](Connection& c) { AppDatabase::saveScanConfigurationFingerprint(c, archive, "v1|jpg,mov"); });
    write([&](Connection& c) { AppDatabase::saveScanConfigurationFingerprint(c, archive, "v2|jpg"); });
    EXPECT_EQ(read([&](Connection& c) { return AppDatabase::scanConfigurationFingerprint(c, archive); }),
              "v2|jpg");
    // The second save replaces the row, so the archive has one fingerprint and no history of
    // earlier ones.
    EXPECT_EQ(count("SELECT COUNT(*) FROM archive_scan_config"), 1);
}

}  // namespace
