/*
 * Gives the blocking calls of AppDatabase awaitable forms: a wrapper moves its arguments into a
 * closure, the closure runs on a thread pool, and its result comes back through a QCoro::Task.
 * Most closures call the synchronous AppDatabase method, while others borrow a Connection from
 * dbWriter() and call a function that works on it. Jobs go to Pool::blocking, except the folder
 * count, which goes to Pool::background. The object must be owned by a std::shared_ptr, because a
 * job shares that ownership while it runs. The wrappers put no order between two tasks, so a
 * caller that needs one must await the first before starting the second.
 */
#include "Database/AppDatabase.h"

#include "Database/Archive.h"
#include "Database/BrowseQuery.h"
#include "Database/CollectionReads.h"
#include "Database/DatabasePool.h"
#include "Database/Photo.h"
#include "Database/SearchTypes.h"
#include "Database/StackGrouping.h"
#include "Platform/Coroutines.h"

namespace pax {

namespace {

// Runs body(database) on `pool`; the task keeps the database alive until the
// body has returned, whoever still holds it by then.
template <class Body>
auto onPool(Pool pool, std::shared_ptr<const AppDatabase> database, Body body) {
    // Named, not built inside co_await (see Platform/Coroutines.h).
    auto work = [database = std::move(database), body = std::move(body)] { return body(*database); };
    // `work` ends with this function, possibly before the body has run, so the task relies on
    // runOnPool holding its own copy of it.
    return runOnPool(pool, work);
}

// Body is called with the database that the job keeps alive, and what it returns becomes the
// result of the task. Bodies use the `db` they are handed and do not capture `this`, because a
// bare pointer would not extend the object's life. For the same reason they capture their
// arguments by value: the caller's variables may be gone when the job starts.
template <class Body>
auto onCatalog(const AppDatabase& database, Body body) {
    // shared_from_this() throws std::bad_weak_ptr if no shared_ptr owns the database, for instance
    // one placed on the stack. In a const context it yields a pointer to const, which is why even
    // the methods that change the catalog have to be const to be called from here.
    return onPool(Pool::blocking, database.shared_from_this(), std::move(body));
}

// For reads written as functions on a Connection instead of AppDatabase methods. The connection is
// only lent for the call, so `read` must return data that stands by itself, not a reference or
// pointer into a statement or row.
template <class Read>
auto readOnWriter(const AppDatabase& database, Read read) {
    return onCatalog(database, [read = std::move(read)](const AppDatabase& db) {
        // Capturing `read` by reference is enough here, because dbWriter().read hands back the
        // result of the callback and so has run it before this line ends.
        return db.dbWriter().read([&](Connection& connection) { return read(connection); });
    });
}

// Counterpart of readOnWriter for changes. Whatever `write` returns is dropped and the task yields
// nothing, so a change that must report a count or ids goes through onCatalog and a method that
// returns them, as retryFailedPhotosAsync does.
template <class Write>
auto writeOnWriter(const AppDatabase& database, Write write) {
    // Neither this lambda nor the one in onPool is mutable, so the callable is const when it is
    // called. A `mutable` lambda passed in would not compile, and captured vectors and strings
    // reach the catalog as const values.
    return onCatalog(database, [write = std::move(write)](const AppDatabase& db) {
        db.dbWriter().write([&](Connection& connection) { write(connection); });
    });
}

}  // namespace

// ---- archives and their totals ----

QCoro::Task<std::vector<Archive>> AppDatabase::allArchivesAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.allArchives(); });
}

// The closure works on its own Archive, so the caller's object stays as it was. Anything
// insertArchive fills in or changes is seen only in the Archive the task returns.
QCoro::Task<Archive> AppDatabase::insertArchiveAsync(Archive archive) const {
    return onCatalog(
        *this, [archive = std::move(archive)](const AppDatabase& db) { return db.insertArchive(archive); });
}

// Saves the Archive as it was at the call. Edits the caller makes to its own object while the job
// waits are not part of what is saved.
QCoro::Task<void> AppDatabase::saveArchiveAsync(Archive archive) const {
    return onCatalog(*this,
                     [archive = std::move(archive)](const AppDatabase& db) { db.saveArchive(archive); });
}

