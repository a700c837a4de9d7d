// The schema history of "index.sqlite". Every entry runs once per file, in this
// order, inside its own transaction with foreign keys checked before commit
// (see Migrator). Identifiers are the only link between a file and this list:
// never rename, reorder or remove one, only append.

#include "Database/AppDatabase.h"
#include "Database/Migrator.h"
#include "Database/Sqlite.h"
#include "Platform/Uuid.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

namespace {

// "OLD.c IS NOT NEW.c" for each column, joined with " OR ".
std::string changed(std::initializer_list<std::string_view> columns) {
    // IS NOT compares NULLs as values, so a column going from NULL to a date counts as changed;
    // with != the test would yield NULL and the trigger would stay silent. {"id", "kind"} gives
    // "OLD.id IS NOT NEW.id OR OLD.kind IS NOT NEW.kind". The result has no outer parentheses, so
    // a caller that joins it to other terms with AND must add them.
    std::string text;
    for (const auto column : columns) {
        if (!text.empty()) text += " OR ";
        text += "OLD.";
        text += column;
        text += " IS NOT NEW.";
        text += column;
    }
    return text;
}

// Row versions that the vector index holds: complete with an embedding, or the
// older rule of an embedding on a representative or a video row.
const std::string En = "(NEW.processingState = 4 AND NEW.embedding IS NOT NULL)";
// The outer parentheses are part of the text because v35 puts these strings behind NOT and on both
// sides of = and !=. Their columns are NOT NULL or tested with IS NULL forms, so each string
// yields 0 or 1, never NULL, and can be compared.
const std::string Ln =
    "(NEW.embedding IS NOT NULL AND (NEW.isRepresentative = 1 OR NEW.videoTimeSeconds IS NOT NULL))";
// The OLD twins of the two conditions above. An insert trigger has just NEW and a delete trigger
// just OLD, so the two halves have to be separate strings; a change to one condition must be made
// in its twin too.
const std::string Eo = "(OLD.processingState = 4 AND OLD.embedding IS NOT NULL)";
const std::string Lo =
    "(OLD.embedding IS NOT NULL AND (OLD.isRepresentative = 1 OR OLD.videoTimeSeconds IS NOT NULL))";

// The folder of a relative path: everything before its last "/", empty for a
// file in the archive root.
std::string folderOf(std::string_view relativePath) {
    // "2019/May/a.jpg" gives "2019/May" and "a.jpg" gives "". Only "/" separates folders here.
    const auto slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relativePath.substr(0, slash));
}

// An edit to this text reaches new files alone, since existing ones have already run the entry. A
// change to these tables therefore belongs in a later ALTER, or old and new files end up with
// different schemas.
void v1Schema(Connection& db) {
    db.execute(
        "CREATE TABLE archive (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    name TEXT NOT NULL,\n"
        "    rootBookmark BLOB,\n"
        "    volumeUUID TEXT,\n"
        "    volumeName TEXT,\n"
        "    lastResolvedPath TEXT,\n"
        "    previewStorage INTEGER NOT NULL DEFAULT 0,\n"
        "    totalPhotos INTEGER NOT NULL DEFAULT 0,\n"
        "    totalSizeBytes INTEGER NOT NULL DEFAULT 0,\n"
        "    lastIndexedAt DATETIME,\n"
        "    createdAt DATETIME NOT NULL,\n"
        "    updatedAt DATETIME NOT NULL\n"
        ")");
    // Stacks and photos point at each other, but only photo.stackId is a foreign key. Deleting a
    // stack clears the stackId of its photos; deleting a photo leaves its id standing in
    // representativePhotoId until something rewrites it.
    db.execute(
        "CREATE TABLE stack (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    archiveId INTEGER NOT NULL REFERENCES archive(id) ON DELETE CASCADE,\n"
        "    representativePhotoId INTEGER,\n"
        "    photoCount INTEGER NOT NULL DEFAULT 0,\n"
        "    createdAt DATETIME NOT NULL\n"
        ")");
    // AUTOINCREMENT keeps SQLite from giving a deleted photo's id to a new one, which matters
    // because phototag refers to ids without a foreign key. A new row starts in state 0 as a
    // representative; the partial indexes further down take states below 4 as pending and 4 as
    // complete, and 5 falls in neither group.
    db.execute(
        "CREATE TABLE photo (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    archiveId INTEGER NOT NULL REFERENCES archive(id) ON DELETE CASCADE,\n"
        "    relativePath TEXT NOT NULL,\n"
        "    fileName TEXT NOT NULL,\n"
        "    fileExtension TEXT NOT NULL,\n"
        "    fileSize INTEGER NOT NULL,\n"
        "    fileModifiedAt DATETIME,\n"
        "    capturedAt DATETIME,\n"
        "    perceptualHash INTEGER,\n"
        "    contentHash BLOB,\n"
        "    embedding BLOB,\n"
        "    isRepresentative BOOLEAN NOT NULL DEFAULT 1,\n"
        "    stackId INTEGER REFERENCES stack(id) ON DELETE SET NULL,\n"
        "    stackOrder INTEGER NOT NULL DEFAULT 0,\n"
        "    cameraMake TEXT,\n"
        "    cameraModel TEXT,\n"
        "    lensModel TEXT,\n"
        "    iso INTEGER,\n"
        "    aperture DOUBLE,\n"
        "    focalLength DOUBLE,\n"
        "    shutterSeconds DOUBLE,\n"
        "    pixelWidth INTEGER,\n"
        "    pixelHeight INTEGER,\n"
        "    orientation INTEGER,\n"
        "    metadataJSON TEXT,\n"
        "    processingState INTEGER NOT NULL DEFAULT 0,\n"
        "    errorMessage TEXT,\n"
        "    createdAt DATETIME NOT NULL,\n"
        "    updatedAt DATETIME NOT NULL\n"
        ")");
    // The unique index allows one row per path in an archive, compared byte by byte, so "A.jpg"
    // and "a.jpg" are two photos. It is also one of the two conflicts through which a replacing
    // insert can remove a row, which the triggers of v35 watch for.
    db.execute(
        "CREATE UNIQUE INDEX idx_photo_archive_relpath ON photo(archiveId, relativePath);\n"
        "CREATE INDEX idx_photo_state ON photo(processingState);\n"
        "CREATE INDEX idx_photo_phash ON photo(perceptualHash);\n"
        "CREATE INDEX idx_photo_stack ON photo(stackId);\n"
        "CREATE INDEX idx_photo_archive_rep ON photo(archiveId, isRepresentative);\n"
        "CREATE INDEX idx_photo_captured ON photo(capturedAt);");
    // KEY is an SQL keyword, hence the quotes. NOT NULL is spelled out because SQLite otherwise
    // accepts NULL in a primary key that is not an integer.
    db.execute(
        "CREATE TABLE setting (\n"
        "    \"key\" TEXT NOT NULL PRIMARY KEY,\n"
        "    \"value\" TEXT NOT NULL\n"
        ")");
}

