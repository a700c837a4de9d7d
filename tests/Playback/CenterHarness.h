/*
 * Assembles a VideoCenter whose outside answers a test controls. The constructor makes two clips,
 * a scripted host for each and a cache in a scratch folder; makeCenter then wires hooks that read
 * from those hosts and from the shared HookScript. Script and free space sit behind shared
 * pointers, so a test can change answers or read call counts while the centre runs. The fetch
 * overrides and realTime are read only when makeCenter runs, so they must be set before it.
 */
#pragma once

// A video centre over a real cache in a scratch folder, with fake hooks: the
// host's original and playable copy are served by scripted hosts, and its
// answers to prepare and describe are scripted too.

#include "Playback/RemoteVideo.h"
#include "Playback/VideoCenter.h"

#include "PlaybackTestSupport.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteJSON.h"
#include "Platform/NetworkPathSource.h"

#include <deque>
#include <memory>

namespace pax::testing {

inline constexpr const char* harnessHost = "00112233aabbccdd";

// Shared between the test, which sets answers and errors, and the hooks, which raise the counters.
// A set error wins over the answer to the same call.
struct HookScript {
    bool supportsPlayback = true;
    bool photosLibrary = false;
    int idleCalls = 0;
    int prepareCalls = 0;
    int describeCalls = 0;
    std::deque<PlaybackStatusDTO> statuses;  // the last one repeats
    std::exception_ptr prepareError;
    std::optional<MediaDescriptionDTO> description;
    std::exception_ptr describeError;
};

class CenterHarness {
public:
    // The default lengths differ, so a byte count of 300,000 or 200,000 already tells which of the
    // two was served.
    explicit CenterHarness(std::int64_t originalLength = 300'000, std::int64_t copyLength = 200'000)
        : original(clipBytes(originalLength, 1)),
          copy(clipBytes(copyLength, 2)),
          originalHost(std::make_shared<ScriptedHost>(original)),
          copyHost(std::make_shared<ScriptedHost>(copy)) {
        root = makeScratchFolder("paxellon-centre-") / "Videos";
        VideoCache::Pressure pressure;
        // The probe gives no value instead of the real disk's free space, so the cache gets no
        // reading that varies with the machine.
        pressure.probe = [](const VideoCacheLocation&) { return std::optional<std::int64_t>(); };
        cache = std::make_shared<VideoCache>(VideoCacheLocation{root}, VideoCache::standardLimit, pressure,
                                             clock.time());
    }

