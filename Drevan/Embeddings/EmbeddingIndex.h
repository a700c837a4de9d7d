#pragma once

#include "Database/SearchTypes.h"
#include "Embeddings/IVFIndex.h"
#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace pax {

// Why a vector store did not open: its base file could not be read at all
// (missing, say), or it was read and is not a valid store.
class VectorStoreError : public Error {
public:
    enum class Kind { unreadable, corrupt };
    VectorStoreError(Kind kind, std::string path, int errorCode = 0);
    Kind kind() const noexcept { return kind_; }
    int errorCode() const noexcept { return errorCode_; }

private:
    Kind kind_;
    int errorCode_;
};

// One on-disk vector store: a memory-mapped base of ids and half-precision
// vectors (`<stem>.vec`), an optional inverted-file index over its rows
// (`<stem>.ivf`) and a delta of vectors added since (`<stem>.delta`). Files are
// never changed in place: writers replace them, so an object that is open
// keeps reading the bytes it mapped. Not locked: open an object before other
// threads see it; searches may then run on it from any number of threads.
class EmbeddingIndex final : public SearchVectorStore {
public:
    static constexpr std::int64_t headerBytes = 16;
    using Entry = std::pair<std::int64_t, std::vector<std::uint8_t>>;
    enum class Report { keys, storedIDs };

    EmbeddingIndex(const std::filesystem::path& folder, std::int64_t dim, bool searchEvidence);
    ~EmbeddingIndex() override;

    static const char* stem(bool searchEvidence) { return searchEvidence ? "search-evidence-v2" : "vectors"; }

    // Throws VectorStoreError (unreadable or corrupt); a failed open changes nothing.
    void open();
    bool hasVectors() const;
    // A copy sharing the mapped base and the index, with the delta read again.
    std::shared_ptr<EmbeddingIndex> reloadingDelta() const;
    void reset();
    void loadDelta();

    // Adds entries (id, 2 × dim bytes) to the store's delta file. Throws FileSystemError.
    static void appendDelta(const std::vector<Entry>& entries, const std::filesystem::path& folder,
                            std::int64_t dim, bool searchEvidence);
    static std::optional<std::pair<std::vector<std::int64_t>, std::vector<std::uint16_t>>> readDelta(
        const std::filesystem::path& location, std::int64_t dim, std::int64_t headerSize = headerBytes);
    static void writeDelta(const std::vector<Entry>& entries, std::int64_t dim,
                           const std::filesystem::path& location, std::int32_t thirdField);
    static std::optional<std::vector<std::uint8_t>> decodeIVFFile(std::span<const std::uint8_t> contents,
                                                                  std::int32_t tag);
    static std::vector<std::uint8_t> encodeIVFFile(const IVFIndex& index, std::int32_t tag);

    // Writes the store again from `source` (rows of 2 × dim bytes; others are
    // skipped), with an inverted-file index when it holds more than
    // `clusterThreshold` rows. Does not change this object. Throws
    // FileSystemError, VectorStoreError (corrupt) or CancelledError.
    void rebuild(const RowSource& source, std::int64_t clusterThreshold) override;
    void rebuild(const RowSource& source, std::int64_t clusterThreshold, const CancellationToken& token);
    std::int64_t dimension() const override { return dim_; }
    // Rewrites a freshly written base cluster by cluster; returns the index with contiguous lists.
    IVFIndex reorderByCluster(const std::filesystem::path& base, const IVFIndex& index, std::int64_t rowCount,
                              const CancellationToken& token = {}) const;
    void removeLegacySidecars() const;
    static void syncFile(const std::filesystem::path& location);

    // The best rows for `query`, one per result key, best first. Never fails:
    // a refusal or a cancellation gives the empty list.
    std::vector<std::pair<std::int64_t, float>> search(std::span<const float> query, std::int64_t limit,
                                                       const SearchProjection& projection,
                                                       std::optional<std::int64_t> excludedKey, bool widen,
                                                       Report report,
                                                       const CancellationToken& token = {}) const;
    static std::optional<std::int64_t> lookupKey(std::int64_t storedID, const SearchProjection& projection) {
        return projection.tile(storedID);
    }

    std::int64_t dim() const { return dim_; }
    bool searchEvidence() const { return searchEvidence_; }
    const std::filesystem::path& vectorsURL() const { return vectorsURL_; }
    const std::filesystem::path& ivfURL() const { return ivfURL_; }
    const std::filesystem::path& deltaURL() const { return deltaURL_; }
    std::int64_t count() const { return count_; }
    std::optional<std::int64_t> maximumID() const { return maximumID_; }
    std::optional<std::int64_t> baseMaximumID() const { return baseMaximumID_; }
    const std::optional<IVFIndex>& ivf() const { return ivf_; }
    const std::vector<std::int64_t>& deltaIDs() const { return deltaIDs_; }
    const std::vector<std::uint16_t>& deltaVectors() const { return deltaVectors_; }
    bool isMapped() const { return mapped_ != nullptr; }
    // The stored id of base row `row`.
    std::int64_t baseID(std::int64_t row) const;

    // Tests only: called with the name of each write step; a throw there fails that step.
    static void setStepHook(std::function<void(std::string_view step)> hook);

    struct MappedFile;

private:
    std::int64_t dim_;
    std::filesystem::path vectorsURL_;
    std::filesystem::path ivfURL_;
    std::filesystem::path deltaURL_;
    bool searchEvidence_;
    std::shared_ptr<const MappedFile> mapped_;
    std::int64_t count_ = 0;
    std::optional<std::int64_t> maximumID_;
    std::optional<std::int64_t> baseMaximumID_;
    std::int64_t vectorOffset_ = 0;
    std::optional<IVFIndex> ivf_;
    std::vector<std::int64_t> deltaIDs_;
    std::vector<std::uint16_t> deltaVectors_;
};

}  // namespace pax