// The ids are handed on in the sequence given, with no sorting and no removal of duplicates on the
// way.
QCoro::Task<void> AppDatabase::setArchiveOrderAsync(std::vector<std::int64_t> archiveIds) const {
    return onCatalog(*this,
                     [ids = std::move(archiveIds)](const AppDatabase& db) { db.setArchiveOrder(ids); });
}

QCoro::Task<void> AppDatabase::setCollectionSortOrderAsync(std::vector<std::int64_t> collectionIds) const {
    return onCatalog(
        *this, [ids = std::move(collectionIds)](const AppDatabase& db) { db.setCollectionSortOrder(ids); });
}

QCoro::Task<void> AppDatabase::refreshArchiveTotalsAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { db.refreshArchiveTotals(archiveId); });
}

QCoro::Task<void> AppDatabase::updateArchiveTotalsAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { db.updateArchiveTotals(archiveId); });
}

QCoro::Task<std::vector<std::string>> AppDatabase::relativePathsInStateAsync(std::int64_t archiveId,
                                                                             std::int64_t limit) const {
    return onCatalog(*this, [archiveId, limit](const AppDatabase& db) {
        return db.relativePathsInState(archiveId, limit);
    });
}

// Source comes first and target second. Both are plain 64-bit ids, so swapping them compiles and
// would merge in the wrong direction.
QCoro::Task<void> AppDatabase::mergeArchiveAsync(std::int64_t sourceArchiveId, std::int64_t targetArchiveId,
                                                 std::string relativePath) const {
    return onCatalog(
        *this, [sourceArchiveId, targetArchiveId, path = std::move(relativePath)](const AppDatabase& db) {
            db.mergeArchive(sourceArchiveId, targetArchiveId, path);
        });
}

QCoro::Task<std::vector<std::int64_t>> AppDatabase::removePhotosUnderFoldersAsync(
    std::int64_t archiveId, std::vector<std::string> folders) const {
    // In the capture, the `folders` on the left is a new member of the closure and the one on the
    // right is the parameter it is moved from. The body sees the member, which lives as long as
    // the job does.
    return onCatalog(*this, [archiveId, folders = std::move(folders)](const AppDatabase& db) {
        return db.removePhotosUnderFolders(archiveId, folders);
    });
}

QCoro::Task<void> AppDatabase::deleteArchiveAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { db.deleteArchive(archiveId); });
}

QCoro::Task<void> AppDatabase::clearArchiveForRebuildAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { db.clearArchiveForRebuild(archiveId); });
}

// The three groups travel in one job, so updateFolderStates receives them as a single set, whereas
// three separate tasks could run in any order. `removed` and `missing` have the same type and sit
// side by side, so a mix-up between them would compile.
QCoro::Task<void> AppDatabase::updateFolderStatesAsync(std::int64_t archiveId,
                                                       std::unordered_map<std::string, double> observed,
                                                       std::vector<std::string> removed,
                                                       std::vector<std::string> missing) const {
    return onCatalog(*this, [archiveId, observed = std::move(observed), removed = std::move(removed),
                             missing = std::move(missing)](const AppDatabase& db) {
        db.updateFolderStates(archiveId, observed, removed, missing);
    });
}

// Works directly on the connection through writeOnWriter, where the neighbouring wrappers call an
// AppDatabase method.
QCoro::Task<void> AppDatabase::clearFolderStatesAsync(std::int64_t archiveId) const {
    return writeOnWriter(*this,
                         [archiveId](Connection& connection) { clearFolderStates(connection, archiveId); });
}

// ---- processing counts, retries, settings flags and storage figures ----

QCoro::Task<std::int64_t> AppDatabase::countPendingAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { return db.countPending(archiveId); });
}

QCoro::Task<std::int64_t> AppDatabase::countFailedPhotosAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { return db.countFailedPhotos(archiveId); });
}

// Takes no archive, unlike countFailedPhotosAsync. This count and the list from
// archivesWithFailedBRAWAsync are read by two separate jobs, so a write between them can make them
// disagree: the count may say 3 and the list then come back empty.
QCoro::Task<std::int64_t> AppDatabase::countFailedBRAWAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.countFailedBRAW(); });
}

