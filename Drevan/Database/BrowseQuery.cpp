// Turning browse queries into SQL: filters, sort plans, the rows before an
// anchor, and composed queries of the photo table.

#include "Database/BrowseQuery.h"
#include "Database/ProcessingStateSql.h"

#include "Database/AppDatabase.h"
#include "Database/Photo.h"
#include "Database/ScannedFile.h"

#include <algorithm>

namespace pax {

namespace {

// GCC 12 at -O3 reports a false -Wrestrict inside std::string's operator+ here
// (GCC PR 105329); the warning is silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Writes placeholders only; the caller must append exactly count values at the matching position
// in the arguments.
std::string inList(std::size_t count) {
    return "(" + placeholders(count) + ")";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class Set>
void appendAll(Arguments& arguments, const Set& values) {
    for (const auto& value : values) arguments.emplace_back(value);
}

// Treats an empty path like no path, so the builders have a single test for "no folder".
std::optional<std::string> givenFolder(const std::optional<std::string>& folderPath) {
    if (!folderPath || folderPath->empty()) return std::nullopt;
    return folderPath;
}

// With stacking a representative is listed when any member of its stack has a
// wanted format.
std::string stackAwareExtensionCondition(std::size_t count) {
    // The list of formats appears twice, so callers must bind the values twice: two extensions
    // need four arguments. The outer parentheses keep the OR together when the condition is joined
    // with AND.
    return "(fileExtension IN " + inList(count) +
           " OR (stackId IS NOT NULL AND stackId IN (SELECT stackId FROM photo WHERE stackId IS NOT NULL AND "
           "fileExtension IN " +
           inList(count) + ")))";
}

// Picks the rows without a videoTimeSeconds, written as an exclusion by id. Pending files are told
// apart by extension instead, in pendingRequest.
const char* kPhotosOnly = "id NOT IN (SELECT id FROM photo WHERE videoTimeSeconds IS NOT NULL)";
const char* kVideosOnly = "videoTimeSeconds IS NOT NULL";

const std::vector<std::string>& videoExtensionsSorted() {
    // Sorted once and kept, so the arguments of pendingRequest come in the same order on every
    // call.
    static const std::vector<std::string> sorted = [] {
        std::vector<std::string> values(videoFileExtensions().begin(), videoFileExtensions().end());
        std::sort(values.begin(), values.end());
        return values;
    }();
    return sorted;
}

}  // namespace

// ---- PhotoQuery ------------------------------------------------------------

PhotoQuery& PhotoQuery::where(std::string condition, Arguments arguments) {
    // Text and arguments are stored as a pair, which is what lets compile keep placeholders and
    // values in step.
    conditions.push_back({std::move(condition), std::move(arguments)});
    return *this;
}

// Joins the conditions with AND in the order they were added and collects their arguments in that
// same order. Conditions are not wrapped in parentheses, so one with an OR at its top level must
// bring its own. Without conditions there is no WHERE clause.
SqlFilter PhotoQuery::compile() const {
    SqlFilter result;
    result.text = "SELECT " + selection + " FROM photo";
    // INDEXED BY is binding in SQLite: if the named index is missing or cannot be used, preparing
    // the statement fails.
    if (indexHint) result.text += " INDEXED BY " + *indexHint;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        result.text += i == 0 ? " WHERE " : " AND ";
        result.text += conditions[i].text;
        result.arguments.insert(result.arguments.end(), conditions[i].arguments.begin(),
                                conditions[i].arguments.end());
    }
    if (!orderBy.empty()) result.text += " ORDER BY " + orderBy;
    return result;
}

// Returns text only. The caller binds the arguments from compile first, then the limit, then the
// offset.
std::string PhotoQuery::compileWithPaging() const {
    return compile().text + " LIMIT ? OFFSET ?";
}

// ---- builders --------------------------------------------------------------

std::optional<std::vector<std::int64_t>> AppDatabase::browseArchiveIDs(
    const std::optional<std::int64_t>& archiveId,
    const std::optional<std::vector<std::int64_t>>& restriction) {
    // Nullopt means that archives are not restricted, whereas an empty list means that nothing can
    // match. Without an archiveId, a restriction of {5, 2} gives {2, 5}.
    if (!archiveId) {
        if (!restriction) return std::nullopt;
        auto sorted = *restriction;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    // A chosen archive outside the restriction leaves nothing: archive 3 with {1, 2} gives an
    // empty list, while archive 2 gives {2}.
    if (restriction && std::find(restriction->begin(), restriction->end(), *archiveId) == restriction->end())
        return std::vector<std::int64_t>{};
    return std::vector<std::int64_t>{*archiveId};
}

// True when a date bound is combined with a sort that does not run along capturedAt. Relevance
// counts as a capture sort because browseSortPlan gives it that order. So nameAZ with a dateFrom
// gives true, and captureNewest with the same date gives false.
bool AppDatabase::datesNeedComposedQuery(PhotoSort sort, const std::optional<Date>& dateFrom,
                                         const std::optional<Date>& dateTo) {
    if (!dateFrom && !dateTo) return false;
    return sort != PhotoSort::relevance && sort != PhotoSort::captureNewest &&
           sort != PhotoSort::captureOldest;
}

// Builds one WHERE text with its arguments. Nullopt tells the caller that no row can match, so
// there is nothing to run. Conditions and arguments are added side by side and must stay in the
// same order, because binding is by position.
std::optional<SqlFilter> AppDatabase::browseIndexedFilter(
    bool stacking, const std::optional<std::vector<std::int64_t>>& archiveIDs,
    const std::optional<std::string>& folderPath, const std::optional<std::set<std::string>>& extensions,
    const std::optional<std::set<std::string>>& cameras, const std::optional<std::set<std::string>>& lenses,
    const std::optional<Date>& dateFrom, const std::optional<Date>& dateTo,
    const std::optional<std::set<std::string>>& tags, MediaFilter media) {
    if (archiveIDs && archiveIDs->empty()) return std::nullopt;
    // A given but empty set of extensions, cameras or lenses means nothing was selected. Empty
    // tags are different: they leave the result unfiltered.
    if ((extensions && extensions->empty()) || (cameras && cameras->empty()) || (lenses && lenses->empty()))
        return std::nullopt;
    const auto folder = givenFolder(folderPath);

    std::vector<std::string> conditions;
    SqlFilter filter;
    conditions.emplace_back("processingState = " PAX_STATE_SQL_COMPLETE);
    // With stacking one flag picks the rows that stand for their stacks: isRepresentative across
    // everything, folderRepresentative inside a folder, since a stack's overall representative may
    // lie elsewhere.
    if (stacking && !folder)
        conditions.emplace_back("isRepresentative = 1");
    else if (stacking)
        conditions.emplace_back("folderRepresentative = 1 AND sourceRelativePath IS NULL");
    else
        conditions.emplace_back("sourceRelativePath IS NULL");
    if (folder) {
        conditions.emplace_back("relativePath >= ?");
        conditions.emplace_back("relativePath < ?");
        // "0" is the character right after "/", so the half-open range covers exactly the paths
        // below the folder. For "2020/Trip" it holds "2020/Trip/a.jpg" but neither
        // "2020/Trip2/a.jpg" nor "2020/Trip-b/a.jpg". Unlike with LIKE, a "%" or "_" in a folder
        // name needs no escaping.
        filter.arguments.emplace_back(*folder + "/");
        filter.arguments.emplace_back(*folder + "0");
    }
    if (archiveIDs) {
        conditions.push_back("archiveId IN " + inList(archiveIDs->size()));
        appendAll(filter.arguments, *archiveIDs);
    }
    if (extensions) {
        if (stacking) {
            conditions.push_back(stackAwareExtensionCondition(extensions->size()));
            // Twice on purpose, once for each IN list of the stack condition.
            appendAll(filter.arguments, *extensions);
            appendAll(filter.arguments, *extensions);
        } else {
            conditions.push_back("fileExtension IN " + inList(extensions->size()));
            appendAll(filter.arguments, *extensions);
        }
    }
    if (cameras) {
        conditions.push_back("cameraModel IN " + inList(cameras->size()));
        appendAll(filter.arguments, *cameras);
    }
    if (lenses) {
        conditions.push_back("lensModel IN " + inList(lenses->size()));
        appendAll(filter.arguments, *lenses);
    }
    // Both date bounds are inclusive and compared in the database's text form. Once either is set,
    // rows without a capturedAt drop out, because a comparison with NULL is not true.
    if (dateFrom) {
        conditions.emplace_back("capturedAt >= ?");
        filter.arguments.emplace_back(formatDatabaseDate(*dateFrom));
    }
    if (dateTo) {
        conditions.emplace_back("capturedAt <= ?");
        filter.arguments.emplace_back(formatDatabaseDate(*dateTo));
    }
    if (tags && !tags->empty()) {
        // One matching tag is enough; a photo does not need all of them.
        conditions.push_back("id IN (SELECT photoId FROM phototag WHERE tag IN " + inList(tags->size()) +
                             ")");
        appendAll(filter.arguments, *tags);
    }
    if (media == MediaFilter::photos)
        conditions.emplace_back(kPhotosOnly);
    else if (media == MediaFilter::videos)
        conditions.emplace_back(kVideosOnly);

    // The processing state condition is always present, so the text is never empty and can follow
    // WHERE directly.
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i) filter.text += " AND ";
        filter.text += conditions[i];
    }
    return filter;
}