void v2FolderPathIndexes(Connection& db) {
    // SQLite adds a NOT NULL column only with a default. The empty default also means "archive
    // root", so until the loop below has run, a photo in a subfolder looks like one in the root.
    db.execute("ALTER TABLE photo ADD COLUMN folderPath TEXT NOT NULL DEFAULT ''");
    // All rows first, then the updates: no statement reads the table it changes.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        // The inner block ends the select before the update is prepared. In exchange, the ids and
        // paths of the whole library are held in memory at once.
        Statement select = db.prepare("SELECT id, relativePath FROM photo");
        while (select.step()) rows.emplace_back(select.int64(0), select.text(1));
    }
    Statement update = db.prepare("UPDATE photo SET folderPath = ? WHERE id = ?");
    for (const auto& [id, relativePath] : rows) {
        // Values bind in the order of the question marks: the folder first, then the id.
        update.bindAll(folderOf(relativePath), id);
        update.run();
    }
    // Built after the loop, so the folder index is filled once from final values instead of being
    // changed again for each updated row.
    db.execute(
        "CREATE INDEX idx_photo_archive_folder ON photo(archiveId, folderPath);\n"
        "CREATE INDEX idx_photo_modified ON photo(archiveId, fileModifiedAt);");
}

void v3Phototag(Connection& db) {
    // The primary key gives a photo a tag at most once, and WITHOUT ROWID stores the rows in that
    // key's order, so one photo's tags lie together. The second index serves the opposite
    // question, which photos of an archive carry a tag. archiveId is a copy of the photo's and
    // nothing in the schema keeps the two equal.
    db.execute(
        "CREATE TABLE phototag (\n"
        "    photoId INTEGER NOT NULL,\n"
        "    archiveId INTEGER NOT NULL,\n"
        "    tag TEXT NOT NULL,\n"
        "    score REAL NOT NULL,\n"
        "    PRIMARY KEY (photoId, tag)\n"
        ") WITHOUT ROWID;\n"
        "CREATE INDEX idx_phototag_archive_tag ON phototag(archiveId, tag);");
}

void v4Video(Connection& db) {
    // Both new columns carry meaning in their NULL: no videoTimeSeconds means the row is not a
    // video row, and no sourceRelativePath means it stands for a file of its own. v12 counts
    // photos and videos by exactly these tests.
    db.execute("ALTER TABLE photo ADD COLUMN videoTimeSeconds DOUBLE");
    db.execute("ALTER TABLE photo ADD COLUMN sourceRelativePath TEXT");
    db.execute("ALTER TABLE stack ADD COLUMN kind INTEGER NOT NULL DEFAULT 0");
    // SQLite uses a partial index only when the query's own conditions imply the index's WHERE, so
    // a query must contain a matching term. The same holds for the other partial indexes below.
    db.execute(
        "CREATE INDEX idx_photo_videoTime ON photo(videoTimeSeconds) WHERE videoTimeSeconds IS NOT NULL");
}

void v5FilterIndexes(Connection& db) {
    // IF NOT EXISTS goes by name alone: an index already present under the name stays, even if its
    // columns differ.
    db.execute("CREATE INDEX IF NOT EXISTS idx_photo_cameraModel ON photo(cameraModel)");
    db.execute("CREATE INDEX IF NOT EXISTS idx_photo_lensModel ON photo(lensModel)");
}

void v6BurstGroup(Connection& db) {
    // Rows outside a burst keep NULL and take no space in the index.
    db.execute("ALTER TABLE photo ADD COLUMN burstGroupId INTEGER");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_burstGroup ON photo(archiveId, burstGroupId) WHERE "
        "burstGroupId IS NOT "
        "NULL");
}

void v7ArchiveKind(Connection& db) {
    // Existing archives become kind 0. Kind 1 is the iCloud photo library, which v13 and v26
    // single out.
    db.execute("ALTER TABLE archive ADD COLUMN kind INTEGER NOT NULL DEFAULT 0");
}

void v8BrowseIndex(Connection& db) {
    // The id after the time settles ties, so pages do not shift between reads: of two photos with
    // the same time and ids 7 and 9, 9 comes first. A query reads in this order without sorting
    // only if it orders by both columns in these directions.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_recent\n"
        "ON photo(fileModifiedAt DESC, id DESC)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
}

void v9ScalingIndexes(Connection& db) {
    // Holds unfinished rows alone, so an entry goes away when its photo reaches state 4 and the
    // index is close to empty for a library that has been processed.
    db.execute("CREATE INDEX IF NOT EXISTS idx_photo_pending ON photo(archiveId) WHERE processingState < 4");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_need_embed ON photo(id) WHERE processingState = 4 AND "
        "embedding IS "
        "NULL");
    db.execute("ALTER TABLE photo ADD COLUMN taggedAt DATETIME");
    // Must run before the index below has any use: without it every photo tagged so far would have
    // taggedAt NULL and be listed as needing tags. updatedAt stands in for the unknown tagging
    // time. A photo without a single tag stays NULL and is listed.
    db.execute(
        "UPDATE photo SET taggedAt = updatedAt WHERE EXISTS (SELECT 1 FROM phototag WHERE phototag.photoId = "
        "photo.id)");
    // Stills are listed whether or not they are representative, video rows only when they are. A
    // video row with isRepresentative 0 is thus left out, while a still with 0 is in.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_need_tags ON photo(id)\n"
        "WHERE processingState = 4 AND embedding IS NOT NULL AND taggedAt IS NULL\n"
        "AND (videoTimeSeconds IS NULL OR isRepresentative = 1)");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_name ON photo(fileName) WHERE processingState = 4 AND "
        "isRepresentative = 1");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_size ON photo(fileSize DESC) WHERE processingState = 4 "
        "AND "
        "isRepresentative = 1");
}

void v10FolderCountsIndex(Connection& db) {
    // Entries sort by archive and then folder, so the rows of one folder form one run and can be
    // counted per folder without sorting.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_folder_counts ON photo(archiveId, folderPath)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
}

void v11FolderCountsAll(Connection& db) {
    // The same order, without the representative condition. A folder with five complete photos
    // stacked as one has a single entry in the index of v10 and five here.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_folder_counts_all ON photo(archiveId, folderPath)\n"
        "WHERE processingState = 4");
}

void v12ArchiveVideoTotals(Connection& db) {
    db.execute("ALTER TABLE archive ADD COLUMN totalVideos INTEGER NOT NULL DEFAULT 0");
    // The three totals share one base: complete rows that are files of their own. An archive with
    // 3 stills, 2 videos and 10 rows that name a source gets 3, 2 and the size of those five
    // files. COALESCE is needed because SUM over no rows is NULL, which the NOT NULL column
    // refuses; COUNT already gives 0.
    db.execute(
        "UPDATE archive SET\n"
        "    totalPhotos = (SELECT COUNT(*) FROM photo WHERE archiveId = archive.id\n"
        "                   AND processingState = 4 AND sourceRelativePath IS NULL AND videoTimeSeconds IS "
        "NULL),\n"
        "    totalVideos = (SELECT COUNT(*) FROM photo WHERE archiveId = archive.id\n"
        "                   AND processingState = 4 AND sourceRelativePath IS NULL AND videoTimeSeconds IS "
        "NOT "
        "NULL),\n"
        "    totalSizeBytes = (SELECT COALESCE(SUM(fileSize), 0) FROM photo WHERE archiveId = archive.id\n"
        "                      AND processingState = 4 AND sourceRelativePath IS NULL)");
}

