/*
 * Adapts the qxbraw SDK bridge to the RawBridge interface: results are moved field by field into
 * pax types, and a QXBRAWError raised while a clip is extracted, opened or rendered is rethrown as
 * RawBridgeError with the same text. A frame reader owns its decoder object, so it doesn't depend
 * on the bridge that opened it. The registry at the end holds the one bridge in use behind a mutex
 * and hands out shared pointers, so a bridge that is replaced lives on while a caller still holds
 * it.
 */
#include "Video/RawBridge.h"

#include "Video/VideoFrames.h"

#include "QXBRAWBridge.h"

#include <mutex>
#include <utility>

namespace pax {

bool PluginRawBridge::isSDKAvailable() const {
    return qxbraw::QXBRAWSDKBridge::isSDKAvailable();
}

RawClipExtraction PluginRawBridge::extractClip(const std::filesystem::path& clip, std::int64_t maxPixelSize,
                                               double jpegQuality, double framesPerMinute,
                                               std::int64_t frameCap) const {
    try {
        auto sampled =
            qxbraw::QXBRAWSDKBridge::extractClip(clip, maxPixelSize, jpegQuality, framesPerMinute, frameCap);
        RawClipExtraction extraction;
        // The braces fill RawDecodedFrame by position, so their order must follow the order of its
        // fields.
        for (const auto& frame : sampled.frames())
            extraction.frames.push_back(
                {frame.index(), frame.timeSeconds(), frame.jpegData(), frame.contentScore()});
        extraction.durationSeconds = sampled.durationSeconds();
        extraction.pixelWidth = sampled.pixelWidth();
        extraction.pixelHeight = sampled.pixelHeight();
        extraction.cameraModel = sampled.cameraModel();
        return extraction;
    } catch (const qxbraw::QXBRAWError& error) {
        throw RawBridgeError(error.what());
    }
}

RawAudioExtractionStatus PluginRawBridge::extractAudio(const std::filesystem::path& clip,
                                                       const std::filesystem::path& output) const {
    // The cast goes by number alone, so the values of both enums must stay equal; a 1 arrives as
    // noAudio.
    return static_cast<RawAudioExtractionStatus>(qxbraw::QXBRAWSDKBridge::extractAudio(clip, output));
}

// Used by bridges that don't override it. It throws a VideoExtractError, not a RawBridgeError.
std::unique_ptr<RawFrameReader> RawBridge::openFrameReader(const std::filesystem::path&, std::int64_t) const {
    throw VideoExtractError(VideoExtractError::Code::brawDecoderUnavailable);
}

namespace {

// Forwards to a qxbraw reader held by value. Its constructor opens the clip and lets QXBRAWError
// through; openFrameReader translates it.
class PluginFrameReader final : public RawFrameReader {
public:
    PluginFrameReader(const std::filesystem::path& clip, std::int64_t maxOutputDimension)
        : reader_(clip, maxOutputDimension) {}
    double frameRate() const override { return reader_.frameRate(); }
    std::int64_t frameCount() const override { return reader_.frameCount(); }
    std::int64_t outputWidth() const override { return reader_.outputWidth(); }
    std::int64_t outputHeight() const override { return reader_.outputHeight(); }
    void renderFrame(std::int64_t frame, std::uint8_t* bgra, std::int64_t bytesPerRow) override {
        // The buffer only describes the caller's memory, so `bgra` must have room for all rows: a
        // picture 1920 wide needs at least 7680 bytes per row.
        qxbraw::QXPixelBuffer buffer;
        buffer.width = reader_.outputWidth();
        buffer.height = reader_.outputHeight();
        buffer.bytesPerRow = bytesPerRow;
        buffer.baseAddress = bgra;
        try {
            reader_.renderFrame(frame, &buffer);
        } catch (const qxbraw::QXBRAWError& error) {
            throw RawBridgeError(error.what());
        }
    }

private:
    qxbraw::QXBRAWFrameReader reader_;
};

}  // namespace

std::unique_ptr<RawFrameReader> PluginRawBridge::openFrameReader(const std::filesystem::path& clip,
                                                                 std::int64_t maxOutputDimension) const {
    try {
        return std::make_unique<PluginFrameReader>(clip, maxOutputDimension);
    } catch (const qxbraw::QXBRAWError& error) {
        throw RawBridgeError(error.what());
    }
}

namespace RawBridgeRegistry {

namespace {
std::mutex mutex;
// Built on the first call. It returns a reference to shared state, so callers must hold the mutex.
std::shared_ptr<const RawBridge>& current() {
    static std::shared_ptr<const RawBridge> bridge = std::make_shared<PluginRawBridge>();
    return bridge;
}
}  // namespace

std::shared_ptr<const RawBridge> installed() {
    std::lock_guard lock(mutex);
    // The copy is made before the lock is released.
    return current();
}

std::shared_ptr<const RawBridge> install(std::shared_ptr<const RawBridge> bridge) {
    // Null is replaced here, so the registry never holds a null pointer and installed() needs no
    // check.
    if (!bridge) bridge = std::make_shared<PluginRawBridge>();
    std::lock_guard lock(mutex);
    // The old bridge goes back to the caller, so it isn't destroyed under the lock and can be
    // installed again.
    return std::exchange(current(), std::move(bridge));
}

}  // namespace RawBridgeRegistry
}  // namespace pax