// Gives the index name and the ORDER BY for a sort. Every order ends with id, which makes it
// total: rows with equal values keep one fixed sequence, as paging and precedingRowsFilter
// require. A change to an order here needs the matching change there.
BrowseSortPlan AppDatabase::browseSortPlan(PhotoSort sort, bool stacking, bool scoped) {
    std::string family;
    std::string order;
    switch (sort) {
        case PhotoSort::relevance:
        // Relevance has no column to sort by, so it falls back to the newest captures.
        case PhotoSort::captureNewest:
            family = "idx_photo_browse_capture";
            order = "capturedAt DESC, id DESC";
            break;
        case PhotoSort::captureOldest:
            family = "idx_photo_browse_capture";
            order = "capturedAt ASC, id ASC";
            break;
        case PhotoSort::dateAddedNewest:
            family = "idx_photo_browse_recent";
            order = "fileModifiedAt DESC, id DESC";
            break;
        case PhotoSort::dateAddedOldest:
            family = "idx_photo_browse_recent";
            order = "fileModifiedAt ASC, id ASC";
            break;
        case PhotoSort::nameAZ:
            family = "idx_photo_browse_name";
            order = "fileName ASC, id ASC";
            break;
        case PhotoSort::nameZA:
            family = "idx_photo_browse_name";
            order = "fileName DESC, id DESC";
            break;
        case PhotoSort::largest:
            family = "idx_photo_browse_size";
            // Here the id runs against the size, unlike in the date and name sorts. The smallest
            // sort is the exact reverse, so the two lists mirror each other.
            order = "fileSize DESC, id ASC";
            break;
        case PhotoSort::smallest:
            family = "idx_photo_browse_size";
            order = "fileSize ASC, id DESC";
            break;
    }
    // The suffix selects the index variant. Without stacking, scoped makes no difference: nameAZ
    // gives idx_photo_browse_name_literal either way, and with stacking and scoped it gives
    // idx_photo_browse_name_scope.
    if (!stacking)
        family += "_literal";
    else if (scoped)
        family += "_scope";
    return {family, order};
}

