// What the schema itself does on writes: change counters, full-text upkeep,
// cascades and constraints.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"

#include "LibraryTestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;

namespace {

// Signed fields, because one value serves both as a reading and as the difference between two
// readings. The order revision, destructive, projection, browse matters: the type is filled by
// brace lists, so {1, 0, 1, 1} in a test case means that all but the destructive counter moved by
// one. Swapping two fields would silently change what each expected list says.
struct Counters {
    std::int64_t revision = 0, destructive = 0, projection = 0, browse = 0;
    bool operator==(const Counters&) const = default;
    Counters operator-(const Counters& o) const {
        return {revision - o.revision, destructive - o.destructive, projection - o.projection,
                browse - o.browse};
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Counters. With it, a failed comparison names the counters instead of dumping raw bytes.
void PrintTo(const Counters& c, std::ostream* os) {
    *os << "{revision " << c.revision << ", destructive " << c.destructive << ", projection " << c.projection
        << ", browse " << c.browse << "}";
}

// Reads through the caller's connection, so inside a write it sees that transaction's own
// uncommitted changes. Each result is dereferenced unchecked, so both revision tables must already
// hold their row.
Counters counters(Connection& db) {
    return {*db.fetchOne<std::int64_t>("SELECT revision FROM search_index_revision"),
            *db.fetchOne<std::int64_t>("SELECT destructiveRevision FROM search_index_revision"),
            *db.fetchOne<std::int64_t>("SELECT projection FROM catalog_read_revision"),
            *db.fetchOne<std::int64_t>("SELECT browse FROM catalog_read_revision")};
}

// SQL text, not bytes: the x'...' literal is spliced into statements by concatenation. Bound as a
// parameter it would be stored as the characters themselves instead of the blob they spell.
const std::string embedding = "x'0000803f'";

// Each test gets a newly opened database with one archive and two photos. Many statements below
// name archive 1 and photo 1 as literals, so SetUp has to insert this archive and the indexed
// photo before any others.
class SchemaTriggers : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = AppDatabase::open();
        database_->dbWriter().write([&](Connection& db) {
            archive_ = insertArchiveRow(db, "A");
            // A complete, embedded representative and a pending row without embedding.
            indexed_ = insertPhotoRow(db, archive_, "indexed.jpg", 4);
            db.execute("UPDATE photo SET embedding = " + embedding + " WHERE id = ?", indexed_);
            plain_ = insertPhotoRow(db, archive_, "plain.jpg", 0);
            // Makes this row differ from the indexed one in visibility as well as in state and
            // embedding. Tests that later fill it in therefore start from a row that contributes
            // no vector.
            db.execute("UPDATE photo SET isRepresentative = 0 WHERE id = ?", plain_);
        });
    }

    // Runs `sql` and returns how much each counter moved.
    Counters delta(const std::string& sql) {
        // Both readings and the statement share one write, so the difference holds this
        // statement's effect and nothing from SetUp or earlier cases. The statement takes no bound
        // arguments, which is why callers paste ids in as text. A statement that fails throws out
        // of the lambda before the second reading, so no difference comes back.
        return database_->dbWriter().write([&](Connection& db) {
            const auto before = counters(db);
            db.execute(sql);
            return counters(db) - before;
        });
    }

    std::shared_ptr<AppDatabase> database_;
    std::int64_t archive_ = 0, indexed_ = 0, plain_ = 0;
};

// The path is pasted in unescaped and serves as relativePath and fileName alike, so it must not
// contain a single quote. videoTime is SQL text too: the default becomes the keyword NULL, while
// "2.5" becomes a number. The extension stays 'jpg' even for a path such as new4.mov, and the row
// lands in archive 1.
std::string insertPhotoSql(const std::string& path, int state, bool withEmbedding, int representative,
                           const char* videoTime = "NULL") {
    return "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
           "embedding, isRepresentative, videoTimeSeconds, createdAt, updatedAt) VALUES (1, '" +
           path + "', '" + path + "', 'jpg', 1, " + std::to_string(state) + ", " +
           (withEmbedding ? embedding : "NULL") + ", " + std::to_string(representative) + ", " + videoTime +
           ", '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')";
}

}  // namespace

