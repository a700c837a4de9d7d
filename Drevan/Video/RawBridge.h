#pragma once

// What the video code needs of the Blackmagic RAW decoder: whether it can be
// loaded, a sampled clip, and a clip's sound. The bridge in use is the decoder
// plugin's (raw-bridge); tests install their own.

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

// An opened clip that renders numbered frames as BGRA pictures of its output
// size (the clip scaled to fit the dimension it was opened with). One frame at
// a time: the caller must not render from two threads.
class RawFrameReader {
public:
    virtual ~RawFrameReader() = default;
    virtual double frameRate() const = 0;
    virtual std::int64_t frameCount() const = 0;
    virtual std::int64_t outputWidth() const = 0;
    virtual std::int64_t outputHeight() const = 0;
    // Writes outputWidth × outputHeight BGRA pixels, rows `bytesPerRow` apart;
    // throws RawBridgeError.
    virtual void renderFrame(std::int64_t frame, std::uint8_t* bgra, std::int64_t bytesPerRow) = 0;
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
    // Opens the clip for single-frame reads whose longer side is at most
    // `maxOutputDimension`; throws RawBridgeError. A bridge without frame reads
    // reports the decoder as unavailable.
    virtual std::unique_ptr<RawFrameReader> openFrameReader(const std::filesystem::path& clip,
                                                            std::int64_t maxOutputDimension) const;
};

// The decoder plugin, loaded on first use (raw-bridge); unavailable while no
// plugin is installed, and looked for again on every question until one is.
class PluginRawBridge : public RawBridge {
public:
    bool isSDKAvailable() const override;
    RawClipExtraction extractClip(const std::filesystem::path& clip, std::int64_t maxPixelSize,
                                  double jpegQuality, double framesPerMinute,
                                  std::int64_t frameCap) const override;
    RawAudioExtractionStatus extractAudio(const std::filesystem::path& clip,
                                          const std::filesystem::path& output) const override;
    std::unique_ptr<RawFrameReader> openFrameReader(const std::filesystem::path& clip,
                                                    std::int64_t maxOutputDimension) const override;
};

namespace RawBridgeRegistry {
std::shared_ptr<const RawBridge> installed();
// Installs `bridge` (null: back to PluginRawBridge); returns the previous one.
std::shared_ptr<const RawBridge> install(std::shared_ptr<const RawBridge> bridge);
}  // namespace RawBridgeRegistry

}  // namespace pax