// Describes the rows that come before the anchor in the order of browseSortPlan: those with an
// earlier value, and those with an equal value but an earlier id. Most results have an OR at the
// top level, so they need parentheses before being joined to other conditions.
SqlFilter AppDatabase::precedingRowsFilter(const Photo& anchor, PhotoSort sort) {
    const std::int64_t id = anchor.id.value_or(0);
    // Handles columns that may be NULL. SQLite sorts NULL below every value, so undated rows come
    // last in descending order and first in ascending order.
    const auto dated = [&](const char* column, const std::optional<Date>& value,
                           bool descending) -> SqlFilter {
        const std::string c = column;
        if (value) {
            const auto v = formatDatabaseDate(*value);
            // Undated rows follow a dated anchor here, and "> ?" already leaves them out.
            if (descending) return {c + " > ? OR (" + c + " = ? AND id > ?)", {v, v, id}};
            // Ascending, all undated rows precede a dated anchor and have to be named explicitly,
            // since "< ?" is not true for NULL.
            return {c + " IS NULL OR " + c + " < ? OR (" + c + " = ? AND id < ?)", {v, v, id}};
        }
        // For an undated anchor in descending order, every dated row comes first, then the undated
        // ones with a higher id.
        if (descending) return {c + " IS NOT NULL OR (" + c + " IS NULL AND id > ?)", {id}};
        // Ascending, only undated rows with a lower id come before an undated anchor.
        return {c + " IS NULL AND id < ?", {id}};
    };
    switch (sort) {
        case PhotoSort::relevance:
        case PhotoSort::captureNewest:
            return dated("capturedAt", anchor.capturedAt, true);
        case PhotoSort::captureOldest:
            return dated("capturedAt", anchor.capturedAt, false);
        case PhotoSort::dateAddedNewest:
            return dated("fileModifiedAt", anchor.fileModifiedAt, true);
        case PhotoSort::dateAddedOldest:
            return dated("fileModifiedAt", anchor.fileModifiedAt, false);
        case PhotoSort::nameAZ:
            // For an anchor "b.jpg" with id 7, this takes in "a.jpg" with any id and another
            // "b.jpg" with id 3, but not one with id 9.
            return {"fileName < ? OR (fileName = ? AND id < ?)", {anchor.fileName, anchor.fileName, id}};
        case PhotoSort::nameZA:
            return {"fileName > ? OR (fileName = ? AND id > ?)", {anchor.fileName, anchor.fileName, id}};
        case PhotoSort::largest:
            // The id comparison follows the ascending id of this sort, although the size descends.
            return {"fileSize > ? OR (fileSize = ? AND id < ?)", {anchor.fileSize, anchor.fileSize, id}};
        case PhotoSort::smallest:
            return {"fileSize < ? OR (fileSize = ? AND id > ?)", {anchor.fileSize, anchor.fileSize, id}};
    }
    // A sort without a case has no preceding rows, as "0" is false for every row.
    return {"0", {}};
}

