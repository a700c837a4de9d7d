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

// Used for publishing and for rebuilding. prepareSearchIndex gets its dimension from the caller; a
// different number there makes currentIndexPersistence build a new object at each change between
// them.
constexpr std::int64_t indexDimension = 512;

}  // namespace

// Runs operations one at a time in the order of the calls by letting each link wait for the one
// before. With A running, B waits for A, and a C added now waits for B. The caller resumes when
// its own link has ended; a failed operation is logged, not passed on.
ScopedTask<> LibraryStore::enqueueEmbeddingIndexMutation(std::function<QCoro::Task<>()> operation) {
    assertMainThread();
    std::optional<TaskHandle> previous;
    if (embeddingIndexMutation_) previous = embeddingIndexMutation_->task;
    const QUuid id = QUuid::createUuid();
    const TaskHandle task(tasks_.token());
    // The link runs on its own: the caller going away does not stop the chain.
    store::runHandled(tasks_, task,
                      [previous, operation = std::move(operation)](const TaskHandle&) -> ScopedTask<> {
                          if (previous) co_await previous->state().ended();
                          // The error stops here so that the link ends normally and the next one
                          // still gets its turn.
                          try {
                              co_await operation();
                          } catch (const std::exception& error) {
                              qCWarning(lcStore) << "a change of the search index failed:" << error.what();
                          }
                      });
    // No co_await may come between reading the previous link and storing this one. Two callers
    // would otherwise wait for the same link and then run side by side.
    setEmbeddingIndexMutation(IndexMutationLink{id, task});
    co_await task.state().ended();
    // Only the last link clears the field. If another was added meanwhile the id differs, and the
    // field must stay for the next caller to wait on.
    if (embeddingIndexMutation_ && embeddingIndexMutation_->id == id) setEmbeddingIndexMutation(std::nullopt);
}

// The object is reused only while database, folder and dimension all match, so after a change of
// library the old one is not used for the new database.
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
    // An empty path stands for the data folder. When that cannot be had the result is empty, and
    // the callers leave the index as it is.
    if (!chosen.empty()) return chosen;
    try {
        return applicationDataDirectory();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "the data folder is not available:" << error.what();
        return std::nullopt;
    }
}

}  // namespace

// Returns before anything is loaded; the load waits its turn in the chain.
void LibraryStore::prepareSearchIndex(std::int64_t dimension) {
    assertMainThread();
    if (!db_) return;
    const auto folder = indexFolder(searchIndexFolder_);
    if (!folder) return;
    // Chosen now and held by the load, which therefore works on the database open at this call
    // even if it has to wait in the chain.
    auto persistence = currentIndexPersistence(db_, *folder, dimension);
    // The chain runs the load as a child of the store's scope.
    std::function<QCoro::Task<>()> load = [this, persistence]() -> QCoro::Task<> {
        return loadSearchIndex(persistence);
    };
    tasks_.start([this, load] { return enqueueEmbeddingIndexMutation(load); });
}

// A failed opening sets a null index instead of keeping the earlier one. The route is forgotten in
// both cases, after the index has been exchanged.
ScopedTask<> LibraryStore::loadSearchIndex(IndexPersistenceRef persistence) {
    assertMainThread();
    std::shared_ptr<EmbeddingIndex> index;
    try {
        index = co_await persistence->openPublishedIndex();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "opening the search index failed:" << error.what();
        index.reset();
    }
    setEmbeddingIndex(index);
    forgetSearchRoute();
}

// Does not enter the chain by itself; a caller that needs it in order passes it to
// enqueueEmbeddingIndexMutation. Without a database or an embedder it does nothing, and a failure
// leaves no index set.
ScopedTask<> LibraryStore::publishEmbeddings(IDList photoIDs, bool overflow) {
    assertMainThread();
    if (!db_ || !embedder_) co_return;
    const auto folder = indexFolder(searchIndexFolder_);
    if (!folder) co_return;
    auto persistence = currentIndexPersistence(db_, *folder, indexDimension);
    std::shared_ptr<EmbeddingIndex> index;
    try {
        index = co_await persistence->loadPublishedIndex(photoIDs, overflow);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "publishing the search index failed:" << error.what();
        index.reset();
    }
    setEmbeddingIndex(index);
    forgetSearchRoute();
}

ScopedTask<> LibraryStore::discardSearchIndex() {
    assertMainThread();
    if (!db_ || !embedder_) co_return;
    const auto folder = indexFolder(searchIndexFolder_);
    if (!folder) co_return;
    // Forgotten before the rebuild and not after it. The old index itself stays set until the
    // rebuild has ended or failed.
    forgetSearchRoute();
    auto persistence = currentIndexPersistence(db_, *folder, indexDimension);
    std::shared_ptr<EmbeddingIndex> index;
    try {
        index = co_await persistence->rebuildIndexFiles();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "rebuilding the search index failed:" << error.what();
        index.reset();
    }
    setEmbeddingIndex(index);
}

// Clears only the index held here. It does not join the chain, so a load still waiting there can
// set an index afterwards.
void LibraryStore::forgetEmbeddingIndex() {
    assertMainThread();
    setEmbeddingIndex(nullptr);
}

// Goes past the chain and the persistence, so a queued change may replace the given index.
void LibraryStore::useEmbeddingIndexForTesting(EmbeddingIndexRef index) {
    assertMainThread();
    setEmbeddingIndex(index);
}

}  // namespace pax
