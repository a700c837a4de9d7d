#pragma once

#include "Database/AppDatabase.h"
#include "Database/Photo.h"
#include "Platform/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pax {

class PreviewStore;

// What the embedding run reads and writes: the catalogue's queues of records
// needing embeddings and tags, and the stored previews. Calls block; the run
// makes them on a background pool.
class EmbeddingCatalog {
public:
    virtual ~EmbeddingCatalog() = default;
    virtual std::int64_t countPhotosNeedingEmbedding() = 0;
    virtual std::vector<Photo> photosNeedingEmbedding(const std::vector<std::int64_t>& excludedIds,
                                                      std::int64_t limit) = 0;
    virtual void saveEmbeddings(
        const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>& embeddings) = 0;
    // The photos wait to be embedded again.
    virtual void discardEmbeddings(const std::vector<std::int64_t>& ids) = 0;
    virtual std::int64_t countPhotosNeedingTags() = 0;
    virtual std::vector<AppDatabase::PhotoNeedingTags> photosNeedingTags(
        const std::vector<std::int64_t>& excludedIds) = 0;
    virtual void replaceTags(const std::vector<AppDatabase::TagEntry>& entries, Date now) = 0;
    // The stored preview bytes, or nothing when the record has none.
    virtual std::optional<std::vector<std::uint8_t>> previewData(std::int64_t photoId) = 0;
};

// The library's own catalogue: reads through the database's readers, each save
// one write transaction.
std::shared_ptr<EmbeddingCatalog> libraryCatalog(std::shared_ptr<AppDatabase> db,
                                                 std::shared_ptr<PreviewStore> previewStore);

}  // namespace pax