void v13IcloudPhotoLibraryName(Connection& db) {
    // Matches the exact former name, so an archive that carries any other name keeps it.
    db.execute("UPDATE archive SET name = 'iCloud Photo Library' WHERE kind = 1 AND name = 'Photo Library'");
}

void v14FolderCountsRealFiles(Connection& db) {
    // Leaves out rows that name a source file, as the totals of v12 do, but keeps stack members
    // that are not representative.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_folder_counts_files ON photo(archiveId, folderPath)\n"
        "WHERE processingState = 4 AND sourceRelativePath IS NULL");
}

// Earlier versions wrote dates as numbers; every reader expects the text form.
void healDatePoison(Connection& db) {
    for (const std::string column : {"capturedAt", "fileModifiedAt"}) {
        // Checks the shape alone: "2021-05-03 10:00:00" stays, a number such as 1620000000 becomes
        // NULL. The row itself is kept and loses just that date. A second run changes nothing that
        // already fits. Column names cannot be bound as parameters, so they are joined into the
        // text from the fixed list above.
        db.execute("UPDATE photo SET " + column + " = NULL\nWHERE " + column + " IS NOT NULL\n  AND " +
                   column + " NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'");
    }
}

void v17Collections(Connection& db) {
    db.execute(
        "CREATE TABLE collection (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    name TEXT NOT NULL,\n"
        "    createdAt DATETIME NOT NULL,\n"
        "    updatedAt DATETIME NOT NULL\n"
        ")");
    // The key lets a photo be in a collection once. Both references cascade, so deleting either a
    // collection or a photo takes the membership with it and leaves the other side alone.
    db.execute(
        "CREATE TABLE collectionphoto (\n"
        "    collectionId INTEGER NOT NULL REFERENCES collection(id) ON DELETE CASCADE,\n"
        "    photoId INTEGER NOT NULL REFERENCES photo(id) ON DELETE CASCADE,\n"
        "    addedAt DATETIME NOT NULL,\n"
        "    PRIMARY KEY (collectionId, photoId)\n"
        ")");
    // The primary key leads with collectionId and is no help in finding a photo's rows. Without
    // this index the cascade from a deleted photo would scan the whole table.
    db.execute("CREATE INDEX idx_collectionphoto_photo ON collectionphoto(photoId)");
}

void v18SortOrder(Connection& db) {
    db.execute("ALTER TABLE archive ADD COLUMN sortOrder INTEGER NOT NULL DEFAULT 0");
    db.execute("ALTER TABLE collection ADD COLUMN sortOrder INTEGER NOT NULL DEFAULT 0");
    // Ids are distinct and ascend with creation, so existing archives keep that order; gaps do no
    // harm, as ids 3 and 7 simply sort as 3 and 7. Rows added later get 0 unless the insert sets a
    // value.
    db.execute("UPDATE archive SET sortOrder = id");
    db.execute("UPDATE collection SET sortOrder = id");
}

void v19ArchiveExclusions(Connection& db) {
    // The default is an empty JSON list and the column cannot be NULL, so a reader can parse the
    // text without a case for archives that exclude nothing.
    db.execute("ALTER TABLE archive ADD COLUMN excludedPaths TEXT NOT NULL DEFAULT '[]'");
}

void v20VideoTranscripts(Connection& db) {
    // As INTEGER PRIMARY KEY, photoId is the table's rowid. That gives one transcript per photo
    // and lets the search index below use the photo's id as its own row number.
    db.execute(
        "CREATE TABLE videotranscript (\n"
        "    photoId INTEGER PRIMARY KEY REFERENCES photo(id) ON DELETE CASCADE,\n"
        "    text TEXT NOT NULL,\n"
        "    language TEXT\n"
        ")");
    // With content= the index stores the search terms but not the text, which FTS5 reads from
    // videotranscript by rowid. It does not follow that table by itself; the three triggers below
    // keep them in step.
    db.execute(
        "CREATE VIRTUAL TABLE videotranscript_ft USING fts5(text, content='videotranscript', "
        "content_rowid='photoId')");
    db.execute(
        "CREATE TRIGGER videotranscript_ai AFTER INSERT ON videotranscript BEGIN\n"
        "    INSERT INTO videotranscript_ft(rowid, text) VALUES (new.photoId, new.text);\n"
        "END");
    // The 'delete' command must be given the very text that was indexed, because the index has no
    // copy to look up which terms to remove. Other text would leave it inconsistent. Rows removed
    // by the cascade from photo fire this trigger too.
    db.execute(
        "CREATE TRIGGER videotranscript_ad AFTER DELETE ON videotranscript BEGIN\n"
        "    INSERT INTO videotranscript_ft(videotranscript_ft, rowid, text) VALUES ('delete', old.photoId, "
        "old.text);\n"
        "END");
    // Takes the old terms out before adding the new ones under the same rowid.
    db.execute(
        "CREATE TRIGGER videotranscript_au AFTER UPDATE ON videotranscript BEGIN\n"
        "    INSERT INTO videotranscript_ft(videotranscript_ft, rowid, text) VALUES ('delete', old.photoId, "
        "old.text);\n"
        "    INSERT INTO videotranscript_ft(rowid, text) VALUES (new.photoId, new.text);\n"
        "END");
    db.execute("ALTER TABLE photo ADD COLUMN transcribedAt DATETIME");
    // The work list for transcription: complete video rows that are files of their own and have no
    // transcribedAt. Setting that date takes a row off the list.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_need_transcript ON photo(archiveId)\n"
        "WHERE processingState = 4 AND transcribedAt IS NULL\n"
        "AND videoTimeSeconds IS NOT NULL AND sourceRelativePath IS NULL");
}

void v21TranscriptWordTimings(Connection& db) {
    db.execute("ALTER TABLE videotranscript ADD COLUMN words TEXT");
    // The column has just been added, so words is NULL in every transcript and all of their photos
    // go back on the work list. The old text stays and can be searched meanwhile. A photo that was
    // transcribed without leaving a transcript row keeps its date and is not done again.
    db.execute(
        "UPDATE photo SET transcribedAt = NULL\n"
        "WHERE id IN (SELECT photoId FROM videotranscript WHERE words IS NULL)");
}

