/*
 * Answers a request for a playable copy from a table of jobs keyed by photo, and starts a
 * conversion when the table has no answer and a slot is free. prepare reads the table, resolves
 * the source, records a job and returns at once, so a device learns of progress by asking again.
 * The job's convert runs the converter, whose reports reach recordProgress through the main
 * thread's event queue, and hands the outcome to finish. The table has no lock: it relies on
 * main-thread use, so code that awaits must get back there before touching it.
 */
#include "RemoteHost/RemotePlaybackConversions.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"
#include "Platform/ThreadPools.h"
#include "ProMedia/BRAWPlaybackTranscoder.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "RemoteHost/RemoteHostLogging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <vector>

namespace pax {

namespace {

// A missing file, a failed query and an empty file all give no value, so callers need only one
// test for a usable copy.
std::optional<std::int64_t> sizeAbove0(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

PlaybackStatusDTO status(PlaybackStatusDTO::State state) {
    PlaybackStatusDTO status;
    status.state = state;
    return status;
}

PlaybackStatusDTO withMessage(PlaybackStatusDTO::State state, const char* message) {
    auto answer = status(state);
    answer.message = message;
    return answer;
}

PlaybackStatusDTO converting(double progress) {
    auto answer = status(PlaybackStatusDTO::State::converting);
    answer.progress = progress;
    return answer;
}

// Looks at the last extension only and ignores case: "A001.BRAW" matches, "clip.braw.mov" does
// not.
bool isBRAW(const std::filesystem::path& source) {
    std::string extension = source.extension().string();
    // The unsigned char parameter matters, because std::tolower is undefined for negative values,
    // which plain char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".braw";
}

}  // namespace

RemotePlaybackConversions::RemotePlaybackConversions()
    : RemotePlaybackConversions(defaultConverter(ProfessionalPlaybackProxyCache::shared())) {}

RemotePlaybackConversions::RemotePlaybackConversions(Converter converter,
                                                     std::function<Clock::time_point()> now)
    : converter_(std::move(converter)), now_(std::move(now)) {}

// Conversions still running finish into nothing.
RemotePlaybackConversions::~RemotePlaybackConversions() = default;

// The photo's own job is looked at before the limits, so a photo already converting reports its
// progress even when both slots are taken. A waiting answer records nothing and queues nothing:
// the device has to ask again.
ScopedTask<PlaybackStatusDTO> RemotePlaybackConversions::prepare(std::int64_t photoID, std::string peerID,
                                                                 std::optional<double> durationSeconds,
                                                                 RemoteMediaServices::SourceResolver source) {
    co_await resumeOnMainThread();
    for (;;) {
        if (const auto found = jobs_.find(photoID); found != jobs_.end()) {
            const Job& job = found->second;
            if (job.result) {
                if (const auto bytes = sizeAbove0(*job.result)) {
                    auto ready = status(PlaybackStatusDTO::State::ready);
                    ready.progress = 1.0;
                    ready.byteCount = *bytes;
                    ready.contentType = "public.mpeg-4";
                    co_return ready;
                }
                jobs_.erase(found);  // the proxy cache evicted the copy: convert again
            } else if (job.failure) {
                // A failed job stays in the table, so asking again repeats this text and does not
                // start another attempt.
                auto refused = status(PlaybackStatusDTO::State::unsupported);
                refused.message = *job.failure;
                co_return refused;
            } else {
                co_return converting(job.progress);
            }
        }
        // These pointers into the table are good only until the next suspension, as other requests
        // may change it then; they are last used before the source is awaited.
        std::vector<const Job*> running;
        for (const auto& [id, job] : jobs_)
            if (job.isRunning()) running.push_back(&job);
        if (running.size() >= 2) co_return withMessage(PlaybackStatusDTO::State::waiting, busyText);
        // A lone conversion for another device does not block this one: with one running for
        // device A, device B may start a second, and a third photo waits.
        if (running.size() == 1 && running.front()->peerID == peerID)
            co_return withMessage(PlaybackStatusDTO::State::waiting, busyForDeviceText);

        ClipSource clip;
        try {
            clip = co_await source();
        } catch (const std::exception& error) {
            // No job is recorded here, unlike a failed conversion, so a later request tries the
            // source again.
            qCInfo(lcRemoteHost) << "a clip to convert could not be resolved:" << error.what();
            co_return withMessage(PlaybackStatusDTO::State::unsupported, unavailableText);
        }
        co_await resumeOnMainThread();
        // Other requests ran while the source was resolved: look again, and
        // give this source's access back if another job now answers.
        const auto runningNow = std::count_if(jobs_.begin(), jobs_.end(),
                                              [](const auto& entry) { return entry.second.isRunning(); });
        // Going round answers from the table as it now stands. From this check to the emplace
        // nothing suspends, so no other main-thread request can take the slot in between.
        if (jobs_.contains(photoID) || runningNow >= 2) continue;

        Job job;
        job.peerID = peerID;
        // The job enters the table before its conversion starts, because recordProgress and finish
        // ignore a photo they cannot find there.
        jobs_.emplace(photoID, std::move(job));
        tasks_.start([this, photoID, clip = std::move(clip), durationSeconds]() mutable {
            return convert(photoID, std::move(clip), durationSeconds);
        });
        co_return converting(0);
    }
}

ScopedTask<> RemotePlaybackConversions::convert(std::int64_t photoID, ClipSource source,
                                                std::optional<double> durationSeconds) {
    // Reports come from the converter's thread and hop to the main thread each
    // on its own, where this object is destroyed: there the scope's token says
    // whether it still stands. Late ones find the job finished.
    Progress progress = [this, alive = tasks_.token(), photoID](double fraction) {
        // Queued even if the report already comes from the main thread, so a converter never runs
        // table code inside its own call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, photoID, fraction] {
                if (!alive.isCancelled()) recordProgress(fraction, photoID);
            },
            Qt::QueuedConnection);
    };
    // Left empty when the converter throws, which finish takes as the failure; the exception's own
    // text goes to the log, not to the device.
    std::optional<std::filesystem::path> result;
    try {
        result = co_await converter_(source.file, durationSeconds, progress);
    } catch (const std::exception& error) {
        qCWarning(lcRemoteHost) << "a playback copy could not be made:" << error.what();
    }
    co_await resumeOnMainThread();
    source = ClipSource{};  // the archive's access and the open file go back now
    finish(photoID, std::move(result));
}

