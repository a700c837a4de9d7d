// The filter catalogue a paired device's popovers offer, through the store's
// remote catalogue cache.

#include "Database/AppDatabase.h"
#include "Database/BrowseQuery.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Store/LibraryStore.h"
#include "Store/RemoteHostReads.h"

namespace pax {

namespace {

// Builds the lists of extensions, cameras, lenses and tags for a set of archives, read through a
// cache. remoteFilterCatalog describes the request twice, as a key that finds a cached answer and
// as a FacetScope for the query, so a new filter has to go into both. The query itself runs in the
// loader on the blocking pool, and texts converts its strings to QString.
std::vector<QString> texts(const std::vector<std::string>& values) {
    std::vector<QString> result;
    result.reserve(values.size());
    for (const auto& value : values) result.push_back(QString::fromStdString(value));
    return result;
}

}  // namespace

QCoro::Task<LibraryFilterCatalog> remoteFilterCatalog(LibraryStore& store, IDSet roots, OptionalID scope,
                                                      std::optional<std::string> folderPath,
                                                      OptionalID collection) {
    store.assertMainThread();
    const auto database = store.db();
    // Without a database the lists come back empty and the cache is not touched.
    if (!database) co_return LibraryFilterCatalog{};
    LibraryCatalogReadKey key;
    key.database = database->readCacheIdentity();
    key.kind = QStringLiteral("remote");
    key.roots = std::vector<std::int64_t>(roots.begin(), roots.end());  // a set is sorted
    key.scope = scope;
    if (folderPath) key.folder = QString::fromStdString(*folderPath);
    key.collection = collection;
    // Collection edits matter only to a request for a collection, so just those carry the
    // revision; other keys stay the same after an edit.
    if (collection) key.collectionRevision = store.collectionsRevision();
    FacetScope facets;
    facets.archiveIds = std::set<std::int64_t>(roots.begin(), roots.end());
    facets.archiveId = scope;
    facets.folderPath = folderPath;
    facets.collectionId = collection;
    // Copies are captured, so the read on the pool thread shares no locals with this coroutine.
    auto load = [database, facets]() -> QCoro::Task<LibraryFilterCatalog> {
        auto read = [database, facets] { return database->filterOptions(facets); };
        const auto options = co_await runOnPool(Pool::blocking, read);
        co_return LibraryFilterCatalog{texts(options.extensions), texts(options.cameras),
                                       texts(options.lenses), texts(options.tags)};
    };
    co_return co_await store.remoteCatalogReads().value(key, store.libraryRevision(), load);
}

}  // namespace pax