QCoro::Task<std::vector<std::int64_t>> AppDatabase::archivesWithFailedBRAWAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.archivesWithFailedBRAW(); });
}

// Await this before asking for countPendingAsync or countFailedPhotosAsync. If they are started
// together, the count may be read before the retry has changed anything.
QCoro::Task<std::int64_t> AppDatabase::retryFailedPhotosAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { return db.retryFailedPhotos(archiveId); });
}

QCoro::Task<std::int64_t> AppDatabase::resetStatesForRetryAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { return db.resetStatesForRetry(archiveId); });
}

QCoro::Task<std::int64_t> AppDatabase::deleteFailedPhotosAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { return db.deleteFailedPhotos(archiveId); });
}

QCoro::Task<void> AppDatabase::setSettingFlagAsync(std::string key, bool on) const {
    return onCatalog(*this,
                     [key = std::move(key), on](const AppDatabase& db) { db.setSettingFlag(key, on); });
}

QCoro::Task<bool> AppDatabase::settingValueAsync(std::string key) const {
    return onCatalog(*this, [key = std::move(key)](const AppDatabase& db) { return db.settingValue(key); });
}

QCoro::Task<AppDatabase::LibraryStatistics> AppDatabase::libraryStatisticsAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.libraryStatistics(); });
}

// Takes the folder by value although storageStatistics takes a const reference, because a
// reference to the caller's optional could dangle by the time the job runs. An absent folder and
// an empty string both cover the whole archive.
QCoro::Task<AppDatabase::LibraryStatistics> AppDatabase::storageStatisticsAsync(
    std::int64_t archiveId, std::optional<std::string> folder) const {
    return onCatalog(*this, [archiveId, folder = std::move(folder)](const AppDatabase& db) {
        return db.storageStatistics(archiveId, folder);
    });
}

QCoro::Task<std::int64_t> AppDatabase::embeddingBytesAsync(std::int64_t archiveId) const {
    return onCatalog(*this, [archiveId](const AppDatabase& db) { return db.embeddingBytes(archiveId); });
}

QCoro::Task<std::vector<std::int64_t>> AppDatabase::photoIDsUnderFolderAsync(
    std::int64_t archiveId, std::optional<std::string> folder) const {
    return onCatalog(*this, [archiveId, folder = std::move(folder)](const AppDatabase& db) {
        return db.photoIDsUnderFolder(archiveId, folder);
    });
}

QCoro::Task<void> AppDatabase::optimizeAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { db.optimize(); });
}

QCoro::Task<std::int64_t> AppDatabase::freeListBytesAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.freeListBytes(); });
}

// Calls the method directly and is not wrapped in writeOnWriter. SQLite refuses VACUUM while a
// transaction is open on the connection, so it must not be moved inside a callback that holds one.
QCoro::Task<void> AppDatabase::vacuumAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { db.vacuum(); });
}

// ---- processing queues ----

QCoro::Task<std::vector<std::int64_t>> AppDatabase::completePhotoIDsAfterAsync(std::int64_t archiveId,
                                                                               std::int64_t afterId,
                                                                               std::int64_t limit) const {
    // afterId goes before limit. Both are 64-bit integers, so the compiler will not notice if the
    // two are swapped.
    return readOnWriter(*this, [archiveId, afterId, limit](Connection& connection) {
        return completePhotoIDsAfter(connection, archiveId, afterId, limit);
    });
}

// The whole list goes through one write callback, so a batch costs one job and one turn on the
// connection, not one for each photo.
QCoro::Task<void> AppDatabase::updateProcessingStatesAsync(std::vector<std::int64_t> photoIds) const {
    return writeOnWriter(*this, [ids = std::move(photoIds)](Connection& connection) {
        updateProcessingStates(connection, ids);
    });
}

QCoro::Task<std::int64_t> AppDatabase::countPhotosNeedingEmbeddingAsync() const {
    return readOnWriter(*this,
                        [](Connection& connection) { return countPhotosNeedingEmbedding(connection); });
}

