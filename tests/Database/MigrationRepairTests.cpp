// Data repairs of the migration history, each run on a file recorded only up to
// the migration before it and filled with plain SQL.

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/Migrator.h"
#include "Database/Sqlite.h"

#include "LibraryTestSupport.h"

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;

namespace {

// The seeding step and the later open both have to use this path: the first leaves a partly
// migrated file here, the second finds it and runs the remaining migrations on it.
std::filesystem::path libraryPath() {
    return applicationDataDirectory() / "index.sqlite";
}

// Opening the library applies the migrations the file does not have yet, so the repair is done
// before body runs. The database is a temporary that lives until the end of this statement: body
// may use the connection, but must not keep it or a statement made from it.
template <class F>
void readLibrary(F&& body) {
    AppDatabase::open(libraryPath())->dbWriter().read(std::forward<F>(body));
}

}  // namespace

TEST(MigrationRepairs, FolderPathIsFilledFromTheRelativePath) {
    // The pool is a temporary as well and is released at the end of this statement, before
    // readLibrary opens the same file.
    makeLibraryUpTo(libraryPath(), "v1_schema")->write([](Connection& db) {
        const auto archive = insertArchiveRow(db, "A");
        insertPhotoRow(db, archive, "trip/day1/IMG_1.JPG");
        // No slash at all: the folder becomes an empty text, not null.
        insertPhotoRow(db, archive, "IMG_2.JPG");
        insertPhotoRow(db, archive, "a/b.jpg");
    });
    readLibrary([](Connection& db) {
        auto folder = [&](const char* path) {
            return db.fetchOne<std::string>("SELECT folderPath FROM photo WHERE relativePath = ?", path);
        };
        // Everything before the last slash is the folder, so nested folders stay joined.
        EXPECT_EQ(folder("trip/day1/IMG_1.JPG"), "trip/day1");
        EXPECT_EQ(folder("IMG_2.JPG"), "");
        EXPECT_EQ(folder("a/b.jpg"), "a");
    });
}

TEST(MigrationRepairs, DateRepairClearsValuesThatAreNotStoredDates) {
    // One row to store and what should be left of it. The two dates are DatabaseValue so that
    // integers, reals, blobs and nulls reach the file with their own type instead of being turned
    // into text.
    struct Case {
        const char* relativePath;
        DatabaseValue capturedAt;
        DatabaseValue fileModifiedAt;
        bool capturedKept;
        bool modifiedKept;
    };
    // Numbers and blobs are cleared, and so is text that does not start like a year-month-day
    // date: "04/07/2021" goes, and "202-07-04 10:00:00.000" goes for its three-digit year. A date
    // without a time and one with a "T" in the middle both stay. The null in "good.jpg" simply
    // stays null.
    const std::vector<Case> cases = {
        {"integer.jpg", std::int64_t{1625392800}, std::string("2021-07-04 10:00:00.000"), false, true},
        {"real.jpg", 1625392800.5, 17.0, false, false},
        {"words.jpg", std::string("yesterday"), std::string("04/07/2021"), false, false},
        {"good.jpg", std::string("2021-07-04 10:00:00.000"), std::monostate{}, true, false},
        {"short.jpg", std::string("2021-07-04"), std::string("1999-12-31T23:59:59"), true, true},
        {"blob.jpg", Blob{0x32, 0x30}, std::string("202-07-04 10:00:00.000"), false, false},
    };
    makeLibraryUpTo(libraryPath(), "v14_folder_counts_real_files")->write([&](Connection& db) {
        // Relies on the default kind 0. The same open also runs a later repair that fills a
        // missing fileModifiedAt for kind 1, which would hide the cleared values.
        const auto archive = insertArchiveRow(db, "A");
        for (const auto& c : cases) {
            const auto id = insertPhotoRow(db, archive, c.relativePath);
            db.executeArguments("UPDATE photo SET capturedAt = ?, fileModifiedAt = ? WHERE id = ?",
                                {c.capturedAt, c.fileModifiedAt, id});
        }
    });
    readLibrary([&](Connection& db) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.relativePath);
            Statement row = db.prepare("SELECT capturedAt, fileModifiedAt FROM photo WHERE relativePath = ?");
            row.bindAll(c.relativePath);
            ASSERT_TRUE(row.step());
            // The two columns are judged separately: "integer.jpg" loses its capture date but
            // keeps its modification date.
            EXPECT_EQ(!row.isNull(0), c.capturedKept);
            EXPECT_EQ(!row.isNull(1), c.modifiedKept);
            if (c.capturedKept) {
                // A value that is kept must come back exactly as stored; the short date is not
                // padded to a full one.
                EXPECT_EQ(row.value(0), c.capturedAt);
            }
            if (c.modifiedKept) {
                EXPECT_EQ(row.value(1), c.fileModifiedAt);
            }
        }
    });
}

