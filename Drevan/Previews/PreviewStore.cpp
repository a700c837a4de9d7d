/*
 * Keeps previews in an SQLite database, one row per photo, next to the saved progress of an
 * upgrade pass over them. The queries go through dbWriter_, whose read and write calls hand a
 * connection to a callback; most long id lists are cut into chunks and bound to cached statements.
 * An upgrade pages through candidates by photoId, fetches the full bytes of one, and swaps in the
 * replacement together with its checkpoint in a single write call. The Async methods run their
 * synchronous namesakes on the blocking pool.
 */
#include "Previews/PreviewStore.h"

#include "Platform/Coroutines.h"

#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/Migrator.h"
#include "Platform/Logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_set>

namespace pax {

namespace {

// Ids bound to one statement: the smaller chunk serves lookups that return rows, the larger one
// sums and deletes. Both stay below 999, long SQLite's default limit on bound parameters.
constexpr std::size_t readChunk = 200;
constexpr std::size_t sumChunk = 900;

// policyKey is the table's primary key, so saving again under the same key overwrites the one row
// instead of adding another.
constexpr const char* upsertCheckpointSQL =
    "INSERT INTO previewUpgradeCheckpoint(policyKey,state) VALUES (?,?) "
    "ON CONFLICT(policyKey) DO UPDATE SET state=excluded.state";

PoolConfiguration previewPoolConfiguration() {
    PoolConfiguration configuration;
    configuration.readOnly = false;
    configuration.foreignKeys = false;
    configuration.busyTimeoutMilliseconds = 5000;
    configuration.readerBusyTimeoutMilliseconds = 5000;
    configuration.maximumReaderCount = 5;
    // mmap_size is in bytes, here 256 MiB. A negative cache_size counts KiB instead of pages, so
    // -65536 means 64 MiB, and that cache belongs to a single connection.
    configuration.prepareStatements = {"PRAGMA mmap_size = 268435456", "PRAGMA cache_size = -65536"};
    // With a write-ahead log, readers keep working on their snapshot while a write is going on.
    configuration.writeAheadLog = true;
    return configuration;
}

// Cuts ids into consecutive chunks of at most `size`, in the given order.
template <class F>
void forEachChunk(const std::vector<std::int64_t>& ids, std::size_t size, F&& body) {
    // 450 ids with a size of 200 give chunks of 200, 200 and 50; an empty list never calls the
    // body. The spans point into `ids`, so the body must not keep them.
    for (std::size_t start = 0; start < ids.size(); start += size) {
        const auto count = std::min(size, ids.size() - start);
        body(std::span<const std::int64_t>(ids.data() + start, count));
    }
}

// The SQL must hold exactly as many placeholders as there are ids. A cached statement may still be
// where its last use left it, and SQLite refuses to bind to one that is running, hence the reset
// first. Parameters count from 1.
Statement& bindIds(Connection& connection, const std::string& sql, std::span<const std::int64_t> ids) {
    Statement& statement = connection.cached(sql);
    statement.reset();
    int index = 1;
    for (const auto id : ids) statement.bind(index++, id);
    return statement;
}

// The state column is a BLOB, so the JSON is stored as raw bytes and loadCheckpoint reads it back
// the same way.
Blob textBlob(const std::string& text) {
    return Blob(text.begin(), text.end());
}

}  // namespace

PreviewCancelledError::PreviewCancelledError() : Error("The operation was cancelled.") {}

PreviewCheckpointDecodingError::PreviewCheckpointDecodingError(std::string detail)
    : Error("The saved progress of the preview upgrade couldn't be read.", std::move(detail)) {}

// These key names are the stored format. decodeJSON demands every one of them, so renaming or
// adding a key there makes checkpoints saved earlier unreadable.
std::string PreviewUpgradeCheckpoint::encodeJSON() const {
    nlohmann::json json = {{"cursor", cursor},         {"upperBound", upperBound}, {"visited", visited},
                           {"upgraded", upgraded},     {"deferred", deferred},     {"failed", failed},
                           {"conflicted", conflicted}, {"finished", finished}};
    return json.dump();
}

namespace {

// The library would quietly truncate 1.5 to 1 and wrap 2^64 - 1 to -1; a
// checkpoint holding either is damaged, not a position to resume from.
std::int64_t integerField(const nlohmann::json& json, const char* name) {
    const auto& value = json.at(name);
    // The parser keeps non-negative integers as unsigned, and is_number_integer accepts both
    // kinds, so only the unsigned ones need a range check: 9223372036854775807 passes and
    // 9223372036854775808 does not. Fractions, and integers too large even for 64 unsigned bits,
    // are parsed as floating point and fail the first test.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        throw PreviewCheckpointDecodingError(std::string("\"") + name + "\" is not a 64-bit integer");
    return value.get<std::int64_t>();
}

}  // namespace

PreviewUpgradeCheckpoint PreviewUpgradeCheckpoint::decodeJSON(std::string_view text) {
    try {
        const auto json = nlohmann::json::parse(text);
        PreviewUpgradeCheckpoint checkpoint;
        checkpoint.cursor = integerField(json, "cursor");
        checkpoint.upperBound = integerField(json, "upperBound");
        checkpoint.visited = integerField(json, "visited");
        checkpoint.upgraded = integerField(json, "upgraded");
        checkpoint.deferred = integerField(json, "deferred");
        checkpoint.failed = integerField(json, "failed");
        checkpoint.conflicted = integerField(json, "conflicted");
        checkpoint.finished = json.at("finished").get<bool>();
        return checkpoint;
    } catch (const nlohmann::json::exception& error) {
        // Broken JSON, a missing key and a "finished" that is not a boolean all end here, so
        // callers see one error type. What integerField throws is already of that type and passes
        // by this handler.
        throw PreviewCheckpointDecodingError(error.what());
    }
}

Migrator PreviewStore::migrator() {
    Migrator migrator;
    migrator.registerMigration("v1_previews", [](Connection& connection) {
        // An INTEGER PRIMARY KEY is the rowid itself, so lookups by photo, the ordered paging in
        // upgradeCandidates and MAX(photoId) need no index of their own.
        connection.execute(
            "CREATE TABLE preview (photoId INTEGER PRIMARY KEY, archiveId INTEGER NOT NULL, jpeg BLOB NOT "
            "NULL)");
        // Serves the sums, deletes and moves by archive. deleteOrphans names this index in its
        // SQL, so that delete stops working if the index is renamed or dropped.
        connection.execute("CREATE INDEX idx_preview_archive ON preview(archiveId)");
    });
    migrator.registerMigration("v2_preview_upgrade_checkpoint", [](Connection& connection) {
        connection.execute(
            "CREATE TABLE previewUpgradeCheckpoint (policyKey TEXT PRIMARY KEY NOT NULL, state BLOB NOT "
            "NULL)");
    });
    return migrator;
}

std::shared_ptr<PreviewStore> PreviewStore::open() {
    return open(applicationDataDirectory() / "previews.sqlite");
}

std::shared_ptr<PreviewStore> PreviewStore::open(const std::filesystem::path& file) {
    return std::make_shared<PreviewStore>(std::make_shared<DatabasePool>(file, previewPoolConfiguration()));
}

PreviewStore::PreviewStore(std::shared_ptr<DatabasePool> writer) : dbWriter_(std::move(writer)) {
    // Runs before any other method can be called, so the rest of the class may take both tables
    // for granted. If it throws, no store comes into being.
    const auto applied = migrator().migrate(*dbWriter_);
    if (!applied.empty()) qCInfo(lcPreviews) << "preview database: applied" << applied.size() << "migrations";
}

PreviewStore::~PreviewStore() = default;

void PreviewStore::savePreviews(const std::vector<PreviewRecord>& previews) const {
    if (previews.empty()) return;
    dbWriter_->write([&](Connection& connection) {
        // A row already stored for the photo is replaced whole, its archiveId included. When the
        // list names a photo twice, the later record wins.
        for (const auto& preview : previews)
            connection.execute("INSERT OR REPLACE INTO preview (photoId, archiveId, jpeg) VALUES (?, ?, ?)",
                               preview.photoId, preview.archiveId, preview.bytes);
    });
}

std::optional<Blob> PreviewStore::previewData(std::int64_t photoId) const {
    return dbWriter_->read([&](Connection& connection) {
        return connection.fetchOne<Blob>("SELECT jpeg FROM preview WHERE photoId = ?", photoId);
    });
}

std::unordered_map<std::int64_t, Blob> PreviewStore::previewsByPhotoID(
    const std::vector<std::int64_t>& photoIds) const {
    std::unordered_map<std::int64_t, Blob> result;
    if (photoIds.empty()) return result;
    // Sorting and removing duplicates keeps an id from being fetched again in a later chunk: {7,
    // 3, 7} is looked up as {3, 7}. Ids without a preview are simply absent from the result.
    auto ids = photoIds;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    dbWriter_->read([&](Connection& connection) {
        forEachChunk(ids, readChunk, [&](std::span<const std::int64_t> chunk) {
            Statement& statement = bindIds(
                connection,
                "SELECT photoId, jpeg FROM preview WHERE photoId IN (" + placeholders(chunk.size()) + ")",
                chunk);
            while (statement.step()) result[statement.get<std::int64_t>(0)] = statement.get<Blob>(1);
            statement.reset();
        });
    });
    return result;
}

std::vector<std::int64_t> PreviewStore::photoIDsMissingPreviews(
    const std::vector<std::int64_t>& photoIds) const {
    if (photoIds.empty()) return {};
    std::unordered_set<std::int64_t> found;
    dbWriter_->read([&](Connection& connection) {
        forEachChunk(photoIds, readChunk, [&](std::span<const std::int64_t> chunk) {
            Statement& statement = bindIds(
                connection,
                "SELECT photoId FROM preview WHERE photoId IN (" + placeholders(chunk.size()) + ")", chunk);
            while (statement.step()) found.insert(statement.get<std::int64_t>(0));
            statement.reset();
        });
    });
    std::vector<std::int64_t> missing;
    // Walks the input and not the set, so order and repeats survive: for {5, 2, 5} with only 2
    // stored the answer is {5, 5}.
    for (const auto id : photoIds)
        if (!found.contains(id)) missing.push_back(id);
    return missing;
}

std::int64_t PreviewStore::totalBytes(std::optional<std::int64_t> archiveId) const {
    return dbWriter_->read([&](Connection& connection) {
        // SUM over no rows is NULL in SQL; COALESCE turns that into 0 for an empty table or an
        // unknown archive.
        if (!archiveId)
            return connection.fetchOne<std::int64_t>("SELECT COALESCE(SUM(LENGTH(jpeg)), 0) FROM preview")
                .value_or(0);
        return connection
            .fetchOne<std::int64_t>("SELECT COALESCE(SUM(LENGTH(jpeg)), 0) FROM preview WHERE archiveId = ?",
                                    *archiveId)
            .value_or(0);
    });
}

// SQLite keeps the pages of deleted rows in the file as a free list. This is the space that
// deletes have left behind and that vacuum can give back.
std::int64_t PreviewStore::freeListBytes() const {
    return dbWriter_->freeListBytes();
}

void PreviewStore::vacuum() const {
    dbWriter_->vacuum();
}

std::int64_t PreviewStore::totalBytesForPhotos(const std::vector<std::int64_t>& photoIds) const {
    if (photoIds.empty()) return 0;
    return dbWriter_->read([&](Connection& connection) {
        std::int64_t total = 0;
        forEachChunk(photoIds, sumChunk, [&](std::span<const std::int64_t> chunk) {
            Statement& statement =
                bindIds(connection,
                        "SELECT COALESCE(SUM(LENGTH(jpeg)), 0) FROM preview WHERE photoId IN (" +
                            placeholders(chunk.size()) + ")",
                        chunk);
            if (statement.step() && !statement.isNull(0)) total += statement.get<std::int64_t>(0);
            // The loop-free step above stops on the single result row, so without this reset the
            // cached statement would stay open and hold on to its read snapshot.
            statement.reset();
        });
        return total;
    });
}

void PreviewStore::deletePreviews(const std::vector<std::int64_t>& photoIds) const {
    if (photoIds.empty()) return;
    dbWriter_->write([&](Connection& connection) {
        // All chunks run inside one write call. Ids that have no row are passed over without an
        // error.
        forEachChunk(photoIds, sumChunk, [&](std::span<const std::int64_t> chunk) {
            bindIds(connection, "DELETE FROM preview WHERE photoId IN (" + placeholders(chunk.size()) + ")",
                    chunk)
                .run();
        });
    });
}

std::int64_t PreviewStore::deleteOrphans(const std::vector<std::int64_t>& keepArchiveIds) const {
    // An empty keep-list would read as "delete everything"; it deletes nothing.
    if (keepArchiveIds.empty()) return 0;
    return dbWriter_->write([&](Connection& connection) -> std::int64_t {
        // With archives 1, 2 and 3 stored and a keep-list of {1, 3}, the rows of archive 2 go.
        // INDEXED BY makes SQLite walk the archive index, so the rows that stay are judged without
        // reading their blobs, and it raises an error if the index cannot be used.
        Statement statement =
            connection.prepare("DELETE FROM preview INDEXED BY idx_preview_archive WHERE archiveId NOT IN (" +
                               placeholders(keepArchiveIds.size()) + ")");
        int index = 1;
        for (const auto id : keepArchiveIds) statement.bind(index++, id);
        statement.run();
        // Has to be read on the same connection straight after the delete, because the next
        // changing statement overwrites the count.
        return connection.changes();
    });
}

void PreviewStore::deleteArchive(std::int64_t archiveId) const {
    dbWriter_->write([&](Connection& connection) {
        connection.execute("DELETE FROM preview WHERE archiveId = ?", archiveId);
    });
}

// Mind the order: the new id comes first, as in the SQL. Rows are keyed by photo alone, so moving
// into an archive that already has previews cannot collide.
void PreviewStore::moveArchive(std::int64_t newArchiveId, std::int64_t oldArchiveId) const {
    dbWriter_->write([&](Connection& connection) {
        connection.execute("UPDATE preview SET archiveId = ? WHERE archiveId = ?", newArchiveId,
                           oldArchiveId);
    });
}

void PreviewStore::deleteAll() const {
    dbWriter_->write([](Connection& connection) {
        connection.execute("DELETE FROM preview");
        // A checkpoint holds a position among the photo ids just deleted. Were it kept, a resumed
        // upgrade would pass over previews saved later under ids at or below its cursor.
        connection.execute("DELETE FROM previewUpgradeCheckpoint");
    });
}

// An empty table gives 0. Used as the upper bound of upgradeCandidates with a cursor of 0, that
// selects nothing.
std::int64_t PreviewStore::maxPhotoID() const {
    return dbWriter_->read([](Connection& connection) {
        return connection.fetchOne<std::int64_t>("SELECT MAX(photoId) FROM preview").value_or(0);
    });
}

std::vector<PreviewUpgradeCandidate> PreviewStore::upgradeCandidates(std::int64_t cursor,
                                                                     std::int64_t upperBound,
                                                                     std::int64_t limit) const {
    return dbWriter_->read([&](Connection& connection) {
        // The cursor is exclusive and the upper bound inclusive: with ids 3, 8 and 12, a cursor of
        // 3, a bound of 12 and a limit of 1 return 8, and passing 8 as the next cursor returns 12.
        // Paging by id keeps its place when rows vanish in between, which an OFFSET would not.
        // Only the first 256 bytes of each preview are fetched, so 100 candidates carry at most
        // 25,600 header bytes.
        Statement& statement = connection.cached(
            "SELECT photoId, archiveId, substr(jpeg, 1, 256) AS header FROM preview "
            "WHERE photoId > ? AND photoId <= ? ORDER BY photoId LIMIT ?");
        statement.bindAll(cursor, upperBound, limit);
        std::vector<PreviewUpgradeCandidate> result;
        while (statement.step()) {
            PreviewUpgradeCandidate candidate;
            candidate.photoId = statement.get<std::int64_t>(0);
            candidate.archiveId = statement.get<std::int64_t>(1);
            candidate.header = statement.get<Blob>(2);
            result.push_back(std::move(candidate));
        }
        statement.reset();
        return result;
    });
}

// None has three causes the caller cannot tell apart: no row for the photo, a row that belongs to
// another archive, or a preview of more than 4 MiB, which is kept out of memory.
std::optional<Blob> PreviewStore::boundedPreviewData(std::int64_t photoId, std::int64_t archiveId) const {
    return dbWriter_->read([&](Connection& connection) {
        return connection.fetchOne<Blob>(
            "SELECT jpeg FROM preview WHERE photoId = ? AND archiveId = ? AND length(jpeg) <= 4194304",
            photoId, archiveId);
    });
}

bool PreviewStore::replacePreviewIfUnchanged(std::int64_t photoId, std::int64_t archiveId,
                                             const Blob& expected, const Blob& replacement,
                                             const PreviewUpgradeCheckpoint& checkpoint,
                                             const std::string& policyKey,
                                             const CancellationToken& cancellation) const {
    // Encoded before the write begins, so the writer is not held up by it.
    const auto state = textBlob(checkpoint.encodeJSON());
    return dbWriter_->write([&](Connection& connection) {
        // Asked inside the callback because time may have passed while waiting for the writer.
        if (cancellation.isCancelled()) throw PreviewCancelledError();
        // Compares and swaps in one statement: the old bytes are part of the condition, so a
        // preview that was saved anew, moved or deleted since it was read matches no row. photoId
        // is unique, so the count is 0 or 1.
        const int changed =
            connection.execute("UPDATE preview SET jpeg = ? WHERE photoId = ? AND archiveId = ? AND jpeg = ?",
                               replacement, photoId, archiveId, expected);
        // The checkpoint is not stored on this path; a caller that wants to move past the photo
        // has to save its progress through saveCheckpoint.
        if (changed != 1) return false;
        if (cancellation.isCancelled()) throw PreviewCancelledError();
        // Shares the write call with the update above, and is reached only when that update hit
        // its row.
        connection.execute(upsertCheckpointSQL, policyKey, state);
        return true;
    });
}

std::optional<PreviewUpgradeCheckpoint> PreviewStore::loadCheckpoint(const std::string& policyKey) const {
    const auto state = dbWriter_->read([&](Connection& connection) {
        return connection.fetchOne<Blob>("SELECT state FROM previewUpgradeCheckpoint WHERE policyKey = ?",
                                         policyKey);
    });
    // No row means no progress was saved under this key, which is different from damaged progress:
    // that makes decodeJSON throw.
    if (!state) return std::nullopt;
    return PreviewUpgradeCheckpoint::decodeJSON(
        std::string_view(reinterpret_cast<const char*>(state->data()), state->size()));
}

void PreviewStore::saveCheckpoint(const PreviewUpgradeCheckpoint& checkpoint, const std::string& policyKey,
                                  const CancellationToken& cancellation) const {
    const auto state = textBlob(checkpoint.encodeJSON());
    dbWriter_->write([&](Connection& connection) {
        if (cancellation.isCancelled()) throw PreviewCancelledError();
        connection.execute(upsertCheckpointSQL, policyKey, state);
    });
}

// Clears the progress of all policy keys, after which loadCheckpoint finds none for any of them.
// The previews stay.
void PreviewStore::deleteCheckpoints() const {
    dbWriter_->write(
        [](Connection& connection) { connection.execute("DELETE FROM previewUpgradeCheckpoint"); });
}

// ---- coroutine faces ----------------------------------------------------------
// Each callable is named before co_await (see Platform/Coroutines.h).

QCoro::Task<> PreviewStore::savePreviewsAsync(std::vector<PreviewRecord> previews) const {
    // The list is taken by value and moved into the callable, because the caller's own copy may be
    // gone before the pool gets to it. `this` is captured as a plain pointer, here and in the
    // methods below, so the store must stay alive until the task has finished.
    auto work = [this, previews = std::move(previews)] { savePreviews(previews); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::optional<Blob>> PreviewStore::previewDataAsync(std::int64_t photoId) const {
    auto work = [this, photoId] { return previewData(photoId); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::unordered_map<std::int64_t, Blob>> PreviewStore::previewsByPhotoIDAsync(
    std::vector<std::int64_t> photoIds) const {
    auto work = [this, photoIds = std::move(photoIds)] { return previewsByPhotoID(photoIds); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::int64_t> PreviewStore::totalBytesAsync(std::optional<std::int64_t> archiveId) const {
    auto work = [this, archiveId] { return totalBytes(archiveId); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewStore::deletePreviewsAsync(std::vector<std::int64_t> photoIds) const {
    auto work = [this, photoIds = std::move(photoIds)] { deletePreviews(photoIds); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::vector<std::int64_t>> PreviewStore::photoIDsMissingPreviewsAsync(
    std::vector<std::int64_t> photoIds) const {
    auto work = [this, photoIds = std::move(photoIds)] { return photoIDsMissingPreviews(photoIds); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::int64_t> PreviewStore::deleteOrphansAsync(std::vector<std::int64_t> keepArchiveIds) const {
    // An empty list keeps its meaning here as well: the task runs and reports 0 rows deleted.
    auto work = [this, keep = std::move(keepArchiveIds)] { return deleteOrphans(keep); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewStore::deleteArchiveAsync(std::int64_t archiveId) const {
    auto work = [this, archiveId] { deleteArchive(archiveId); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewStore::moveArchiveAsync(std::int64_t newArchiveId, std::int64_t oldArchiveId) const {
    // Both ids have the same type, so the compiler would not notice a swap; the order must stay
    // new, then old.
    auto work = [this, newArchiveId, oldArchiveId] { moveArchive(newArchiveId, oldArchiveId); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewStore::deleteAllAsync() const {
    auto work = [this] { deleteAll(); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewStore::deleteCheckpointsAsync() const {
    auto work = [this] { deleteCheckpoints(); };
    co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::int64_t> PreviewStore::totalBytesForPhotosAsync(std::vector<std::int64_t> photoIds) const {
    auto work = [this, photoIds = std::move(photoIds)] { return totalBytesForPhotos(photoIds); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<std::int64_t> PreviewStore::freeListBytesAsync() const {
    auto work = [this] { return freeListBytes(); };
    co_return co_await runOnPool(Pool::blocking, work);
}

QCoro::Task<> PreviewStore::vacuumAsync() const {
    // Vacuuming rewrites the database file and can take long on a large one, so a caller on an
    // event loop should await this and not call vacuum directly.
    auto work = [this] { vacuum(); };
    co_await runOnPool(Pool::blocking, work);
}

}  // namespace pax