QCoro::Task<std::int64_t> AppDatabase::countPhotosNeedingTagsAsync() const {
    return readOnWriter(*this, [](Connection& connection) { return countPhotosNeedingTags(connection); });
}

QCoro::Task<bool> AppDatabase::hasTranscriptsAsync() const {
    return readOnWriter(*this, [](Connection& connection) { return hasTranscripts(connection); });
}

// Uses onCatalog because this count is a method of AppDatabase, while the counts for embeddings
// and tags take a Connection and so go through readOnWriter.
QCoro::Task<std::int64_t> AppDatabase::countVideosNeedingTranscriptAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.countVideosNeedingTranscript(); });
}

QCoro::Task<void> AppDatabase::clearAllTagsAsync() const {
    return writeOnWriter(*this, [](Connection& connection) { clearAllTags(connection); });
}

// The result is a hash map, as the one from videoPhotoIDsAsync is a hash set, so the iteration
// order is unspecified. Sort the ids first if the order matters to the caller.
QCoro::Task<std::unordered_map<std::int64_t, std::int64_t>> AppDatabase::videoFrameRepresentativesAsync()
    const {
    return readOnWriter(*this, [](Connection& connection) { return videoFrameRepresentatives(connection); });
}

QCoro::Task<std::unordered_set<std::int64_t>> AppDatabase::videoPhotoIDsAsync() const {
    return readOnWriter(*this, [](Connection& connection) { return videoPhotoIDs(connection); });
}

// ---- browse, facets and photos ----

QCoro::Task<std::vector<Photo>> AppDatabase::browsePageAsync(BrowseQuery query) const {
    return onCatalog(*this,
                     [query = std::move(query)](const AppDatabase& db) { return db.browsePage(query); });
}

QCoro::Task<std::vector<std::int64_t>> AppDatabase::browseRangeIDsAsync(
    BrowseQuery query, CancellationToken cancellation) const {
    return onCatalog(
        *this, [query = std::move(query), cancellation = std::move(cancellation)](const AppDatabase& db) {
            // The job may have waited in the pool, so a request cancelled in the meantime ends
            // here, before it touches the database. It ends with an exception and not with an
            // empty list, which would look like a query without matches. The same token is passed
            // on to browseRangeIDs so that it can be consulted during the query too.
            cancellation.throwIfCancelled();
            return db.browseRangeIDs(query, cancellation);
        });
}

QCoro::Task<std::int64_t> AppDatabase::browseCountAsync(BrowseQuery query) const {
    return onCatalog(*this,
                     [query = std::move(query)](const AppDatabase& db) { return db.browseCount(query); });
}

// One job produces the whole window, so its parts come from a single browseWindow call. Putting a
// window together from browseCountAsync and browsePageAsync would leave room for a write between
// the two reads.
QCoro::Task<BrowseWindow> AppDatabase::browseWindowAsync(BrowseQuery query, std::int64_t index,
                                                         std::int64_t pageSize) const {
    return onCatalog(*this, [query = std::move(query), index, pageSize](const AppDatabase& db) {
        return db.browseWindow(query, index, pageSize);
    });
}

// The anchor is a copy of the Photo taken at the call, so later changes to the caller's object do
// not move the position looked for. Position 0 and an empty optional are different answers, so
// test the optional itself and not the number in it.
QCoro::Task<std::optional<std::int64_t>> AppDatabase::browsePositionAsync(BrowseQuery query,
                                                                          Photo anchor) const {
    return onCatalog(*this, [query = std::move(query), anchor = std::move(anchor)](const AppDatabase& db) {
        return db.browsePosition(query, anchor);
    });
}

// Pages are read by separate jobs, and the pending set can shrink between them. If 10 of the first
// 50 photos leave the set before the page at offset 50 is read, that page starts 10 photos further
// on and those 10 are passed over.
QCoro::Task<std::vector<Photo>> AppDatabase::pendingPageAsync(PendingScope scope, std::int64_t limit,
                                                              std::int64_t offset) const {
    return onCatalog(*this, [scope = std::move(scope), limit, offset](const AppDatabase& db) {
        return db.pendingPage(scope, limit, offset);
    });
}

