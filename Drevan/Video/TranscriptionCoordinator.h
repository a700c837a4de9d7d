#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clocks.h"
#include "Platform/NewestValueStream.h"
#include "Platform/SerialExecutor.h"
#include "Video/Transcriber.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax {

class AppDatabase;

struct TranscriptionProgress {
    enum class Phase { idle, transcribing, completed, failed };
    Phase phase = Phase::idle;
    std::string failureMessage;  // with `failed` only
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t active = 0;
    std::int64_t deferred = 0;
    std::int64_t skipped = 0;
    double perSecond = 0;

    friend bool operator==(const TranscriptionProgress&, const TranscriptionProgress&) = default;
};

// Transcribes, in the background, every video of the library still waiting
// for a transcript: archive after archive, batches of eight, two files at a
// time, each within its time limit, with a failure budget of three attempts
// per video. Runs on its own serial executor on the engines pool; run() is
// called once. The library store reads progressStream() and mirrors each
// value; the stream ends when run() is about to return.
class TranscriptionCoordinator {
public:
    static constexpr std::int64_t batchSize = 8;
    static constexpr int workers = 2;
    static constexpr const char* notAuthorizedMessage =
        "Speech recognition isn't authorized. Enable it in your desktop's Settings > Privacy > Speech "
        "Recognition, then try again.";

    TranscriptionCoordinator(std::shared_ptr<AppDatabase> db, std::shared_ptr<Transcriber> transcriber);
    ~TranscriptionCoordinator();
    TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
    TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

    NewestValueStream<TranscriptionProgress>& progressStream() { return progressStream_; }

    // Works through every waiting video, then ends the stream. Never fails;
    // finishes in the caller's context.
    QCoro::Task<> run();
    // No further file, batch or archive starts; files in flight finish. Safe
    // from any thread.
    void cancel() { isCancelled_ = true; }

    // The time one file may take, audio extraction included: the larger of the
    // minimum and twice the video's running time. Set before run().
    void setMinimumFileTimeout(std::chrono::duration<double> timeout) { minimumFileTimeout_ = timeout; }
    // How the root folder's reachability is checked (tests replace it).
    void setReachabilityCheck(std::function<bool(const std::string&)> check) {
        reachable_ = std::move(check);
    }

    static std::chrono::duration<double> fileTimeout(std::chrono::duration<double> minimum,
                                                     std::optional<double> durationSeconds);

private:
    enum class OutcomeKind { done, doneEmpty, transient, unauthorized };
    struct FileOutcome {
        std::int64_t id = 0;
        OutcomeKind kind = OutcomeKind::transient;
        TranscriptResult result;
    };
    class Mailbox;

    QCoro::Task<> runOnExecutor();
    QCoro::Task<> transcribeArchive(std::int64_t archiveId);
    QCoro::Task<std::vector<std::int64_t>> transcribeBatch(
        const std::string& root, std::vector<std::pair<std::int64_t, std::string>> batch);
    static QCoro::Task<> transcribeFile(std::shared_ptr<Transcriber> transcriber, std::filesystem::path url,
                                        std::int64_t id, std::chrono::duration<double> timeout,
                                        std::shared_ptr<Mailbox> mailbox);
    void handle(FileOutcome outcome, std::vector<std::int64_t>& failed);
    void recordFailure(bool givenUp);
    void updateRate();
    void publish();
    bool stopped() const { return isCancelled_ || unauthorized_; }
    QCoro::Task<bool> isReachable(std::string root);

    std::shared_ptr<AppDatabase> db_;
    std::shared_ptr<Transcriber> transcriber_;
    std::chrono::duration<double> minimumFileTimeout_{300.0};
    std::function<bool(const std::string&)> reachable_;
    NewestValueStream<TranscriptionProgress> progressStream_;
    TranscriptionProgress progress_;
    std::atomic<bool> isCancelled_{false};
    bool unauthorized_ = false;
    std::optional<ContinuousClock::time_point> startInstant_;
    std::int64_t processedThisRun_ = 0;
    SerialExecutor executor_;
};

}  // namespace pax
