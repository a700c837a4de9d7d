// Counts of browse queries, the filter choices of a scope (and the catalogue a
// paired device's popovers offer), the photos per folder of the sidebar, and
// the merge that decides what is shown first.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/ThreadPools.h"
#include "Store/LibrarySearch.h"

#include <exception>
#include <optional>

namespace pax {

namespace {

// Counted from the last reload that brought in counts, not from the last attempt.
constexpr std::chrono::seconds folderReloadInterval{15};

std::vector<QString> texts(const std::vector<std::string>& values) {
    std::vector<QString> result;
    result.reserve(values.size());
    for (const auto& value : values) result.push_back(QString::fromStdString(value));
    return result;
}

}  // namespace

// Adds the complete and the pending photos of a query. If either read fails it throws
// LibraryCountReadFailure with the half it has, so that a partial number does not pass for a
// total; browseTotal turns it into the number shown.
QCoro::Task<std::int64_t> LibrarySearch::countBrowsePhotos(
    DatabaseRef database, OptionalID collectionID, OptionalID archiveID, std::optional<IDList> roots,
    std::optional<std::string> folder, bool duplicates, std::optional<std::set<std::string>> extensions,
    std::optional<std::set<std::string>> cameras, std::optional<std::set<std::string>> lenses,
    std::optional<Date> capturedAfter, std::optional<Date> capturedBefore,
    std::optional<std::set<std::string>> tags, MediaFilter media) {
    if (!database) throw LibraryCountReadFailure(0);
    // A collection is its own scope: archive and folder do not narrow it.
    if (collectionID) {
        // The restriction to root archives is kept: it still goes into the query beside the
        // collection.
        archiveID.reset();
        folder.reset();
    }
    BrowseQuery query;
    query.archiveId = archiveID;
    query.archiveRestriction = roots;
    query.folderPath = folder;
    query.includeDuplicates = duplicates;
    query.extensions = extensions;
    query.cameras = cameras;
    query.lenses = lenses;
    query.dateFrom = capturedAfter;
    query.dateTo = capturedBefore;
    query.tags = tags;
    query.media = media;
    query.collectionId = collectionID;

    // Empty means the read failed, which has to stay distinct from a count of zero. The error is
    // held back so that the pending photos are still counted for the fallback.
    std::optional<std::int64_t> complete;
    try {
        complete = co_await database->browseCountAsync(query);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting a browse query failed:" << error.what();
    }
    if (collectionID) {
        // As in browsePage, a collection has no pending part, so its complete count is the total.
        if (!complete) throw LibraryCountReadFailure(0);
        co_return *complete;
    }

    // browsePage takes its pending scope from AppDatabase::pendingScopeOf. Both scopes must select
    // the same photos, or the total and the pages disagree.
    PendingScope scope;
    scope.archiveId = archiveID;
    scope.archiveRestriction = roots;
    scope.folderPath = folder;
    scope.extensions = extensions;
    scope.media = media;
    std::optional<std::int64_t> pending;
    try {
        pending = co_await database->pendingCountAsync(scope);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting photos still being processed failed:" << error.what();
    }
    // With 1200 complete photos and a failed pending read the fallback is 1200; with a failed
    // complete read and 30 pending it is 30; with both failed it is 0.
    if (!complete) throw LibraryCountReadFailure(pending.value_or(0));
    if (!pending) throw LibraryCountReadFailure(*complete);
    co_return *complete + *pending;
}

// Serves one list of choices through the native cache, keyed by kind, archive and folder. A failed
// read is logged and looks to the caller like a scope without choices.
ScopedTask<std::vector<QString>> LibrarySearch::loadCatalog(QString kind, OptionalID archiveID,
                                                            std::optional<std::string> folder) {
    assertMainThread();
    const auto database = db();
    if (!database) co_return std::vector<QString>{};
    LibraryCatalogReadKey key;
    key.database = database->readCacheIdentity();
    key.kind = kind;
    key.scope = archiveID;
    if (folder) key.folder = QString::fromStdString(*folder);
    // This lambda is itself a coroutine: its captures live in the lambda object, not in the
    // coroutine frame, so the object has to exist until the read has ended.
    auto load = [database, kind, archiveID, folder]() -> QCoro::Task<std::vector<QString>> {
        if (kind == QStringLiteral("extensions"))
            co_return texts(co_await database->distinctExtensionsAsync(archiveID, folder));
        // Any kind other than "extensions" and "cameras" reads the lens column, so a new kind
        // needs its own branch here.
        const std::string column = kind == QStringLiteral("cameras") ? "cameraModel" : "lensModel";
        co_return texts(co_await database->distinctScopeValuesAsync(column, archiveID, folder));
    };
    try {
        co_return co_await nativeCatalogReads_->value(key, (*context_.libraryRevision), load);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading the" << kind << "choices failed:" << error.what();
    }
    co_return std::vector<QString>{};
}

QCoro::Task<FolderCounts> LibrarySearch::loadFolderCounts(IDList archiveIDs, DatabaseRef database) {
    FolderCounts counts;
    if (!database) co_return counts;
    for (const auto archiveID : archiveIDs) {
        try {
            // The right side is evaluated before the map entry is made, so a read that throws
            // leaves no empty entry. mergeFolderCounts then keeps the archive's earlier counts.
            counts[archiveID] = co_await database->folderCountsAsync(archiveID);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "counting the folders of archive" << archiveID << "failed:" << error.what();
        }
    }
    co_return counts;
}

ScopedTask<> LibrarySearch::reloadFolderCounts() {
    assertMainThread();
    const auto database = db();
    // A call during a running reload is dropped, not queued.
    if (!database || (*links_.folderReloadInFlight)) co_return;
    // After a reload at second 0, a call at second 10 returns here and one at second 15 goes
    // through.
    if ((*links_.lastFolderReload) && now() - *(*links_.lastFolderReload) < folderReloadInterval) co_return;
    IDList ids;
    for (const auto& archive : (*context_.archives))
        if (archive.kind != ArchiveKind::photosLibrary && archive.id) ids.push_back(*archive.id);
    // Set before the first wait, so a second call on the main thread already sees it.
    links_.folderReloadInFlight.set(true);
    if (!ids.empty()) {
        auto counts = co_await loadFolderCounts(ids, database);
        // If every archive failed, the time is left alone and the next call may try again at once.
        if (!counts.empty()) {
            mergeFolderCounts(counts);
            links_.lastFolderReload.set(now());
        }
    }
    links_.folderReloadInFlight.set(false);
}

void LibrarySearch::mergeFolderCounts(const FolderCounts& counts) {
    assertMainThread();
    FolderCounts merged = (*links_.folderCountsByArchive);
    // An archive's folders are replaced as a whole, so folders that are gone disappear, while
    // archives missing from the new counts keep theirs.
    for (const auto& [archiveID, folders] : counts) merged[archiveID] = folders;
    links_.folderCountsByArchive.set(merged);
}

void LibrarySearch::clearFolderCounts() {
    assertMainThread();
    links_.folderCountsByArchive.set({});
}

// Puts the pinned hits first in their given order, then the ranked hits that are not pinned. The
// ranked list must come sorted best first, since the first hit that is not pinned sets the pin
// score.
std::vector<ScoredID> LibrarySearch::mergePinnedMatches(const std::vector<ScoredID>& pinned,
                                                        const std::vector<ScoredID>& ranked) {
    if (pinned.empty()) return ranked;
    std::set<std::int64_t> pinnedIDs;
    for (const auto& hit : pinned) pinnedIDs.insert(hit.id);
    // Just above the best visual result left, so the pinned block sorts first wherever scores are compared.
    float pinScore = 0.501f;
    // With 7 pinned and ranked hits 7 at 0.40, 3 at 0.32 and 9 at 0.30, the score becomes 0.321
    // and the result is 7, 3, 9. If no unpinned hit is left, 0.501 stays.
    for (const auto& hit : ranked)
        if (!pinnedIDs.contains(hit.id)) {
            pinScore = hit.score + 0.001f;
            break;
        }
    std::vector<ScoredID> merged;
    merged.reserve(pinned.size() + ranked.size());
    // All pins get one score, so their order among themselves rests on their place in the list; a
    // later sort by score must be stable to keep it.
    for (const auto& hit : pinned) merged.push_back({hit.id, pinScore});
    for (const auto& hit : ranked)
        if (!pinnedIDs.contains(hit.id)) merged.push_back(hit);
    return merged;
}

ScopedTask<LibraryFilterCatalog> LibrarySearch::remoteFilterCatalog(IDSet roots, OptionalID scope,
                                                                    std::optional<std::string> folderPath,
                                                                    OptionalID collection) {
    assertMainThread();
    const auto database = db();
    if (!database) co_return LibraryFilterCatalog{};
    LibraryCatalogReadKey key;
    key.database = database->readCacheIdentity();
    key.kind = QStringLiteral("remote");
    key.roots = std::vector<std::int64_t>(roots.begin(), roots.end());  // a set is sorted
    key.scope = scope;
    if (folderPath) key.folder = QString::fromStdString(*folderPath);
    key.collection = collection;
    if (collection) key.collectionRevision = *links_.collectionsRevision;
    FacetScope facets;
    facets.archiveIds = std::set<std::int64_t>(roots.begin(), roots.end());
    facets.archiveId = scope;
    facets.folderPath = folderPath;
    facets.collectionId = collection;
    auto load = [database, facets]() -> QCoro::Task<LibraryFilterCatalog> {
        auto read = [database, facets] { return database->filterOptions(facets); };
        // filterOptions is a plain blocking call, so it runs on the blocking pool and the main
        // thread stays free.
        const auto options = co_await runOnPool(Pool::blocking, read);
        co_return LibraryFilterCatalog{texts(options.extensions), texts(options.cameras),
                                       texts(options.lenses), texts(options.tags)};
    };
    // Unlike loadCatalog, this does not catch a failed read; the error reaches the caller.
    co_return co_await remoteCatalogReads_->value(key, *context_.libraryRevision, load);
}

}  // namespace pax
