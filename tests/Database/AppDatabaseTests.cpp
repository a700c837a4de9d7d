#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/Migrator.h"
#include "Database/Sqlite.h"
#include "Platform/TestHost.h"
#include "support/TestSupport.h"

#include "LibraryTestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace pax;
using namespace pax::testing;

namespace {

// Reads in binary so the bytes can be compared exactly with what was written. A file that can't be
// opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> recorded(AppDatabase& database) {
    return database.dbWriter().read([](Connection& db) { return Migrator::appliedIdentifiers(db); });
}

}  // namespace

TEST(AppDatabaseOpen, FirstOpenCreatesFolderFileAndAppliesAllMigrationsInOrder) {
    const auto folder = testDataDirectory();
    ASSERT_FALSE(std::filesystem::exists(folder));

    const auto database = AppDatabase::open();

    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(applicationDataDirectory(), folder);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "index.sqlite"));
    EXPECT_EQ(database->dbWriter().path(), folder / "index.sqlite");

    const auto identifiers = recorded(*database);
    // An assertion, not an expectation: front() and back() below need a non-empty vector. The
    // count rises with each added migration, here and in the reopen tests.
    ASSERT_EQ(identifiers.size(), 43u);
    EXPECT_EQ(identifiers, AppDatabase::migrator().identifiers());
    EXPECT_EQ(identifiers.front(), "v1_schema");
    EXPECT_EQ(identifiers.back(), "v43_rebuild_carryover");

    database->dbWriter().read([](Connection& db) {
        // WAL mode is stored in the database file, while foreign_keys and cache_size belong to a
        // connection, so they are checked on the pools separately.
        EXPECT_EQ(db.fetchOne<std::string>("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.fetchOne<std::int64_t>("PRAGMA foreign_keys"), 1);
    });
    database->browseReader().read([](Connection& db) {
        // A negative cache_size is in KiB: 16384 KiB is 16 MiB for browsing, against 131072 KiB or
        // 128 MiB on the writer.
        EXPECT_EQ(db.fetchOne<std::int64_t>("PRAGMA cache_size"), -16384);
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo"), 0);
    });
    // The writer connection is the one that migrated: enforcement must be back on.
    database->dbWriter().write([](Connection& db) {
        EXPECT_EQ(db.fetchOne<std::int64_t>("PRAGMA foreign_keys"), 1);
        EXPECT_EQ(db.fetchOne<std::int64_t>("PRAGMA cache_size"), -131072);
    });
}

TEST(AppDatabaseOpen, MigratorListIsTheFortyOneIdentifiersInOrder) {
    // Spelled out because the first-open test compares the migrator with its own list and would
    // miss a rename or swap in the middle. Identifiers are how an applied migration is recognised,
    // so a renamed one would count as not yet applied in an existing library.
    const std::vector<std::string> expected = {
        "v1_schema",
        "v2_folderPath_indexes",
        "v3_phototag",
        "v4_video",
        "v5_filter_indexes",
        "v6_burstGroup",
        "v7_archiveKind",
        "v8_browse_index",
        "v9_scaling_indexes",
        "v10_folder_counts_index",
        "v11_folder_counts_all",
        "v12_archive_video_totals",
        "v13_icloud_photo_library_name",
        "v14_folder_counts_real_files",
        "v15_heal_date_poison",
        "v16_reheal_date_poison",
        "v17_collections",
        "v18_sort_order",
        "v19_archive_exclusions",
        "v20_video_transcripts",
        "v21_transcript_word_timings",
        "v22_transcript_apostrophe_insensitive",
        "v23_filename_search",
        "v24_folder_state",
        "v25_folder_representative",
        "v26_icloud_browse_dates",
        "v27_scan_configuration_fingerprint",
        "v28_transcription_failure_budget",
        "v29_repair_media_indexing_false_positives",
        "v30_browse_capture_index",
        "v31_scoped_browse_covering_indexes",
        "v32_stack_extension_filter_index",
        "v33_literal_browse_indexes",
        "v34_duplicate_count_covering_index",
        "v35_search_index_revision",
        "v36_search_routing_covering_index",
        "v37_camera_browse_covering_index",
        "v38_search_projection_revision",
        "v39_folder_capture_browse_index",
        "v40_extension_filter_index",
        "v41_extension_browse_indexes",
        "v42_video_and_folder_browse_indexes",
        "v43_rebuild_carryover",
    };
    EXPECT_EQ(AppDatabase::migrator().identifiers(), expected);
}

TEST(AppDatabaseOpen, ReopenAppliesNothingKeepsDataAndMakesNewReadCacheIdentity) {
    std::string firstIdentity;
    std::string searchIdentity;
    {
        const auto database = AppDatabase::open();
        firstIdentity = database->readCacheIdentity();
        database->dbWriter().write([&](Connection& db) {
            insertArchiveRow(db, "Trip");
            searchIdentity = *db.fetchOne<std::string>("SELECT identity FROM search_index_revision");
        });
    }
    const auto path = applicationDataDirectory() / "index.sqlite";
    {
        // Nothing left to apply on the migrated file.
        auto pool = openWriterPool(path);
        // migrate() returns the identifiers it applied in this call, so an empty result means
        // nothing ran.
        EXPECT_TRUE(AppDatabase::migrator().migrate(*pool).empty());
    }
    const auto database = AppDatabase::open();
    EXPECT_NE(database->readCacheIdentity(), firstIdentity);
    EXPECT_EQ(database->readCacheIdentity().size(), 36u);
    EXPECT_EQ(recorded(*database).size(), 43u);
    database->dbWriter().read([&](Connection& db) {
        EXPECT_EQ(db.fetchOne<std::string>("SELECT name FROM archive"), "Trip");
        // v35 would have replaced the identity row had it run again.
        EXPECT_EQ(db.fetchOne<std::string>("SELECT identity FROM search_index_revision"), searchIdentity);
    });
}

TEST(AppDatabaseOpen, FileThatIsNotADatabaseFailsAndIsLeftUntouched) {
    const auto path = applicationDataDirectory() / "index.sqlite";
    // 36 bytes doubled eight times give 9216, the first size that is not below 8192.
    std::string garbage = "This is a text file, not a library.\n";
    while (garbage.size() < 8192) garbage += garbage;
    {
        // The stream must close before the open below, so that the bytes have reached the file.
        std::ofstream out(path, std::ios::binary);
        out << garbage;
    }
    try {
        AppDatabase::open();
        FAIL() << "opening a text file succeeded";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.primaryResultCode(), SQLITE_NOTADB) << error.what();
    }
    EXPECT_EQ(readFile(path), garbage);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(AppDatabaseOpen, UnknownRecordedIdentifierIsToleratedAndKept) {
    // The temporary database lives to the end of this statement, so it is gone before the second
    // open.
    AppDatabase::open()->dbWriter().write([](Connection& db) {
        db.execute("INSERT INTO schema_migrations (identifier) VALUES ('v44_from_a_newer_version')");
    });
    const auto database = AppDatabase::open();
    const auto identifiers = recorded(*database);
    EXPECT_EQ(identifiers.size(), 44u);
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "v44_from_a_newer_version"),
              identifiers.end());
}

