// Grid browsing: pages (indexed seek, folder-capture and composed paths),
// counts, positions, and the records still being processed. All on browseReader.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Database/BrowseSeekCache.h"
#include "Database/DatabasePool.h"
#include "Database/InterruptibleRead.h"
#include "Database/Photo.h"
#include "Database/SearchTypes.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace pax {

namespace {

// Spacing of the anchors that far jumps are measured from. Offset 10000 rounds down to block 8192,
// so a seek from there skips 1808 rows, and no skip from a block anchor exceeds 4095.
constexpr std::int64_t kAnchorBlock = 4096;
// Bounds the number of parameters in one IN list: 450 ids are read as 200, 200 and 50. Full chunks
// share one statement text, so the cached statement is reused.
constexpr std::size_t kRecordChunk = 200;

// Runs of blanks count as one separator, and empty or blank text gives an empty vector. The words
// are copies, so they outlive the text they came from.
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') ++j;
        // Trailing blanks leave j equal to i at the end of the text, and without this test they
        // would add an empty word.
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

// Cuts at each comma with no regard for parentheses, so an order term must not contain one. The
// views point into the caller's text, which has to outlive them. Blanks stay in the terms
// ("captured DESC, id DESC" gives " id DESC" second) and splitWords drops them later; empty text
// gives one empty term.
std::vector<std::string_view> splitTerms(std::string_view order) {
    std::vector<std::string_view> terms;
    std::size_t start = 0;
    while (true) {
        const auto comma = order.find(',', start);
        terms.push_back(
            order.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return terms;
}

// Mirrors an order so that the end of a list can be read from its other side: "a DESC, id ASC"
// becomes "a ASC, id DESC". Each term has to flip, id included, or rows with equal sort values
// would come back in the wrong order.
std::string reversedOrder(std::string_view order) {
    std::string result;
    for (const auto term : splitTerms(order)) {
        if (!result.empty()) result += ", ";
        result += AppDatabase::reversedOrderTerm(term);
    }
    return result;
}

// The ids keep the order in which the statement yields them. The reset at the end matters because
// the cached statement outlives this call and would otherwise stay open on its read.
std::vector<std::int64_t> readIDs(Connection& connection, const std::string& sql,
                                  const Arguments& arguments) {
    Statement& statement = connection.cached(sql);
    statement.bindArguments(arguments);
    std::vector<std::int64_t> ids;
    while (statement.step()) ids.push_back(statement.int64(0));
    statement.reset();
    return ids;
}

// No row reads as 0. An EXISTS query goes through here too and gives 1 or 0.
std::int64_t readCount(Connection& connection, const std::string& sql, const Arguments& arguments) {
    return connection.fetchOneArguments<std::int64_t>(sql, arguments).value_or(0);
}

// Placeholders are bound by position, so the arguments must be joined in the order in which their
// conditions appear in the SQL text.
Arguments concat(Arguments a, const Arguments& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Limit comes before offset, to match the " LIMIT ? OFFSET ?" that ends the paged statements.
Arguments withPaging(Arguments arguments, std::int64_t limit, std::int64_t offset) {
    arguments.emplace_back(limit);
    arguments.emplace_back(offset);
    return arguments;
}

// The arguments belong to the key because two archives can share one filter text and still have
// different totals. seekBrowseIDs joins the same parts by hand for its lookup, so the two formats
// must change together.
std::string countKey(const std::string& filter, const Arguments& arguments) {
    return filter + "|" + argumentsKeyText(arguments);
}

// True when the query has no folder, collection, format, camera, lens or tag filter, does not ask
// for videos, and has no date range that its sort cannot serve. A tag list that is set but empty
// counts as no tag filter, while a format, camera or lens list that is set disqualifies the query
// even when empty.
bool indexable(const BrowseQuery& query) {
    return !query.folderGiven() && !query.collectionId && !query.extensions && !query.cameras &&
           !query.lenses && (!query.tags || query.tags->empty()) && query.media != MediaFilter::videos &&
           !AppDatabase::datesNeedComposedQuery(query.sort, query.dateFrom, query.dateTo);
}

// A folder of one archive, of any media, with no filter its indexes do not
// hold: counted through its range in the folder range index; paged and placed
// through that range, sorted, when small, or else in the sort's order among
// its archive's rows through the sort's folder index.
bool folderCountable(const BrowseQuery& query) {
    return query.archiveId && query.folderGiven() && !query.collectionId && !query.extensions &&
           !query.cameras && !query.lenses && (!query.tags || query.tags->empty());
}

// The date test is added here and not in folderCountable because a count has no order: a date
// range that does not suit the sort can still be counted through the folder's range, but not paged
// by seek.
bool folderSeekable(const BrowseQuery& query) {
    return folderCountable(query) &&
           !AppDatabase::datesNeedComposedQuery(query.sort, query.dateFrom, query.dateTo);
}

// The videos of the library or of some archives, formats included: counted,
// paged and placed through the video indexes, which hold no photo.
bool videoCountable(const BrowseQuery& query) {
    return query.media == MediaFilter::videos && !query.folderGiven() && !query.collectionId &&
           !query.cameras && !query.lenses && (!query.tags || query.tags->empty());
}

bool videoSeekable(const BrowseQuery& query) {
    return videoCountable(query) &&
           !AppDatabase::datesNeedComposedQuery(query.sort, query.dateFrom, query.dateTo);
}

// Cameras and lenses are passed as absent and the collection is not passed at all, so call this
// only once one of the predicates here has ruled them out; otherwise the filter would silently
// match too many rows. The same holds for a folder or formats when their flag is false. Callers
// take an absent result to mean that no row can match.
std::optional<SqlFilter> indexedFilterOf(const BrowseQuery& query, bool withFolder,
                                         bool withExtensions = false) {
    return AppDatabase::browseIndexedFilter(
        query.stacking(), AppDatabase::browseArchiveIDs(query.archiveId, query.archiveRestriction),
        withFolder ? query.folderPath : std::nullopt, withExtensions ? query.extensions : std::nullopt,
        std::nullopt, std::nullopt, query.dateFrom, query.dateTo, query.tags, query.media);
}

// A format filter over the library or some archives, with no other filter the
// format indexes do not hold: counted by walking one of them, whatever the sort.
bool extensionCountable(const BrowseQuery& query) {
    // Videos are excluded because a format filter on videos is served by the video indexes. This
    // keeps extensionCountable and videoCountable from both being true for one query.
    return query.extensions && !query.folderGiven() && !query.collectionId && !query.cameras &&
           !query.lenses && (!query.tags || query.tags->empty()) && query.media != MediaFilter::videos;
}

// Such a filter whose sort is the index's order: pages and positions read it too.
bool extensionSeekable(const BrowseQuery& query) {
    return extensionCountable(query) &&
           !AppDatabase::datesNeedComposedQuery(query.sort, query.dateFrom, query.dateTo);
}

// The format index of a sort: its order is the sort's, and it holds every
// complete row whatever stacking and scope ask.
std::string extensionIndex(PhotoSort sort) {
    // The name ends up in INDEXED BY, with which SQLite fails the statement instead of choosing
    // another index when the named one is missing. A new sort therefore needs its own _extension,
    // _video and _folder indexes.
    return AppDatabase::browseSortPlan(sort, true, false).index + "_extension";
}

std::string videoIndex(PhotoSort sort) {
    return AppDatabase::browseSortPlan(sort, true, false).index + "_video";
}

std::string folderIndex(PhotoSort sort) {
    return AppDatabase::browseSortPlan(sort, true, false).index + "_folder";
}

constexpr const char* kFolderRange = "idx_photo_browse_folder_range";

// Up to this many rows a folder's range is sorted for each page; past it,
// finding the folder's rows in order among its archive's costs less: at most
// a page's rows times the archive's share of the folder, against sorting ever
// more rows.
constexpr std::int64_t kFolderSortedRows = 5000;

// A known total decides at once. Otherwise the inner LIMIT stops the probe after 5001 rows, so a
// folder of 80000 costs no more to test than one of 5001. Exactly 5000 rows still means sorting,
// and 5001 means reading in order.
bool folderReadInOrder(Connection& connection, const SqlFilter& filter,
                       const std::optional<std::int64_t>& knownTotal) {
    if (knownTotal) return *knownTotal > kFolderSortedRows;
    return readCount(connection,
                     std::string("SELECT COUNT(*) FROM (SELECT 1 FROM photo INDEXED BY ") + kFolderRange +
                         " WHERE " + filter.text + " LIMIT ?)",
                     concat(filter.arguments, {kFolderSortedRows + 1})) > kFolderSortedRows;
}

// The family whose order a count walks: capture dates when a range asks for them.
PhotoSort countingSort(const BrowseQuery& query) {
    // The order does not affect a total, so the family is chosen for its filter alone. One end of
    // a date range is enough to pick capture dates.
    return query.dateFrom || query.dateTo ? PhotoSort::captureNewest : PhotoSort::dateAddedNewest;
}

// The rows still being processed. They are few once a library is indexed, and
// their partial indexes find them; left to itself the planner takes a format
// filter to the format index, which holds every row, and reads each of those
// rows from the table, and reads the whole library's pending rows in id order
// by passing over the table. In id order they are read in an index's order
// (one archive's come in id order from the first), which a first indexing
// run's many pending rows also suit.
PhotoQuery pendingRead(const PendingScope& scope, bool inIDOrder) {
    PhotoQuery request = AppDatabase::pendingRequest(scope);
    // A format list that is set but empty returns before a hint is given, which leaves the choice
    // of index to SQLite. An unset list goes on and gets one.
    if (scope.extensions && scope.extensions->empty()) return request;
    // Callers that list rows ask for id order, and those that count do not. With one archive both
    // use idx_photo_pending.
    const bool byID = inIDOrder && !scope.archiveId;
    request.indexHint = byID ? "idx_photo_pending_order" : "idx_photo_pending";
    return request;
}

}  // namespace

// ---- seek paging -------------------------------------------------------------

std::string AppDatabase::reversedOrderTerm(std::string_view term) {
    // Expects a column and at most one direction word, in capitals; further words are dropped. A
    // missing direction means ascending, as in SQL, so "id" becomes "id DESC" and "id DESC"
    // becomes "id ASC". An empty term, as left by a trailing comma, throws.
    const auto words = splitWords(term);
    if (words.empty()) throw DecodingError("empty order term");
    const bool descending = words.size() > 1 && words[1] == "DESC";
    return words[0] + (descending ? " ASC" : " DESC");
}

// The stamp under which counts and anchors are cached, such as "x:7". Joining identity with the
// number keeps equal numbers under different identities apart. An absent result, from a missing
// table or row, turns caching off: callers neither look up nor store.
std::optional<std::string> AppDatabase::browseRevision(Connection& connection) {
    if (!connection.tableExists("catalog_read_revision")) return std::nullopt;
    Statement& statement =
        connection.cached("SELECT identity,browse FROM catalog_read_revision WHERE singleton=1");
    // Puts the shared statement back at its start, in case an earlier use left it partway through
    // its rows.
    statement.reset();
    std::optional<std::string> revision;
    if (statement.step()) revision = statement.text(0) + ":" + std::to_string(statement.int64(1));
    statement.reset();
    return revision;
}

// Reads the same row as browseRevision but takes its projection value, and is absent in the same
// two cases.
std::optional<SearchProjectionRevision> AppDatabase::catalogProjectionRevision(Connection& connection) {
    if (!connection.tableExists("catalog_read_revision")) return std::nullopt;
    Statement& statement =
        connection.cached("SELECT identity, projection FROM catalog_read_revision WHERE singleton=1");
    statement.reset();
    std::optional<SearchProjectionRevision> revision;
    if (statement.step()) revision = SearchProjectionRevision{statement.text(0), statement.int64(1)};
    statement.reset();
    return revision;
}

// An IN list returns rows in no promised order, so they are first gathered by id and then laid out
// as the ids ask. Ids with no row are skipped, which can make the result shorter than the request:
// {7, 3, 9} with 3 gone gives 7 and 9.
std::vector<Photo> AppDatabase::photosInIDOrder(const std::vector<std::int64_t>& ids,
                                                Connection& connection) {
    std::unordered_map<std::int64_t, Photo> found;
    found.reserve(ids.size());
    for (std::size_t start = 0; start < ids.size(); start += kRecordChunk) {
        const auto end = std::min(ids.size(), start + kRecordChunk);
        Statement& statement = connection.cached(
            "SELECT " + Photo::columnList() + " FROM photo WHERE id IN (" + placeholders(end - start) + ")");
        statement.reset();
        // Parameters are numbered from 1 within each chunk, so the id at position 200, the first
        // of the second chunk, binds to 1.
        for (std::size_t i = start; i < end; ++i) statement.bind(static_cast<int>(i - start + 1), ids[i]);
        while (statement.step()) {
            auto photo = Photo::decode(statement);
            if (photo.id) found.insert_or_assign(*photo.id, std::move(photo));
        }
        statement.reset();
    }
    // Moved rather than copied unless an id repeats: a page of records with
    // their embeddings is large, and copying it doubled what each grid page
    // read allocates.
    auto sorted = ids;
    // Sorting brings equal ids next to each other for adjacent_find. It works on a copy because
    // the caller's order is still needed below.
    std::sort(sorted.begin(), sorted.end());
    const bool repeats = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    std::vector<Photo> result;
    result.reserve(ids.size());
    for (const auto id : ids) {
        const auto it = found.find(id);
        if (it == found.end()) continue;
        // With a repeated id, moving would leave the second occurrence an emptied record, so the
        // whole list is copied in that case.
        if (repeats)
            result.push_back(it->second);
        else
            result.push_back(std::move(it->second));
    }
    return result;
}

// Looks a total up without ever counting. An absent result means unknown, not zero, and callers
// then read forward from the start. The filter text must match what browseCountOn stored,
// character for character.
std::optional<std::int64_t> AppDatabase::cachedBrowseCount(Connection& connection, const std::string& filter,
                                                           const Arguments& arguments) const {
    const auto revision = browseRevision(connection);
    if (!revision) return std::nullopt;
    return browseSeekCache().count(countKey(filter, arguments), *revision);
}

// Reads a page by starting from an anchor, the sort value and id of the row just before a known
// position, and asking the index for the rows after it. The cost then follows the distance from
// the anchor, not the offset. The order needs two terms, the sort column and then id, since id
// settles ties; with fewer terms the at() calls throw.
std::vector<std::int64_t> AppDatabase::seekBrowseIDs(Connection& connection, const std::string& index,
                                                     const std::string& order, const std::string& filter,
                                                     const Arguments& arguments, std::int64_t limit,
                                                     std::int64_t offset, bool allowReverse) const {
    const std::string plain = "SELECT id FROM photo INDEXED BY " + index + " WHERE " + filter + " ORDER BY " +
                              order + " LIMIT ? OFFSET ?";
    const auto runPlain = [&] { return readIDs(connection, plain, withPaging(arguments, limit, offset)); };

    // Without a revision there is no telling whether a stored anchor still fits the rows, so the
    // page is read by plain offset. A negative offset or a limit below 1 goes the same way and is
    // left to SQLite.
    const auto revision = (offset < 0 || limit < 1) ? std::nullopt : browseRevision(connection);
    if (!revision) return runPlain();
    BrowseSeekCache& cache = browseSeekCache();
    const auto argumentsText = argumentsKeyText(arguments);

    // Past the middle, the page is read from the other end and flipped. With a total of 1000,
    // offset 900 and limit 50, 100 rows remain, 50 are taken, and the mirrored read starts at
    // offset 50, giving rows 949 down to 900. Passing false keeps the inner call from turning
    // round again. Its anchors stay separate because the order is part of their key.
    if (allowReverse) {
        if (const auto total = cache.count(filter + "|" + argumentsText, *revision);
            total && *total / 2 < offset) {
            if (offset >= *total) return {};
            const std::int64_t remaining = *total - offset;
            const std::int64_t take = std::min(remaining, limit);
            auto records = seekBrowseIDs(connection, index, reversedOrder(order), filter, arguments, take,
                                         remaining - take, false);
            std::reverse(records.begin(), records.end());
            return records;
        }
    }

    // From here the order text is taken apart to build the comparison. The first term gives the
    // sort column and its direction, and the second gives the direction of id.
    const auto terms = splitTerms(order);
    const auto first = splitWords(terms.at(0));
    const auto second = splitWords(terms.at(1));
    const std::string& column = first.at(0);
    const bool firstDescending = first.size() > 1 && first[1] == "DESC";
    const bool idDescending = second.size() > 1 && second[1] == "DESC";
    // The operator that means "later in the list": in a descending order later rows have smaller
    // values, hence "<".
    const std::string c1 = firstDescending ? "<" : ">";
    const std::string cid = idDescending ? "<" : ">";

    // A position means something only within one exact listing, so the index, order, filter and
    // arguments are all in the key, with the revision passed alongside.
    const std::string queryKey = index + "|" + order + "|" + filter + "|" + argumentsText;
    const auto anchorKey = [&](std::int64_t position) { return queryKey + "|" + std::to_string(position); };

    // Stores the last row of a page as the anchor for the position after it, so that reading on
    // needs no skip. A page of 100 rows at offset 8192 leaves its anchor at 8292.
    const auto recordNextAnchor = [&](const std::vector<std::int64_t>& records) {
        if (records.empty()) return;
        const auto count = static_cast<std::int64_t>(records.size());
        // The sum below would overflow for an offset near the top of the range, so no anchor is
        // kept there.
        if (offset > std::numeric_limits<std::int64_t>::max() - count) return;
        Statement& statement =
            connection.cached("SELECT " + column + " AS anchorValue FROM photo WHERE id = ?");
        statement.bindAll(records.back());
        // The page statements select ids alone, so the sort value is fetched from the row here.
        if (statement.step())
            cache.storeAnchor({records.back(), statement.value(0)}, anchorKey(offset + count), *revision);
        statement.reset();
    };

    // An exact anchor, left by the page before this one, is tried first. The block anchors are for
    // jumps.
    std::optional<BrowseSeekCache::Anchor> anchor = cache.anchor(anchorKey(offset), *revision);
    std::int64_t anchorPosition = offset;
    if (!anchor) {
        // Rounds down by integer division: 10000 / 4096 is 2, so the block starts at 8192. The
        // first block has no row before it to anchor on, and its offsets are small enough for a
        // plain read.
        const std::int64_t block = offset / kAnchorBlock * kAnchorBlock;
        if (block == 0) {
            auto records = runPlain();
            recordNextAnchor(records);
            return records;
        }
        anchor = cache.anchor(anchorKey(block), *revision);
        if (!anchor) {
            Statement& statement =
                connection.cached("SELECT id," + column + " AS anchorValue FROM photo INDEXED BY " + index +
                                  " WHERE " + filter + " ORDER BY " + order + " LIMIT 1 OFFSET ?");
            // An anchor is the row before its position, so block 8192 is anchored by the row at
            // offset 8191. This walk is the costly step, and storing the result spares later jumps
            // into the same block while the revision holds.
            statement.bindArguments(concat(arguments, {block - 1}));
            // The list ends before this block, so the page asked for is empty.
            if (!statement.step()) {
                statement.reset();
                return {};
            }
            anchor = BrowseSeekCache::Anchor{statement.int64(0), statement.value(1)};
            statement.reset();
            cache.storeAnchor(*anchor, anchorKey(block), *revision);
        }
        anchorPosition = block;
    }

    // Zero for an exact anchor, otherwise the rest within the block, such as 10000 - 8192 = 1808.
    const std::int64_t skip = offset - anchorPosition;
    // Comparing with NULL is never true in SQL, so an anchor without a sort value needs a
    // condition of its own that goes by id among the NULL rows.
    const bool anchorIsNull = std::holds_alternative<std::monostate>(anchor->value);
    SqlFilter predicate;
    // When both terms run the same way, one row comparison does it: (column,id) < (?,?). When they
    // differ, as in column DESC, id ASC after value 50 and id 7, it becomes column <= 50 AND
    // (column < 50 OR id > 7). The first part bounds the range read, the second drops the ties
    // already passed, and the value is bound twice.
    if (!anchorIsNull && firstDescending == idDescending)
        predicate = {"(" + column + ",id) " + c1 + " (?,?)", {anchor->value, anchor->id}};
    else if (!anchorIsNull)
        predicate = {column + " " + c1 + "= ? AND (" + column + " " + c1 + " ? OR id " + cid + " ?)",
                     {anchor->value, anchor->value, anchor->id}};
    else
        predicate = {column + " IS NULL AND id " + cid + " ?", {anchor->id}};

    // Both conditions are in parentheses so that an OR inside one cannot widen the other. The
    // filter's arguments come first, as its placeholders do.
    const std::string seek = "SELECT id FROM photo INDEXED BY " + index + " WHERE (" + filter + ") AND (" +
                             predicate.text + ") ORDER BY " + order + " LIMIT ? OFFSET ?";
    const auto filterAndPredicate = concat(arguments, predicate.arguments);
    auto records = readIDs(connection, seek, withPaging(filterAndPredicate, limit, skip));

    // NULL sort values sit after every value in a descending order and before
    // them in an ascending one; a comparison never reaches them, so continue
    // into the other section explicitly.
    const bool continueIntoOtherSection =
        (!anchorIsNull && firstDescending) || (anchorIsNull && !firstDescending);
    // A short page means that the anchor's section has run out. If it holds values in descending
    // order, the NULL rows follow; if it is the NULL section in ascending order, the values
    // follow. In the other two cases the list really ends here.
    if (static_cast<std::int64_t>(records.size()) < limit && continueIntoOtherSection) {
        std::int64_t continuationOffset = 0;
        // If some rows were read, the skip was used up within the first section and the other is
        // read from its start. If none were, part of the skip may be left over: a skip of 1808
        // over 1500 remaining rows carries 308 into the next section.
        if (records.empty() && skip >= 1) {
            const auto n = readCount(connection,
                                     "SELECT COUNT(*) FROM photo INDEXED BY " + index + " WHERE (" + filter +
                                         ") AND (" + predicate.text + ")",
                                     filterAndPredicate);
            continuationOffset = std::max<std::int64_t>(0, skip - n);
        }
        const std::string section = anchorIsNull ? " IS NOT NULL" : " IS NULL";
        // The other section is entered at its beginning, so it needs no anchor condition, just the
        // filter and a test for NULL.
        const std::string continuation = "SELECT id FROM photo INDEXED BY " + index + " WHERE (" + filter +
                                         ") AND (" + column + section + ") ORDER BY " + order +
                                         " LIMIT ? OFFSET ?";
        const auto more = readIDs(
            connection, continuation,
            withPaging(arguments, limit - static_cast<std::int64_t>(records.size()), continuationOffset));
        records.insert(records.end(), more.begin(), more.end());
    }

    // Done after the second section is appended, so the anchor is the last row of the whole page,
    // possibly one without a sort value.
    recordNextAnchor(records);
    return records;
}

// ---- pages -------------------------------------------------------------------

std::vector<std::int64_t> AppDatabase::browseComposedIDs(Connection& connection, const PhotoQuery& query,
                                                         PhotoSort sort, std::int64_t limit,
                                                         std::int64_t offset,
                                                         const std::optional<std::string>& indexHint) const {
    // Built from the request before order and hint are added, which gives the text under which
    // browseCountOn stores its total. Changing one side alone would make these lookups miss.
    const auto key = browseIDStatement(query, connection);
    PhotoQuery ordered = orderBrowseRequest(query, sort);
    ordered.selection = "id";
    ordered.indexHint = indexHint;

    std::vector<std::int64_t> ids;
    bool read = false;
    if (limit >= 1 && offset >= 0) {
        // The same turn as in seekBrowseIDs, done here with plain offsets. With a total of 300,
        // offset 250 and limit 100, 50 rows are taken at reversed offset 0 and then flipped back.
        // An offset at or past the total needs no read.
        if (const auto total = cachedBrowseCount(connection, key.text, key.arguments);
            total && *total / 2 < offset) {
            if (offset >= *total) return {};
            const std::int64_t take = std::min(*total - offset, limit);
            PhotoQuery reversed = ordered;
            reversed.orderBy = reversedOrder(ordered.orderBy);
            const auto statement = reversed.compile();
            ids = readIDs(connection, statement.text + " LIMIT ? OFFSET ?",
                          withPaging(statement.arguments, take, *total - offset - take));
            std::reverse(ids.begin(), ids.end());
            read = true;
        }
    }
    // Reached when the total is unknown, the offset lies in the first half, or the limit or offset
    // is out of range.
    if (!read) {
        const auto statement = ordered.compile();
        ids = readIDs(connection, statement.text + " LIMIT ? OFFSET ?",
                      withPaging(statement.arguments, limit, offset));
    }
    return ids;
}

// Picks the cheapest way to read a page. The four tests exclude one another, since they differ on
// formats, folder or videos, so their order does not affect the result. In each branch an absent
// filter means an empty page.
std::vector<std::int64_t> AppDatabase::completeBrowseIDs(Connection& connection,
                                                         const BrowseQuery& query) const {
    if (indexable(query)) {
        const auto filter = indexedFilterOf(query, false);
        if (!filter) return {};
        const auto plan = browseSortPlan(query.sort, query.stacking(), query.scoped());
        return seekBrowseIDs(connection, plan.index, plan.order, filter->text, filter->arguments, query.limit,
                             query.offset, true);
    }
    if (extensionSeekable(query)) {
        const auto filter = indexedFilterOf(query, false, true);
        if (!filter) return {};
        return seekBrowseIDs(connection, extensionIndex(query.sort),
                             browseSortPlan(query.sort, query.stacking(), query.scoped()).order, filter->text,
                             filter->arguments, query.limit, query.offset, true);
    }
    if (videoSeekable(query)) {
        // Formats are passed along because videoSeekable lets them through; leaving them out would
        // page videos of every format.
        const auto filter = indexedFilterOf(query, false, true);
        if (!filter) return {};
        return seekBrowseIDs(connection, videoIndex(query.sort),
                             browseSortPlan(query.sort, query.stacking(), query.scoped()).order, filter->text,
                             filter->arguments, query.limit, query.offset, true);
    }
    if (folderSeekable(query)) {
        const auto filter = indexedFilterOf(query, true);
        if (!filter) return {};
        // The choice rests on the cached total when there is one, stored by browseCountOn under
        // this same filter text. Otherwise the capped probe runs.
        if (folderReadInOrder(connection, *filter,
                              cachedBrowseCount(connection, filter->text, filter->arguments)))
            return seekBrowseIDs(connection, folderIndex(query.sort),
                                 browseSortPlan(query.sort, query.stacking(), query.scoped()).order,
                                 filter->text, filter->arguments, query.limit, query.offset, true);
        // A small folder is found through its range and sorted for the page, so the composed
        // request is used with that index as its hint.
        return browseComposedIDs(connection, browseRequest(query), query.sort, query.limit, query.offset,
                                 kFolderRange);
    }
    // What is left goes here without a hint: collections, cameras, lenses, tags, and date ranges
    // that the sort's index cannot serve.
    return browseComposedIDs(connection, browseRequest(query), query.sort, query.limit, query.offset,
                             std::nullopt);
}

// Ids and records are read on the same connection within one read call. Unlike browseRangeIDs, the
// page stops at the complete rows and does not go on into the pending ones.
std::vector<Photo> AppDatabase::browsePage(const BrowseQuery& query) const {
    return browseReader().read([&](Connection& connection) {
        return photosInIDOrder(completeBrowseIDs(connection, query), connection);
    });
}

// Carries over archive, folder, formats and media. Cameras, lenses, tags, dates and stacking are
// not part of a pending scope, so they do not narrow the pending rows that follow a filtered list.
PendingScope AppDatabase::pendingScopeOf(const BrowseQuery& query) {
    PendingScope scope;
    scope.archiveId = query.archiveId;
    scope.archiveRestriction = query.archiveRestriction;
    scope.folderPath = query.folderPath;
    scope.extensions = query.extensions;
    scope.media = query.media;
    return scope;
}

// Reads ids for any range of the list, complete rows first and then pending ones by id, and can be
// cancelled on the way. A limit of zero or less, or a negative offset, gives an empty result.
std::vector<std::int64_t> AppDatabase::browseRangeIDs(const BrowseQuery& query,
                                                      const CancellationToken& cancellation) const {
    if (query.limit <= 0 || query.offset < 0) return {};
    return browseReader().read([&](Connection& connection) {
        InterruptibleRead interruptible(connection, cancellation);
        try {
            auto ids = completeBrowseIDs(connection, query);
            const auto read = static_cast<std::int64_t>(ids.size());
            // With 120 complete rows, offset 100 and limit 50 read 20 of them and then 30 pending
            // rows from the first one. Offset 150 reads none, so the pending part starts at 150 -
            // 120 = 30; the total is counted just in that case. A collection has no pending part.
            if (!query.collectionId && read < query.limit) {
                // Past the complete rows the list goes on with those still being processed.
                const auto pendingOffset =
                    read > 0 ? 0 : std::max<std::int64_t>(0, query.offset - browseCountOn(connection, query));
                PhotoQuery request = pendingRead(pendingScopeOf(query), true);
                request.selection = "id";
                request.orderBy = "id ASC";
                const auto statement = request.compile();
                const auto pending =
                    readIDs(connection, statement.text + " LIMIT ? OFFSET ?",
                            withPaging(statement.arguments, query.limit - read, pendingOffset));
                ids.insert(ids.end(), pending.begin(), pending.end());
            }
            // Catches a cancellation that came too late to interrupt a statement, so finished ids
            // are not handed to a caller who has given up.
            cancellation.throwIfCancelled();
            return ids;
        } catch (const DatabaseError& error) {
            // Both conditions are needed: another database error, or an interruption without a
            // cancellation, is passed on unchanged.
            if (isInterruption(error) && cancellation.isCancelled()) throw CancelledError();
            throw;
        }
    });
}

// ---- counts and positions ----------------------------------------------------

std::int64_t AppDatabase::browseCount(const BrowseQuery& query) const {
    return browseReader().read([&](Connection& connection) { return browseCountOn(connection, query); });
}

// Counts through the narrowest index that can hold the filter, then stores the total under the
// keys that the paging methods look up. Those totals are what lets them read the later half of a
// list from its end.
std::int64_t AppDatabase::browseCountOn(Connection& connection, const BrowseQuery& query) const {
    // Read before the counting, so a total is not filed under a revision newer than the rows it
    // was taken from.
    const auto revision = browseRevision(connection);
    // The tests of indexable without the one on dates, since a count does not care whether the
    // sort suits the date range.
    const bool composed = query.folderGiven() || query.collectionId || query.extensions || query.cameras ||
                          query.lenses || (query.tags && !query.tags->empty()) ||
                          query.media == MediaFilter::videos;
    if (!composed) {
        const auto filter = indexedFilterOf(query, false);
        if (!filter) return 0;
        const bool dated = query.dateFrom || query.dateTo;
        const auto index = browseSortPlan(dated ? PhotoSort::captureNewest : PhotoSort::dateAddedNewest,
                                          query.stacking(), query.scoped())
                               .index;
        const auto total =
            readCount(connection, "SELECT COUNT(*) FROM photo INDEXED BY " + index + " WHERE " + filter->text,
                      filter->arguments);
        if (revision) {
            // This key is the one that seekBrowseIDs looks up.
            browseSeekCache().storeCount(total, countKey(filter->text, filter->arguments), *revision);
            BrowseQuery plain = query;
            plain.extensions.reset();
            plain.cameras.reset();
            plain.lenses.reset();
            plain.collectionId.reset();
            // A date range under another sort is paged by browseComposedIDs, which looks under the
            // composed statement's text, so the same total is stored there as well.
            const auto idStatement = browseIDStatement(browseRequest(plain), connection);
            browseSeekCache().storeCount(total, countKey(idStatement.text, idStatement.arguments), *revision);
        }
        return total;
    }

    // At most one of the three holds, and each has its own index: the folder range, the video
    // index or the format index.
    if (extensionCountable(query) || videoCountable(query) || folderCountable(query)) {
        const bool folder = query.folderGiven();
        // A folder query that gets here has no formats, and the other two kinds have no folder, so
        // one flag is the opposite of the other.
        const auto filter = indexedFilterOf(query, folder, !folder);
        if (!filter) return 0;
        const auto index = folder                               ? std::string(kFolderRange)
                           : query.media == MediaFilter::videos ? videoIndex(countingSort(query))
                                                                : extensionIndex(countingSort(query));
        const auto total =
            readCount(connection, "SELECT COUNT(*) FROM photo INDEXED BY " + index + " WHERE " + filter->text,
                      filter->arguments);
        if (revision) {
            // Under the composed key too: a date range in another sort pages that way.
            const auto key = browseIDStatement(browseRequest(query), connection);
            browseSeekCache().storeCount(total, countKey(key.text, key.arguments), *revision);
            browseSeekCache().storeCount(total, countKey(filter->text, filter->arguments), *revision);
        }
        return total;
    }

    // The general case wraps the composed id statement in a count, leaving the choice of index to
    // SQLite.
    const auto request = browseRequest(query);
    const auto key = browseIDStatement(request, connection);
    const auto total = readCount(connection, "SELECT COUNT(*) FROM (" + key.text + ")", key.arguments);
    if (revision) {
        browseSeekCache().storeCount(total, countKey(key.text, key.arguments), *revision);
        // The total is also filed under the indexed filter's text, this time with cameras and
        // lenses included. A collection cannot be expressed in that filter, and storing its total
        // there would give it to a query without one.
        if (!query.collectionId) {
            const auto filter = browseIndexedFilter(
                query.stacking(), browseArchiveIDs(query.archiveId, query.archiveRestriction),
                query.folderPath, query.extensions, query.cameras, query.lenses, query.dateFrom, query.dateTo,
                query.tags, query.media);
            if (filter)
                browseSeekCache().storeCount(total, countKey(filter->text, filter->arguments), *revision);
        }
    }
    return total;
}

// Returns the total, the page that holds the given index, and that page's records, all from one
// read call. The list is the complete rows followed by the pending ones, as in browseRangeIDs.
BrowseWindow AppDatabase::browseWindow(const BrowseQuery& query, std::int64_t index,
                                       std::int64_t pageSize) const {
    return browseReader().read([&](Connection& connection) {
        BrowseWindow window;
        // A collection is its own scope: archive and folder do not narrow its count.
        BrowseQuery counted = query;
        if (counted.collectionId) {
            counted.archiveId.reset();
            counted.folderPath.reset();
        }
        // Counting comes first: it sets the bounds for the offset, and the total it caches can let
        // completeBrowseIDs read a late page from the end.
        const auto complete = browseCountOn(connection, counted);
        window.total = complete;
        const auto pendingScope = pendingScopeOf(query);
        if (!query.collectionId) {
            const auto pending = browseIDStatement(pendingRead(pendingScope, false), connection);
            window.total +=
                readCount(connection, "SELECT COUNT(*) FROM (" + pending.text + ")", pending.arguments);
        }
        // The total is already set, so a page size below 1 still reports how many rows there are.
        if (window.total < 1 || pageSize < 1) return window;
        // An index outside the list is pulled to its nearest end and then rounded down to a page
        // start. With 250 rows and pages of 100, index 999 becomes 249 and then offset 200, and
        // the limit below shrinks to 50.
        window.offset = std::clamp<std::int64_t>(index, 0, window.total - 1) / pageSize * pageSize;
        BrowseQuery page = query;
        page.offset = window.offset;
        page.limit = std::min(pageSize, window.total - window.offset);
        auto ids = completeBrowseIDs(connection, page);
        const auto read = static_cast<std::int64_t>(ids.size());
        if (!query.collectionId && read < page.limit) {
            // Past the complete rows the list goes on with those still being processed.
            PhotoQuery request = pendingRead(pendingScope, true);
            request.selection = "id";
            request.orderBy = "id ASC";
            const auto statement = request.compile();
            // With 230 complete rows and pages of 100, offset 200 reads 30 and fills up from the
            // first pending row, while offset 300 reads none and starts at pending row 70.
            const auto pendingOffset = read > 0 ? 0 : std::max<std::int64_t>(0, page.offset - complete);
            const auto pending = readIDs(connection, statement.text + " LIMIT ? OFFSET ?",
                                         withPaging(statement.arguments, page.limit - read, pendingOffset));
            ids.insert(ids.end(), pending.begin(), pending.end());
        }
        // Complete and pending ids are turned into records together, which keeps the order they
        // were joined in.
        window.rows = photosInIDOrder(ids, connection);
        return window;
    });
}

// A row's position is the number of rows that sort before it, so the first is 0. The result is
// absent when the record has no id, is no longer stored, or does not match the query.
std::optional<std::int64_t> AppDatabase::browsePosition(const BrowseQuery& query, const Photo& anchor) const {
    if (!anchor.id) return std::nullopt;
    return browseReader().read([&](Connection& connection) -> std::optional<std::int64_t> {
        // The row as stored now: a record read earlier (one still being
        // processed, say, before its capture date was known) would be counted
        // by sort values the row no longer has.
        const auto stored = photosInIDOrder({*anchor.id}, connection);
        if (stored.empty()) return std::nullopt;
        const auto condition = precedingRowsFilter(stored.front(), query.sort);
        const bool byExtension = extensionSeekable(query);
        const bool byVideo = videoSeekable(query);
        std::optional<SqlFilter> folderFilter;
        // The filter is kept apart from byFolder because a small folder takes the composed path
        // below, where a present filter still tells it to use the folder range index.
        if (folderSeekable(query)) folderFilter = indexedFilterOf(query, true);
        const bool byFolder =
            folderFilter &&
            folderReadInOrder(connection, *folderFilter,
                              cachedBrowseCount(connection, folderFilter->text, folderFilter->arguments));
        if (indexable(query) || byExtension || byVideo || byFolder) {
            const auto filter = indexedFilterOf(query, byFolder, byExtension || byVideo);
            if (!filter) return std::nullopt;
            // Membership is tested first, since the count below would give a plausible number even
            // for a row that the filter leaves out.
            const auto member =
                readCount(connection,
                          "SELECT EXISTS(\n    SELECT 1 FROM photo\n    WHERE id = ?\n      AND " +
                              filter->text + "\n)",
                          concat({*anchor.id}, filter->arguments));
            if (member != 1) return std::nullopt;
            const auto index = byExtension ? extensionIndex(query.sort)
                               : byVideo   ? videoIndex(query.sort)
                               : byFolder
                                   ? folderIndex(query.sort)
                                   : browseSortPlan(query.sort, query.stacking(), query.scoped()).index;
            // Filter and order come from the same index, so this counts the rows ahead of the
            // anchor among the ones the pages list.
            return readCount(connection,
                             "SELECT COUNT(*) FROM photo INDEXED BY " + index + " WHERE " + filter->text +
                                 "\n  AND (" + condition.text + ")",
                             concat(filter->arguments, condition.arguments));
        }
        const auto request = browseRequest(query);
        PhotoQuery membership = request;
        membership.where("id = ?", {*anchor.id});
        const auto memberStatement = browseIDStatement(membership, connection);
        if (readCount(connection, "SELECT COUNT(*) FROM (" + memberStatement.text + ")",
                      memberStatement.arguments) != 1)
            return std::nullopt;
        PhotoQuery preceding = request;
        // Added to a copy of the request, with parentheses so that an OR in the condition stays
        // within it.
        preceding.where("(" + condition.text + ")", condition.arguments);
        if (folderFilter) preceding.indexHint = kFolderRange;
        const auto statement = browseIDStatement(preceding, connection);
        return readCount(connection, "SELECT COUNT(*) FROM (" + statement.text + ")", statement.arguments);
    });
}

// Selects whole records in one statement instead of going through ids. Limit and offset reach
// SQLite as given, with no check here.
std::vector<Photo> AppDatabase::pendingPage(const PendingScope& scope, std::int64_t limit,
                                            std::int64_t offset) const {
    return browseReader().read([&](Connection& connection) {
        PhotoQuery request = pendingRead(scope, true);
        request.selection = Photo::columnList();
        request.orderBy = "id ASC";
        const auto statement = request.compile();
        Statement& rows = connection.cached(statement.text + " LIMIT ? OFFSET ?");
        rows.bindArguments(withPaging(statement.arguments, limit, offset));
        std::vector<Photo> photos;
        while (rows.step()) photos.push_back(Photo::decode(rows));
        rows.reset();
        return photos;
    });
}

std::int64_t AppDatabase::pendingCount(const PendingScope& scope) const {
    return browseReader().read([&](Connection& connection) {
        const auto statement = browseIDStatement(pendingRead(scope, false), connection);
        return readCount(connection, "SELECT COUNT(*) FROM (" + statement.text + ")", statement.arguments);
    });
}

// Pending rows are listed by ascending id, so the position is the number of lower ids in the
// scope: among 4, 9 and 12, row 12 is at position 2. A row that is not pending in this scope has
// no position.
std::optional<std::int64_t> AppDatabase::pendingPosition(const PendingScope& scope,
                                                         const Photo& anchor) const {
    if (!anchor.id) return std::nullopt;
    return browseReader().read([&](Connection& connection) -> std::optional<std::int64_t> {
        PhotoQuery membership = pendingRead(scope, false);
        membership.where("id = ?", {*anchor.id});
        const auto member = browseIDStatement(membership, connection);
        if (readCount(connection, "SELECT COUNT(*) FROM (" + member.text + ")", member.arguments) != 1)
            return std::nullopt;
        // Starts from a fresh request, because the membership request already holds its own
        // condition on id.
        PhotoQuery before = pendingRead(scope, false);
        before.where("id < ?", {*anchor.id});
        const auto statement = browseIDStatement(before, connection);
        return readCount(connection, "SELECT COUNT(*) FROM (" + statement.text + ")", statement.arguments);
    });
}

}  // namespace pax
