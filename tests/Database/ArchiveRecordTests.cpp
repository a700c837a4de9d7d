/*
 * Checks that archive and stack rows come back from the catalog as they were written, and that
 * rows holding values outside the record types are refused with an error. Records go in through
 * the typed calls, while raw SQL is used to look at the stored text or to plant values the typed
 * calls would not write. A filled archive from one helper serves several tests, which change
 * single fields of their own copy. The closing tests need no database: they pin the text names of
 * media filters and sort orders.
 */
#include "CatalogTestSupport.h"
#include "Database/Archive.h"
#include "Database/MediaFilter.h"
#include "Database/PhotoSort.h"
#include "Database/Stack.h"

using namespace pax;
using namespace pax::testing;

namespace {

class ArchiveRecordTests : public CatalogTest {};

Archive sampleArchive() {
    Archive archive;
    archive.name = "Holiday drive";
    // The zero byte would cut the blob short if it were handled as a C string, and 255 is not
    // valid in UTF-8 text.
    archive.rootBookmark = Blob{1, 2, 0, 255};
    archive.volumeUUID = "0C3A-11F2";
    archive.volumeName = "EXT";
    archive.lastResolvedPath = "/media/ext/photos";
    archive.previewStorage = PreviewStorageLocation::sourceDrive;
    archive.kind = ArchiveKind::photosLibrary;
    archive.totalPhotos = 3;
    archive.totalVideos = 2;
    // Larger than 32 bits can hold (4294967295), so a narrowed size column or field would show.
    archive.totalSizeBytes = 1234567890123;
    archive.lastIndexedAt = parseDatabaseDate("2024-03-09 17:05:42.120");
    // Deliberately unsorted: a store that sorts the list would fail the order checks.
    archive.excludedPaths = {"z/last", "a/first", "m"};
    archive.createdAt = *parseDatabaseDate("2024-03-01 08:00:00.001");
    archive.updatedAt = *parseDatabaseDate("2024-03-02 08:00:00.999");
    return archive;
}

TEST_F(ArchiveRecordTests, InsertedArchiveReadsBackFieldForField) {
    Archive archive = sampleArchive();
    // The returned record carries the new id and sort order, so the read is compared with it and
    // not with the argument.
    const Archive inserted = db->insertArchive(archive);
    ASSERT_TRUE(inserted.id);
    EXPECT_EQ(inserted.sortOrder, *inserted.id);
    const auto read = db->archiveWithID(*inserted.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, inserted);
    EXPECT_EQ(read->excludedPaths, (std::vector<std::string>{"z/last", "a/first", "m"}));
    // Reading the raw text catches an encoding mistake that a matching decoding mistake would
    // cancel out in the round trip.
    EXPECT_EQ(text("SELECT lastIndexedAt FROM archive WHERE id = ?", *inserted.id),
              "2024-03-09 17:05:42.120");
    EXPECT_EQ(text("SELECT excludedPaths FROM archive WHERE id = ?", *inserted.id),
              R"(["z/last","a/first","m"])");
}

TEST_F(ArchiveRecordTests, TimestampsKeepMillisecondsOnly) {
    Archive archive = sampleArchive();
    // 120 ms past a whole second, so equality holds only if the fraction survives storage.
    archive.createdAt = Date{std::chrono::milliseconds{1709971542120}};
    const auto id = *db->insertArchive(archive).id;
    EXPECT_EQ(db->archiveWithID(id)->createdAt, archive.createdAt);
}

TEST_F(ArchiveRecordTests, DefaultExcludedPathsReadAsEmptyList) {
    const auto id = addArchive("plain");
    const auto archive = db->archiveWithID(id);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->excludedPaths.empty());
    EXPECT_EQ(archive->kind, ArchiveKind::fileSystem);
    EXPECT_EQ(archive->previewStorage, PreviewStorageLocation::internalSSD);
    // No bookmark reads as an absent value, not as an empty blob.
    EXPECT_FALSE(archive->rootBookmark);
}

