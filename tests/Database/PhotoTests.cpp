/*
 * Checks how a Photo is stored in and read back from the SQLite photo table, and how the value
 * type behaves without a database. Tests on the PhotoRecord fixture open a catalogue with one
 * archive and one stack, write a photo in a write block, then read it back as a record or as raw
 * column values. Most start from fullPhoto, whose distinctive values expose lost or mixed-up
 * columns. Raw SQL is used to plant values that the record type would not write itself. The
 * ProcessingStateValues and PhotoValue tests need no fixture and work on plain objects.
 */
#include "Database/Photo.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"

#include "LibraryTestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>

using namespace pax;
using namespace pax::testing;
using namespace std::chrono_literals;

namespace {

// The result is dereferenced without a check, so the text must be one that parseDatabaseDate
// accepts, such as the full stamps with milliseconds used below.
Date at(const char* text) {
    return *parseDatabaseDate(text);
}

// Every field set, none at a default, so a dropped or swapped column shows.
Photo fullPhoto(std::int64_t archiveId, std::int64_t stackId) {
    Photo p;
    p.archiveId = archiveId;
    p.relativePath = "trip/day1/clip.mov";
    p.fileName = "clip.mov";
    p.fileExtension = "mov";
    p.folderPath = "trip/day1";
    // Larger than an unsigned 32-bit integer can hold (4,294,967,295), so a size narrowed anywhere
    // on the way would come back different.
    p.fileSize = 5'000'000'000;
    p.fileModifiedAt = at("2024-03-09 17:05:42.120");
    p.capturedAt = at("2023-12-31 23:59:59.999");
    p.perceptualHash = static_cast<std::int64_t>(0xF0E1D2C3B4A59687ull);  // negative as signed
    // The zero bytes here and at the start of the embedding show that blobs keep their length:
    // code treating them as C strings would cut this one to four bytes and the other to none.
    p.contentHash = Blob{0xde, 0xad, 0xbe, 0xef, 0x00};
    p.embedding = Blob{0x00, 0x3c, 0x00, 0xc0};
    p.isRepresentative = false;
    p.stackId = stackId;
    p.stackOrder = 3;
    p.burstGroupId = 17;
    p.cameraMake = "Maker";
    p.cameraModel = "Model X";
    p.lensModel = "35mm f/1.4";
    p.iso = 3200;
    p.aperture = 1.4;
    p.focalLength = 35.5;
    // 0.000125 has no exact binary form, so an equal value after a round trip means the double was
    // kept bit for bit and not passed through rounded text.
    p.shutterSeconds = 1.0 / 8000.0;
    p.pixelWidth = 3840;
    p.pixelHeight = 2160;
    p.orientation = 6;
    p.metadataJSON = R"({"durationSeconds":12.5})";
    p.videoTimeSeconds = 0.25;
    p.sourceRelativePath = "trip/day1/source.mov";
    p.processingState = ProcessingState::embedded;
    p.errorMessage = "Reading the video timed out.";
    p.createdAt = at("2024-01-01 00:00:00.000");
    p.updatedAt = at("2024-01-02 03:04:05.006");
    return p;
}

// Gives each test a newly opened database with the parent rows a photo must point to. The photo
// table starts out empty, which the tests that expect id 1 or query without a WHERE clause rely
// on.
class PhotoRecord : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = AppDatabase::open();
        database_->dbWriter().write([&](Connection& db) {
            archive_ = insertArchiveRow(db, "A");
            db.execute("INSERT INTO stack (archiveId, createdAt) VALUES (?, '2024-01-01 00:00:00.000')",
                       archive_);
            // Must be read directly after the stack insert and on the same connection, since
            // SQLite reports the id of the latest insert there.
            stack_ = db.lastInsertRowId();
        });
    }
    // Returns nullopt if no row has the id. It selects all columns because decoding throws when
    // one of them is absent from the result.
    std::optional<Photo> load(std::int64_t id) {
        return database_->dbWriter().read(
            [&](Connection& db) { return db.fetchRecord<Photo>("SELECT * FROM photo WHERE id = ?", id); });
    }
    std::shared_ptr<AppDatabase> database_;
    std::int64_t archive_ = 0, stack_ = 0;
};

}  // namespace

