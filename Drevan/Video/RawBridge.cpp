#include "Video/RawBridge.h"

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
    return static_cast<RawAudioExtractionStatus>(qxbraw::QXBRAWSDKBridge::extractAudio(clip, output));
}

namespace RawBridgeRegistry {

namespace {
std::mutex mutex;
std::shared_ptr<const RawBridge>& current() {
    static std::shared_ptr<const RawBridge> bridge = std::make_shared<PluginRawBridge>();
    return bridge;
}
}  // namespace

std::shared_ptr<const RawBridge> installed() {
    std::lock_guard lock(mutex);
    return current();
}

std::shared_ptr<const RawBridge> install(std::shared_ptr<const RawBridge> bridge) {
    if (!bridge) bridge = std::make_shared<PluginRawBridge>();
    std::lock_guard lock(mutex);
    return std::exchange(current(), std::move(bridge));
}

}  // namespace RawBridgeRegistry
}  // namespace pax