TEST(AppDatabaseOpen, RealMigrationFailingMidwayResumesThereOnNextOpen) {
    const auto path = applicationDataDirectory() / "index.sqlite";
    {
        auto pool = makeLibraryUpTo(path, "v33_literal_browse_indexes");
        // v34 creates this index without IF NOT EXISTS, so it must fail on it.
        pool->write([](Connection& db) {
            db.execute("CREATE INDEX idx_photo_nonderived_duplicates ON photo(fileName)");
        });
    }
    EXPECT_THROW(AppDatabase::open(path), DatabaseError);
    {
        auto pool = openWriterPool(path);
        pool->write([](Connection& db) {
            // Still 33: the failed v34 was not recorded, and the missing search_index_revision
            // table shows that the run stopped there.
            EXPECT_EQ(Migrator::appliedIdentifiers(db).size(), 33u);
            EXPECT_FALSE(db.tableExists("search_index_revision"));
            // Removing the clash lets the next open retry v34 and carry on to v43.
            db.execute("DROP INDEX idx_photo_nonderived_duplicates");
        });
    }
    const auto database = AppDatabase::open(path);
    EXPECT_EQ(recorded(*database), AppDatabase::migrator().identifiers());
}

TEST(AppDatabaseOpen, FailingMigrationRollsBackAndLaterOpenStartsWithIt) {
    const auto path = applicationDataDirectory() / "index.sqlite";
    // The counters and failSecond are captured by reference, so one migrator serves both runs and
    // the bodies see the flag change.
    int firstRuns = 0;
    int secondRuns = 0;
    int thirdRuns = 0;
    bool failSecond = true;
    Migrator migrator;
    migrator.registerMigration("m1", [&](Connection& db) {
        ++firstRuns;
        db.execute("CREATE TABLE one (x INTEGER)");
    });
    migrator.registerMigration("m2", [&](Connection& db) {
        ++secondRuns;
        db.execute("CREATE TABLE two (x INTEGER)");
        // Writes into the table of m1, so the rollback must undo a row in a committed table as
        // well as the new table.
        db.execute("INSERT INTO one (x) VALUES (2)");
        if (failSecond) throw DatabaseError(SQLITE_ERROR, "injected failure");
    });
    migrator.registerMigration("m3", [&](Connection& db) {
        ++thirdRuns;
        db.execute("CREATE TABLE three (x INTEGER)");
    });
    {
        auto pool = openWriterPool(path);
        // m1 is committed on its own before m2 starts, which is why it stays recorded while m2
        // leaves no trace and m3 is not tried.
        EXPECT_THROW(migrator.migrate(*pool), DatabaseError);
        pool->write([](Connection& db) {
            EXPECT_EQ(Migrator::appliedIdentifiers(db), std::vector<std::string>{"m1"});
            EXPECT_FALSE(db.tableExists("two"));
            EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM one"), 0);
            // Migration bodies run with enforcement off, so it has to be restored on the failure
            // path as well.
            EXPECT_EQ(db.fetchOne<std::int64_t>("PRAGMA foreign_keys"), 1);
        });
    }
    EXPECT_EQ(thirdRuns, 0);
    failSecond = false;
    {
        auto pool = openWriterPool(path);
        // A new pool on the same file reads m1 as applied, so the run begins with m2 and returns
        // just what it added.
        EXPECT_EQ(migrator.migrate(*pool), (std::vector<std::string>{"m2", "m3"}));
        pool->read([](Connection& db) {
            EXPECT_EQ(Migrator::appliedIdentifiers(db), (std::vector<std::string>{"m1", "m2", "m3"}));
        });
    }
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 2);
    EXPECT_EQ(thirdRuns, 1);
}