TEST(ProcessingStateValues, StoredIntegersAndDeclarationOrder) {
    // Listed in declaration order, which differs from the stored numbers at the end: index 6 is
    // missing, stored as 7, and index 7 is skipped, stored as 6. Casting the index to the stored
    // value would therefore swap the two.
    const std::vector<std::pair<ProcessingState, std::int64_t>> expected = {
        {ProcessingState::pending, 0},  {ProcessingState::previewed, 1}, {ProcessingState::hashed, 2},
        {ProcessingState::embedded, 3}, {ProcessingState::complete, 4},  {ProcessingState::failed, 5},
        {ProcessingState::missing, 7},  {ProcessingState::skipped, 6},
    };
    // An ASSERT, so that a length mismatch stops the test before the loop indexes past the end of
    // the shorter list.
    ASSERT_EQ(allProcessingStates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(allProcessingStates[i], expected[i].first) << i;
        EXPECT_EQ(storedValue(expected[i].first), expected[i].second);
        EXPECT_EQ(processingStateFromStored(expected[i].second), expected[i].first);
    }
    // One past the largest stored value and one below the smallest: unknown numbers give nullopt
    // instead of an invented state.
    EXPECT_EQ(processingStateFromStored(8), std::nullopt);
    EXPECT_EQ(processingStateFromStored(-1), std::nullopt);
}

TEST_F(PhotoRecord, EveryFieldRoundTripsAndInsertSetsTheId) {
    Photo photo = fullPhoto(archive_, stack_);
    database_->dbWriter().write([&](Connection& db) { photo.insert(db); });
    ASSERT_TRUE(photo.id.has_value());

    const auto loaded = load(*photo.id);
    ASSERT_TRUE(loaded.has_value());
    // insert has put the new id into photo itself, so this comparison covers the id as well.
    EXPECT_EQ(*loaded, photo);

    // Dates are stored in the catalogue's text form.
    database_->dbWriter().read([&](Connection& db) {
        EXPECT_EQ(db.fetchOne<std::string>("SELECT fileModifiedAt FROM photo WHERE id = ?", *photo.id),
                  "2024-03-09 17:05:42.120");
        // Joins the column type and the state into one string: a false flag stored as an integer
        // plus embedded, stored as 3, gives "integer3".
        EXPECT_EQ(db.fetchOne<std::string>("SELECT typeof(isRepresentative) || processingState FROM photo"),
                  "integer3");
    });
}

TEST_F(PhotoRecord, AbsentOptionalsRoundTripAsNull) {
    Photo photo;
    photo.archiveId = archive_;
    photo.relativePath = "a.jpg";
    photo.fileName = "a.jpg";
    photo.fileExtension = "jpg";
    photo.contentHash = Blob{};  // empty bytes are not absent bytes
    photo.createdAt = at("2024-01-01 00:00:00.000");
    photo.updatedAt = photo.createdAt;
    database_->dbWriter().write([&](Connection& db) { photo.insert(db); });
    const auto loaded = load(*photo.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, photo);
    EXPECT_FALSE(loaded->fileModifiedAt);
    EXPECT_FALSE(loaded->embedding);
    // An ASSERT because the next line dereferences the optional. A zero-length blob that came back
    // as NULL would stop here.
    ASSERT_TRUE(loaded->contentHash);
    EXPECT_TRUE(loaded->contentHash->empty());
}

TEST_F(PhotoRecord, IdsGrowAndAreNeverReused) {
    // The path has to differ on each call, because a second photo with the same archive and path
    // is refused.
    auto insert = [&](const std::string& path) {
        Photo photo = fullPhoto(archive_, stack_);
        photo.relativePath = path;
        database_->dbWriter().write([&](Connection& db) { photo.insert(db); });
        return *photo.id;
    };
    EXPECT_EQ(insert("p1"), 1);
    for (int i = 2; i <= 10; ++i) insert("p" + std::to_string(i));
    // Deletes the highest id on purpose. A plain SQLite rowid is the current maximum plus one, so
    // it would hand out 10 again; the next insert must get 11.
    database_->dbWriter().write([](Connection& db) { db.execute("DELETE FROM photo WHERE id = 10"); });
    EXPECT_EQ(insert("again"), 11);
}

TEST_F(PhotoRecord, InsertLeavesExtraColumnsAtDefaultsAndUpdateLeavesThemAlone) {
    Photo photo = fullPhoto(archive_, stack_);
    database_->dbWriter().write([&](Connection& db) { photo.insert(db); });
    // Folds four columns into one string for a single comparison. COALESCE is needed because ||
    // with a NULL operand yields NULL, which would hide the other three values.
    const char* extras =
        "SELECT COALESCE(taggedAt, 'null') || ' ' || COALESCE(transcribedAt, 'null') || ' ' || "
        "folderRepresentative || ' ' || transcriptionFailureCount FROM photo WHERE id = ?";
    database_->dbWriter().read(
        [&](Connection& db) { EXPECT_EQ(db.fetchOne<std::string>(extras, *photo.id), "null null 1 0"); });

    // Moves all four columns off their defaults, so that an update which rewrote or reset them
    // would show in the second comparison.
    database_->dbWriter().write([&](Connection& db) {
        db.execute(
            "UPDATE photo SET taggedAt = '2024-05-05 00:00:00.000', transcribedAt = '2024-06-06 "
            "00:00:00.000', "
            "folderRepresentative = 0, transcriptionFailureCount = 2 WHERE id = ?",
            *photo.id);
    });
    auto loaded = *load(*photo.id);
    loaded.fileName = "renamed.mov";
    loaded.processingState = ProcessingState::complete;
    database_->dbWriter().write([&](Connection& db) { loaded.update(db); });

    EXPECT_EQ(*load(*photo.id), loaded);
    database_->dbWriter().read([&](Connection& db) {
        EXPECT_EQ(db.fetchOne<std::string>(extras, *photo.id),
                  "2024-05-05 00:00:00.000 2024-06-06 00:00:00.000 0 2");
    });
}

