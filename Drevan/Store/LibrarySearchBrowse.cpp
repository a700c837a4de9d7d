// The browse grid's reads: one page of a browse list (complete photos, then
// those still being processed), its total through the count cache, one photo's
// position in it, and records by id.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Store/LibrarySearch.h"

#include <algorithm>
#include <exception>

namespace pax {

namespace {

// No filter stays nullopt and an empty set becomes an empty list, so the two give different cache
// keys. The set is ordered by its UTF-8 bytes; sorting again gives the order of QString's own
// comparison.
ReadKeyTexts sortedTexts(const std::optional<std::set<std::string>>& values) {
    if (!values) return std::nullopt;
    std::vector<QString> texts;
    texts.reserve(values->size());
    for (const auto& value : *values) texts.push_back(QString::fromStdString(value));
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A read that fails is logged and counts as nothing. The caller names the
// task and keeps it until this ends.
template <class T>
QCoro::Task<std::optional<T>> tryRead(QCoro::Task<T>& read, const char* what) {
    try {
        co_return co_await read;
    } catch (const std::exception& error) {
        qCWarning(lcStore) << what << "failed:" << error.what();
    }
    co_return std::nullopt;
}

}  // namespace

ScopedTask<std::vector<Photo>> LibrarySearch::browsePage(BrowseQuery query) {
    assertMainThread();
    const auto database = db();
    // A page without room for a row ends here, so the subtraction below works with a positive
    // limit.
    if (!database || query.limit <= 0) co_return std::vector<Photo>{};
    auto readComplete = database->browsePageAsync(query);
    auto complete = co_await tryRead(readComplete, "reading a browse page");
    std::vector<Photo> rows = complete ? std::move(*complete) : std::vector<Photo>{};

    const auto limit = query.limit;
    // The list is the complete photos followed by the pending ones, so a short page is filled from
    // the pending part. With 100 complete photos, offset 90 and limit 50, ten rows come from the
    // first read and 40 are asked for from pending offset 0. A collection has no pending part.
    if (!query.collectionId && static_cast<std::int64_t>(rows.size()) < limit) {
        const auto scope = AppDatabase::pendingScopeOf(query);
        std::int64_t pendingOffset = 0;
        std::int64_t pendingLimit = limit - static_cast<std::int64_t>(rows.size());
        if (rows.empty()) {
            // The page starts at or past the end of the complete photos.
            auto count = database->browseCountAsync(query);
            const auto completeCount = co_await tryRead(count, "counting complete photos");
            // With 100 complete photos and offset 120, the page starts 20 rows into the pending
            // part. The maximum keeps the offset from going negative when the count is larger than
            // the offset.
            pendingOffset = std::max<std::int64_t>(0, query.offset - completeCount.value_or(0));
            pendingLimit = limit;
        }
        auto readPending = database->pendingPageAsync(scope, pendingLimit, pendingOffset);
        auto pending = co_await tryRead(readPending, "reading photos still being processed");
        if (pending) std::move(pending->begin(), pending->end(), std::back_inserter(rows));
    }
    // Rows leave without their embedding, so callers must not expect a vector on a photo from a
    // browse page.
    for (auto& photo : rows) photo.embedding.reset();
    co_return rows;
}

ScopedTask<std::vector<std::int64_t>> LibrarySearch::browseRangeIDs(BrowseQuery query,
                                                                    CancellationToken cancellation) {
    assertMainThread();
    const auto database = db();
    if (!database || query.limit <= 0) co_return std::vector<std::int64_t>{};
    try {
        // Cancellation is caught ahead of other errors so that a stopped read is not logged as a
        // failure. Stopped, failed and empty reads all return the same empty list.
        co_return co_await database->browseRangeIDsAsync(std::move(query), std::move(cancellation));
    } catch (const CancelledError&) {
        // Whoever stopped it no longer wants the ids.
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the ids of a browse range failed:" << error.what();
    }
    co_return std::vector<std::int64_t>{};
}

// The key holds what the count depends on and leaves out offset and limit, so all pages of one
// list share a total. A filter added to the query must go into both the key and the load, or two
// different lists would share one number.
ScopedTask<std::int64_t> LibrarySearch::browseTotal(BrowseQuery query, CancellationToken cancellation) {
    assertMainThread();
    const auto database = db();
    if (!database) co_return 0;
    LibraryCountReadKey key;
    key.database = database->readCacheIdentity();
    if (query.archiveRestriction) {
        auto roots = *query.archiveRestriction;
        // Restrictions to archives {3, 1} and {1, 3} count the same photos, so they are sorted
        // into one key.
        std::sort(roots.begin(), roots.end());
        key.roots = std::move(roots);
    }
    key.scope = query.archiveId;
    if (query.folderPath) key.folder = QString::fromStdString(*query.folderPath);
    key.collection = query.collectionId;
    // The revision goes in only for a collection, so editing collections does not change the keys
    // of other lists.
    if (query.collectionId) key.collectionRevision = (*links_.collectionsRevision);
    key.duplicates = query.includeDuplicates;
    key.extensions = sortedTexts(query.extensions);
    key.cameras = sortedTexts(query.cameras);
    key.lenses = sortedTexts(query.lenses);
    key.after = query.dateFrom;
    key.before = query.dateTo;
    key.tags = sortedTexts(query.tags);
    key.media =
        QString::fromUtf8(rawValue(query.media).data(), static_cast<qsizetype>(rawValue(query.media).size()));
    // The lambda holds its own copies of the database reference and the query, and
    // countBrowsePhotos takes its arguments by value, so the read does not depend on this
    // coroutine's locals.
    auto load = [database, query]() {
        return countBrowsePhotos(database, query.collectionId, query.archiveId, query.archiveRestriction,
                                 query.folderPath, query.includeDuplicates, query.extensions, query.cameras,
                                 query.lenses, query.dateFrom, query.dateTo, query.tags, query.media);
    };
    try {
        co_return co_await countReads_->value(key, (*context_.libraryRevision), load, cancellation);
    } catch (const LibraryCountReadFailure& failure) {
        // When only one half of the count could be read, the failure carries that half, and it is
        // shown in place of zero.
        co_return failure.fallback();
    } catch (const std::exception& error) {
        qCInfo(lcStore) << "browse total not read:" << error.what();
    }
    co_return 0;
}

// Looks among the complete photos first, then among the pending ones, in the order browsePage
// lists them.
ScopedTask<std::optional<std::int64_t>> LibrarySearch::browsePosition(BrowseQuery query, Photo photo) {
    assertMainThread();
    const auto database = db();
    if (!database) co_return std::nullopt;
    auto readPosition = database->browsePositionAsync(query, photo);
    const auto index = co_await tryRead(readPosition, "reading a browse position");
    // The outer optional says whether the read worked, the inner one whether the photo was found.
    // Both a failed read and a missing photo go on to the pending part.
    if (index && *index) co_return **index;
    if (query.collectionId || !photo.id) co_return std::nullopt;

    const auto scope = AppDatabase::pendingScopeOf(query);
    auto readPending = database->pendingPositionAsync(scope, photo);
    const auto pending = co_await tryRead(readPending, "reading a pending position");
    if (!pending || !*pending) co_return std::nullopt;
    auto count = database->browseCountAsync(query);
    const auto completeCount = co_await tryRead(count, "counting complete photos");
    // Pending photos come after the complete ones: with 100 complete, pending position 4 is
    // position 104 of the list.
    co_return completeCount.value_or(0) + **pending;
}

}  // namespace pax