void v22TranscriptApostropheInsensitive(Connection& db) {
    // Both spellings of "don't" become "dont" here, so a search term has to be stripped the same
    // way to match. The column is filled once for existing rows; whoever writes a transcript later
    // must fill searchText as well, since no trigger derives it.
    db.execute("ALTER TABLE videotranscript ADD COLUMN searchText TEXT");
    // ASCII apostrophe and U+2019 RIGHT SINGLE QUOTATION MARK.
    db.execute(
        "UPDATE videotranscript SET searchText = REPLACE(REPLACE(text, '''', ''), '\xE2\x80\x99', '')");
    // An FTS5 table cannot have its columns changed, so it is dropped and made anew, and the
    // triggers go with it because their bodies name its old column. Dropping the index leaves the
    // transcripts untouched.
    db.execute("DROP TRIGGER IF EXISTS videotranscript_ai");
    db.execute("DROP TRIGGER IF EXISTS videotranscript_ad");
    db.execute("DROP TRIGGER IF EXISTS videotranscript_au");
    db.execute("DROP TABLE IF EXISTS videotranscript_ft");
    // The column is called searchText because FTS5 reads external content by column name.
    db.execute(
        "CREATE VIRTUAL TABLE videotranscript_ft USING fts5(searchText, content='videotranscript', "
        "content_rowid='photoId')");
    db.execute(
        "CREATE TRIGGER videotranscript_ai AFTER INSERT ON videotranscript BEGIN\n"
        "    INSERT INTO videotranscript_ft(rowid, searchText) VALUES (new.photoId, new.searchText);\n"
        "END");
    db.execute(
        "CREATE TRIGGER videotranscript_ad AFTER DELETE ON videotranscript BEGIN\n"
        "    INSERT INTO videotranscript_ft(videotranscript_ft, rowid, searchText) VALUES ('delete', "
        "old.photoId, "
        "old.searchText);\n"
        "END");
    db.execute(
        "CREATE TRIGGER videotranscript_au AFTER UPDATE ON videotranscript BEGIN\n"
        "    INSERT INTO videotranscript_ft(videotranscript_ft, rowid, searchText) VALUES ('delete', "
        "old.photoId, "
        "old.searchText);\n"
        "    INSERT INTO videotranscript_ft(rowid, searchText) VALUES (new.photoId, new.searchText);\n"
        "END");
    // The triggers cover writes from now on, and the new index starts empty. 'rebuild' reads every
    // existing transcript into it, which needs searchText to have been filled first.
    db.execute("INSERT INTO videotranscript_ft(videotranscript_ft) VALUES('rebuild')");
}

void v23FilenameSearch(Connection& db) {
    // Indexes file names straight from photo, again without a copy of the text, so the triggers
    // below are what keeps it current.
    db.execute("CREATE VIRTUAL TABLE photo_ft USING fts5(fileName, content='photo', content_rowid='id')");
    db.execute(
        "CREATE TRIGGER photo_ft_ai AFTER INSERT ON photo BEGIN\n"
        "    INSERT INTO photo_ft(rowid, fileName) VALUES (new.id, new.fileName);\n"
        "END");
    db.execute(
        "CREATE TRIGGER photo_ft_ad AFTER DELETE ON photo BEGIN\n"
        "    INSERT INTO photo_ft(photo_ft, rowid, fileName) VALUES ('delete', old.id, old.fileName);\n"
        "END");
    // UPDATE OF fires whenever fileName is named in the SET list, even with an equal value, and
    // the WHEN drops those cases. Updates of state, embedding or dates therefore cost the name
    // index nothing.
    db.execute(
        "CREATE TRIGGER photo_ft_au AFTER UPDATE OF fileName ON photo WHEN old.fileName IS NOT new.fileName "
        "BEGIN\n"
        "    INSERT INTO photo_ft(photo_ft, rowid, fileName) VALUES ('delete', old.id, old.fileName);\n"
        "    INSERT INTO photo_ft(rowid, fileName) VALUES (new.id, new.fileName);\n"
        "END");
    // Brings in the photos that were there before the triggers.
    db.execute("INSERT INTO photo_ft(photo_ft) VALUES('rebuild')");
}

void v24FolderState(Connection& db) {
    // One time per folder of an archive, stored as a plain number unlike the text dates in photo.
    // A folder without a row has no recorded time.
    db.execute(
        "CREATE TABLE folder_state (\n"
        "    archiveId INTEGER NOT NULL REFERENCES archive(id) ON DELETE CASCADE,\n"
        "    relativePath TEXT NOT NULL,\n"
        "    mtime REAL NOT NULL,\n"
        "    PRIMARY KEY (archiveId, relativePath)\n"
        ")");
}

void v25FolderRepresentative(Connection& db) {
    // The default makes every existing photo a folder representative until something writes 0.
    db.execute("ALTER TABLE photo ADD COLUMN folderRepresentative BOOLEAN NOT NULL DEFAULT 1");
}

void v26IcloudBrowseDates(Connection& db) {
    // SQLite sorts NULL below any value, so photos without a time would sit at the far end of a
    // newest-first list. createdAt cannot be NULL, so every row matched here ends up with a time.
    // Dates that v15 and v16 emptied in such an archive are filled as well.
    db.execute(
        "UPDATE photo\n"
        "SET fileModifiedAt = COALESCE(capturedAt, createdAt)\n"
        "WHERE fileModifiedAt IS NULL\n"
        "  AND archiveId IN (SELECT id FROM archive WHERE kind = 1)");
}

void v27ScanConfigurationFingerprint(Connection& db) {
    // Kept beside the archive row, one fingerprint at most for each. An archive without a row has
    // none recorded, which is the state of all of them right after this entry.
    db.execute(
        "CREATE TABLE archive_scan_config (\n"
        "    archiveId INTEGER PRIMARY KEY REFERENCES archive(id) ON DELETE CASCADE,\n"
        "    fingerprint TEXT NOT NULL\n"
        ")");
}

void v28TranscriptionFailureBudget(Connection& db) {
    db.execute("ALTER TABLE photo ADD COLUMN transcriptionFailureCount INTEGER NOT NULL DEFAULT 0");
    // The condition of a partial index cannot be altered, so the index of v20 is dropped and made
    // again under its name. With the added term, a video with 0, 1 or 2 failures is on the list
    // and leaves it at 3.
    db.execute("DROP INDEX idx_photo_need_transcript");
    db.execute(
        "CREATE INDEX idx_photo_need_transcript ON photo(archiveId)\n"
        "WHERE processingState = 4 AND transcribedAt IS NULL\n"
        "AND videoTimeSeconds IS NOT NULL AND sourceRelativePath IS NULL\n"
        "AND transcriptionFailureCount < 3");
}

