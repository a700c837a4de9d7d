#pragma once

// One indexing run of one archive: access to its root, discovery of new files
// into pending rows (beside processing, not before it), per-file processing in
// batches on the pipeline's pools, duplicate counting and stack regrouping at
// the end, and a stream of progress values with pause, resume and cancel.
//
// run() blocks: call it off the main thread, or await runAsync(), which runs
// it on the blocking pool (files go to the processing pools, videos to the
// video pool, the walk to the folder-walk pool). Its state is guarded by one
// lock; pause(), resume() and cancel() never block and may be called from any
// thread at any time. The run
// never throws: every outcome arrives through the progress stream, whose last
// value carries completed, cancelled or failed.

#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Indexing/IndexProgress.h"
#include "Indexing/ProcessingPipeline.h"
#include "Platform/Cancellation.h"
#include "Platform/NewestValueStream.h"
#include "Platform/PauseGate.h"
#include "Sources/ArchiveScanner.h"
#include "Sources/ScanConfiguration.h"
#include "Video/VideoExtractionGate.h"
#include "Video/VideoFrames.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace pax {

class AppDatabase;
class PreviewStore;
struct VideoStackRequest;

// The run's progress for its single consumer: only the newest value is kept;
// the stream ends after a value with a terminal phase.
using IndexProgressStream = NewestValueStream<IndexProgress>;

struct GroupingPolicy {
    float cosineThreshold = 0.93f;
    double timeWindowSeconds = 4.0;
    bool groupBursts = true;
    bool operator==(const GroupingPolicy&) const = default;
    static GroupingPolicy defaultPolicy() { return {}; }
};

class IndexCoordinator {
public:
    using IdleBoost = std::function<bool()>;
    using GroupingPolicyProvider = std::function<std::optional<GroupingPolicy>()>;

    static constexpr std::int64_t processBatchSize = 256;
    static constexpr std::int64_t insertBatchSize = 512;
    // A file whose results cannot be recorded is tried this many times in a run,
    // then recorded as failed and left alone, so the run always ends. A full
    // disk counts no attempt: the run pauses instead (IndexProgress::stoppedOnFullDisk).
    static constexpr int maximumRecordingAttempts = 3;

    IndexCoordinator(std::shared_ptr<AppDatabase> db, std::shared_ptr<PreviewStore> previewStore,
                     ScanConfiguration scanConfiguration, PreviewGenerator previewGenerator,
                     std::int64_t videoFrameCap, IdleBoost idleBoost,
                     GroupingPolicyProvider groupingPolicy = {});
    ~IndexCoordinator();
    IndexCoordinator(const IndexCoordinator&) = delete;
    IndexCoordinator& operator=(const IndexCoordinator&) = delete;

    void run(const Archive& archive, bool skipDiscovery, std::optional<std::string> subpath);
    // The same run on the blocking pool, for a coroutine (the main thread's
    // models): read the progress meanwhile with progressStream().nextAsync().
    QCoro::Task<> runAsync(Archive archive, bool skipDiscovery, std::optional<std::string> subpath);
    // Non-blocking; safe from any thread, the main thread included.
    void pause();
    void resume();
    void cancel();
    bool isPaused() const;
    bool isCancelled() const;

    IndexProgressStream& progressStream() { return progressStream_; }

    // Starting worker count for a root: local volumes cores - 2 in 2...6,
    // other volumes by core count.
    static std::int64_t workerCount(const std::filesystem::path& root);
    // Whether the volume holding `path` is local; nothing when unknown.
    static std::optional<bool> volumeIsLocal(const std::filesystem::path& path);

    // Test hooks: the run at a root already opened, without bookmark and access.
    // A pause asked for before it holds.
    void runAtRoot(std::int64_t archiveId, const std::filesystem::path& root, bool skipDiscovery,
                   std::optional<std::string> subpath);

private:
    using Clock = std::chrono::steady_clock;

