#pragma once

// The arguments of the grid's browse reads and the pieces of SQL they become.

#include "Database/MediaFilter.h"
#include "Database/Photo.h"
#include "Database/PhotoSort.h"
#include "Database/Sqlite.h"
#include "Platform/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

// Scope, filters, order and paging of one browse read. Sets are ordered, so
// equal queries give identical statement texts and arguments.
struct BrowseQuery {
    std::optional<std::int64_t> archiveId;
    std::optional<std::vector<std::int64_t>> archiveRestriction;
    std::optional<std::string> folderPath;
    bool includeDuplicates = false;
    std::optional<std::set<std::string>> extensions;
    std::optional<std::set<std::string>> cameras;
    std::optional<std::set<std::string>> lenses;
    std::optional<Date> dateFrom;
    std::optional<Date> dateTo;
    std::optional<std::set<std::string>> tags;
    MediaFilter media = MediaFilter::all;
    std::optional<std::int64_t> collectionId;
    PhotoSort sort = PhotoSort::dateAddedNewest;
    std::int64_t limit = 0;
    std::int64_t offset = 0;

    bool stacking() const noexcept { return !includeDuplicates; }
    bool folderGiven() const noexcept { return folderPath && !folderPath->empty(); }
    bool scoped() const noexcept { return archiveId || archiveRestriction; }
};

// One page of a browse list and the list's length, read together, so that
// the page never ends before the length says (a library can change between
// two reads: a regrouping commits its stacks batch by batch for minutes).
// `offset` is the page's first position; `rows` run from there.
struct BrowseWindow {
    std::int64_t total = 0;
    std::int64_t offset = 0;
    std::vector<Photo> rows;
};

// Records of a scope whose processing has not finished.
struct PendingScope {
    std::optional<std::int64_t> archiveId;
    std::optional<std::vector<std::int64_t>> archiveRestriction;
    std::optional<std::string> folderPath;
    std::optional<std::set<std::string>> extensions;
    MediaFilter media = MediaFilter::all;
};

// A WHERE text (or a whole statement) with its positional arguments.
struct SqlFilter {
    std::string text;
    Arguments arguments;
};

struct BrowseSortPlan {
    std::string index;
    std::string order;
};

// A query of the photo table composed from conditions; compiled to one stable
// text so that equal queries give byte-identical statements.
struct PhotoQuery {
    std::vector<SqlFilter> conditions;  // joined with AND
    std::string orderBy;                // empty: unordered
    std::string selection = "*";
    std::optional<std::string> indexHint;

    PhotoQuery& where(std::string condition, Arguments arguments = {});
    // "SELECT <selection> FROM photo [INDEXED BY <hint>] WHERE ... [ORDER BY ...]".
    SqlFilter compile() const;
    // Same, with extra LIMIT/OFFSET placeholders appended (arguments not added).
    std::string compileWithPaging() const;
};

// Scope of the filter choices of the library window and of remote clients.
struct FacetScope {
    std::set<std::int64_t> archiveIds;
    std::optional<std::int64_t> collectionId;
    std::optional<std::int64_t> archiveId;
    std::optional<std::string> folderPath;
};

struct FilterOptions {
    std::vector<std::string> extensions;
    std::vector<std::string> cameras;
    std::vector<std::string> lenses;
    std::vector<std::string> tags;
    friend bool operator==(const FilterOptions&, const FilterOptions&) = default;
};

// Photos per folder of one archive, each folder counting its subfolders.
using FolderPhotoCounts = std::map<std::string, std::int64_t>;

}  // namespace pax