void v29RepairMediaIndexingFalsePositives(Connection& db) {
    // Foreign keys are off while a migration runs, so nothing cascades: the rows
    // that hang off the deleted photos go first, or the check before commit would
    // fail this migration at every opening. Tags have no foreign key but would
    // otherwise be left behind pointing at nothing.
    const std::string falsePositives =
        "SELECT id FROM photo\n"
        "WHERE processingState = 5\n"
        "  AND (\n"
        "    lower(fileName) LIKE '%.d.ts'\n"
        "    OR lower(fileName) LIKE '%.d.mts'\n"
        "    OR lower(fileName) LIKE '%.d.cts'\n"
        "  )";
    // "index.d.ts" matches and "clip.ts" does not: .ts and .mts are also video extensions, while
    // the double ending marks TypeScript declarations. Each statement runs the subquery afresh, so
    // the photos must go last; once they are gone it finds nothing.
    db.execute("DELETE FROM collectionphoto WHERE photoId IN (" + falsePositives + ")");
    db.execute("DELETE FROM videotranscript WHERE photoId IN (" + falsePositives + ")");
    db.execute("DELETE FROM phototag WHERE photoId IN (" + falsePositives + ")");
    // Fires the delete trigger of v23, so the names leave the file name search along with the
    // rows.
    db.execute(
        "DELETE FROM photo\n"
        "WHERE processingState = 5\n"
        "  AND (\n"
        "    lower(fileName) LIKE '%.d.ts'\n"
        "    OR lower(fileName) LIKE '%.d.mts'\n"
        "    OR lower(fileName) LIKE '%.d.cts'\n"
        "  )");
    // Puts timed-out MXF files back to state 0, where they count as pending again. The messages
    // must match to the letter; a file that failed for another reason stays in state 5.
    db.execute(
        "UPDATE photo\n"
        "SET processingState = 0, errorMessage = NULL\n"
        "WHERE processingState = 5\n"
        "  AND lower(fileExtension) = 'mxf'\n"
        "  AND errorMessage IN ('Reading the video timed out.', 'Reading the media file timed out.')");
}

void v30BrowseCaptureIndex(Connection& db) {
    // Photos without a capture date come last in this order.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_capture\n"
        "ON photo(capturedAt DESC, id DESC)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
}

void v31ScopedBrowseCoveringIndexes(Connection& db) {
    // archiveId stands behind the sort keys, so a list over several archives is still read newest
    // first, and entries of other archives are passed over in the index without fetching their
    // rows. In front, it would split the order into one run per archive.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_recent_scope\n"
        "ON photo(fileModifiedAt DESC, id DESC, archiveId)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_capture_scope\n"
        "ON photo(capturedAt DESC, id DESC, archiveId)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_name_scope\n"
        "ON photo(fileName ASC, id ASC, archiveId)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
    // Size descends while id ascends. An ORDER BY must use these directions, or both reversed, to
    // be read without a sort.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_size_scope\n"
        "ON photo(fileSize DESC, id ASC, archiveId)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
}

void v32StackExtensionFilterIndex(Connection& db) {
    // Includes stack members that are not representative, so a stack shown by its JPEG can be
    // found through a raw file inside it.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_stack_extension\n"
        "ON photo(fileExtension, stackId)\n"
        "WHERE stackId IS NOT NULL");
}

void v33LiteralBrowseIndexes(Connection& db) {
    // The four orders of v31 for lists that show each file separately. Such a query has no
    // isRepresentative condition and so cannot use those indexes; here hidden stack members are in
    // and rows that name a source file are out.
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_recent_literal\n"
        "ON photo(fileModifiedAt DESC, id DESC, archiveId)\n"
        "WHERE processingState = 4 AND sourceRelativePath IS NULL");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_capture_literal\n"
        "ON photo(capturedAt DESC, id DESC, archiveId)\n"
        "WHERE processingState = 4 AND sourceRelativePath IS NULL");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_name_literal\n"
        "ON photo(fileName ASC, id ASC, archiveId)\n"
        "WHERE processingState = 4 AND sourceRelativePath IS NULL");
    db.execute(
        "CREATE INDEX IF NOT EXISTS idx_photo_browse_size_literal\n"
        "ON photo(fileSize DESC, id ASC, archiveId)\n"
        "WHERE processingState = 4 AND sourceRelativePath IS NULL");
}

void v34DuplicateCountCoveringIndex(Connection& db) {
    // Counting an archive's entries here gives its files that stand behind a representative.
    db.execute(
        "CREATE INDEX idx_photo_nonderived_duplicates ON photo(archiveId)\n"
        "WHERE isRepresentative = 0 AND sourceRelativePath IS NULL");
}

