#pragma once

// What a library video is (container, video codec and its sample-entry code,
// audio codec, picture size), as paired devices ask before they play it. Each
// description is kept under a key of the record's id, size, modification time
// and path (2,000 at most, the first stored evicted first); one probe per key
// runs however many ask; a probe that fails or runs out of time gives the
// description the file extension alone tells, so an answer always comes.
//
// Main thread only: the cache, the running probes and the count live there;
// the probes themselves run on pools. Probes run in this object's task scope
// and end with it.

#include "PaxellonKit/Core/MediaDescription.h"
#include "Platform/Cancellation.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace pax {

struct Photo;
template <class T>
class Completion;
namespace ProfessionalMediaTool {
struct Probe;
}

class RemoteMediaDescriber {
public:
    using Description = std::optional<MediaDescriptionDTO>;
    // Describes the file (its extension in lower case); nothing when it cannot.
    using Probe = std::function<QCoro::Task<Description>(std::filesystem::path file, std::string extension)>;
    // A blocking reader of the file, stopped through its token.
    using Reader = std::function<Description(const std::filesystem::path& file, const std::string& extension,
                                             const CancellationToken& cancellation)>;

    static constexpr std::size_t cacheLimit = 2000;

    // What the default probe reads with, and how long it waits.
    struct ProbeSteps {
        Reader platform = platformProbe;  // the media framework's reading of the file
        Reader tool = toolProbe;          // the media probe tool
        std::chrono::milliseconds platformLimit{20'000};
        ContinuousTime time = ContinuousTime::system();
    };

    // With the default probe.
    RemoteMediaDescriber();
    explicit RemoteMediaDescriber(Probe probe);
    ~RemoteMediaDescriber();
    RemoteMediaDescriber(const RemoteMediaDescriber&) = delete;
    RemoteMediaDescriber& operator=(const RemoteMediaDescriber&) = delete;

    TaskScope& taskScope() const { return tasks_; }

    // The description under the key: cached, joined from a running probe, or
    // probed now. Never fails (but ends with CancelledError once the
    // describer goes).
    ScopedTask<MediaDescriptionDTO> describe(std::string key, std::filesystem::path file,
                                             std::string extension);
    // Never probes, never touches the file, never reorders.
    std::optional<MediaDescriptionDTO> cachedDescription(const std::string& key) const;
    // Keeps the description; a key already held keeps its place in the order.
    void store(MediaDescriptionDTO description, const std::string& key);

    // Probes started so far (a joined probe or a cache hit does not count).
    std::int64_t probes() const { return probes_; }
    std::size_t size() const { return cache_.size(); }

    // "id|size|modified|path": -1 without an id, the modification time in
    // seconds since 1970 always with a fractional part (0.0 without one), the
    // source file's path for a derived record.
    static std::string cacheKey(const Photo& photo);
    // What the extension alone tells.
    static MediaDescriptionDTO fallback(const std::string& extension);

    // The media framework's reading, then the tool's where the code is unknown;
    // "braw" never goes to the tool and is always called "braw".
    static Probe defaultProbe(ProbeSteps steps);
    // The result of `reader`, or nothing once `limit` has passed on `time`'s
    // clock: the caller goes on at once, the reader is cancelled and its late
    // answer dropped.
    static QCoro::Task<Description> withProbeTimeout(std::chrono::milliseconds limit, ContinuousTime time,
                                                     Reader reader, std::filesystem::path file,
                                                     std::string extension);
    // libavformat, QuickTime-family files only: the first video track's
    // sample-entry code and size, the first audio track's format. Blocking.
    static Description platformProbe(const std::filesystem::path& file, const std::string& extension,
                                     const CancellationToken& cancellation);
    // The media probe tool, interactive, 20 seconds. Blocking.
    static Description toolProbe(const std::filesystem::path& file, const std::string& extension,
                                 const CancellationToken& cancellation);
    // The description of what the tool found; nothing without a named video stream.
    static Description toolDescription(const ProfessionalMediaTool::Probe& probe,
                                       const std::string& extension);

private:
    ScopedTask<> probe(std::filesystem::path file, std::string extension,
                       std::shared_ptr<Completion<Description>> flight);

    Probe probe_;
    std::unordered_map<std::string, MediaDescriptionDTO> cache_;
    std::deque<std::string> order_;
    std::unordered_map<std::string, std::shared_ptr<Completion<Description>>> inFlight_;
    std::int64_t probes_ = 0;
    mutable TaskScope tasks_;
};

}  // namespace pax