TEST(MigrationRepairs, SecondDateRepairHealsRowsPoisonedAfterTheFirst) {
    // The file already records the first repair, which therefore does not run again. Only a later
    // migration can clear what is written here.
    makeLibraryUpTo(libraryPath(), "v15_heal_date_poison")->write([](Connection& db) {
        const auto archive = insertArchiveRow(db, "A");
        const auto id = insertPhotoRow(db, archive, "late.jpg");
        // An integer and a word, two sorts of value that the previous test shows being cleared.
        db.execute("UPDATE photo SET capturedAt = 733000000, fileModifiedAt = 'now' WHERE id = ?", id);
    });
    readLibrary([](Connection& db) {
        // The file has a single photo, so a count of 1 means that both of its dates were cleared.
        EXPECT_EQ(db.fetchOne<std::int64_t>(
                      "SELECT COUNT(*) FROM photo WHERE capturedAt IS NULL AND fileModifiedAt IS NULL"),
                  1);
    });
}

TEST(MigrationRepairs, PhotosLibraryArchiveNamedPhotoLibraryIsRenamed) {
    makeLibraryUpTo(libraryPath(), "v12_archive_video_totals")->write([](Connection& db) {
        // Only this first row is to change. The others each miss one condition: a longer name that
        // merely contains the text, kind 0 instead of 1, and different letter case.
        insertArchiveRow(db, "Photo Library", 1);
        insertArchiveRow(db, "Family Photo Library", 1);
        insertArchiveRow(db, "Photo Library", 0);
        insertArchiveRow(db, "photo library", 1);
    });
    readLibrary([](Connection& db) {
        // Sorting by id gives the order of insertion, which tells the two rows inserted with the
        // same name apart.
        EXPECT_EQ(db.fetchColumn<std::string>("SELECT name FROM archive ORDER BY id"),
                  (std::vector<std::string>{"iCloud Photo Library", "Family Photo Library", "Photo Library",
                                            "photo library"}));
    });
}

TEST(MigrationRepairs, PhotosLibraryRowsWithoutModificationDateTakeCaptureOrCreationDate) {
    makeLibraryUpTo(libraryPath(), "v25_folder_representative")->write([](Connection& db) {
        const auto photos = insertArchiveRow(db, "Photos", 1);
        const auto files = insertArchiveRow(db, "Files", 0);
        db.execute("UPDATE photo SET fileModifiedAt = NULL");
        // insertPhotoRow does not set fileModifiedAt, so this row starts without one and has a
        // capture date to take over.
        const auto captured = insertPhotoRow(db, photos, "captured");
        db.execute("UPDATE photo SET capturedAt = '2020-05-05 05:05:05.005' WHERE id = ?", captured);
        // Without a capture date the creation date is next in line. The helper writes 2024-01-01
        // as createdAt and 2024-01-02 as updatedAt, so the expected value shows which of the two
        // was used.
        insertPhotoRow(db, photos, "uncaptured");
        const auto dated = insertPhotoRow(db, photos, "dated");
        // Has both dates, a year apart, to show that an existing modification date wins over the
        // capture date.
        db.execute(
            "UPDATE photo SET fileModifiedAt = '2019-01-01 00:00:00.000', capturedAt = '2020-01-01 "
            "00:00:00.000' "
            "WHERE id = ?",
            dated);
        // Same data as the first row but in an archive of kind 0, where the missing date has to
        // stay missing.
        const auto fileRow = insertPhotoRow(db, files, "file.jpg");
        db.execute("UPDATE photo SET capturedAt = '2020-05-05 05:05:05.005' WHERE id = ?", fileRow);
    });
    readLibrary([](Connection& db) {
        auto modified = [&](const char* path) {
            return db.fetchOne<std::string>("SELECT fileModifiedAt FROM photo WHERE relativePath = ?", path);
        };
        EXPECT_EQ(modified("captured"), "2020-05-05 05:05:05.005");
        EXPECT_EQ(modified("uncaptured"), "2024-01-01 00:00:00.000");
        EXPECT_EQ(modified("dated"), "2019-01-01 00:00:00.000");
        EXPECT_EQ(modified("file.jpg"), std::nullopt);
    });
}