    // Clears the last run's pause; done where the run is handed over, so a
    // pause asked for before the worker starts is kept.
    void beginRun();
    void runBegun(const Archive& archive, bool skipDiscovery, std::optional<std::string> subpath);
    void fail(const std::string& message);
    void emitProgressLocked(bool force);
    void terminalEmissionLocked();
    void refreshEstimatesLocked();
    void updateRatesLocked();
    double elapsedLocked() const;
    void waitWhilePaused();
    // Results found no room on the disk: pauses as pause() does and says why,
    // so whoever watches free space resumes the run once there is room.
    void pauseOnFullDisk();
    void pauseLocked();
    // Stops this run's walk and waits (a disconnect, a failed processing).
    void stopRun();
    CancellationToken runStopToken() const;

    void discover(std::int64_t archiveId, const std::filesystem::path& root,
                  std::optional<std::string> subpath);
    void processPending(std::int64_t archiveId, const std::filesystem::path& root, std::int64_t workers,
                        std::int64_t maximumWorkers, std::int64_t baselineWorkers);
    // processPending that turns an escaping exception into the run's failure.
    void processPendingGuarded(std::int64_t archiveId, const std::filesystem::path& root,
                               std::int64_t workers, std::int64_t maximumWorkers,
                               std::int64_t baselineWorkers);
    std::vector<ProcessedResult> processBatch(const std::vector<Photo>& photos,
                                              const std::filesystem::path& root, std::int64_t boostLimit,
                                              std::int64_t normalLimit, bool boosted, Date now);
    ProcessedResult processVideo(const Photo& photo, const std::filesystem::path& root, Date now);
    void recordResultsLocked(const std::vector<ProcessedResult>& results);
    VideoStackRequest videoStackRequest(const ProcessedResult& result) const;
    void finalizeStacks(std::int64_t archiveId);
    // Counts failed recordings; returns the photos that reached the limit.
    std::vector<Photo> noteRecordingFailure(const std::vector<Photo>& photos, const std::string& reason);
    void giveUp(std::int64_t archiveId, std::vector<Photo> photos, const std::string& reason, Date now);

    std::shared_ptr<AppDatabase> db_;
    std::shared_ptr<PreviewStore> previewStore_;
    ProcessingPipeline pipeline_;
    ScanConfiguration scanConfiguration_;
    VideoFrameExtractor videoExtractor_;
    VideoExtractionGate videoGate_;
    IdleBoost idleBoost_;
    GroupingPolicyProvider groupingPolicy_;

    mutable std::mutex mutex_;
    // The root as resolved from its saved access; a walk that finds another folder
    // there (an empty mount point left by an unplugged drive) declares nothing missing.
    std::optional<FileIdentity> resolvedRootIdentity_;
    std::condition_variable resumed_;
    // Callers asleep in waitWhilePaused(), for tests (IndexCoordinatorProbe.h).
    std::size_t pauseHeld_ = 0;
    mutable std::condition_variable pauseHeldChanged_;
    bool isPaused_ = false;
    bool isCancelled_ = false;
    bool discoveryFinished_ = false;
    bool disconnected_ = false;
    std::optional<std::string> discoveryFailure_;
    std::optional<std::string> processingFailure_;
    IndexProgress progress_;
    std::optional<Clock::time_point> startInstant_;
    std::optional<Clock::time_point> lastEmitInstant_;
    std::int64_t processedThisRun_ = 0;
    std::int64_t bytesProcessedThisRun_ = 0;
    std::int64_t alreadyCoveredBytes_ = 0;
    ThroughputMeter rateMeter_;
    ThroughputMeter walkMeter_;
    std::int64_t lastTraversedFiles_ = 0;
    std::int64_t lastTraversedBytes_ = 0;
    std::unordered_map<std::int64_t, int> recordingFailures_;
    std::set<std::int64_t> givenUp_;
    bool streamFinished_ = false;
    // Rows written by discovery so far; processing waits for more (or the end).
    std::uint64_t discoveryWrites_ = 0;
    std::condition_variable discovered_;

    // What the walk waits at and stops on: the user's pause, the user's cancel,
    // and per run also a disconnect or a failed processing.
    std::shared_ptr<PauseGate> walkPause_ = std::make_shared<PauseGate>();
    CancellationSource cancellation_;
    CancellationSource runStop_;
    IndexProgressStream progressStream_;

    friend struct IndexCoordinatorProbe;
};

}  // namespace pax