// The cases run top to bottom on one database and build on each other. new1.jpg must be inserted
// before it is deleted, and plain.jpg becomes indexed, then gets another embedding, then loses it.
// The stack and tag updates have no WHERE clause and rely on the single row added just before
// them. Moving a case changes what the following ones measure.
TEST_F(SchemaTriggers, CountersMoveAsTheSchemaSays) {
    struct Case {
        const char* what;
        std::string sql;
        Counters expected;
    };
    // Destructive moves when a vector that was already there changes or goes, and also when an
    // unfinished row arrives with an embedding; in this table it goes together with revision.
    // Projection follows complete rows gaining or losing their embedding, stack representatives
    // and archive kind. For example, a new embedding on an indexed row gives {1, 1, 0, 0}: the
    // vector differs, but the row still belongs to the same tile, and nothing that browsing shows
    // has changed.
    const std::vector<Case> cases = {
        {"insert complete with embedding", insertPhotoSql("new1.jpg", 4, true, 0), {1, 0, 1, 1}},
        {"insert pending, no embedding", insertPhotoSql("new2.jpg", 0, false, 1), {0, 0, 0, 1}},
        {"insert legacy: pending representative with embedding",
         insertPhotoSql("new3.jpg", 0, true, 1),
         {1, 1, 0, 1}},
        {"insert legacy: pending video row with embedding",
         insertPhotoSql("new4.mov", 1, true, 0, "2.5"),
         {1, 1, 0, 1}},
        {"delete indexed row", "DELETE FROM photo WHERE relativePath = 'new1.jpg'", {1, 1, 1, 1}},
        {"delete non-indexed row", "DELETE FROM photo WHERE relativePath = 'new2.jpg'", {0, 0, 0, 1}},
        {"only errorMessage changes",
         "UPDATE photo SET errorMessage = 'x' WHERE relativePath = 'indexed.jpg'",
         {0, 0, 0, 0}},
        {"fileSize changes",
         "UPDATE photo SET fileSize = 77 WHERE relativePath = 'indexed.jpg'",
         {0, 0, 0, 1}},
        {"plain row becomes complete with embedding",
         "UPDATE photo SET processingState = 4, embedding = " + embedding +
             " WHERE relativePath = 'plain.jpg'",
         {1, 0, 1, 1}},
        {"embedding of an indexed row changes",
         "UPDATE photo SET embedding = x'00000040' WHERE relativePath = 'plain.jpg'",
         {1, 1, 0, 0}},
        {"indexed row loses its embedding",
         "UPDATE photo SET embedding = NULL WHERE relativePath = 'plain.jpg'",
         {1, 1, 1, 0}},
        {"stack inserted",
         "INSERT INTO stack (archiveId, createdAt) VALUES (1, '2024-01-01 00:00:00.000')",
         {0, 0, 1, 1}},
        {"stack count changes only", "UPDATE stack SET photoCount = 3", {0, 0, 0, 0}},
        {"stack representative changes", "UPDATE stack SET representativePhotoId = 1", {0, 0, 1, 1}},
        {"archive renamed", "UPDATE archive SET name = 'B'", {0, 0, 0, 0}},
        {"archive kind changes", "UPDATE archive SET kind = 1", {0, 0, 1, 1}},
        {"tag added",
         "INSERT INTO phototag (photoId, archiveId, tag, score) VALUES (1, 1, 'dog', 0.9)",
         {0, 0, 0, 1}},
        {"tag score changed", "UPDATE phototag SET score = 0.5", {0, 0, 0, 1}},
        {"tag removed", "DELETE FROM phototag", {0, 0, 0, 1}},
    };
    // A wrong count is recorded and the loop goes on, with the trace naming the case. A statement
    // that throws ends the whole test, since the later cases could depend on it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(delta(c.sql), c.expected);
    }
}

