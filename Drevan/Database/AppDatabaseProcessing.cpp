// Processing counts, retries, library statistics and settings flags.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/ProcessingStateSql.h"
#include "Database/SettingKeys.h"
#include "Database/StackBookkeeping.h"

#include <charconv>

namespace pax {

using namespace catalog;

namespace {

// Gives 0 when the query returns no value, so callers need not handle an empty result.
std::int64_t countOf(Connection& connection, std::string_view sql, const Arguments& arguments) {
    return connection.fetchOneArguments<std::int64_t>(sql, arguments).value_or(0);
}

// The archive id of a "stacksDirty-<id>" key.
std::optional<std::int64_t> stacksDirtyArchive(std::string_view key) {
    // Something must follow the prefix, so "stacksDirty-" alone yields nothing.
    const std::string_view prefix = SettingKey::stacksDirtyPrefix;
    if (!key.starts_with(prefix) || key.size() == prefix.size()) return std::nullopt;
    std::int64_t archiveId = 0;
    const char* first = key.data() + prefix.size();
    const char* last = key.data() + key.size();
    // from_chars works on a pointer range, which suits a string_view that need not end in a null.
    // Requiring end to reach last rejects trailing text: "stacksDirty-12" gives 12,
    // "stacksDirty-12x" gives nothing. A number too large for int64 sets error and is rejected as
    // well.
    const auto [end, error] = std::from_chars(first, last, archiveId);
    if (error != std::errc{} || end != last) return std::nullopt;
    return archiveId;
}

}  // namespace

std::int64_t AppDatabase::countPending(std::int64_t archiveId) const {
    return dbWriter().read([&](Connection& connection) {
        // The pending count takes in every state below the complete one, not a single state.
        // INDEXED BY turns a missing or unusable index into an error instead of a slow scan.
        return countOf(connection,
                       "SELECT COUNT(*) FROM photo INDEXED BY idx_photo_pending WHERE archiveId = ? AND "
                       "processingState < " PAX_STATE_SQL_COMPLETE,
                       {archiveId});
    });
}

// Counts failed rows of every file type, so the result can exceed what retryFailedPhotos resets,
// because that method passes over braw files.
std::int64_t AppDatabase::countFailedPhotos(std::int64_t archiveId) const {
    return dbWriter().read([&](Connection& connection) {
        return countOf(
            connection,
            "SELECT COUNT(*) FROM photo WHERE archiveId = ? AND processingState = " PAX_STATE_SQL_FAILED,
            {archiveId});
    });
}

std::int64_t AppDatabase::countFailedBRAW() const {
    return dbWriter().read([&](Connection& connection) {
        // Spans all archives. lower() makes the match independent of case, so "BRAW" and "braw"
        // both count, and rows that have a sourceRelativePath are left out.
        return countOf(
            connection,
            "SELECT COUNT(*) FROM photo\nWHERE processingState = ? AND lower(fileExtension) = 'braw'\n"
            "  AND sourceRelativePath IS NULL",
            {std::int64_t{5}});
    });
}

std::vector<std::int64_t> AppDatabase::archivesWithFailedBRAW() const {
    return dbWriter().read([&](Connection& connection) {
        // Uses the same conditions as countFailedBRAW, so it names the archives that count is made
        // of, each once and in ascending order. The ids can be passed to resetStatesForRetry,
        // which filters on the same terms within one archive.
        return connection.fetchColumn<std::int64_t>(
            "SELECT DISTINCT archiveId FROM photo\nWHERE processingState = ? AND lower(fileExtension) = "
            "'braw'\n"
            "  AND sourceRelativePath IS NULL\nORDER BY archiveId",
            std::int64_t{5});
    });
}

// Puts failed photos back to pending and clears their error text, returning the number of rows
// changed. Braw files are excluded here; resetStatesForRetry handles them separately.
std::int64_t AppDatabase::retryFailedPhotos(std::int64_t archiveId) const {
    return dbWriter().write([&](Connection& connection) {
        return static_cast<std::int64_t>(
            connection.execute("UPDATE photo SET processingState = " PAX_STATE_SQL_PENDING
                               ", errorMessage = NULL WHERE archiveId = "
                               "? AND processingState = " PAX_STATE_SQL_FAILED " "
                               "AND lower(fileExtension) <> 'braw'",
                               archiveId));
    });
}

std::int64_t AppDatabase::resetStatesForRetry(std::int64_t archiveId) const {
    return dbWriter().write([&](Connection& connection) {
        // The values bind in the order of the question marks: new state, archive, old state. All
        // three are integers, so a swap would compile and update the wrong rows.
        return static_cast<std::int64_t>(
            connection.execute("UPDATE photo SET processingState = ?, errorMessage = NULL\nWHERE archiveId = "
                               "? AND processingState = ?\n"
                               "  AND lower(fileExtension) = 'braw' AND sourceRelativePath IS NULL",
                               std::int64_t{0}, archiveId, std::int64_t{5}));
    });
}

std::int64_t AppDatabase::deleteFailedPhotos(std::int64_t archiveId) const {
    return dbWriter().write([&](Connection& connection) {
        // The affected stacks must be collected before the delete, since afterwards no photo row
        // is left to tell which stacks the failed photos belonged to.
        const auto stackIds = connection.fetchColumn<std::int64_t>(
            "SELECT DISTINCT stackId FROM photo\nWHERE archiveId = ? AND processingState = ? AND stackId IS "
            "NOT NULL",
            archiveId, std::int64_t{5});
        // Tags have no foreign key to their photo.
        connection.execute(
            "DELETE FROM phototag WHERE photoId IN (SELECT id FROM photo WHERE archiveId = ? AND "
            "processingState = " PAX_STATE_SQL_FAILED ")",
            archiveId);
        // Has to follow the tag delete, whose subquery finds its photos through these same rows.
        // In the reverse order it would match nothing and the tags would stay behind.
        const std::int64_t deleted = connection.execute(
            "DELETE FROM photo WHERE archiveId = ? AND processingState = " PAX_STATE_SQL_FAILED, archiveId);
        // Stacks are marked only if photos were really removed, so a call that finds no failed
        // photos does not trigger this bookkeeping.
        if (deleted > 0) markStacksPending(connection, archiveId, std::nullopt);
        // Runs after the photos are gone, because only then can a stack that held nothing but
        // failed photos be empty. The collected ids limit the check to stacks that lost a photo.
        deleteEmptyStacks(connection, std::set<std::int64_t>(stackIds.begin(), stackIds.end()));
        return deleted;
    });
}

void AppDatabase::setSettingFlag(std::string_view key, bool on) const {
    dbWriter().write([&](Connection& connection) {
        // Raising the dirty flag by hand must leave the bookkeeping as a whole-archive
        // mark would, or the pending ids and cached total would disagree with it.
        if (on) {
            // For a key such as "stacksDirty-12", markStacksPending does the work for archive 12
            // and the early return skips the plain write below. Switching the flag off, or a key
            // whose suffix is not a whole number, goes through the plain write.
            if (const auto archiveId = stacksDirtyArchive(key)) {
                markStacksPending(connection, *archiveId, std::nullopt);
                return;
            }
        }
        connection.execute("INSERT OR REPLACE INTO setting (key, value) VALUES (?, ?)", key, on ? "1" : "0");
    });
}

// Only a stored "1" reads as true, matching what setSettingFlag writes. A missing key and any
// other text read as false.
bool AppDatabase::settingValue(std::string_view key) const {
    return dbWriter().read([&](Connection& connection) {
        const auto value = connection.fetchOne<std::string>("SELECT value FROM setting WHERE key = ?", key);
        return value && *value == "1";
    });
}

std::int64_t AppDatabase::countDuplicates(std::int64_t archiveId) const {
    return dbWriter().read([&](Connection& connection) {
        // Rows with a sourceRelativePath are not counted, even when they are not representative.
        // The named index must exist and fit these conditions, or the statement fails to prepare.
        return countOf(connection,
                       "SELECT COUNT(*) FROM photo INDEXED BY idx_photo_nonderived_duplicates\n"
                       "WHERE archiveId = ? AND isRepresentative = 0 AND sourceRelativePath IS NULL",
                       {archiveId});
    });
}

AppDatabase::LibraryStatistics AppDatabase::libraryStatistics() const {
    return dbWriter().read([&](Connection& connection) {
        // One pass computes all the totals, since COUNT skips the NULL that a CASE without a match
        // returns. The first count covers every row in the state, while photos, videos and
        // original bytes leave out rows with a sourceRelativePath. Ten rows, three of them with
        // such a path and one of the rest with a video time, give count 10, photos 6 and videos 1.
        // Embedding bytes are summed over all ten.
        Statement& statement = connection.cached(
            "SELECT COUNT(*) AS c,\n"
            "       COUNT(CASE WHEN sourceRelativePath IS NULL AND videoTimeSeconds IS NULL THEN 1 END) AS "
            "photos,\n"
            "       COUNT(CASE WHEN sourceRelativePath IS NULL AND videoTimeSeconds IS NOT NULL THEN 1 END) "
            "AS "
            "videos,\n"
            "       COALESCE(SUM(CASE WHEN sourceRelativePath IS NULL THEN fileSize ELSE 0 END), 0) AS o,\n"
            "       COALESCE(SUM(LENGTH(embedding)), 0) AS e\n"
            "FROM photo WHERE processingState = ?");
        statement.bindAll(std::int64_t{4});
        LibraryStatistics statistics;
        // An aggregate without GROUP BY returns exactly one row even when nothing matches, so a
        // single step is enough. COALESCE turns the NULL that SUM gives over no rows into 0.
        if (statement.step()) {
            statistics.count = statement.get<std::optional<std::int64_t>>("c").value_or(0);
            statistics.photos = statement.get<std::optional<std::int64_t>>("photos").value_or(0);
            statistics.videos = statement.get<std::optional<std::int64_t>>("videos").value_or(0);
            statistics.originalBytes = statement.get<std::optional<std::int64_t>>("o").value_or(0);
            statistics.embeddingBytes = statement.get<std::optional<std::int64_t>>("e").value_or(0);
        }
        statement.reset();
        return statistics;
    });
}

std::int64_t AppDatabase::embeddingBytes(std::int64_t archiveId) const {
    return dbWriter().read([&](Connection& connection) {
        // LENGTH of a blob is its size in bytes. Photos without an embedding give NULL, which SUM
        // skips, so they add nothing.
        return countOf(connection,
                       "SELECT COALESCE(SUM(LENGTH(embedding)), 0)\nFROM photo WHERE processingState = ? AND "
                       "archiveId = ?",
                       {std::int64_t{4}, archiveId});
    });
}

std::vector<std::int64_t> AppDatabase::photoIDsUnderFolder(std::int64_t archiveId,
                                                           const std::optional<std::string>& folder) const {
    return dbWriter().read([&](Connection& connection) {
        // No folder, or an empty one, means the whole archive. Neither query filters on processing
        // state or sorts, so the ids cover photos in every state and callers must not rely on
        // their order.
        if (!folder || folder->empty())
            return connection.fetchColumn<std::int64_t>("SELECT id FROM photo WHERE archiveId = ?",
                                                        archiveId);
        return connection.fetchColumn<std::int64_t>(
            "SELECT id FROM photo WHERE archiveId = ? AND relativePath >= ? AND relativePath < ?", archiveId,
            folderLowerBound(*folder), folderUpperBound(*folder));
    });
}

}  // namespace pax
