// Filter choices of a scope, the most frequent tags, folder counts and the
// stored embedding of one photo. Reads on dbWriter's reader connections.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/DatabasePool.h"
#include "Database/ProcessingStateSql.h"

#include <algorithm>

namespace pax {

namespace {

// Column names become SQL text; only these facet columns are accepted.
const std::string& facetColumn(std::string_view column) {
    // Returns the matching entry of the static list rather than the caller's text, so only these
    // fixed names can reach the SQL. The reference stays valid because the list lives until the
    // program ends. Any other name throws.
    static const std::vector<std::string> allowed{"fileExtension", "cameraModel", "lensModel"};
    for (const auto& name : allowed)
        if (name == column) return name;
    throw DatabaseError(1, "not a facet column: " + std::string(column));
}

// Matches everything below a folder with a half-open range. In ASCII "0" directly follows "/", so
// for "2021/May" the range runs from "2021/May/" up to but excluding "2021/May0": "2021/May/a.jpg"
// is inside, "2021/May2/b.jpg" is outside. Unlike LIKE, it needs no escaping of % or _ in folder
// names. A missing or empty path adds no condition.
void appendFolderRange(std::string& sql, Arguments& arguments, const std::optional<std::string>& folderPath) {
    if (!folderPath || folderPath->empty()) return;
    sql += " AND relativePath >= ? AND relativePath < ?";
    arguments.emplace_back(*folderPath + "/");
    arguments.emplace_back(*folderPath + "0");
}

std::vector<std::string> readTexts(Connection& connection, const std::string& sql,
                                   const Arguments& arguments) {
    Statement& statement = connection.cached(sql);
    statement.bindArguments(arguments);
    std::vector<std::string> values;
    // NULL values are dropped here, which distinctExtensions relies on because its query does not
    // exclude them.
    while (statement.step())
        if (!statement.isNull(0)) values.push_back(statement.text(0));
    statement.reset();
    return values;
}

}  // namespace

// The arguments must match the placeholders in whereText one for one; the column name is spliced
// in and adds none. The connection is passed in so that filterOptions can run its queries within
// one read.
std::vector<std::string> AppDatabase::distinctColumnValues(std::string_view column,
                                                           const std::string& whereText,
                                                           const Arguments& arguments,
                                                           Connection& connection) {
    const auto& name = facetColumn(column);
    return readTexts(connection,
                     "SELECT DISTINCT " + name + " FROM photo WHERE " + whereText + " AND " + name +
                         " IS NOT NULL AND " + name + " <> '' ORDER BY " + name,
                     arguments);
}

FilterOptions AppDatabase::filterOptions(const FacetScope& scope) const {
    // A scope without archives returns empty lists at once and runs no query.
    if (scope.archiveIds.empty()) return {};
    std::string where = "processingState = ? AND archiveId IN (";
    bool first = true;
    // The ids can be written straight into the SQL because to_string on an integer yields nothing
    // but digits and perhaps a minus sign. Ascending order gives equal sets equal text, so {7, 3}
    // and {3, 7} both become "IN (3,7)" and can share a cached statement.
    for (const auto id : scope.archiveIds) {  // std::set: ascending
        if (!first) where += ",";
        where += std::to_string(id);
        first = false;
    }
    where += ")";
    // Arguments are appended in the same order as the question marks in the text, so a new
    // condition must extend both together. The archive ids are literals and take no slot.
    Arguments arguments{std::int64_t{4}};
    // A collection takes precedence: when it is set, archiveId and folderPath are ignored, though
    // the archiveIds list still applies.
    if (!scope.collectionId) {
        if (scope.archiveId) {
            where += " AND archiveId = ?";
            arguments.emplace_back(*scope.archiveId);
        }
        appendFolderRange(where, arguments, scope.folderPath);
    } else {
        where += " AND id IN (SELECT photoId FROM collectionphoto WHERE collectionId = ?)";
        arguments.emplace_back(*scope.collectionId);
    }
    return dbWriter().read([&](Connection& connection) {
        FilterOptions options;
        options.extensions = distinctColumnValues("fileExtension", where, arguments, connection);
        options.cameras = distinctColumnValues("cameraModel", where, arguments, connection);
        options.lenses = distinctColumnValues("lensModel", where, arguments, connection);
        // The photo condition is reused whole inside the subquery, so the same arguments fit. Ties
        // in frequency are ordered by tag, which keeps the cut at 40 stable: of two tags with
        // equal counts competing for the last place, the alphabetically first one stays.
        options.tags = readTexts(connection,
                                 "SELECT tag FROM phototag WHERE photoId IN (SELECT id FROM photo WHERE " +
                                     where + ") GROUP BY tag ORDER BY COUNT(*) DESC, tag LIMIT 40",
                                 arguments);
        return options;
    });
}

std::vector<std::string> AppDatabase::distinctExtensions(const std::optional<std::int64_t>& archiveId,
                                                         const std::optional<std::string>& folderPath) const {
    std::string sql = "SELECT DISTINCT fileExtension FROM photo WHERE processingState = ?";
    Arguments arguments{std::int64_t{4}};
    if (archiveId) {
        sql += " AND archiveId = ?";
        arguments.emplace_back(*archiveId);
    }
    appendFolderRange(sql, arguments, folderPath);
    sql += " ORDER BY fileExtension";
    return dbWriter().read([&](Connection& connection) { return readTexts(connection, sql, arguments); });
}

std::vector<std::string> AppDatabase::distinctScopeValues(
    std::string_view column, const std::optional<std::int64_t>& archiveId,
    const std::optional<std::string>& folderPath) const {
    // Resolved before the read starts, so an unsupported column throws without touching the
    // database.
    const auto& name = facetColumn(column);
    std::string where = "WHERE processingState = ? AND " + name + " IS NOT NULL AND " + name + " <> ''";
    Arguments arguments{std::int64_t{4}};
    if (archiveId) {
        where += " AND archiveId = ?";
        arguments.emplace_back(*archiveId);
    }
    appendFolderRange(where, arguments, folderPath);
    const auto sql = "SELECT DISTINCT " + name + " FROM photo " + where + " ORDER BY " + name;
    return dbWriter().read([&](Connection& connection) { return readTexts(connection, sql, arguments); });
}

std::optional<std::vector<std::uint8_t>> AppDatabase::embedding(std::int64_t photoId) const {
    return dbWriter().read([&](Connection& connection) {
        // The result is empty when no photo has this id.
        return connection.fetchOne<Blob>("SELECT embedding FROM photo WHERE id = ?", photoId);
    });
}

std::map<std::string, std::int64_t> AppDatabase::folderCounts(std::int64_t archiveId) const {
    return dbWriter().read([&](Connection& connection) {
        std::map<std::string, std::int64_t> counts;
        // INDEXED BY makes SQLite refuse to prepare the statement if the index is missing or
        // cannot serve the query, so the index and these conditions have to change together.
        Statement& statement = connection.cached(
            "SELECT folderPath, COUNT(*) AS n FROM photo INDEXED BY idx_photo_folder_counts_files\n"
            "WHERE archiveId = ? AND processingState = " PAX_STATE_SQL_COMPLETE
            " AND sourceRelativePath IS NULL\n"
            "GROUP BY folderPath");
        statement.bindAll(archiveId);
        while (statement.step()) {
            std::string folder = statement.text(0);
            const auto n = statement.int64(1);
            // Adds each folder's count to the folder itself and to all its ancestors. Five photos
            // in "a/b/c" add 5 to "a/b/c", "a/b" and "a"; two more directly in "a/b" bring "a/b"
            // and "a" to 7. The loop ends once no slash is left, and photos with an empty folder
            // path are counted nowhere.
            while (!folder.empty()) {
                counts[folder] += n;
                const auto slash = folder.rfind('/');
                folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
            }
        }
        statement.reset();
        return counts;
    });
}

}  // namespace pax