QCoro::Task<std::int64_t> AppDatabase::pendingCountAsync(PendingScope scope) const {
    return onCatalog(*this,
                     [scope = std::move(scope)](const AppDatabase& db) { return db.pendingCount(scope); });
}

QCoro::Task<std::optional<std::int64_t>> AppDatabase::pendingPositionAsync(PendingScope scope,
                                                                           Photo anchor) const {
    return onCatalog(*this, [scope = std::move(scope), anchor = std::move(anchor)](const AppDatabase& db) {
        return db.pendingPosition(scope, anchor);
    });
}

QCoro::Task<std::vector<std::string>> AppDatabase::distinctExtensionsAsync(
    std::optional<std::int64_t> archiveId, std::optional<std::string> folderPath) const {
    return onCatalog(*this, [archiveId, folder = std::move(folderPath)](const AppDatabase& db) {
        return db.distinctExtensions(archiveId, folder);
    });
}

QCoro::Task<std::vector<std::string>> AppDatabase::distinctScopeValuesAsync(
    std::string column, std::optional<std::int64_t> archiveId, std::optional<std::string> folderPath) const {
    return onCatalog(
        *this, [column = std::move(column), archiveId, folder = std::move(folderPath)](
                   const AppDatabase& db) { return db.distinctScopeValues(column, archiveId, folder); });
}

// The optional lets a photo without a result be told apart from one whose byte vector is empty, so
// check has_value() before looking at the size.
QCoro::Task<std::optional<std::vector<std::uint8_t>>> AppDatabase::embeddingAsync(
    std::int64_t photoId) const {
    return onCatalog(*this, [photoId](const AppDatabase& db) { return db.embedding(photoId); });
}

// The std::map comes back sorted by key, byte by byte. As '-' sorts before '/', the key "2023-old"
// lands between "2023" and "2023/05", so entries below a folder need not follow it directly.
QCoro::Task<std::map<std::string, std::int64_t>> AppDatabase::folderCountsAsync(
    std::int64_t archiveId) const {
    // A sweep of a whole archive: at background priority, behind what the user waits for.
    return onPool(Pool::background, shared_from_this(),
                  [archiveId](const AppDatabase& db) { return db.folderCounts(archiveId); });
}

QCoro::Task<std::vector<Photo>> AppDatabase::photosWithIDsAsync(std::vector<std::int64_t> photoIds) const {
    return onCatalog(*this,
                     [ids = std::move(photoIds)](const AppDatabase& db) { return db.photosWithIDs(ids); });
}

QCoro::Task<std::vector<Photo>> AppDatabase::photosInIDOrderAsync(std::vector<std::int64_t> photoIds) const {
    return readOnWriter(*this, [ids = std::move(photoIds)](Connection& connection) {
        // This function takes the connection last, whereas the other connection functions called
        // in these wrappers take it first.
        return photosInIDOrder(ids, connection);
    });
}

QCoro::Task<std::vector<Photo>> AppDatabase::stackMembersAsync(std::int64_t stackId) const {
    return readOnWriter(*this,
                        [stackId](Connection& connection) { return stackMembers(connection, stackId); });
}

// Gives the archives without saying which photo is in which. For photos 1, 2 and 3 in archives 7,
// 7 and 9 the set is {7, 9}, while archiveIDsByPhotoAsync gives 1 to 7, 2 to 7 and 3 to 9.
QCoro::Task<std::set<std::int64_t>> AppDatabase::archiveIDsOfPhotosAsync(
    std::vector<std::int64_t> ids) const {
    return onCatalog(*this,
                     [ids = std::move(ids)](const AppDatabase& db) { return db.archiveIDsOfPhotos(ids); });
}

QCoro::Task<std::unordered_map<std::int64_t, std::int64_t>> AppDatabase::archiveIDsByPhotoAsync(
    std::vector<std::int64_t> ids) const {
    return onCatalog(*this,
                     [ids = std::move(ids)](const AppDatabase& db) { return db.archiveIDsByPhoto(ids); });
}

// ---- collections ----

QCoro::Task<std::vector<CollectionSummary>> AppDatabase::collectionSummariesAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { return db.collectionSummaries(); });
}