TEST_F(ArchiveRecordTests, RowsOutsideTheRecordCannotBeRead) {
    const struct {
        const char* update;
    } cases[] = {
        {"UPDATE archive SET kind = 2"},
        {"UPDATE archive SET previewStorage = 2"},
        {"UPDATE archive SET excludedPaths = '{\"a\": 1}'"},
        {"UPDATE archive SET excludedPaths = '[1, 2]'"},
        {"UPDATE archive SET excludedPaths = 'not json'"},
        {"UPDATE archive SET createdAt = 'yesterday'"},
        // Values of another kind are refused, not converted (the text would read as 0).
        {"UPDATE archive SET kind = 'abc'"},
        {"UPDATE archive SET sortOrder = 'first'"},
        {"UPDATE archive SET totalPhotos = 'many'"},
        {"UPDATE archive SET name = x'41'"},
        {"UPDATE archive SET volumeName = x'41'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        const auto id = addArchive();
        // Raw SQL bypasses the typed writer and spoils one column of an otherwise valid row.
        sql(std::string(c.update) + " WHERE id = " + std::to_string(id));
        EXPECT_THROW(db->archiveWithID(id), DecodingError);
        // Each case starts again from an empty table.
        sql("DELETE FROM archive");
    }
}

TEST_F(ArchiveRecordTests, StackKindOutsideItsCasesCannotBeRead) {
    const auto archive = addArchive();
    for (const auto& [kind, readable] : {std::pair{0, true}, std::pair{1, true}, std::pair{2, false}}) {
        SCOPED_TRACE(kind);
        sql("INSERT INTO stack (archiveId, photoCount, createdAt, kind) VALUES (" + std::to_string(archive) +
            ", 1, '2024-01-01 00:00:00.000', " + std::to_string(kind) + ")");
        const auto decode = [&] {
            // Rows of earlier rounds stay in the table, so newest first picks the one just
            // inserted.
            return read(
                [](Connection& c) { return c.fetchRecord<Stack>("SELECT * FROM stack ORDER BY id DESC"); });
        };
        if (readable) {
            EXPECT_EQ(static_cast<int>(decode()->kind), kind);
        } else {
            EXPECT_THROW(decode(), DecodingError);
        }
    }
    // The row of kind 2 is still there. Both statements keep to kind 0, so the error can come only
    // from the photo count.
    sql("UPDATE stack SET photoCount = 'many' WHERE kind = 0");
    EXPECT_THROW(
        read([](Connection& c) { return c.fetchRecords<Stack>("SELECT * FROM stack WHERE kind = 0"); }),
        DecodingError);
}

TEST_F(ArchiveRecordTests, StackRoundTripsAndUpdateOfMissingRowFails) {
    const auto archive = addArchive();
    Stack stack;
    stack.archiveId = archive;
    stack.representativePhotoId = 77;
    stack.photoCount = 4;
    stack.kind = StackKind::video;
    stack.createdAt = *parseDatabaseDate("2024-05-06 07:08:09.010");
    // The insert fills in the id on the stack itself, which the lines below depend on.
    write([&](Connection& c) { stack.insert(c); });
    ASSERT_TRUE(stack.id);
    const auto back = read(
        [&](Connection& c) { return c.fetchRecord<Stack>("SELECT * FROM stack WHERE id = ?", *stack.id); });
    EXPECT_EQ(*back, stack);

    Stack ghost = stack;
    // Only one stack was inserted, so this id matches no row; an update that changes nothing must
    // throw, not pass silently.
    ghost.id = *stack.id + 100;
    EXPECT_THROW(write([&](Connection& c) { ghost.update(c); }), DatabaseError);
}

TEST_F(ArchiveRecordTests, ArchivesDifferingOnlyInUpdatedAtAreNotEqual) {
    Archive a = sampleArchive();
    Archive b = a;
    EXPECT_EQ(a, b);
    // One millisecond turns 08:00:00.999 into 08:00:01.000, the smallest step the stored format
    // can show.
    b.updatedAt += std::chrono::milliseconds{1};
    EXPECT_NE(a, b);
}

TEST(BrowseEnumerationTests, MediaFilterParsingIsExact) {
    for (const auto filter : allMediaFilters()) EXPECT_EQ(mediaFilterFromRawValue(rawValue(filter)), filter);
    EXPECT_EQ(allMediaFilters().size(), 3u);
    for (const char* text : {"Photos", "ALL", " videos", "videos ", "", "photo"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(mediaFilterFromRawValue(text));
    }
}

TEST(BrowseEnumerationTests, PhotoSortParsingIsExact) {
    // The position in this list matters too: it fixes the order in which allPhotoSorts returns its
    // values.
    const std::vector<std::string> expected{"relevance",     "dateAddedNewest", "dateAddedOldest",
                                            "captureNewest", "captureOldest",   "nameAZ",
                                            "nameZA",        "largest",         "smallest"};
    // Fatal on mismatch, because the loop indexes both lists up to the same length.
    ASSERT_EQ(allPhotoSorts().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(allPhotoSorts()[i]), expected[i]);
        EXPECT_EQ(photoSortFromRawValue(expected[i]), allPhotoSorts()[i]);
    }
    EXPECT_EQ(photoSortFromRawValue("nameAZ"), PhotoSort::nameAZ);
    for (const char* text : {"nameaz", "NameAZ", "largest ", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(photoSortFromRawValue(text));
    }
}

}  // namespace
