/*
 * Builds the SQL that narrows and orders a list of search hits by photo columns, and runs it on a
 * blocking worker. The builders share one selection over the id list and add filter clauses, an
 * order clause or both, returning text and arguments together. The placeholders are positional, so
 * a clause and its arguments have to be appended in the same order. fetchRankedIDs then runs such
 * a query for one list of ids.
 */
#include "RemoteHost/RemoteSearchQueries.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/SearchIDReads.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "RemoteHost/RemoteDispatcherSupport.h"

#include <set>

namespace pax {

namespace {

// One placeholder takes the whole list as JSON, so its length does not count against SQLite's
// limit on bound variables. IN ignores the list's order and repeats: an id listed twice comes back
// once, and an id without a photo row not at all.
constexpr const char* idListSelection = "SELECT id FROM photo WHERE id IN (SELECT value FROM json_each(?))";

void appendTexts(Arguments& arguments, const std::set<std::string>& values) {
    for (const auto& value : values) arguments.emplace_back(value);
}

}  // namespace

namespace {

// The filters' clauses after the id list's selection.
RemoteSearchQuery filteredSelection(const LibraryFiltersDTO& filters) {
    RemoteSearchQuery query{idListSelection, {}};
    if (filters.mediaType == MediaFilterDTO::photos) query.text += " AND videoTimeSeconds IS NULL";
    if (filters.mediaType == MediaFilterDTO::videos) query.text += " AND videoTimeSeconds IS NOT NULL";
    if (filters.extensions) {
        const auto p = placeholders(filters.extensions->size());
        // The same placeholders appear twice, so the values are bound twice: two extensions need
        // four arguments. With "cr3" chosen, a jpg in stack 7 passes when another row of stack 7
        // is a cr3.
        query.text +=
            " AND (fileExtension IN (" + p +
            ") OR (stackId IS NOT NULL AND stackId IN (SELECT stackId FROM photo WHERE stackId IS NOT "
            "NULL AND fileExtension IN (" +
            p + "))))";
        appendTexts(query.arguments, *filters.extensions);
        appendTexts(query.arguments, *filters.extensions);
    }
    if (filters.cameras) {
        // A row whose cameraModel is NULL does not pass, since NULL IN (...) is never true in SQL.
        query.text += " AND cameraModel IN (" + placeholders(filters.cameras->size()) + ")";
        appendTexts(query.arguments, *filters.cameras);
    }
    if (filters.lenses) {
        query.text += " AND lensModel IN (" + placeholders(filters.lenses->size()) + ")";
        appendTexts(query.arguments, *filters.lenses);
    }
    // Both date bounds are inclusive, and a row without capturedAt fails either of them.
    if (const auto after = lowerDateBound(filters.capturedAfter)) {
        query.text += " AND capturedAt >= ?";
        query.arguments.emplace_back(formatDatabaseDate(*after));
    }
    if (const auto before = upperDateBound(filters.capturedBefore)) {
        query.text += " AND capturedAt <= ?";
        query.arguments.emplace_back(formatDatabaseDate(*before));
    }
    return query;
}

const char* orderClause(PhotoSortDTO sort) {
    // Relevance has no column to sort by, so it keeps this default. The id in each order settles
    // ties, which makes the order repeatable.
    const char* order = " ORDER BY fileModifiedAt DESC, id DESC";
    switch (sort) {
        case PhotoSortDTO::relevance:
        case PhotoSortDTO::dateAddedNewest:
            break;
        case PhotoSortDTO::dateAddedOldest:
            order = " ORDER BY fileModifiedAt ASC, id ASC";
            break;
        case PhotoSortDTO::captureNewest:
            order = " ORDER BY capturedAt DESC, id DESC";
            break;
        case PhotoSortDTO::captureOldest:
            order = " ORDER BY capturedAt ASC, id ASC";
            break;
        case PhotoSortDTO::nameAZ:
            order = " ORDER BY fileName ASC, id ASC";
            break;
        case PhotoSortDTO::nameZA:
            order = " ORDER BY fileName DESC, id DESC";
            break;
        case PhotoSortDTO::largest:
            order = " ORDER BY fileSize DESC, id ASC";
            break;
        case PhotoSortDTO::smallest:
            order = " ORDER BY fileSize ASC, id DESC";
            break;
    }
    return order;
}

}  // namespace

RemoteSearchQuery rankedFilterQuery(const LibraryFiltersDTO& filters) {
    auto query = filteredSelection(filters);
    query.text += orderClause(PhotoSortDTO::dateAddedNewest);
    return query;
}

RemoteSearchQuery rankedOrderQuery(PhotoSortDTO sort) {
    return RemoteSearchQuery{std::string(idListSelection) + orderClause(sort), {}};
}

RemoteSearchQuery rankedViewQuery(const LibraryFiltersDTO& filters, PhotoSortDTO sort) {
    auto query = filteredSelection(filters);
    query.text += orderClause(sort);
    return query;
}

}  // namespace pax

namespace pax {

QCoro::Task<std::vector<std::int64_t>> fetchRankedIDs(std::shared_ptr<AppDatabase> database,
                                                      std::vector<std::int64_t> ids,
                                                      RemoteSearchQuery query) {
    // The closure owns the ids and the query and shares the database, so the worker does not
    // depend on the caller's copies.
    auto read = [database, ids = std::move(ids), query = std::move(query)] {
        return database->dbWriter().read([&](Connection& connection) {
            return readIDsCancellable(connection, CancellationToken(), ids, query.text, query.arguments);
        });
    };
    co_return co_await runOnPool(Pool::blocking, read);
}

}  // namespace pax