QCoro::Task<std::int64_t> AppDatabase::createCollectionAsync(std::string name) const {
    return onCatalog(*this,
                     [name = std::move(name)](const AppDatabase& db) { return db.createCollection(name); });
}

QCoro::Task<void> AppDatabase::renameCollectionAsync(std::int64_t collectionId, std::string name) const {
    return onCatalog(*this, [collectionId, name = std::move(name)](const AppDatabase& db) {
        db.renameCollection(collectionId, name);
    });
}

QCoro::Task<void> AppDatabase::deleteCollectionAsync(std::int64_t collectionId) const {
    return onCatalog(*this, [collectionId](const AppDatabase& db) { db.deleteCollection(collectionId); });
}

// The number is the one addPhotosToCollection returns, not the size of the list passed in, so
// callers should use it and not assume that the two are equal. The removal below works the same
// way.
QCoro::Task<std::int64_t> AppDatabase::addPhotosToCollectionAsync(std::vector<std::int64_t> photoIds,
                                                                  std::int64_t collectionId) const {
    return onCatalog(*this, [ids = std::move(photoIds), collectionId](const AppDatabase& db) {
        return db.addPhotosToCollection(ids, collectionId);
    });
}

QCoro::Task<std::int64_t> AppDatabase::removePhotosFromCollectionAsync(std::vector<std::int64_t> photoIds,
                                                                       std::int64_t collectionId) const {
    return onCatalog(*this, [ids = std::move(photoIds), collectionId](const AppDatabase& db) {
        return db.removePhotosFromCollection(ids, collectionId);
    });
}

QCoro::Task<std::set<std::int64_t>> AppDatabase::collectionIDsOfPhotoAsync(std::int64_t photoId) const {
    return onCatalog(*this, [photoId](const AppDatabase& db) { return db.collectionIDsOfPhoto(photoId); });
}

QCoro::Task<std::vector<std::int64_t>> AppDatabase::collectionPhotoIDsAsync(std::int64_t collectionId) const {
    return onCatalog(*this,
                     [collectionId](const AppDatabase& db) { return db.collectionPhotoIDs(collectionId); });
}

// ---- stacks ----

QCoro::Task<StackGroupingReport> AppDatabase::groupStacksAsync(
    std::int64_t archiveId, bool recompute, std::optional<std::vector<std::int64_t>> changedPhotoIds,
    bool groupBursts, Date now, float cosineThreshold, double timeWindowSeconds,
    std::function<void()> stacksCommitted) const {
    // `now` is fixed by the caller, so if the job waits two seconds in the pool, the grouping
    // still works with the earlier time. An absent `changed` and an empty list reach groupStacks
    // as two distinct inputs, so one must not stand in for the other. stacksCommitted is handed
    // over on a pool thread, so it must not rely on the caller's thread, and whatever it captures
    // has to outlive the job. The threshold and the time window convert into each other silently,
    // so mind their order.
    return onCatalog(
        *this, [archiveId, recompute, changed = std::move(changedPhotoIds), groupBursts, now, cosineThreshold,
                timeWindowSeconds, committed = std::move(stacksCommitted)](const AppDatabase& db) {
            return db.groupStacks(archiveId, recompute, changed, groupBursts, now, cosineThreshold,
                                  timeWindowSeconds, committed);
        });
}

QCoro::Task<void> AppDatabase::backfillFolderRepresentativesAsync() const {
    return onCatalog(*this, [](const AppDatabase& db) { db.backfillFolderRepresentatives(); });
}

// The std::set holds an archive id once and in ascending order, so a caller that loops over it to
// start groupStacksAsync does not meet an archive twice.
QCoro::Task<std::set<std::int64_t>> AppDatabase::dirtyStackArchiveIDsAsync() const {
    return readOnWriter(*this, [](Connection& connection) { return dirtyStackArchiveIDs(connection); });
}

// ---- search reads ----

QCoro::Task<std::optional<SearchProjectionRevision>> AppDatabase::searchProjectionRevisionAsync() const {
    // A revision that is already known is returned without a trip through the pool. This check
    // runs outside the pool job, so knownSearchProjectionRevision() has to stay quick and must not
    // wait for the database.
    if (auto known = knownSearchProjectionRevision()) co_return known;
    // Unlike the other wrappers, this one is a coroutine, so it cannot simply return the task from
    // onCatalog and has to await it. Nothing after the await uses `this`, whose life the job
    // extends only until the body has returned.
    co_return co_await onCatalog(*this, [](const AppDatabase& db) { return db.searchProjectionRevision(); });
}