// Builds the browse filter as separate conditions, so callers can add more, or an order, before
// compile. Selection, order and index hint are left at their defaults. Unlike browseIndexedFilter
// it always returns a query, even when nothing can match.
PhotoQuery AppDatabase::browseRequest(const BrowseQuery& query) {
    PhotoQuery request;
    if ((query.extensions && query.extensions->empty()) || (query.cameras && query.cameras->empty()) ||
        (query.lenses && query.lenses->empty())) {
        // The constant false condition keeps the query valid SQL while it returns no rows.
        request.where("0");
        return request;
    }
    const auto folder = givenFolder(query.folderPath);
    // Inside a collection stacking is off, so a collected photo is listed even when another one
    // represents its stack.
    const bool stacking = query.stacking() && !query.collectionId;

    request.where("processingState = " PAX_STATE_SQL_COMPLETE);
    if (stacking && folder) {
        request.where("folderRepresentative = 1");
        request.where("sourceRelativePath IS NULL");
    } else if (stacking) {
        request.where("isRepresentative = 1");
    } else {
        request.where("sourceRelativePath IS NULL");
    }
    if (query.media == MediaFilter::photos)
        request.where(kPhotosOnly);
    else if (query.media == MediaFilter::videos)
        request.where(kVideosOnly);
    if (query.collectionId)
        request.where("id IN (SELECT photoId FROM collectionphoto WHERE collectionId = ?)",
                      {*query.collectionId});
    // Both archive conditions may apply together. An archiveId outside the restriction then
    // matches no row, the same outcome as the empty list from browseArchiveIDs.
    if (query.archiveId) request.where("archiveId = ?", {*query.archiveId});
    if (query.archiveRestriction) {
        auto sorted = *query.archiveRestriction;
        // Sorting a copy gives the same arguments for the same restriction, whatever order the
        // caller used.
        std::sort(sorted.begin(), sorted.end());
        Arguments arguments;
        appendAll(arguments, sorted);
        request.where("archiveId IN " + inList(sorted.size()), std::move(arguments));
    }
    if (folder) {
        request.where("relativePath >= ?", {*folder + "/"});
        request.where("relativePath < ?", {*folder + "0"});
    }
    if (query.extensions) {
        Arguments arguments;
        appendAll(arguments, *query.extensions);
        if (stacking) {
            // The second copy fills the IN list of the stack subquery.
            appendAll(arguments, *query.extensions);
            request.where(stackAwareExtensionCondition(query.extensions->size()), std::move(arguments));
        } else {
            request.where("fileExtension IN " + inList(query.extensions->size()), std::move(arguments));
        }
    }
    if (query.cameras) {
        Arguments arguments;
        appendAll(arguments, *query.cameras);
        request.where("cameraModel IN " + inList(query.cameras->size()), std::move(arguments));
    }
    if (query.lenses) {
        Arguments arguments;
        appendAll(arguments, *query.lenses);
        request.where("lensModel IN " + inList(query.lenses->size()), std::move(arguments));
    }
    if (query.dateFrom) request.where("capturedAt >= ?", {formatDatabaseDate(*query.dateFrom)});
    if (query.dateTo) request.where("capturedAt <= ?", {formatDatabaseDate(*query.dateTo)});
    if (query.tags && !query.tags->empty()) {
        Arguments arguments;
        appendAll(arguments, *query.tags);
        request.where("id IN (SELECT photoId FROM phototag WHERE tag IN " + inList(query.tags->size()) + ")",
                      std::move(arguments));
    }
    return request;
}

