#pragma once

// What the video code needs of the Blackmagic RAW decoder: whether it can be
// loaded, a sampled clip, and a clip's sound. The professional-media layer
// installs the real bridge at start-up; until then the decoder is unavailable.

#include "Platform/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct RawDecodedFrame {
    std::int64_t index = 0;
    double timeSeconds = 0;
    std::vector<std::uint8_t> jpegData;
    double contentScore = 0;
};

struct RawClipExtraction {
    std::vector<RawDecodedFrame> frames;
    double durationSeconds = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::optional<std::string> cameraModel;
};

enum class RawAudioExtractionStatus : int {
    success = 0,
    noAudio = 1,
    decoderUnavailable = 2,
    cannotOpen = 3,
    unsupportedFormat = 4,
    readFailed = 5,
    writeFailed = 6,
};

// A failure reported by the bridge.
class RawBridgeError : public Error {
public:
    explicit RawBridgeError(std::string message) : Error(std::move(message)) {}
};

class RawBridge {
public:
    virtual ~RawBridge() = default;
    virtual bool isSDKAvailable() const = 0;
    // Blocks until the clip is decoded and sampled; throws RawBridgeError.
    virtual RawClipExtraction extractClip(const std::filesystem::path& clip, std::int64_t maxPixelSize,
                                          double jpegQuality, double framesPerMinute,
                                          std::int64_t frameCap) const = 0;
    // Blocks; writes the clip's sound as a linear-PCM WAV file.
    virtual RawAudioExtractionStatus extractAudio(const std::filesystem::path& clip,
                                                  const std::filesystem::path& output) const = 0;
};

// Stands in while no decoder is installed.
class UnavailableRawBridge : public RawBridge {
public:
    bool isSDKAvailable() const override { return false; }
    RawClipExtraction extractClip(const std::filesystem::path&, std::int64_t, double, double,
                                  std::int64_t) const override;
    RawAudioExtractionStatus extractAudio(const std::filesystem::path&,
                                          const std::filesystem::path&) const override {
        return RawAudioExtractionStatus::decoderUnavailable;
    }
};

namespace RawBridgeRegistry {
std::shared_ptr<const RawBridge> installed();
// Installs `bridge` (null: back to UnavailableRawBridge); returns the previous one.
std::shared_ptr<const RawBridge> install(std::shared_ptr<const RawBridge> bridge);
}  // namespace RawBridgeRegistry

}  // namespace pax
