#pragma once

// The in-memory visual search of the local library: per scope, the matrix of
// stored half-precision embeddings (or their centroid), loaded once and scored
// block by block against a query vector.
//
// A serial engine: every operation runs on its own executor, one at a time;
// the database reads run on a pool thread meanwhile. Nothing it answers is an
// error: `std::nullopt` means the search was not served (cancelled, superseded,
// no data, the library kept changing), and callers treat it like no hits.

#include "Database/SearchIndexRevision.h"
#include "Database/SearchTypes.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pax {

class AppDatabase;
class PhotoEmbedder;
class TextVectorCache;

class SearchService {
public:
    static constexpr std::int64_t dimension = 512;
    static constexpr std::int64_t maximumRows = 250000;
    static constexpr std::int64_t defaultBlockRows = 8192;
    static constexpr std::size_t maximumJobs = 64;
    static constexpr std::size_t maximumSubscribers = 256;
    static constexpr std::size_t maximumCentroids = 64;
    static constexpr int maximumAttempts = 3;
    // The single-precision value nearest to 0.08.
    static constexpr float scoreFloor = 0.08f;

    // Which photos form one matrix or one centroid.
    struct Scope {
        std::optional<std::int64_t> archive;
        std::optional<std::string> folder;  // absent, never empty
        bool excludePhotos = false;         // only when no archive is given
        bool visibleOnly = false;
        bool centroid = false;
        friend bool operator==(const Scope&, const Scope&) = default;
    };
    struct ScopeHash {
        std::size_t operator()(const Scope& scope) const noexcept;
    };

    // The database state the cached data belongs to.
    struct DurableRevision {
        std::optional<SearchProjectionRevision> projection;
        std::optional<SearchIndexRevision> vectors;
        friend bool operator==(const DurableRevision&, const DurableRevision&) = default;
    };

    // A loaded matrix and the token its receiver returns once through releaseDelivery().
    struct MatrixDelivery {
        std::shared_ptr<const SearchMatrixSnapshot> snapshot;
        QUuid token;
    };
    // A matrix, or a centroid (512 floats of unit length, or all zero).
    using Loaded = std::variant<MatrixDelivery, std::vector<float>>;

    // What the service reads of the library; databaseReads() is the real set,
    // tests wrap it to count or disturb reads. Each may throw.
    struct Reads {
        std::function<SearchMatrixSnapshot(const Scope&, const CancellationToken&)> matrix;
        std::function<std::optional<std::vector<float>>(const Scope&, const CancellationToken&)> centroid;
        std::function<std::optional<SearchProjectionRevision>()> projectionRevision;
        std::function<SearchIndexRevision()> indexRevision;
    };
    static Reads databaseReads(std::shared_ptr<AppDatabase> database);

    // `textVectors` is the embedder's cache of text vectors.
    SearchService(std::shared_ptr<AppDatabase> database, std::shared_ptr<PhotoEmbedder> embedder,
                  std::shared_ptr<TextVectorCache> textVectors);
    SearchService(Reads reads, std::shared_ptr<PhotoEmbedder> embedder,
                  std::shared_ptr<TextVectorCache> textVectors, std::int64_t blockRows = defaultBlockRows);
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    // Scores `query` against every row; keeps the hits at or above the floor,
    // except `excluded`, best first, equal scores in row order. Empty for no
    // rows, a query that is not 512 values long, or a token set before the end.
    static std::vector<ScoredID> score(const SearchMatrixSnapshot& snapshot, std::span<const float> query,
                                       std::optional<std::int64_t> excluded,
                                       const CancellationToken& cancellation,
                                       std::int64_t blockRows = defaultBlockRows);

    // `text` is already trimmed. The text is embedded only once a matrix arrived.
    QCoro::Task<std::optional<std::vector<ScoredID>>> searchText(std::string text, Scope scope,
                                                                 CancellationToken cancellation = {});
    QCoro::Task<std::optional<std::vector<ScoredID>>> searchVector(std::vector<float> vector, Scope scope,
                                                                   std::optional<std::int64_t> excluded,
                                                                   CancellationToken cancellation = {});
    // The unit-length mean of the visible complete photos of an archive or folder.
    QCoro::Task<std::optional<std::vector<float>>> scopeCentroid(std::optional<std::int64_t> archive,
                                                                 std::optional<std::string> folder,
                                                                 std::optional<bool> excludePhotos,
                                                                 CancellationToken cancellation = {});
    // Whether a search gave up because the revision kept moving; reported once.
    QCoro::Task<bool> takeRevisionRetryNeeded();
    // Drops every cached result and abandons every load.
    QCoro::Task<> invalidateCaches();

    // The data of a scope; a matrix obliges the caller to return its token once.
    QCoro::Task<std::optional<Loaded>> loaded(Scope scope, CancellationToken cancellation = {});
    QCoro::Task<> releaseDelivery(QUuid token);

    // The bookkeeping, for tests and diagnostics.
    struct Inspection {
        std::int64_t generation = 0;
        std::map<QUuid, std::int64_t> deliveryPending;
        std::size_t jobs = 0;
        std::size_t queued = 0;
        std::optional<QUuid> active;
        std::optional<Scope> cachedMatrixScope;
        std::vector<Scope> centroidOrder;
    };
    QCoro::Task<Inspection> inspect();

private:
    struct Engine;
    std::shared_ptr<Engine> engine_;
};

}  // namespace pax