TEST_F(SchemaTriggers, ReinsertingAnIndexedPathCountsAsDestructive) {
    // INSERT OR REPLACE over an indexed row replaces what the vector store holds.
    const auto moved = delta(
        "INSERT OR REPLACE INTO photo (archiveId, relativePath, fileName, fileExtension, "
        "fileSize, processingState, embedding, createdAt, updatedAt) VALUES (1, 'indexed.jpg', "
        "'indexed.jpg', 'jpg', 1, 4, " +
        embedding + ", '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000')");
    // Lower bounds, because a replacement is a removal plus an insertion and either half may
    // count. What matters is that a reader comparing revisions notices the change and does not
    // take it for a pure append.
    EXPECT_GE(moved.revision, 1);
    EXPECT_GE(moved.destructive, 1);
    // Looked up after the write has ended: whatever the statement noted in this column must not
    // linger and colour the next write. A missing row fails here as well, since an empty result
    // does not equal 0.
    database_->dbWriter().read([](Connection& db) {
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT pendingReplacement FROM search_index_revision"), 0);
    });
}

// The refused attempt leaves plain_ under its old path, so the second statement starts from the
// state SetUp made.
TEST_F(SchemaTriggers, KeyChangeTakingOverAnIndexedRowsPathIsDestructive) {
    // A plain UPDATE onto a taken path fails on the unique index, counters included.
    EXPECT_THROW(delta("UPDATE photo SET relativePath = 'indexed.jpg' WHERE id = " + std::to_string(plain_)),
                 DatabaseError);
    // UPDATE OR REPLACE takes the indexed row's place, which the vector store must drop.
    const auto moved = delta("UPDATE OR REPLACE photo SET relativePath = 'indexed.jpg' WHERE id = " +
                             std::to_string(plain_));
    // The row that moves has no embedding, so this single step comes from the indexed row that had
    // to give way.
    EXPECT_EQ(moved.revision, 1);
    EXPECT_EQ(moved.destructive, 1);
}

// Path and embedding stay the same, yet vectors are looked up by photo id, so the entry under the
// old id is stale. One statement counts as one step, not as one for the old id and another for the
// new.
TEST_F(SchemaTriggers, IdChangeOfAnIndexedRowIsDestructive) {
    const auto moved = delta("UPDATE photo SET id = 100 WHERE id = " + std::to_string(indexed_));
    EXPECT_EQ(moved.revision, 1);
    EXPECT_EQ(moved.destructive, 1);
    EXPECT_EQ(moved.projection, 1);
}

TEST_F(SchemaTriggers, RenameReplacesTheFileNameEntryAndOtherUpdatesLeaveIt) {
    // Returns the photo ids whose file name matches, since the index uses the photo's id as its
    // rowid. Every call is a read of its own, so it sees what earlier writes have left behind.
    auto matches = [&](const char* term) {
        return database_->dbWriter().read([&](Connection& db) {
            return db.fetchColumn<std::int64_t>("SELECT rowid FROM photo_ft WHERE photo_ft MATCH ?", term);
        });
    };
    EXPECT_EQ(matches("indexed"), std::vector<std::int64_t>{indexed_});
    database_->dbWriter().write([&](Connection& db) {
        db.execute("UPDATE photo SET fileName = 'sunset.jpg' WHERE id = ?", indexed_);
        // Names fileName in the SET list without changing its value, which is enough to fire a
        // trigger declared on that column. The entry must still be found once afterwards, neither
        // lost nor doubled.
        db.execute("UPDATE photo SET fileName = fileName, fileSize = 5 WHERE id = ?", plain_);
    });
    EXPECT_TRUE(matches("indexed").empty());
    EXPECT_EQ(matches("sunset"), std::vector<std::int64_t>{indexed_});
    EXPECT_EQ(matches("plain"), std::vector<std::int64_t>{plain_});
    database_->dbWriter().write([](Connection& db) {
        // An FTS5 command in the form of an insert, hence the write. With rank 1 it also compares
        // the index with the table it is built on, so an entry left over from the rename would
        // throw here even if no search above hit it.
        EXPECT_NO_THROW(db.execute("INSERT INTO photo_ft(photo_ft, rank) VALUES ('integrity-check', 1)"));
    });
}

