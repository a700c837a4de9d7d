// Storage figures of one archive or one folder of it.

#include "Database/AppDatabase.h"
#include "Database/CatalogStatements.h"
#include "Database/DatabasePool.h"
#include "Database/ProcessingStateSql.h"
#include "Database/Sqlite.h"

namespace pax {

// Both an absent and an empty folder give the figures of the whole archive.
AppDatabase::LibraryStatistics AppDatabase::storageStatistics(
    std::int64_t archiveId, const std::optional<std::string>& folder) const {
    return dbWriter().read([&](Connection& connection) {
        // Say an archive holds a 100-byte photo, a 500-byte video and a 50-byte row with
        // sourceRelativePath set, all complete. Then c is 3, photos and videos are 1 each, and o
        // is 600, since the third row adds only to c and e. COUNT skips the NULL that a CASE
        // without ELSE gives, and COALESCE turns the NULL of a SUM over no rows into 0.
        std::string sql =
            "SELECT COUNT(*) AS c,\n"
            "       COUNT(CASE WHEN sourceRelativePath IS NULL AND videoTimeSeconds IS NULL THEN 1 END) AS "
            "photos,\n"
            "       COUNT(CASE WHEN sourceRelativePath IS NULL AND videoTimeSeconds IS NOT NULL THEN 1 END) "
            "AS "
            "videos,\n"
            "       COALESCE(SUM(CASE WHEN sourceRelativePath IS NULL THEN fileSize ELSE 0 END), 0) AS o,\n"
            "       COALESCE(SUM(LENGTH(embedding)), 0) AS e\n"
            "FROM photo WHERE processingState = " PAX_STATE_SQL_COMPLETE " AND archiveId = ?";
        const bool inFolder = folder && !folder->empty();
        // A half-open range, so % and _ in a folder name stay ordinary characters, as they would
        // not in LIKE. The binds below follow the order of the question marks.
        if (inFolder) sql += " AND relativePath >= ? AND relativePath < ?";
        Statement& statement = connection.cached(sql);
        if (inFolder)
            statement.bindAll(archiveId, catalog::folderLowerBound(*folder),
                              catalog::folderUpperBound(*folder));
        else
            statement.bindAll(archiveId);
        LibraryStatistics statistics;
        if (statement.step()) {
            statistics.count = statement.get<std::optional<std::int64_t>>("c").value_or(0);
            statistics.photos = statement.get<std::optional<std::int64_t>>("photos").value_or(0);
            statistics.videos = statement.get<std::optional<std::int64_t>>("videos").value_or(0);
            statistics.originalBytes = statement.get<std::optional<std::int64_t>>("o").value_or(0);
            statistics.embeddingBytes = statement.get<std::optional<std::int64_t>>("e").value_or(0);
        }
        // In SQLite a statement that has returned a row stays active until reset, so the columns
        // are copied out first.
        statement.reset();
        return statistics;
    });
}

}  // namespace pax