// The repair of falsely indexed files runs with foreign keys off; rows that
// hang off the photos it deletes must go with them, or the library never opens.
TEST(MigrationRepairs, FalsePositiveRepairRemovesTypeDeclarationsWithTheirDependentsAndRequeuesMxfTimeouts) {
    // A photo to store and its fate. A null error leaves errorMessage unset, and stateAfter is
    // compared only for rows that are kept.
    struct Case {
        const char* relativePath;
        const char* extension;
        int state;
        const char* error;
        bool kept;
        int stateAfter;
    };
    // A row is deleted when its state is 5 and its name ends in ".d.ts", ".d.mts" or ".d.cts" in
    // any letter case. The same ending in state 4 or 0 stays, as does a plain ".ts" in state 5.
    // MXF files in state 5 go back to 0 when their message says that reading timed out; another
    // message, or the same one on a ".mov", changes nothing.
    const std::vector<Case> cases = {
        {"clips/movie.ts", "ts", 5, "Could not read.", true, 5},
        {"src/types.D.TS", "TS", 5, "Could not read.", false, 0},
        {"src/index.d.mts", "mts", 5, nullptr, false, 0},
        {"src/index.d.cts", "cts", 5, nullptr, false, 0},
        {"src/ok.d.ts", "ts", 4, nullptr, true, 4},
        {"src/pending.d.ts", "ts", 0, nullptr, true, 0},
        {"cam/A001.MXF", "MXF", 5, "Reading the media file timed out.", true, 0},
        {"cam/A002.mxf", "mxf", 5, "Reading the video timed out.", true, 0},
        {"cam/A003.MXF", "MXF", 5, "The file is damaged.", true, 5},
        {"cam/A004.mov", "mov", 5, "Reading the video timed out.", true, 5},
    };
    const auto path = libraryPath();
    makeLibraryUpTo(path, "v28_transcription_failure_budget")->write([&](Connection& db) {
        const auto archive = insertArchiveRow(db, "A");
        db.execute(
            "INSERT INTO collection (name, createdAt, updatedAt) VALUES ('Picks', '2024-01-01 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
        // Has to be read before the loop, because each insert there changes the last row id.
        const auto collection = db.lastInsertRowId();
        for (const auto& c : cases) {
            const auto id = insertPhotoRow(db, archive, c.relativePath, c.state, c.extension);
            if (c.error) db.execute("UPDATE photo SET errorMessage = ? WHERE id = ?", c.error, id);
            // Every photo gets a row in three dependent tables, so each deletion has something to
            // leave behind in all of them.
            db.execute("INSERT INTO collectionphoto (collectionId, photoId, addedAt) VALUES (?, ?, ?)",
                       collection, id, "2024-01-01 00:00:00.000");
            db.execute(
                "INSERT INTO videotranscript (photoId, text, searchText) VALUES (?, 'hello there', 'hello "
                "there')",
                id);
            db.execute("INSERT INTO phototag (photoId, archiveId, tag, score) VALUES (?, ?, 'code', 0.5)", id,
                       archive);
        }
    });

    readLibrary([&](Connection& db) {
        EXPECT_FALSE(db.fetchOne<std::string>("PRAGMA foreign_key_check").has_value());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.relativePath);
            Statement row =
                db.prepare("SELECT id, processingState, errorMessage FROM photo WHERE relativePath = ?");
            row.bindAll(c.relativePath);
            // The row must be found exactly when it should have been kept; for a deleted one there
            // is nothing further to compare.
            ASSERT_EQ(row.step(), c.kept);
            if (!c.kept) continue;
            const auto id = row.int64(0);
            EXPECT_EQ(row.int64(1), c.stateAfter);
            if (c.state == 5 && c.stateAfter == 0) {
                EXPECT_TRUE(row.isNull(2)) << "requeued rows lose their error";
            }
            EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM collectionphoto WHERE photoId = ?", id),
                      1);
            EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM videotranscript WHERE photoId = ?", id),
                      1);
            EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM phototag WHERE photoId = ?", id), 1);
        }
        // Seven of the ten rows are kept. The totals reveal dependents that outlived their photo,
        // which the checks by photo id above cannot see because that photo is gone.
        const auto kept = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.kept; });
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM collectionphoto"), kept);
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM videotranscript"), kept);
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM phototag"), kept);
        // The transcript index went along with the deleted transcripts.
        EXPECT_EQ(db.fetchOne<std::int64_t>(
                      "SELECT COUNT(*) FROM videotranscript_ft WHERE videotranscript_ft MATCH "
                      "'hello'"),
                  kept);
    });
    // And the file keeps opening.
    EXPECT_NO_THROW(AppDatabase::open(path));
}