TEST(AppDatabaseOpen, MigrationLeavingDanglingReferenceFailsTheForeignKeyCheck) {
    const auto path = applicationDataDirectory() / "index.sqlite";
    Migrator migrator;
    migrator.registerMigration("parent", [](Connection& db) {
        db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child (parentId INTEGER REFERENCES parent(id) ON DELETE CASCADE)");
        db.execute("INSERT INTO parent (id) VALUES (1)");
        db.execute("INSERT INTO child (parentId) VALUES (1)");
    });
    // Enforcement is off while a body runs, so this delete does not cascade.
    migrator.registerMigration("orphan", [](Connection& db) { db.execute("DELETE FROM parent"); });
    auto pool = openWriterPool(path);
    try {
        migrator.migrate(*pool);
        FAIL() << "a dangling reference was committed";
    } catch (const DatabaseError& error) {
        // The extended code is compared, which tells a foreign key failure from other constraint
        // errors.
        EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    pool->read([](Connection& db) {
        // The parent row is back because the delete was rolled back along with the failed
        // migration.
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM parent"), 1);
        EXPECT_EQ(Migrator::appliedIdentifiers(db), std::vector<std::string>{"parent"});
    });
}

TEST(AppDatabaseOpen, BrowseReadsProceedWhileALongWriteHoldsTheWriter) {
    const auto database = AppDatabase::open();
    database->dbWriter().write([](Connection& db) {
        const auto archive = insertArchiveRow(db, "A");
        insertPhotoRow(db, archive, "a.jpg");
    });

    // Two signals order the threads: writeStarted says the insert has happened inside the open
    // write, releaseWrite lets that write finish.
    std::promise<void> writeStarted;
    std::promise<void> releaseWrite;
    auto release = releaseWrite.get_future().share();
    auto writer = std::async(std::launch::async, [&] {
        database->dbWriter().write([&](Connection& db) {
            insertPhotoRow(db, 1, "b.jpg");
            writeStarted.set_value();
            // Hold the writer until the reads below are done (or give up).
            release.wait_for(std::chrono::seconds(20));
        });
    });
    writeStarted.get_future().wait();

    // Both pools answer with the committed state while the write is open.
    auto browse = std::async(std::launch::async, [&] {
        // Reads run on their own threads so that a blocked one shows up as a timeout below instead
        // of hanging the test.
        return database->browseReader().read(
            [](Connection& db) { return *db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo"); });
    });
    auto read = std::async(std::launch::async, [&] {
        return database->dbWriter().read(
            [](Connection& db) { return *db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo"); });
    });
    // If this assertion ends the test early, the futures' destructors wait for their tasks, and
    // the writer's 20 second limit keeps its wait finite.
    ASSERT_EQ(browse.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(browse.get(), 1);
    EXPECT_EQ(read.get(), 1);
    // A zero wait that times out proves the write was still open after both reads returned.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    releaseWrite.set_value();
    // get() waits for the commit and rethrows an error from the writer thread, so the last count
    // must see both photos.
    writer.get();
    EXPECT_EQ(database->browseReader().read(
                  [](Connection& db) { return *db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo"); }),
              2);
}

TEST(AppDatabaseOpen, BrowsePoolIsReadOnly) {
    const auto database = AppDatabase::open();
    EXPECT_THROW(database->browseReader().read([](Connection& db) { insertArchiveRow(db, "x"); }),
                 DatabaseError);
    // An empty body throws too, so the refusal does not depend on the SQL being run.
    EXPECT_THROW(database->browseReader().write([](Connection&) {}), DatabaseError);
}

TEST(AppDatabaseMaintenance, FreeListBytesIsZeroWhenFreshAndGrowsAfterDeletes) {
    const auto database = AppDatabase::open();
    EXPECT_EQ(database->freeListBytes(), 0);

    database->dbWriter().write([](Connection& db) {
        const auto archive = insertArchiveRow(db, "A");
        Statement insert = db.prepare(
            "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, metadataJSON, "
            "createdAt, updatedAt) VALUES (?, ?, 'x.jpg', 'jpg', 1, ?, '2024-01-01 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
        // 2000 rows of 2000 bytes come to about 4 MB, and half of that is the lower bound expected
        // on the free list.
        const std::string padding(2000, 'p');
        for (int i = 0; i < 2000; ++i) {
            insert.bindAll(archive, "f/" + std::to_string(i) + ".jpg", padding);
            insert.run();
        }
    });
    // Without auto-vacuum, SQLite puts emptied pages on the free list and keeps the file size, so
    // the deleted rows can be measured as free bytes.
    database->dbWriter().write([](Connection& db) { db.execute("DELETE FROM photo"); });

    const auto freeBytes = database->freeListBytes();
    const auto pageSize = database->dbWriter().read(
        [](Connection& db) { return *db.fetchOne<std::int64_t>("PRAGMA page_size"); });
    EXPECT_GT(freeBytes, 2000 * 2000 / 2);
    EXPECT_EQ(freeBytes % pageSize, 0);
    EXPECT_NO_THROW(database->optimize());
}