    std::shared_ptr<VideoCenter> makeCenter(LoopbackMediaServer* server = nullptr) {
        VideoCenter::Hooks hooks;
        // Chosen here and captured by value: setting originalFetch or copyFetch later does not
        // reach a centre already made.
        const VideoTransfer::Fetch originals = originalFetch ? originalFetch : originalHost->fetch();
        const VideoTransfer::Fetch copies = copyFetch ? copyFetch : copyHost->fetch();
        // A local copy of the pointer lets the script hooks capture the script itself and not
        // `this`, so those hooks do not depend on the harness still being alive.
        auto script = this->script;
        hooks.fetch = [originals, copies](VideoCache::Variant variant, std::int64_t, std::int64_t offset,
                                          std::optional<std::int64_t> length,
                                          std::shared_ptr<RemoteBodySink> sink) {
            // The id is ignored, so all videos of one variant share the same bytes, and a variant
            // other than the original gets the copy.
            const auto& fetch = variant == VideoCache::Variant::original ? originals : copies;
            return fetch(offset, length, std::move(sink));
        };
        hooks.prepare = [script](std::int64_t, CancellationToken) -> QCoro::Task<PlaybackStatusDTO> {
            // Counted before the error is thrown, so failed calls are included.
            script->prepareCalls += 1;
            if (script->prepareError) std::rethrow_exception(script->prepareError);
            // At least one status must be queued by now, since front() on an empty deque is
            // undefined. With two queued, the first call returns the first and later calls the
            // second.
            PlaybackStatusDTO status = script->statuses.front();
            if (script->statuses.size() > 1) script->statuses.pop_front();
            co_return status;
        };
        hooks.describe = [script](std::int64_t,
                                  CancellationToken) -> QCoro::Task<std::optional<MediaDescriptionDTO>> {
            script->describeCalls += 1;
            if (script->describeError) std::rethrow_exception(script->describeError);
            co_return script->description;
        };
        hooks.supportsPlayback = [script] { return script->supportsPlayback; };
        hooks.isPhotosLibrary = [script](const PhotoDTO&) { return script->photosLibrary; };
        hooks.onIdle = [script] { script->idleCalls += 1; };
        VideoCenter::Options options;
        options.server = server;
        options.useSharedServer = false;
        options.time = realTime ? ContinuousTime::system() : clock.time();
        // The shared cell is read at each call, so a test can change the capacity midway. It
        // starts empty, which reports no capacity at all.
        options.volumeAvailableCapacity = [free = freeSpace](const std::filesystem::path&) { return *free; };
        PlaybackCapabilities capabilities;
        capabilities.containers = {"mp4", "mov"};
        capabilities.videoCodecs = {"h264"};
        capabilities.audioCodecs = {"aac"};
        return VideoCenter::make(harnessHost, cache, network, std::move(hooks), capabilities,
                                 std::move(options));
    }

    PhotoDTO photo(std::int64_t id, std::string extension = "mov") const {
        PhotoDTO photo;
        photo.id = id;
        photo.fileName = "clip" + std::to_string(id) + "." + extension;
        // Moved from only here, after the file name above has used it.
        photo.fileExtension = std::move(extension);
        // Taken from the clip itself, so the size the photo claims agrees with what the scripted
        // host serves.
        photo.fileSize = static_cast<std::int64_t>(original.size());
        photo.fileModifiedAt = remoteDate(1'700'000'000.0);
        return photo;
    }
    RemoteVideoTarget originalTarget(const PhotoDTO& of) const {
        // "mov" is fixed and matches the default of photo(); a photo made with another extension
        // still gets it here.
        return RemoteVideoTarget{VideoCache::Variant::original, of.fileName, "mov", of.fileSize, false,
                                 VideoCache::revision(of)};
    }
    VideoCache::Key key(std::int64_t id, VideoCache::Variant variant = VideoCache::Variant::original) const {
        // Uses the host name that makeCenter passes, so a key built here names the same entry as
        // the centre's.
        return VideoCache::Key{harnessHost, id, variant};
    }
    static PlaybackStatusDTO status(PlaybackStatusDTO::State state, std::optional<std::int64_t> bytes = {},
                                    std::optional<double> progress = {},
                                    std::optional<std::string> message = {}) {
        PlaybackStatusDTO value;
        value.state = state;
        value.byteCount = bytes;
        value.progress = progress;
        value.message = std::move(message);
        return value;
    }

    HandClock clock;
    ManualNetworkPath network;
    std::shared_ptr<std::optional<std::int64_t>> freeSpace = std::make_shared<std::optional<std::int64_t>>();
    std::shared_ptr<HookScript> script = std::make_shared<HookScript>();
    std::filesystem::path root;
    std::shared_ptr<VideoCache> cache;
    // Both clips stand before the hosts because members are initialised in declaration order, and
    // each host is built from its clip.
    Bytes original;
    Bytes copy;
    std::shared_ptr<ScriptedHost> originalHost;
    std::shared_ptr<ScriptedHost> copyHost;
    // When set, serve the original or the playable copy instead of the scripted hosts.
    VideoTransfer::Fetch originalFetch;
    VideoTransfer::Fetch copyFetch;
    // The centre and its transfers run on the machine's clock instead of the hand clock.
    bool realTime = false;
};

}  // namespace pax::testing