// Works on its own copy and sets only the order. The flags passed to browseSortPlan affect just
// the index name, which is dropped here, so SQLite stays free to choose an index.
PhotoQuery AppDatabase::orderBrowseRequest(PhotoQuery query, PhotoSort sort) {
    query.orderBy = browseSortPlan(sort, true, false).order;
    return query;
}

SqlFilter AppDatabase::browseIDStatement(const PhotoQuery& query, Connection&) {
    // A copy, so the caller's query keeps its selection while the conditions, order and index hint
    // carry over.
    PhotoQuery ids = query;
    ids.selection = "id";
    return ids.compile();
}

// Selects the files that have not reached the complete state, within a scope. Stacking plays no
// part here, so each file counts for itself, and extensions are matched against the row alone with
// a single set of arguments.
PhotoQuery AppDatabase::pendingRequest(const PendingScope& scope) {
    PhotoQuery request;
    // An empty set again means that nothing was chosen, whereas an absent one means every
    // extension.
    if (scope.extensions && scope.extensions->empty()) {
        request.where("0");
        return request;
    }
    request.where("processingState < " PAX_STATE_SQL_COMPLETE);
    request.where("sourceRelativePath IS NULL");
    if (scope.archiveId) request.where("archiveId = ?", {*scope.archiveId});
    if (scope.archiveRestriction) {
        auto sorted = *scope.archiveRestriction;
        std::sort(sorted.begin(), sorted.end());
        Arguments arguments;
        appendAll(arguments, sorted);
        request.where("archiveId IN " + inList(sorted.size()), std::move(arguments));
    }
    if (const auto folder = givenFolder(scope.folderPath)) {
        request.where("relativePath >= ?", {*folder + "/"});
        request.where("relativePath < ?", {*folder + "0"});
    }
    if (scope.extensions) {
        Arguments arguments;
        appendAll(arguments, *scope.extensions);
        request.where("fileExtension IN " + inList(scope.extensions->size()), std::move(arguments));
    }
    if (scope.media != MediaFilter::all) {
        // Extensions on disk come in any case (IMG_0001.MOV); the video set is lower case.
        const auto& videoSet = videoExtensionsSorted();
        Arguments arguments;
        appendAll(arguments, videoSet);
        // Photos are defined as whatever is not in the video list, so an unfamiliar extension
        // counts as a photo. Only the column is lowered, which is why the list itself has to be
        // lower case.
        request.where(std::string("lower(fileExtension) ") +
                          (scope.media == MediaFilter::videos ? "IN " : "NOT IN ") + inList(videoSet.size()),
                      std::move(arguments));
    }
    return request;
}

}  // namespace pax