void v35SearchIndexRevision(Connection& db) {
    // The CHECK on the key allows one row, so a trigger can update it without a search. revision
    // moves with each counted change, destructiveRevision only when the change is more than an
    // added row. If the first has moved and the second has not, a reader has only additions to
    // take in.
    db.execute(
        "CREATE TABLE search_index_revision (\n"
        "    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
        "    identity TEXT NOT NULL,\n"
        "    revision INTEGER NOT NULL DEFAULT 0 CHECK (revision >= 0),\n"
        "    destructiveRevision INTEGER NOT NULL DEFAULT 0 CHECK (destructiveRevision >= 0),\n"
        "    pendingReplacement INTEGER NOT NULL DEFAULT 0\n"
        ")");
    // The counters start at 0 in every file, so a number alone does not say which catalogue it
    // belongs to; the UUID, made when the migration runs, does.
    db.execute("INSERT INTO search_index_revision(singleton, identity) VALUES (1, ?)", makeUuidString());

    // INSERT OR REPLACE removes the row it conflicts with, and SQLite fires delete triggers for
    // that only when recursive triggers are on. So the row is looked for while it still exists, by
    // both unique keys: the id and the path in the archive. The flag is written afresh, 0 or 1,
    // before every insert, so an older value does not carry over.
    db.execute(
        "CREATE TRIGGER search_revision_before_insert BEFORE INSERT ON photo\n"
        "BEGIN\n"
        "    UPDATE search_index_revision SET pendingReplacement =\n"
        "        EXISTS(SELECT 1 FROM photo WHERE id = NEW.id AND embedding IS NOT NULL\n"
        "            AND (processingState = 4 OR isRepresentative = 1 OR videoTimeSeconds IS NOT NULL))\n"
        "        OR EXISTS(SELECT 1 FROM photo WHERE archiveId = NEW.archiveId AND relativePath = "
        "NEW.relativePath\n"
        "            AND embedding IS NOT NULL\n"
        "            AND (processingState = 4 OR isRepresentative = 1 OR videoTimeSeconds IS NOT NULL))\n"
        "    WHERE singleton = 1;\n"
        "END");
    // A new complete row with an embedding takes revision 5 to 6 and leaves destructiveRevision
    // alone. If it replaced an indexed row, or is indexed by the older rule alone, both go up. The
    // CASE still sees the flag that the same UPDATE clears, because SQL evaluates the right-hand
    // sides before assigning.
    db.execute("CREATE TRIGGER search_revision_insert AFTER INSERT ON photo\nWHEN " + En + " OR " + Ln +
               "\n    OR (SELECT pendingReplacement FROM search_index_revision WHERE singleton = 1) = 1\n"
               "BEGIN\n"
               "    UPDATE search_index_revision SET revision = revision + 1,\n"
               "        destructiveRevision = destructiveRevision + CASE WHEN " +
               En +
               " AND pendingReplacement = 0 THEN 0 ELSE 1 END,\n"
               "        pendingReplacement = 0\n"
               "    WHERE singleton = 1;\n"
               "END");
    // Deleting a photo that neither rule put in the index changes no counter.
    db.execute("CREATE TRIGGER search_revision_delete AFTER DELETE ON photo\nWHEN " + Eo + " OR " + Lo +
               "\nBEGIN\n"
               "    UPDATE search_index_revision SET revision = revision + 1,\n"
               "        destructiveRevision = destructiveRevision + 1 WHERE singleton = 1;\n"
               "END");
    // The same replacement through UPDATE OR REPLACE, where another row is removed because this
    // one takes over its id or path. It has to be BEFORE, since afterwards that row is gone. An
    // ordinary UPDATE that meets the conflict fails, and its counting is undone with the
    // statement.
    db.execute(
        "CREATE TRIGGER search_revision_update_conflict BEFORE UPDATE OF id, archiveId, relativePath ON "
        "photo\n"
        "WHEN (OLD.id IS NOT NEW.id OR OLD.archiveId IS NOT NEW.archiveId OR OLD.relativePath IS NOT "
        "NEW.relativePath)\n"
        "  AND (EXISTS(SELECT 1 FROM photo WHERE id = NEW.id AND id != OLD.id AND embedding IS NOT NULL\n"
        "            AND (processingState = 4 OR isRepresentative = 1 OR videoTimeSeconds IS NOT NULL))\n"
        "    OR EXISTS(SELECT 1 FROM photo WHERE archiveId = NEW.archiveId AND relativePath = "
        "NEW.relativePath\n"
        "            AND id != OLD.id AND embedding IS NOT NULL\n"
        "            AND (processingState = 4 OR isRepresentative = 1 OR videoTimeSeconds IS NOT NULL)))\n"
        "BEGIN\n"
        "    UPDATE search_index_revision SET revision = revision + 1,\n"
        "        destructiveRevision = destructiveRevision + 1 WHERE singleton = 1;\n"
        "END");
    // Fires when the row was or is indexed and something the index depends on changed. Take a
    // representative with an embedding going from state 3 to 4: it now meets the first rule, still
    // meets the older one, and id, embedding and source are equal, so only revision moves.
    // Replacing the embedding of a complete row moves both, as does clearing it. Columns not
    // listed after OF, such as stackId, do not fire it.
    db.execute(
        "CREATE TRIGGER search_revision_update AFTER UPDATE OF id, embedding, processingState,\n"
        "    isRepresentative, videoTimeSeconds, sourceRelativePath ON photo\n"
        "WHEN (" +
        Eo + " OR " + En + " OR " + Lo + " OR " + Ln +
        ")\n"
        "  AND (OLD.id IS NOT NEW.id OR OLD.embedding IS NOT NEW.embedding\n"
        "    OR " +
        Eo + " != " + En + " OR " + Lo + " != " + Ln +
        "\n"
        "    OR OLD.sourceRelativePath IS NOT NEW.sourceRelativePath)\n"
        "BEGIN\n"
        "    UPDATE search_index_revision SET revision = revision + 1,\n"
        "        destructiveRevision = destructiveRevision + CASE\n"
        "            WHEN NOT " +
        Eo + " AND " + En +
        "\n"
        "              AND (NOT " +
        Lo +
        " OR (OLD.id IS NEW.id AND OLD.embedding IS NEW.embedding\n"
        "                AND " +
        Lo + " = " + Ln +
        "\n"
        "                AND OLD.sourceRelativePath IS NEW.sourceRelativePath))\n"
        "            THEN 0 ELSE 1 END\n"
        "    WHERE singleton = 1;\n"
        "END");
}

void v36SearchRoutingCoveringIndex(Connection& db) {
    // Listing id first makes a narrow copy of what is needed to place a photo in its archive,
    // stack and folder. Looking up many ids here avoids the photo rows, which also hold the
    // embeddings.
    db.execute(
        "CREATE INDEX idx_photo_search_routing\n"
        "ON photo(id, archiveId, stackId, folderPath, isRepresentative,\n"
        "         folderRepresentative, sourceRelativePath, relativePath)\n"
        "WHERE processingState = 4 AND embedding IS NOT NULL");
}

void v37CameraBrowseCoveringIndex(Connection& db) {
    // Photos of one camera form one run, already newest first. The plain cameraModel index of v5
    // finds the same rows but leaves them to be sorted.
    db.execute(
        "CREATE INDEX idx_photo_browse_camera_recent\n"
        "ON photo(cameraModel, fileModifiedAt DESC, id DESC, archiveId)\n"
        "WHERE processingState = 4 AND isRepresentative = 1");
}