// Leaves a job whose file has vanished in the table; the next prepare for that photo drops it and
// converts again.
std::optional<std::filesystem::path> RemotePlaybackConversions::readyFile(std::int64_t photoID) const {
    assertMainThread("RemotePlaybackConversions");
    const auto found = jobs_.find(photoID);
    if (found == jobs_.end() || !found->second.result || !sizeAbove0(*found->second.result))
        return std::nullopt;
    return found->second.result;
}

void RemotePlaybackConversions::recordProgress(double fraction, std::int64_t photoID) {
    const auto found = jobs_.find(photoID);
    if (found == jobs_.end() || !found->second.isRunning() || std::isnan(fraction)) return;
    // A report of 1.0 is held at 0.99, since only finish sets 1.0. A report of 0.3 after 0.4
    // leaves 0.4 standing.
    const double clamped = std::clamp(fraction, 0.0, progressCeiling);
    found->second.progress = std::max(found->second.progress, clamped);
}

void RemotePlaybackConversions::finish(std::int64_t photoID, std::optional<std::filesystem::path> result) {
    const auto found = jobs_.find(photoID);
    if (found == jobs_.end()) return;
    Job& job = found->second;
    if (result) {
        job.result = std::move(result);
        job.progress = 1.0;
    } else {
        job.failure = failedText;
    }
    job.finishedAt = now_();
    // The newest successes stay; the files themselves are the proxy cache's to keep or prune.
    std::vector<std::pair<Clock::time_point, std::int64_t>> successes;
    // Only successes are counted and pruned; running and failed jobs are passed over.
    for (const auto& [id, kept] : jobs_)
        if (kept.result) successes.emplace_back(kept.finishedAt.value_or(Clock::time_point::min()), id);
    // Newest first. Equal times keep the table's ascending id order, so among ties at the limit
    // the higher ids are forgotten.
    std::stable_sort(successes.begin(), successes.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // With 21 successes only index 20, the oldest, is erased.
    for (std::size_t index = keptSuccesses; index < successes.size(); ++index)
        jobs_.erase(successes[index].second);
}

// A 10-second clip is expected to take 12,740,000 bytes, so 6,370,000 written gives 0.5. The floor
// of one byte avoids dividing by zero for a zero duration, and a copy that outgrows the estimate
// stays at 0.95.
double RemotePlaybackConversions::estimatedProgress(std::int64_t bytesWritten, double durationSeconds) {
    const double expected = std::max(1.0, durationSeconds * expectedBytesPerSecond);
    return std::min(static_cast<double>(bytesWritten) / expected, 0.95);
}

RemotePlaybackConversions::Converter RemotePlaybackConversions::defaultConverter(
    std::shared_ptr<ProfessionalPlaybackProxyCache> cache) {
    // Captures live in the closure while parameters are copied into the coroutine's frame, so of
    // these only the cache needs a local copy to outlast a suspension.
    return [cache](std::filesystem::path source, std::optional<double> durationSeconds,
                   Progress progress) -> QCoro::Task<std::filesystem::path> {
        const auto kept = cache;  // the closure may go before this ends
        if (isBRAW(source)) {
            // Captures by value because it runs on a pool thread. The transcoder reports fractions
            // itself, so the duration goes unused on this path.
            auto transcode = [source, progress] {
                return BRAWPlaybackTranscoder::playbackCopy(source, progress);
            };
            co_return co_await runOnPool(Pool::video, transcode);
        }
        co_return co_await standardPlaybackCopy(kept, std::move(source), durationSeconds,
                                                std::move(progress));
    };
}

QCoro::Task<std::filesystem::path> RemotePlaybackConversions::standardPlaybackCopy(
    std::shared_ptr<ProfessionalPlaybackProxyCache> cache, std::filesystem::path source,
    std::optional<double> durationSeconds, Progress progress) {
    // Stays empty without a duration, as bytes alone give no fraction; such a job shows 0 until it
    // finishes.
    ProfessionalPlaybackProxyCache::Progress written;
    if (durationSeconds && progress)
        written = [duration = *durationSeconds, progress](std::int64_t bytes) {
            progress(estimatedProgress(bytes, duration));
        };
    // The cache touches an existing copy, joins a running build, or builds; it blocks meanwhile.
    auto build = [cache, source, written] {
        return cache->ensureProxy(source, std::nullopt, false, {}, written);
    };
    co_return co_await runOnPool(Pool::video, build);
}

}  // namespace pax
