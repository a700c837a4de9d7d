#pragma once

// The host's H.264/AAC playback copies of library videos that a paired device
// cannot play as stored: one job per photo, whichever device asked first; at
// most two conversions at once, at most one per device; the 20 newest finished
// copies remembered, failures for the life of the run. The copies themselves
// are the playback proxy cache's, so a remote viewer's copy is the local
// viewer's file and a build running for either is joined. Nothing cancels a
// conversion once started: a copy outlives the device that asked for it.
//
// Main thread only: the table lives there; conversions run on pools and report
// back through the main thread. The conversions' waits belong to this object's
// task scope: once it goes, a conversion that ends records nothing.

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "Platform/TaskScope.h"
#include "RemoteHost/RemoteMediaServices.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class ProfessionalPlaybackProxyCache;

class RemotePlaybackConversions {
public:
    using Clock = std::chrono::system_clock;
    // A fraction of the work done, from any thread.
    using Progress = std::function<void(double)>;
    // Makes the playable copy of `source` and gives its path, or throws.
    using Converter = std::function<QCoro::Task<std::filesystem::path>(
        std::filesystem::path source, std::optional<double> durationSeconds, Progress progress)>;

    struct Job {
        std::string peerID;
        double progress = 0;
        std::optional<std::filesystem::path> result;
        std::optional<std::string> failure;
        std::optional<Clock::time_point> finishedAt;
        bool isRunning() const { return !result && !failure; }
    };

    static constexpr std::size_t keptSuccesses = 20;
    static constexpr double progressCeiling = 0.99;
    // Bytes a second of the copy is expected to take: 10.192 Mbit/s.
    static constexpr double expectedBytesPerSecond = 10'192'000 * 0.125;

    static constexpr const char* busyText =
        "The computer is converting other videos. This one starts when it can.";
    static constexpr const char* busyForDeviceText =
        "The computer is still converting another video for this device.";
    static constexpr const char* unavailableText = "The file isn't available on the computer right now.";
    static constexpr const char* failedText =
        "The computer couldn't convert this video for playback. Save still gives you the original.";

    // With the default converter over the shared proxy cache.
    RemotePlaybackConversions();
    explicit RemotePlaybackConversions(Converter converter,
                                       std::function<Clock::time_point()> now = Clock::now);
    ~RemotePlaybackConversions();
    RemotePlaybackConversions(const RemotePlaybackConversions&) = delete;
    RemotePlaybackConversions& operator=(const RemotePlaybackConversions&) = delete;

    TaskScope& taskScope() const { return tasks_; }

    // Starts or joins the photo's conversion for the device and tells where it
    // stands; `source` is asked only when a new conversion is about to start.
    // Never fails (but ends with CancelledError once this object goes).
    ScopedTask<PlaybackStatusDTO> prepare(std::int64_t photoID, std::string peerID,
                                          std::optional<double> durationSeconds,
                                          RemoteMediaServices::SourceResolver source);
    // The finished copy while it is there with some bytes in it.
    std::optional<std::filesystem::path> readyFile(std::int64_t photoID) const;

    // A running job's progress: clamped to 0…0.99, never lowered, a non-number ignored.
    void recordProgress(double fraction, std::int64_t photoID);
    // Records a job's outcome (the copy, or the failure's text) and keeps the
    // 20 newest successes.
    void finish(std::int64_t photoID, std::optional<std::filesystem::path> result);

    const std::map<std::int64_t, Job>& jobs() const { return jobs_; }

    // The build's share done when `bytesWritten` of the copy exist: at most 0.95.
    static double estimatedProgress(std::int64_t bytesWritten, double durationSeconds);
    // ".braw" through the RAW transcoder's copy, anything else through `cache`.
    static Converter defaultConverter(std::shared_ptr<ProfessionalPlaybackProxyCache> cache);
    // The proxy cache's copy: an existing one touched, a running build joined,
    // or a new build whose written bytes over the expected size give the
    // progress (at most 0.95; none without a duration). Runs on the video pool.
    static QCoro::Task<std::filesystem::path> standardPlaybackCopy(
        std::shared_ptr<ProfessionalPlaybackProxyCache> cache, std::filesystem::path source,
        std::optional<double> durationSeconds, Progress progress);

private:
    ScopedTask<> convert(std::int64_t photoID, ClipSource source, std::optional<double> durationSeconds);

    Converter converter_;
    std::function<Clock::time_point()> now_;
    std::map<std::int64_t, Job> jobs_;
    mutable TaskScope tasks_;
};

}  // namespace pax
