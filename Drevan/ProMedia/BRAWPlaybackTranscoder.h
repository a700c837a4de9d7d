#pragma once

// Playback copies of Blackmagic RAW clips: H.264 (High, BT.709) and AAC in an
// MP4 with its index at the front, kept in the playback proxy cache under the
// variant "braw-h264-aac-v1". One conversion of a clip at a time however many
// ask; one conversion in the whole process at a time (BRAWSDKGate, first come
// first served). The encoding runs in the calling thread, which the cache's
// build provides; it blocks.

#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qxbraw {
struct QXPixelBuffer;
}

namespace pax {

// What the encoder needs of a decoded clip.
class BRAWPlaybackFrameSource {
public:
    virtual ~BRAWPlaybackFrameSource() = default;
    virtual double frameRate() const = 0;
    virtual std::int64_t frameCount() const = 0;
    virtual std::int64_t outputWidth() const = 0;
    virtual std::int64_t outputHeight() const = 0;
    // Fills a BGRA buffer of the output size; throws the bridge's error.
    virtual void renderFrame(std::int64_t frame, qxbraw::QXPixelBuffer& buffer) = 0;
};

struct BRAWPlaybackDecoding {
    std::function<std::unique_ptr<BRAWPlaybackFrameSource>(const std::filesystem::path& source,
                                                           std::int64_t maxOutputDimension)>
        openFrames;
    // True when a WAV file was written, false when the clip has no sound to carry.
    std::function<bool(const std::filesystem::path& source, const std::filesystem::path& wav)> extractAudio;
};

// Set once when the conversion is cancelled; read by the encoder between steps.
class StopFlag {
public:
    void set() noexcept { state_.store(true); }
    bool isSet() const noexcept { return state_.load(); }

private:
    std::atomic<bool> state_{false};
};

// One holder at a time for the whole process; waiters in arrival order. A
// freed gate passes straight to the oldest waiter.
class BRAWSDKGate {
public:
    static BRAWSDKGate& shared();

    // Blocks (waking, never polling) until the caller holds the gate; throws
    // CancelledError when cancelled before or while waiting.
    void acquire(const CancellationToken& cancellation = {});
    void release();

    bool busy() const;
    int waiting() const;

private:
    struct Waiter {
        bool granted = false;
        bool cancelled = false;
    };
    void cancelWaiter(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    std::deque<std::shared_ptr<Waiter>> line_;
};

class BRAWPlaybackTranscoder {
public:
    class Failure : public Error {
    public:
        enum class Kind { writer, audioUnreadable, noFrames };
        Failure(Kind kind, const std::string& text = {});
        Kind kind() const noexcept { return kind_; }

    private:
        Kind kind_;
    };

    struct FrameDuration {
        std::int64_t value;
        std::int32_t timescale;
    };
    struct VideoSettings {
        std::int64_t width;
        std::int64_t height;
        std::int64_t averageBitRate;
        std::int64_t maxKeyFrameInterval;
        double expectedFrameRate;
    };

    BRAWPlaybackDecoding decoding;
    BRAWSDKGate* gate;
    std::int64_t maxOutputDimension = 1920;

    explicit BRAWPlaybackTranscoder(BRAWPlaybackDecoding decoding, BRAWSDKGate* gate = &BRAWSDKGate::shared())
        : decoding(std::move(decoding)), gate(gate) {}

    // The bridge's frame reader and audio extraction, the shared gate.
    static BRAWPlaybackTranscoder& shared();
    static BRAWPlaybackDecoding bridgeDecoding();

    // The finished copy in the shared proxy cache, converted (or joined) when
    // missing; `progress` (0…1, on the encoding thread) only for the caller
    // that starts the conversion. Throws CancelledError, FileSystemError, the
    // bridge's error or Failure.
    static std::filesystem::path playbackCopy(const std::filesystem::path& source,
                                              std::function<void(double)> progress = {},
                                              const CancellationToken& cancellation = {});

    // Holds the gate for one conversion into `destination`.
    void transcode(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::function<void(double)>& progress, const CancellationToken& cancellation) const;
    // The conversion, stopped by `cancellation`; removes the destination on failure.
    void convert(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const std::function<void(double)>& progress, const CancellationToken& cancellation) const;
    // The encoding itself. Throws CancelledError once `stop` is set.
    void encode(const std::filesystem::path& source, const std::filesystem::path& destination,
                const StopFlag& stop, const std::function<void(double)>& progress) const;

    static VideoSettings videoSettings(std::int64_t width, std::int64_t height, double frameRate);
    static FrameDuration frameDuration(double frameRate);
};

}  // namespace pax
