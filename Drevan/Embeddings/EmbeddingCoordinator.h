#pragma once

#include "Embeddings/EmbeddingCatalog.h"
#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/ContinuousTime.h"
#include "Platform/NewestValueStream.h"
#include "Platform/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

class ImageTagger;
class PhotoEmbedder;

struct EmbeddingProgress {
    enum class Phase { failed, idle, unavailable, embedding, tagging, finalizing, completed };
    Phase phase = Phase::idle;
    std::string message;  // for `failed`
    std::int64_t total = 0;
    std::int64_t embedded = 0;
    double perSecond = 0;
    friend bool operator==(const EmbeddingProgress&, const EmbeddingProgress&) = default;
};

// One embedding run: gives every complete record without an embedding its
// vector from the stored preview, in batches, then tags the embedded records
// that need tags. Its operations run one at a time on `executor_` (the engines
// pool); catalogue reads, preview loads and model work run on the processing
// pool. Progress goes out through a stream that keeps only the newest value.
class EmbeddingCoordinator {
public:
    static constexpr std::int64_t batchSize = 64;
    static constexpr std::int64_t workers = 4;
    static constexpr std::int64_t embeddedCap = 100000;

    struct AuditMetrics {
        std::int64_t batches = 0;
        std::int64_t decoded = 0;
        std::int64_t embedded = 0;
        double catalogReadSeconds = 0;
        double previewReadWorkerSeconds = 0;
        double decodeWorkerSeconds = 0;
        double loadDecodeWallSeconds = 0;
        double inferenceSeconds = 0;
        double applySeconds = 0;
        double embeddingWallSeconds = 0;
    };

    // The run's time: a continuous clock and waits on it. Tests put their own.
    using Clock = ContinuousTime;

    EmbeddingCoordinator(std::shared_ptr<EmbeddingCatalog> catalog, std::shared_ptr<PhotoEmbedder> embedder,
                         bool collectAuditMetrics, Clock clock = ContinuousTime::system());
    ~EmbeddingCoordinator();

    NewestValueStream<EmbeddingProgress>& progressStream() { return stream_; }
    // Performs the run; never fails: every outcome goes through the stream,
    // which is finished before this returns.
    QCoro::Task<> run();
    // The run stops at its next check point. Safe from any thread; the run
    // reads the flag only at its check points, so a step in progress finishes.
    QCoro::Task<> cancel();
    void requestCancel() noexcept;

    // Read after run() has returned.
    const std::vector<std::int64_t>& embeddedIDs() const { return embeddedIDs_; }
    bool embeddedOverflow() const { return embeddedOverflow_; }
    // Why the tagging pass stopped before every record was tagged (the
    // run still completes); empty when it did not.
    const std::optional<std::string>& taggingFailure() const { return taggingFailure_; }
    // Records whose own tags the library refused: the pass went on without
    // them, and the next pass tries them again.
    std::int64_t recordsLeftUntagged() const { return recordsLeftUntagged_; }
    AuditMetrics auditMetrics() const { return auditMetrics_; }

    void recordEmbeddedIDs(const std::vector<std::int64_t>& ids);

private:
    struct BatchOutcome {
        std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> results;
        std::vector<std::int64_t> failed;
        bool reachedEmbedder = false;  // some image was handed to the embedder
    };

    QCoro::Task<> runSteps();
    QCoro::Task<BatchOutcome> embedBatch(std::vector<Photo> batch);
    QCoro::Task<> tagPending();
    // Saves a batch's tags; false when the pass must stop. A batch the library
    // refuses for what some records hold is saved record by record, and the
    // records refused are added to `refused`.
    QCoro::Task<bool> saveTags(const std::vector<AppDatabase::TagEntry>& entries,
                               std::vector<std::int64_t>& refused, std::int64_t& saved);
    void stopTagging(const char* step, const std::exception_ptr& error);
    void fail(std::string message);
    void publish();
    void updateRate();
    double secondsSince(ContinuousClock::time_point start) const;

    SerialExecutor executor_;
    std::shared_ptr<EmbeddingCatalog> catalog_;
    std::shared_ptr<PhotoEmbedder> embedder_;
    bool collectAuditMetrics_;
    AuditMetrics auditMetrics_;
    NewestValueStream<EmbeddingProgress> stream_;
    EmbeddingProgress progress_;
    std::shared_ptr<const ImageTagger> tagger_;
    std::atomic<bool> isCancelled_{false};
    CancellationSource waits_;  // interrupts a retry wait on cancel
    std::vector<std::int64_t> embeddedIDs_;
    bool embeddedOverflow_ = false;
    std::optional<std::string> taggingFailure_;
    std::int64_t recordsLeftUntagged_ = 0;
    Clock clock_;
    std::optional<ContinuousClock::time_point> startInstant_;
    std::int64_t processedThisRun_ = 0;
};

}  // namespace pax