void v38SearchProjectionRevision(Connection& db) {
    // Two counters for readers that keep results: an equal identity and counter mean that nothing
    // the counter covers has changed. They say that something changed, not how much.
    db.execute(
        "CREATE TABLE catalog_read_revision (\n"
        "    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),\n"
        "    identity TEXT NOT NULL,\n"
        "    projection INTEGER NOT NULL DEFAULT 0,\n"
        "    browse INTEGER NOT NULL DEFAULT 0\n"
        ")");
    db.execute("INSERT INTO catalog_read_revision(singleton,identity) VALUES (1,?)", makeUuidString());

    // A column missing from these lists changes without being noticed. The browse list is this one
    // plus the file's name, extension, size, dates, camera, lens and video time, so a new fileSize
    // moves only browse, while a new stackId moves both.
    const std::string projectionChanged =
        changed({"id", "processingState", "isRepresentative", "folderRepresentative", "stackId", "archiveId",
                 "folderPath", "relativePath", "sourceRelativePath"});
    const std::string browseChanged =
        changed({"id", "processingState", "isRepresentative", "folderRepresentative", "stackId", "archiveId",
                 "folderPath", "relativePath", "sourceRelativePath", "fileName", "fileExtension", "fileSize",
                 "fileModifiedAt", "capturedAt", "cameraModel", "lensModel", "videoTimeSeconds"});

    // The list needs its parentheses, or AND would bind to its first term alone. Rows that are
    // incomplete before and after are ignored. For the embedding only its presence counts:
    // swapping one for another moves the revision of v35 but not this counter.
    db.execute(
        "CREATE TRIGGER catalog_projection_photo_update AFTER UPDATE ON photo\n"
        "WHEN (OLD.processingState=4 OR NEW.processingState=4)\n"
        "  AND (" +
        projectionChanged +
        " OR (OLD.embedding IS NULL) != (NEW.embedding IS NULL))\n"
        "BEGIN UPDATE catalog_read_revision SET projection=projection+1 WHERE singleton=1; END");

    for (const std::string table : {"photo", "stack", "archive"}) {
        for (const auto& [event, name, row] :
             {std::tuple<std::string, std::string, std::string>{"INSERT", "insert", "NEW"},
              {"DELETE", "delete", "OLD"}}) {
            // A photo inserted in state 0 adds 1 to browse and 0 to projection; a stack or an
            // archive adds 1 to both. The row name follows the event, as an insert has no OLD and
            // a delete no NEW.
            const std::string projection =
                table == "photo" ? "CASE WHEN " + row + ".processingState=4 THEN 1 ELSE 0 END" : "1";
            db.execute("CREATE TRIGGER catalog_projection_" + table + "_" + name + " AFTER " + event +
                       " ON " + table + "\nBEGIN UPDATE catalog_read_revision SET projection=projection+" +
                       projection + ", browse=browse+1 WHERE singleton=1; END");
        }
    }

    for (const auto& [table, columns] :
         {std::pair<std::string, std::string>{"stack", changed({"id", "representativePhotoId", "kind"})},
          {"archive", changed({"id", "kind"})}}) {
        // Updates that touch just other columns, such as a stack's photoCount or an archive's name
        // and totals, move neither counter.
        db.execute("CREATE TRIGGER catalog_projection_" + table + "_update AFTER UPDATE ON " + table +
                   " WHEN " + columns +
                   "\nBEGIN UPDATE catalog_read_revision SET projection=projection+1, browse=browse+1 WHERE "
                   "singleton=1; END");
    }

    // Has no state condition, so a pending photo whose listed columns change moves browse too.
    // Writing only updatedAt, taggedAt or an embedding does not.
    db.execute("CREATE TRIGGER catalog_browse_photo_update AFTER UPDATE ON photo WHEN " + browseChanged +
               "\nBEGIN UPDATE catalog_read_revision SET browse=browse+1 WHERE singleton=1; END");

    for (const std::string table : {"phototag", "collectionphoto"}) {
        // Creating a trigger on a table that does not exist is an error and would undo the whole
        // migration.
        if (!db.tableExists(table)) continue;
        for (const auto& [event, name] : {std::pair<std::string, std::string>{"INSERT", "insert"},
                                          {"UPDATE", "update"},
                                          {"DELETE", "delete"}}) {
            // Without a WHEN, each row written counts, even if an update leaves it equal.
            // Memberships removed by a cascade count as well.
            db.execute("CREATE TRIGGER catalog_browse_" + table + "_" + name + " AFTER " + event + " ON " +
                       table +
                       "\nBEGIN UPDATE catalog_read_revision SET browse=browse+1 WHERE singleton=1; END");
        }
    }
}

void v39FolderCaptureBrowseIndex(Connection& db) {
    // Used until v42 drops it. The entry stays because v42 and later entries assume that every
    // file has passed through the same steps.
    db.execute(
        "CREATE INDEX idx_photo_browse_folder_capture\n"
        "ON photo(archiveId, capturedAt DESC, id DESC, relativePath, folderRepresentative)\n"
        "WHERE processingState = 4 AND sourceRelativePath IS NULL");
}

void v40ExtensionFilterIndex(Connection& db) {
    db.execute("CREATE INDEX idx_photo_extension_filter ON photo(fileExtension, id)");
    // Collects the planner's statistics for this one index, such as how many rows share an
    // extension. They describe the photos present when the migration runs and do not follow later
    // changes.
    db.execute("ANALYZE idx_photo_extension_filter");
}

// A format filter reads its pages in sort order through these, and its totals
// and positions by walking one of them: each holds every column the filter,
// stacking and scope conditions test, so no row of the table is read.
// processingState is listed although the partial condition fixes it, because
// the planner counts an index as covering only by its listed columns.
void v41ExtensionBrowseIndexes(Connection& db) {
    for (const auto& [name, order] :
         {std::pair<std::string, std::string>{"recent", "fileModifiedAt DESC, id DESC"},
          {"capture", "capturedAt DESC, id DESC"},
          {"name", "fileName ASC, id ASC"},
          {"size", "fileSize DESC, id ASC"}}) {
        // The sort keys come before fileExtension, so a filter for several extensions reads a
        // single ordered run and skips what does not match. With the extension in front there
        // would be one run for each, to be merged or sorted.
        db.execute("CREATE INDEX idx_photo_browse_" + name + "_extension\nON photo(" + order +
                   ", fileExtension, stackId, archiveId, isRepresentative, sourceRelativePath, "
                   "processingState)\nWHERE processingState = 4");
    }
}

// The videos scope and folder scopes page through these in each sort's order,
// as the format filters do through the indexes above: the video ones hold only
// video rows, the folder ones lead with the archive so that a large folder's
// rows are read in order among its archive's, testing relativePath in the
// index. A folder's range index counts it, and finds a small folder's rows to
// be sorted. Each lists every column its scope's conditions test, so no table
// row is read. The folder capture index they replace did not hold those
// columns. The last index finds the rows still being processed in id order,
// which a read of the whole library's pending rows otherwise finds by passing
// over the table.
void v42VideoAndFolderBrowseIndexes(Connection& db) {
    for (const auto& [name, order] :
         {std::pair<std::string, std::string>{"recent", "fileModifiedAt DESC, id DESC"},
          {"capture", "capturedAt DESC, id DESC"},
          {"name", "fileName ASC, id ASC"},
          {"size", "fileSize DESC, id ASC"}}) {
        // Each round of the loop makes two indexes, eight in all. Here the sort keys lead, so
        // videos of several archives come in one order.
        db.execute("CREATE INDEX idx_photo_browse_" + name + "_video\nON photo(" + order +
                   ", archiveId, isRepresentative, sourceRelativePath, processingState, videoTimeSeconds, "
                   "fileExtension, stackId)\nWHERE processingState = 4 AND videoTimeSeconds IS NOT NULL");
        db.execute("CREATE INDEX idx_photo_browse_" + name + "_folder\nON photo(archiveId, " + order +
                   ", relativePath, folderRepresentative, sourceRelativePath, processingState, "
                   "videoTimeSeconds)\nWHERE processingState = 4 AND sourceRelativePath IS NULL");
    }
    // Easily confused with idx_photo_browse_capture_folder, which the loop has just created and
    // which takes its place; only the last two words are swapped.
    db.execute("DROP INDEX IF EXISTS idx_photo_browse_folder_capture");
    // With relativePath right after the archive, a folder is one run of entries: everything under
    // "2019/May" lies from "2019/May/" up to "2019/May0", as "0" is the character after "/".
    db.execute(
        "CREATE INDEX idx_photo_browse_folder_range\n"
        "ON photo(archiveId, relativePath, folderRepresentative, sourceRelativePath, processingState, "
        "videoTimeSeconds)\nWHERE processingState = 4 AND sourceRelativePath IS NULL");
    // Rows without a source share the value NULL and so form one run, in id order, across
    // archives. The pending index of v9 is ordered by archive first.
    db.execute(
        "CREATE INDEX idx_photo_pending_order ON photo(sourceRelativePath, id)\n"
        "WHERE processingState < 4");
}

