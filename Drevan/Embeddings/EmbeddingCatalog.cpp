/*
 * Answers the embedding run's catalogue calls from two sources: record queues, embeddings and tags
 * from the library database, preview bytes from the preview store. It keeps no state beyond the
 * two shared pointers and catches nothing, so a failure reaches the caller, which decides whether
 * to try again.
 */
#include "Embeddings/EmbeddingCatalog.h"

#include "Database/DatabasePool.h"
#include "Previews/PreviewStore.h"

namespace pax {

namespace {

class LibraryCatalog final : public EmbeddingCatalog {
public:
    LibraryCatalog(std::shared_ptr<AppDatabase> db, std::shared_ptr<PreviewStore> previews)
        : db_(std::move(db)), previews_(std::move(previews)) {}

    std::int64_t countPhotosNeedingEmbedding() override {
        return db_->dbWriter().read(
            [](Connection& c) { return AppDatabase::countPhotosNeedingEmbedding(c); });
    }
    std::vector<Photo> photosNeedingEmbedding(const std::vector<std::int64_t>& excludedIds,
                                              std::int64_t limit) override {
        // The lambda borrows the arguments by reference; this holds because the read hands back
        // the lambda's result and so has run it by then.
        return db_->dbWriter().read(
            [&](Connection& c) { return AppDatabase::photosNeedingEmbedding(c, excludedIds, limit); });
    }
    void saveEmbeddings(
        const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& embeddings) override {
        db_->saveEmbeddings(embeddings);
    }
    void discardEmbeddings(const std::vector<std::int64_t>& ids) override { db_->discardEmbeddings(ids); }
    std::int64_t countPhotosNeedingTags() override {
        return db_->dbWriter().read([](Connection& c) { return AppDatabase::countPhotosNeedingTags(c); });
    }
    std::vector<AppDatabase::PhotoNeedingTags> photosNeedingTags(
        const std::vector<std::int64_t>& excludedIds) override {
        return db_->dbWriter().read(
            [&](Connection& c) { return AppDatabase::photosNeedingTags(c, excludedIds); });
    }
    void replaceTags(const std::vector<AppDatabase::TagEntry>& entries, Date now) override {
        // The entries of one call go through a single write, so the caller chooses by the size of
        // its list how much one refused record affects.
        db_->dbWriter().write([&](Connection& c) { AppDatabase::replaceTags(c, entries, now); });
    }
    std::optional<std::vector<std::uint8_t>> previewData(std::int64_t photoId) override {
        return previews_->previewData(photoId);
    }

private:
    std::shared_ptr<AppDatabase> db_;
    std::shared_ptr<PreviewStore> previews_;
};

}  // namespace

// The catalogue shares ownership of both stores, so they live at least as long as it does.
std::shared_ptr<EmbeddingCatalog> libraryCatalog(std::shared_ptr<AppDatabase> db,
                                                 std::shared_ptr<PreviewStore> previewStore) {
    return std::make_shared<LibraryCatalog>(std::move(db), std::move(previewStore));
}

}  // namespace pax
