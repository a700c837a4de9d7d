// Collections: create, rename, delete, reorder, memberships and their reads.
// Each completed change reloads the list first and then counts
// collectionsRevision, so an observer of the counter finds the new list.
// A create, rename, delete or membership change the database refused reaches
// the caller, who tells the user where they asked for it.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Store/LibraryStore.h"

#include <algorithm>
#include <exception>

namespace pax {

namespace {

// White space and line breaks trimmed at both ends.
std::string trimmedName(const QString& name) {
    return name.trimmed().toStdString();
}

}  // namespace

LibraryNotReadyError::LibraryNotReadyError() : Error("Library is not ready") {}

ScopedTask<> LibraryStore::reloadAndCountCollections() {
    co_await reloadCollections();
    setCollectionsRevision(collectionsRevision_ + 1);
}

ScopedTask<std::optional<std::int64_t>> LibraryStore::createCollection(QString name) {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return std::nullopt;
    const std::string trimmed = trimmedName(name);
    if (trimmed.empty()) co_return std::nullopt;
    std::optional<std::int64_t> id;
    try {
        id = co_await database->createCollectionAsync(trimmed);
    } catch (const std::exception& error) {
        // Nothing was written: no reload, no count.
        qCWarning(lcStore) << "creating a collection failed:" << error.what();
        throw;
    }
    co_await reloadAndCountCollections();
    co_return id;
}

ScopedTask<> LibraryStore::renameCollection(std::int64_t collectionID, QString name) {
    assertMainThread();
    const auto database = db_;
    const std::string trimmed = trimmedName(name);
    if (!database || trimmed.empty()) co_return;
    std::exception_ptr failure;
    try {
        co_await database->renameCollectionAsync(collectionID, trimmed);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "renaming a collection failed:" << error.what();
        failure = std::current_exception();
    }
    // Also after a failure: the sidebar shows the name the database holds.
    co_await reloadAndCountCollections();
    if (failure) std::rethrow_exception(failure);
}

ScopedTask<> LibraryStore::deleteCollection(std::int64_t collectionID) {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return;
    std::exception_ptr failure;
    try {
        co_await database->deleteCollectionAsync(collectionID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "deleting a collection failed:" << error.what();
        failure = std::current_exception();
    }
    co_await reloadAndCountCollections();
    if (failure) std::rethrow_exception(failure);
}

ScopedTask<> LibraryStore::storeCollectionOrder(IDList order) {
    const auto database = db_;
    if (database) {
        try {
            co_await database->setCollectionSortOrderAsync(order);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "storing the collection order failed:" << error.what();
        }
    }
    co_await reloadAndCountCollections();
}

void LibraryStore::moveCollections(const std::set<std::size_t>& sourceOffsets,
                                   std::size_t destinationOffset) {
    assertMainThread();
    CollectionList moved;
    CollectionList before;
    CollectionList after;
    for (std::size_t i = 0; i < collections_.size(); ++i) {
        if (sourceOffsets.contains(i))
            moved.push_back(collections_[i]);
        else if (i < destinationOffset)
            before.push_back(collections_[i]);
        else
            after.push_back(collections_[i]);
    }
    CollectionList reordered = before;
    reordered.insert(reordered.end(), moved.begin(), moved.end());
    reordered.insert(reordered.end(), after.begin(), after.end());
    setCollections(reordered);
    IDList order;
    for (const auto& summary : reordered) order.push_back(summary.id);
    if (!db_) {
        tasks_.start([this] { return reloadAndCountCollections(); });
        return;
    }
    tasks_.start([this, order = std::move(order)] { return storeCollectionOrder(order); });
}

ScopedTask<> LibraryStore::reorderCollections(IDList ids) {
    assertMainThread();
    if (!db_) co_return;
    IDList order = ids;
    for (const auto& summary : collections_)
        if (std::find(ids.begin(), ids.end(), summary.id) == ids.end()) order.push_back(summary.id);
    co_await storeCollectionOrder(std::move(order));
}

ScopedTask<std::int64_t> LibraryStore::addPhotosToCollection(IDList photoIDs, std::int64_t collectionID) {
    assertMainThread();
    const auto database = db_;
    if (!database) throw LibraryNotReadyError();
    if (photoIDs.empty()) {
        co_await reloadAndCountCollections();
        co_return 0;
    }
    // A failed write reaches the caller unchanged, with no reload.
    const std::int64_t inserted = co_await database->addPhotosToCollectionAsync(photoIDs, collectionID);
    co_await reloadAndCountCollections();
    co_return inserted;
}

ScopedTask<std::int64_t> LibraryStore::removePhotosFromCollection(IDList photoIDs,
                                                                  std::int64_t collectionID) {
    assertMainThread();
    const auto database = db_;
    if (!database || photoIDs.empty()) co_return 0;
    // What was really deleted: a collection gone behind the caller's back
    // removed nothing, whatever it was handed. A failed write changed nothing
    // and reaches the caller, with no reload and no count (as an addition's):
    // the grid keeps what it shows, and the user's selection with it.
    std::int64_t removed = 0;
    try {
        removed = co_await database->removePhotosFromCollectionAsync(photoIDs, collectionID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "removing from a collection failed:" << error.what();
        throw;
    }
    co_await reloadAndCountCollections();
    co_return removed;
}

ScopedTask<std::optional<bool>> LibraryStore::toggleCollectionMembership(std::int64_t collectionID,
                                                                         std::int64_t photoID) {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return std::nullopt;
    const auto memberships = co_await collectionIDs(photoID);
    const bool wasMember = memberships.contains(collectionID);
    try {
        const IDList ids{photoID};
        if (wasMember) {
            co_await database->removePhotosFromCollectionAsync(ids, collectionID);
        } else {
            co_await database->addPhotosToCollectionAsync(ids, collectionID);
        }
    } catch (const std::exception& error) {
        // Nothing changed: no reload, no count; the caller says why.
        qCWarning(lcStore) << "changing a collection membership failed:" << error.what();
        throw;
    }
    co_await reloadAndCountCollections();
    co_return !wasMember;
}

ScopedTask<IDSet> LibraryStore::collectionIDs(std::int64_t photoID) {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return IDSet{};
    try {
        co_return co_await database->collectionIDsOfPhotoAsync(photoID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading a record's collections failed:" << error.what();
    }
    co_return IDSet{};
}

ScopedTask<IDList> LibraryStore::photoIDsInCollection(std::int64_t collectionID) {
    assertMainThread();
    const auto database = db_;
    if (!database) co_return IDList{};
    try {
        co_return co_await database->collectionPhotoIDsAsync(collectionID);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading a collection's records failed:" << error.what();
    }
    co_return IDList{};
}

}  // namespace pax