TEST_F(SchemaTriggers, DeletingAnArchiveCascadesButKeepsTags) {
    database_->dbWriter().write([&](Connection& db) {
        db.execute("INSERT INTO stack (archiveId, createdAt) VALUES (?, '2024-01-01 00:00:00.000')",
                   archive_);
        // Has no WHERE clause, so both photos join the stack. The row id must be taken before the
        // next insert replaces it.
        db.execute("UPDATE photo SET stackId = ?", db.lastInsertRowId());
        db.execute("INSERT INTO folder_state (archiveId, relativePath, mtime) VALUES (?, 'a', 1.5)",
                   archive_);
        db.execute("INSERT INTO archive_scan_config (archiveId, fingerprint) VALUES (?, 'f')", archive_);
        db.execute(
            "INSERT INTO collection (name, createdAt, updatedAt) VALUES ('C', '2024-01-01 00:00:00.000', "
            "'2024-01-01 00:00:00.000')");
        db.execute("INSERT INTO collectionphoto (collectionId, photoId, addedAt) VALUES (1, ?, 'x')",
                   indexed_);
        db.execute("INSERT INTO videotranscript (photoId, text, searchText) VALUES (?, 'hi', 'hi')",
                   indexed_);
        db.execute("INSERT INTO phototag (photoId, archiveId, tag, score) VALUES (?, ?, 'dog', 1)", indexed_,
                   archive_);
        db.execute("INSERT INTO setting (key, value) VALUES ('k', 'v')");
        db.execute("DELETE FROM archive WHERE id = ?", archive_);
    });
    database_->dbWriter().read([](Connection& db) {
        for (const char* table : {"stack", "photo", "folder_state", "archive_scan_config", "collectionphoto",
                                  "videotranscript"}) {
            EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
        }
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM collection"), 1);
        // The tag outlives its photo and its archive, so tag rows may name ids that no longer
        // exist.
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM phototag"), 1);
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM setting"), 1);
        // SQLite runs delete triggers for rows removed by a cascade too. Without that upkeep the
        // transcript's text would stay searchable after its row had gone.
        EXPECT_EQ(
            db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM videotranscript_ft WHERE videotranscript_ft "
                                      "MATCH 'hi'"),
            0);
    });
}

TEST_F(SchemaTriggers, DeletingAStackLeavesItsPhotosUnstacked) {
    database_->dbWriter().write([&](Connection& db) {
        db.execute("INSERT INTO stack (archiveId, createdAt) VALUES (?, '2024-01-01 00:00:00.000')",
                   archive_);
        db.execute("UPDATE photo SET stackId = ?", db.lastInsertRowId());
        db.execute("DELETE FROM stack");
    });
    database_->dbWriter().read([](Connection& db) {
        // Both photos of SetUp are still there, with the reference cleared instead of the rows
        // deleted.
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT COUNT(*) FROM photo WHERE stackId IS NULL"), 2);
    });
}

// Each refused statement leaves nothing behind, so unlike the counter cases these do not depend on
// their order.
TEST_F(SchemaTriggers, ConstraintsRefuseBrokenRows) {
    struct Case {
        const char* what;
        std::string sql;
        int primaryCode;
    };
    const std::vector<Case> cases = {
        {"same path twice", insertPhotoSql("indexed.jpg", 0, false, 1), SQLITE_CONSTRAINT},
        {"photo of a missing archive",
         "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, createdAt, "
         "updatedAt) "
         "VALUES (42, 'x', 'x', 'x', 1, 'd', 'd')",
         SQLITE_CONSTRAINT},
        {"photo in a missing stack", "UPDATE photo SET stackId = 42", SQLITE_CONSTRAINT},
        {"NULL file name", "UPDATE photo SET fileName = NULL", SQLITE_CONSTRAINT},
        {"second counter row", "INSERT INTO search_index_revision (singleton, identity) VALUES (2, 'x')",
         SQLITE_CONSTRAINT},
        {"negative counter", "UPDATE search_index_revision SET revision = -1", SQLITE_CONSTRAINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            delta(c.sql);
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseError& error) {
            // SQLite reports extended codes that carry the primary one in the low byte: a unique
            // violation is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. Comparing primary codes
            // lets one value cover unique, foreign key, NOT NULL and CHECK failures.
            EXPECT_EQ(error.primaryResultCode(), c.primaryCode) << error.what();
        }
    }
}