TEST_F(PhotoRecord, UpdateOfAMissingRowOrWithoutIdFails) {
    Photo photo = fullPhoto(archive_, stack_);
    // No id has been set yet, so there is no row to address. The second attempt has an id, but the
    // table holds no rows at all.
    EXPECT_THROW(database_->dbWriter().write([&](Connection& db) { photo.update(db); }), DatabaseError);
    photo.id = 999;
    try {
        database_->dbWriter().write([&](Connection& db) { photo.update(db); });
        // Reached only if the write did not throw. The try block is used instead of EXPECT_THROW
        // because the result code is checked too.
        ADD_FAILURE() << "updated a row that does not exist";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_NOTFOUND);
    }
}

TEST_F(PhotoRecord, ConstraintErrorsReachTheCaller) {
    Photo photo = fullPhoto(archive_, stack_);
    database_->dbWriter().write([&](Connection& db) { photo.insert(db); });
    // Each change turns a copy of the stored photo into one that breaks a single constraint. The
    // id is cleared so that a primary key clash is not what gets caught, and the last two cases
    // also take a new path to stay clear of the archive and path rule.
    struct Case {
        const char* what;
        std::function<void(Photo&)> change;
    };
    const std::vector<Case> cases = {
        {"same archive and path", [](Photo& p) { p.id.reset(); }},
        {"missing archive",
         [](Photo& p) {
             p.id.reset();
             p.relativePath = "other";
             p.archiveId = 42;
         }},
        {"missing stack",
         [](Photo& p) {
             p.id.reset();
             p.relativePath = "other";
             p.stackId = 42;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Photo copy = photo;
        c.change(copy);
        try {
            database_->dbWriter().write([&](Connection& db) { copy.insert(db); });
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseError& error) {
            // The primary code is the low byte of SQLite's extended code, so a uniqueness failure
            // (2067) and a foreign key failure (787) both reduce to 19, SQLITE_CONSTRAINT.
            EXPECT_EQ(error.primaryResultCode(), SQLITE_CONSTRAINT);
        }
    }
}

TEST_F(PhotoRecord, StoredStatesDecodeByValueAndBadRowsRefuse) {
    Photo photo = fullPhoto(archive_, stack_);
    database_->dbWriter().write([&](Connection& db) { photo.insert(db); });
    // Takes SQL text and not a bound value because the column varies as well; it is spliced into
    // the statement unchanged.
    auto set = [&](const std::string& assignment) {
        database_->dbWriter().write([&](Connection& db) {
            db.execute("UPDATE photo SET " + assignment + " WHERE id = ?", *photo.id);
        });
    };

    set("processingState = 6");
    // These two states are declared in the opposite order to their numbers, so decoding by
    // position would return missing for 6 and skipped for 7.
    EXPECT_EQ(load(*photo.id)->processingState, ProcessingState::skipped);
    set("processingState = 7");
    EXPECT_EQ(load(*photo.id)->processingState, ProcessingState::missing);

    // The same rule in the writing direction: the record's update must store 7 for missing, not
    // its position 6.
    auto missing = *load(*photo.id);
    missing.processingState = ProcessingState::missing;
    database_->dbWriter().write([&](Connection& db) { missing.update(db); });
    database_->dbWriter().read([&](Connection& db) {
        EXPECT_EQ(db.fetchOne<std::int64_t>("SELECT processingState FROM photo WHERE id = ?", *photo.id), 7);
    });

    for (const char* assignment :
         {"processingState = 9", "processingState = -1", "processingState = 'four'", "fileSize = 'big'",
          "iso = 'fast'", "aperture = x'01'", "createdAt = 'not a date'", "createdAt = 1700000000",
          "isRepresentative = 'yes'"}) {
        SCOPED_TRACE(assignment);
        database_->dbWriter().write([&](Connection& db) {
            // The bad value lives only inside this savepoint, so the fetch has to run in the same
            // write block. ROLLBACK TO restores the good row for the next case but leaves the
            // savepoint open, which is why RELEASE follows.
            db.execute("SAVEPOINT bad");
            db.execute("UPDATE photo SET " + std::string(assignment) + " WHERE id = ?", *photo.id);
            EXPECT_THROW(db.fetchRecord<Photo>("SELECT * FROM photo WHERE id = ?", *photo.id), DecodingError);
            db.execute("ROLLBACK TO bad");
            db.execute("RELEASE bad");
        });
    }
    EXPECT_TRUE(load(*photo.id).has_value());
}

TEST_F(PhotoRecord, DecodingNeedsEveryRequiredColumn) {
    database_->dbWriter().write([&](Connection& db) {
        // A row must exist, or the queries below would have nothing to decode and could not throw.
        Photo photo = fullPhoto(archive_, stack_);
        photo.insert(db);
        EXPECT_THROW(db.fetchRecord<Photo>("SELECT id, archiveId, relativePath FROM photo"), DecodingError);
        // Optional columns must be there too: a missing column is not an absent value.
        std::string withoutBurstGroup;
        // Builds the full column list minus one optional column. The query with the complete list
        // then succeeds, which pins the failure on that single omission.
        for (const auto name : Photo::columnNames()) {
            if (name == "burstGroupId") continue;
            withoutBurstGroup += (withoutBurstGroup.empty() ? "" : ", ") + std::string(name);
        }
        EXPECT_THROW(db.fetchRecord<Photo>("SELECT " + withoutBurstGroup + " FROM photo"), DecodingError);
        EXPECT_NO_THROW(db.fetchRecord<Photo>("SELECT " + Photo::columnList() + " FROM photo"));
    });
}

TEST(PhotoValue, EqualityCoversEveryFieldIncludingUpdatedAt) {
    // The ids 1 and 1 refer to no rows; none are needed, since nothing is inserted here.
    const Photo a = fullPhoto(1, 1);
    Photo b = a;
    EXPECT_EQ(a, b);
    // One millisecond is the finest step the stored date text can show. Resetting b to a before
    // each later change keeps the differences separate.
    b.updatedAt += 1ms;
    EXPECT_NE(a, b);
    b = a;
    // Flips the lowest bit of the last byte, 0xc0 to 0xc1, so the length stays equal and the
    // contents must be compared.
    b.embedding->back() ^= 1;
    EXPECT_NE(a, b);
    b = a;
    b.contentHash.reset();
    EXPECT_NE(a, b);
}

TEST(PhotoValue, RowKinds) {
    Photo still;
    EXPECT_TRUE(still.isStill());
    EXPECT_FALSE(still.isVideo());
    EXPECT_FALSE(still.isDerived());

    Photo video;
    // Zero is a valid video time: having a value is what makes the row a video, not the value
    // being above zero.
    video.videoTimeSeconds = 0;
    EXPECT_TRUE(video.isVideo());
    EXPECT_FALSE(video.isStill());

    Photo frame = video;
    // A source path turns the row into a derived one even though it keeps its video time, so it no
    // longer counts as a video or a still.
    frame.sourceRelativePath = "clip.mov";
    EXPECT_TRUE(frame.isDerived());
    EXPECT_FALSE(frame.isVideo());
    EXPECT_FALSE(frame.isStill());
}

TEST(PhotoValue, DurationSecondsComesFromTheMetadataOfVideoRows) {
    struct Case {
        std::optional<double> videoTime;
        std::optional<std::string> metadata;
        std::optional<double> expected;
    };
    // A duration needs both a video time and a JSON object with a numeric durationSeconds. The
    // integer 12 is accepted as 12.0, while the string "12", a missing closing brace, an array,
    // null, empty text and absent metadata give nullopt without throwing.
    const std::vector<Case> cases = {
        {std::nullopt, R"({"durationSeconds": 12.5})", std::nullopt},
        {0.0, R"({"durationSeconds": 12.5})", 12.5},
        {3.0, R"({"durationSeconds": 12})", 12.0},
        {0.0, R"({"durationSeconds": "12"})", std::nullopt},
        {0.0, R"({"durationSeconds": 12.5)", std::nullopt},
        {0.0, "[12.5]", std::nullopt},
        {0.0, R"({"other": 1})", std::nullopt},
        {0.0, R"({"durationSeconds": null})", std::nullopt},
        {0.0, std::nullopt, std::nullopt},
        {0.0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata.value_or("(absent)"));
        Photo photo;
        photo.videoTimeSeconds = c.videoTime;
        photo.metadataJSON = c.metadata;
        EXPECT_EQ(photo.durationSeconds(), c.expected);
    }
}
