// The on-disk vector index: loading it at opening, publishing new embeddings
// and discarding it, one change at a time through one chain of tasks.

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Platform/Logging.h"
#include "Search/SearchIndexPersistence.h"
#include "Store/LibraryStore.h"
#include "Store/StoreTasks.h"

namespace pax {

namespace {

constexpr std::int64_t indexDimension = 512;

}  // namespace

QCoro::Task<> LibraryStore::enqueueEmbeddingIndexMutation(std::function<QCoro::Task<>()> operation) {
    assertMainThread();
    std::optional<TaskHandle> previous;
    if (embeddingIndexMutation_) previous = embeddingIndexMutation_->task;
    const QUuid id = QUuid::createUuid();
    const TaskHandle task;
    // The link runs on its own: the caller going away does not stop the chain.
    [](std::optional<TaskHandle> previous, std::function<QCoro::Task<>()> operation,
       TaskHandle task) -> QCoro::Task<> {
        if (previous) co_await store::waitForTask(*previous);
        try {
            co_await operation();
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "a change of the search index failed:" << error.what();
        }
        task.state().finish();
    }(previous, std::move(operation), task);
    setEmbeddingIndexMutation(IndexMutationLink{id, task});
    QPointer<LibraryStore> self(this);
    co_await store::waitForTask(task);
    if (!self) co_return;
    if (embeddingIndexMutation_ && embeddingIndexMutation_->id == id) setEmbeddingIndexMutation(std::nullopt);
}

IndexPersistenceRef LibraryStore::currentIndexPersistence(const DatabaseRef& database,
                                                          const std::filesystem::path& folder,
                                                          std::int64_t dimension) {
    assertMainThread();
    if (indexPersistence_ && indexPersistence_->database() == database &&
        indexPersistence_->directory() == folder && indexPersistence_->dimension() == dimension)
        return indexPersistence_;
    auto made = std::make_shared<SearchIndexPersistence>(database, folder, dimension);
    setIndexPersistence(made);
    return made;
}

namespace {

// The index folder: the data folder unless a test chose another.
std::optional<std::filesystem::path> indexFolder(const std::filesystem::path& chosen) {
    if (!chosen.empty()) return chosen;
    try {
        return applicationDataDirectory();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "the data folder is not available:" << error.what();
        return std::nullopt;
    }
}

}  // namespace

void LibraryStore::prepareSearchIndex(std::int64_t dimension) {
    assertMainThread();
    if (!db_) return;
    const auto folder = indexFolder(searchIndexFolder_);
    if (!folder) return;
    auto persistence = currentIndexPersistence(db_, *folder, dimension);
    [](QPointer<LibraryStore> store, IndexPersistenceRef persistence) -> QCoro::Task<> {
        if (!store) co_return;
        auto load = [store, persistence]() -> QCoro::Task<> {
            if (store) co_await store->loadSearchIndex(persistence);
        };
        co_await store->enqueueEmbeddingIndexMutation(load);
    }(QPointer<LibraryStore>(this), persistence);
}

QCoro::Task<> LibraryStore::loadSearchIndex(IndexPersistenceRef persistence) {
    assertMainThread();
    QPointer<LibraryStore> self(this);
    std::shared_ptr<EmbeddingIndex> index;
    try {
        index = co_await persistence->openPublishedIndex();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "opening the search index failed:" << error.what();
        index.reset();
    }
    if (!self) co_return;
    setEmbeddingIndex(index);
    setRouteCache(std::nullopt);
}

QCoro::Task<> LibraryStore::publishEmbeddings(IDList photoIDs, bool overflow) {
    assertMainThread();
    if (!db_ || !embedder_) co_return;
    const auto folder = indexFolder(searchIndexFolder_);
    if (!folder) co_return;
    auto persistence = currentIndexPersistence(db_, *folder, indexDimension);
    QPointer<LibraryStore> self(this);
    std::shared_ptr<EmbeddingIndex> index;
    try {
        index = co_await persistence->loadPublishedIndex(photoIDs, overflow);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "publishing the search index failed:" << error.what();
        index.reset();
    }
    if (!self) co_return;
    setEmbeddingIndex(index);
    setRouteCache(std::nullopt);
}

QCoro::Task<> LibraryStore::discardSearchIndex() {
    assertMainThread();
    if (!db_ || !embedder_) co_return;
    const auto folder = indexFolder(searchIndexFolder_);
    if (!folder) co_return;
    setRouteCache(std::nullopt);
    auto persistence = currentIndexPersistence(db_, *folder, indexDimension);
    QPointer<LibraryStore> self(this);
    std::shared_ptr<EmbeddingIndex> index;
    try {
        index = co_await persistence->rebuildIndexFiles();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "rebuilding the search index failed:" << error.what();
        index.reset();
    }
    if (!self) co_return;
    setEmbeddingIndex(index);
}

}  // namespace pax