TEST(MigrationRepairs, FileRecordedUpToTranscriptsGetsTheRestAndKeepsItsData) {
    const auto path = libraryPath();
    // Set while the file is being filled and used after it has been reopened: the id has to
    // survive the migrations for the search below to match.
    std::int64_t video = 0;
    {
        // The block ends the pool's life before the library opens the same file.
        auto pool = makeLibraryUpTo(path, "v20_video_transcripts");
        pool->write([&](Connection& db) {
            const auto archive = insertArchiveRow(db, "A");
            video = insertPhotoRow(db, archive, "clips/Holiday.mov", 4, "mov");
            // Inserted straight after the first video; the search for "beach" below counts on its
            // id being video + 1.
            const auto other = insertPhotoRow(db, archive, "clips/Beach Day.mp4", 4, "mp4");
            // Both videos are marked as transcribed, but only the first gets a transcript, so the
            // two can be told apart after the migration.
            db.execute(
                "UPDATE photo SET videoTimeSeconds = 0, transcribedAt = '2024-02-02 00:00:00.000' WHERE id "
                "IN "
                "(?, ?)",
                video, other);
            db.execute("INSERT INTO videotranscript (photoId, text, language) VALUES (?, ?, 'en')", video,
                       "It's the captain\xE2\x80\x99s log");
            // Twenty images and the two videos make the 22 file names expected in the search
            // index.
            for (int i = 0; i < 20; ++i) insertPhotoRow(db, archive, "img/" + std::to_string(i) + ".jpg");
        });
        pool->read([](Connection& db) { EXPECT_EQ(Migrator::appliedIdentifiers(db).size(), 20u); });
    }

    const auto database = AppDatabase::open(path);
    database->dbWriter().read([&](Connection& db) {
        // Compares the whole list in order, so a skipped or misplaced migration shows up as well
        // as a missing one.
        EXPECT_EQ(Migrator::appliedIdentifiers(db), AppDatabase::migrator().identifiers());
        Statement transcript = db.prepare("SELECT text, language, words, searchText FROM videotranscript");
        ASSERT_TRUE(transcript.step());
        EXPECT_EQ(transcript.text(0), "It's the captain\xE2\x80\x99s log");
        EXPECT_EQ(transcript.text(1), "en");
        // The old row had no word data, and the migration leaves it null instead of inventing any.
        EXPECT_TRUE(transcript.isNull(2));
        // The search copy drops both kinds of apostrophe, while the text itself is checked above
        // to be unchanged.
        EXPECT_EQ(transcript.text(3), "Its the captains log");
        transcript.reset();

        // Videos with a transcript are due again; others keep their date.
        EXPECT_EQ(
            db.fetchColumn<std::string>("SELECT relativePath FROM photo WHERE videoTimeSeconds IS NOT NULL "
                                        "AND transcribedAt IS NULL"),
            std::vector<std::string>{"clips/Holiday.mov"});
        // Apostrophes no longer split or block a match.
        EXPECT_EQ(db.fetchOne<std::int64_t>(
                      "SELECT rowid FROM videotranscript_ft WHERE videotranscript_ft MATCH 'captains'"),
                  video);
        // Every existing file name is searchable.
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo_ft"), 22);
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT rowid FROM photo_ft WHERE photo_ft MATCH 'beach'"),
                  video + 1);
        // SQLite fills sqlite_stat1 when ANALYZE runs, so a row for this index shows that planner
        // statistics were gathered for it.
        EXPECT_TRUE(
            db.fetchOne<std::int64_t>("SELECT 1 FROM sqlite_stat1 WHERE idx = 'idx_photo_extension_filter'")
                .has_value());
        EXPECT_EQ(db.fetchOne<std::string>("PRAGMA integrity_check"), "ok");
    });
}

TEST(MigrationRepairs, ArchiveTotalsAreRecountedFromCompleteFiles) {
    makeLibraryUpTo(libraryPath(), "v11_folder_counts_all")->write([](Connection& db) {
        const auto archive = insertArchiveRow(db, "A");
        insertPhotoRow(db, archive, "still.jpg");
        const auto video = insertPhotoRow(db, archive, "clip.mov", 4, "mov");
        db.execute("UPDATE photo SET videoTimeSeconds = 1.5, fileSize = 1000 WHERE id = ?", video);
        // A row with a sourceRelativePath points at the clip it belongs to. It counts neither as a
        // photo nor as a second video, and its size is left out.
        const auto frame = insertPhotoRow(db, archive, "clip.mov#1", 4, "mov");
        db.execute("UPDATE photo SET videoTimeSeconds = 2, sourceRelativePath = 'clip.mov' WHERE id = ?",
                   frame);
        insertPhotoRow(db, archive, "pending.jpg", 0);
        // Wrong on purpose: had the migration added to the old totals instead of replacing them,
        // the results would be above 99.
        db.execute("UPDATE archive SET totalPhotos = 99, totalSizeBytes = 99");
    });
    readLibrary([](Connection& db) {
        Statement totals =
            db.prepare("SELECT totalPhotos, totalVideos, totalSizeBytes, sortOrder FROM archive");
        ASSERT_TRUE(totals.step());
        EXPECT_EQ(totals.int64(0), 1);
        EXPECT_EQ(totals.int64(1), 1);
        // 100 for the still and 1000 for the clip. The frame row and the one in state 0, each 100
        // bytes, are not part of the sum.
        EXPECT_EQ(totals.int64(2), 1100);
        EXPECT_EQ(totals.int64(3), 1) << "sortOrder takes the id";
    });
}