// The two flags sit side by side and point opposite ways: true for includeDuplicates asks for
// more, true for excludePhotos asks for less. Swapping them compiles.
QCoro::Task<SearchProjection> AppDatabase::searchProjectionAsync(std::optional<std::int64_t> archive,
                                                                 std::optional<std::string> folder,
                                                                 bool includeDuplicates, bool excludePhotos,
                                                                 CancellationToken cancellation) const {
    return onCatalog(*this, [archive, folder = std::move(folder), includeDuplicates, excludePhotos,
                             cancellation = std::move(cancellation)](const AppDatabase& db) {
        cancellation.throwIfCancelled();
        return db.searchProjection(archive, folder, includeDuplicates, excludePhotos, cancellation);
    });
}

// Here excludePhotos comes before the folder, while searchProjectionAsync takes the folder right
// after the archive.
QCoro::Task<std::int64_t> AppDatabase::countSearchEvidenceAsync(std::optional<std::int64_t> archive,
                                                                bool excludePhotos,
                                                                std::optional<std::string> folder) const {
    return readOnWriter(*this, [archive, excludePhotos, folder = std::move(folder)](Connection& connection) {
        return countSearchEvidence(connection, archive, excludePhotos, folder);
    });
}

// Takes a list of the type that searchFileNamesAsync and searchTranscriptsAsync return and gives
// back the same type. The compiler therefore cannot tell raw hits from tiles, and callers must
// keep track of which of the two they hold.
QCoro::Task<std::vector<ScoredID>> AppDatabase::tilesForSearchHitsAsync(
    std::vector<ScoredID> hits, std::optional<std::string> folder, bool includeDuplicates,
    std::optional<std::int64_t> excluding, CancellationToken cancellation) const {
    return onCatalog(*this, [hits = std::move(hits), folder = std::move(folder), includeDuplicates, excluding,
                             cancellation = std::move(cancellation)](const AppDatabase& db) {
        cancellation.throwIfCancelled();
        return db.tilesForSearchHits(hits, folder, includeDuplicates, excluding, cancellation);
    });
}

QCoro::Task<std::vector<ScoredID>> AppDatabase::searchFileNamesAsync(
    std::string searchText, std::optional<std::int64_t> archive, std::optional<std::string> folder,
    std::optional<std::int64_t> excludedArchive, bool includeDuplicates, std::int64_t limit,
    CancellationToken cancellation) const {
    return onCatalog(
        *this, [text = std::move(searchText), archive, folder = std::move(folder), excludedArchive,
                includeDuplicates, limit, cancellation = std::move(cancellation)](const AppDatabase& db) {
            cancellation.throwIfCancelled();
            return db.searchFileNames(text, archive, folder, excludedArchive, includeDuplicates, limit,
                                      cancellation);
        });
}

// The expression is handed on as it stands, so it must already be in the form searchTranscripts
// expects. `archive` and `excludedArchive` are neighbours of the same type here, whereas
// searchFileNamesAsync has the folder between them, so arguments cannot be copied from one call to
// the other unchanged.
QCoro::Task<std::vector<ScoredID>> AppDatabase::searchTranscriptsAsync(
    std::string matchExpression, std::optional<std::int64_t> archive,
    std::optional<std::int64_t> excludedArchive, std::optional<std::string> folder, std::int64_t limit,
    CancellationToken cancellation) const {
    return readOnWriter(*this, [match = std::move(matchExpression), archive, excludedArchive,
                                folder = std::move(folder), limit,
                                cancellation = std::move(cancellation)](Connection& connection) {
        // This check sits inside the read callback, so it also catches a cancellation that came
        // while the job was waiting for the connection, not only one from its time in the pool.
        cancellation.throwIfCancelled();
        return searchTranscripts(connection, cancellation, match, archive, excludedArchive, folder, limit);
    });
}

}  // namespace pax