// What the user made of an archive's photos, kept by path while a rebuild
// deletes and re-adds them: collection memberships come back as each file is
// added again (the trigger), a chosen key photo when the regrouping forms its
// stack again with the same members.
void v43RebuildCarryover(Connection& db) {
    // Keyed by path because a photo that is added again gets a new id. If the collection or the
    // archive is deleted in the meantime, the carried rows go with it.
    db.execute(
        "CREATE TABLE carried_membership (\n"
        "    archiveId INTEGER NOT NULL REFERENCES archive(id) ON DELETE CASCADE,\n"
        "    relativePath TEXT NOT NULL,\n"
        "    collectionId INTEGER NOT NULL REFERENCES collection(id) ON DELETE CASCADE,\n"
        "    addedAt DATETIME NOT NULL,\n"
        "    PRIMARY KEY (archiveId, relativePath, collectionId)\n"
        ") WITHOUT ROWID");
    // Serves the cascade from a deleted collection, whose id stands last in the primary key.
    db.execute("CREATE INDEX idx_carried_membership_collection ON carried_membership(collectionId)");
    // No trigger reads this table. The code that forms the stacks has to compare memberPaths,
    // apply the choice and remove the row.
    db.execute(
        "CREATE TABLE carried_stack_choice (\n"
        "    archiveId INTEGER NOT NULL REFERENCES archive(id) ON DELETE CASCADE,\n"
        "    relativePath TEXT NOT NULL,\n"
        "    memberPaths TEXT NOT NULL,\n"
        "    PRIMARY KEY (archiveId, relativePath)\n"
        ") WITHOUT ROWID");
    // A photo of collection 3 that comes back with id 40 gets the row (3, 40) with its former
    // addedAt. OR IGNORE passes over a membership that is already there. The delete comes second
    // because the insert reads those rows, and it makes them work once: removing the file later
    // and adding it again brings nothing back.
    db.execute(
        "CREATE TRIGGER photo_carried_membership_ai AFTER INSERT ON photo\n"
        "WHEN EXISTS (SELECT 1 FROM carried_membership\n"
        "             WHERE archiveId = new.archiveId AND relativePath = new.relativePath)\n"
        "BEGIN\n"
        "    INSERT OR IGNORE INTO collectionphoto (collectionId, photoId, addedAt)\n"
        "        SELECT collectionId, new.id, addedAt FROM carried_membership\n"
        "         WHERE archiveId = new.archiveId AND relativePath = new.relativePath;\n"
        "    DELETE FROM carried_membership WHERE archiveId = new.archiveId AND relativePath = "
        "new.relativePath;\n"
        "END");
}

}  // namespace

// Builds the list without touching a database. The strings are what a file is matched against; the
// C++ function names can change freely.
Migrator AppDatabase::migrator() {
    Migrator migrator;
    migrator.registerMigration("v1_schema", v1Schema);
    migrator.registerMigration("v2_folderPath_indexes", v2FolderPathIndexes);
    migrator.registerMigration("v3_phototag", v3Phototag);
    migrator.registerMigration("v4_video", v4Video);
    migrator.registerMigration("v5_filter_indexes", v5FilterIndexes);
    migrator.registerMigration("v6_burstGroup", v6BurstGroup);
    migrator.registerMigration("v7_archiveKind", v7ArchiveKind);
    migrator.registerMigration("v8_browse_index", v8BrowseIndex);
    migrator.registerMigration("v9_scaling_indexes", v9ScalingIndexes);
    migrator.registerMigration("v10_folder_counts_index", v10FolderCountsIndex);
    migrator.registerMigration("v11_folder_counts_all", v11FolderCountsAll);
    migrator.registerMigration("v12_archive_video_totals", v12ArchiveVideoTotals);
    migrator.registerMigration("v13_icloud_photo_library_name", v13IcloudPhotoLibraryName);
    migrator.registerMigration("v14_folder_counts_real_files", v14FolderCountsRealFiles);
    migrator.registerMigration("v15_heal_date_poison", healDatePoison);
    // The same function under a second identifier, so files that had already run v15 clean their
    // dates once more.
    migrator.registerMigration("v16_reheal_date_poison", healDatePoison);
    migrator.registerMigration("v17_collections", v17Collections);
    migrator.registerMigration("v18_sort_order", v18SortOrder);
    migrator.registerMigration("v19_archive_exclusions", v19ArchiveExclusions);
    migrator.registerMigration("v20_video_transcripts", v20VideoTranscripts);
    migrator.registerMigration("v21_transcript_word_timings", v21TranscriptWordTimings);
    migrator.registerMigration("v22_transcript_apostrophe_insensitive", v22TranscriptApostropheInsensitive);
    migrator.registerMigration("v23_filename_search", v23FilenameSearch);
    migrator.registerMigration("v24_folder_state", v24FolderState);
    migrator.registerMigration("v25_folder_representative", v25FolderRepresentative);
    migrator.registerMigration("v26_icloud_browse_dates", v26IcloudBrowseDates);
    migrator.registerMigration("v27_scan_configuration_fingerprint", v27ScanConfigurationFingerprint);
    migrator.registerMigration("v28_transcription_failure_budget", v28TranscriptionFailureBudget);
    migrator.registerMigration("v29_repair_media_indexing_false_positives",
                               v29RepairMediaIndexingFalsePositives);
    migrator.registerMigration("v30_browse_capture_index", v30BrowseCaptureIndex);
    migrator.registerMigration("v31_scoped_browse_covering_indexes", v31ScopedBrowseCoveringIndexes);
    migrator.registerMigration("v32_stack_extension_filter_index", v32StackExtensionFilterIndex);
    migrator.registerMigration("v33_literal_browse_indexes", v33LiteralBrowseIndexes);
    migrator.registerMigration("v34_duplicate_count_covering_index", v34DuplicateCountCoveringIndex);
    migrator.registerMigration("v35_search_index_revision", v35SearchIndexRevision);
    migrator.registerMigration("v36_search_routing_covering_index", v36SearchRoutingCoveringIndex);
    migrator.registerMigration("v37_camera_browse_covering_index", v37CameraBrowseCoveringIndex);
    migrator.registerMigration("v38_search_projection_revision", v38SearchProjectionRevision);
    migrator.registerMigration("v39_folder_capture_browse_index", v39FolderCaptureBrowseIndex);
    migrator.registerMigration("v40_extension_filter_index", v40ExtensionFilterIndex);
    migrator.registerMigration("v41_extension_browse_indexes", v41ExtensionBrowseIndexes);
    migrator.registerMigration("v42_video_and_folder_browse_indexes", v42VideoAndFolderBrowseIndexes);
    // A new entry goes after this one, with an identifier not used above.
    migrator.registerMigration("v43_rebuild_carryover", v43RebuildCarryover);
    return migrator;
}

}  // namespace pax
