#pragma once

// The only entry points to Blackmagic RAW decoding. The decoder itself is a
// plugin loaded at run time (paxellon_braw_plugin.h); these classes hold its
// objects and hand out plain values. Errors are QXBRAWError of the domain
// "com.orvick.drevan.braw".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct paxellon_braw_plugin;
struct pxb_codec;
struct pxb_clip;

namespace qxbraw {

inline constexpr const char* errorDomain = "com.orvick.drevan.braw";

class QXBRAWError : public std::runtime_error {
public:
    QXBRAWError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    const char* domain() const noexcept { return errorDomain; }
    int code() const noexcept { return code_; }

private:
    int code_;
};

class QXBRAWDecodedFrame {
public:
    QXBRAWDecodedFrame(std::int64_t index, double timeSeconds, std::vector<std::uint8_t> jpegData,
                       double contentScore)
        : index_(index),
          timeSeconds_(timeSeconds),
          jpegData_(std::move(jpegData)),
          contentScore_(contentScore) {}
    std::int64_t index() const { return index_; }
    double timeSeconds() const { return timeSeconds_; }
    const std::vector<std::uint8_t>& jpegData() const { return jpegData_; }
    double contentScore() const { return contentScore_; }

private:
    std::int64_t index_;
    double timeSeconds_;
    std::vector<std::uint8_t> jpegData_;
    double contentScore_;
};

class QXBRAWClipExtraction {
public:
    QXBRAWClipExtraction(std::vector<QXBRAWDecodedFrame> frames, double durationSeconds,
                         std::int64_t pixelWidth, std::int64_t pixelHeight,
                         std::optional<std::string> cameraModel)
        : frames_(std::move(frames)),
          durationSeconds_(durationSeconds),
          pixelWidth_(pixelWidth),
          pixelHeight_(pixelHeight),
          cameraModel_(std::move(cameraModel)) {}
    const std::vector<QXBRAWDecodedFrame>& frames() const { return frames_; }
    double durationSeconds() const { return durationSeconds_; }
    std::int64_t pixelWidth() const { return pixelWidth_; }
    std::int64_t pixelHeight() const { return pixelHeight_; }
    const std::optional<std::string>& cameraModel() const { return cameraModel_; }

private:
    std::vector<QXBRAWDecodedFrame> frames_;
    double durationSeconds_;
    std::int64_t pixelWidth_;
    std::int64_t pixelHeight_;
    std::optional<std::string> cameraModel_;
};

// A caller's pixel buffer; the bridge only writes into 32-bit BGRA ones.
struct QXPixelBuffer {
    static constexpr std::uint32_t formatBGRA = 0x42475241;  // 'BGRA'
    std::uint32_t pixelFormat = formatBGRA;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::uint8_t* baseAddress = nullptr;
};

enum class QXBRAWAudioExtractionStatus : int {
    success = 0,
    noAudio = 1,
    decoderUnavailable = 2,
    cannotOpen = 3,
    unsupportedFormat = 4,
    readFailed = 5,
    writeFailed = 6,
};

class QXFrameCallback;
class QXPixelBufferCallback;

// An open clip that renders the JPEG of the frame shown at any time.
class QXBRAWPlaybackSession {
public:
    // Throws QXBRAWError.
    QXBRAWPlaybackSession(const std::filesystem::path& url, std::int64_t maxPixelSize, double jpegQuality);
    ~QXBRAWPlaybackSession();
    QXBRAWPlaybackSession(const QXBRAWPlaybackSession&) = delete;
    QXBRAWPlaybackSession& operator=(const QXBRAWPlaybackSession&) = delete;

    double durationSeconds() const { return durationSeconds_; }
    double frameRate() const { return frameRate_; }
    std::int64_t pixelWidth() const { return pixelWidth_; }
    std::int64_t pixelHeight() const { return pixelHeight_; }

    // One frame at a time per session. Throws QXBRAWError.
    std::vector<std::uint8_t> jpegFrameAtSeconds(double seconds);

private:
    void teardown();

    const paxellon_braw_plugin* plugin_ = nullptr;
    pxb_codec* codec_ = nullptr;
    pxb_clip* clip_ = nullptr;
    std::unique_ptr<QXFrameCallback> callback_;
    std::uint64_t frameCount_ = 0;
    double durationSeconds_ = 0;
    double frameRate_ = 0;
    std::int64_t pixelWidth_ = 0;
    std::int64_t pixelHeight_ = 0;
    std::mutex serial_;
};

// An open clip that renders numbered frames into BGRA buffers of the output
// size. One frame at a time: the caller must not render from two threads.
class QXBRAWFrameReader {
public:
    // Throws QXBRAWError.
    QXBRAWFrameReader(const std::filesystem::path& url, std::int64_t maxOutputDimension);
    ~QXBRAWFrameReader();
    QXBRAWFrameReader(const QXBRAWFrameReader&) = delete;
    QXBRAWFrameReader& operator=(const QXBRAWFrameReader&) = delete;

    double frameRate() const { return frameRate_; }
    std::int64_t frameCount() const { return frameCount_; }
    std::int64_t pixelWidth() const { return pixelWidth_; }
    std::int64_t pixelHeight() const { return pixelHeight_; }
    std::int64_t outputWidth() const { return outputWidth_; }
    std::int64_t outputHeight() const { return outputHeight_; }

    // Throws QXBRAWError.
    void renderFrame(std::int64_t frame, QXPixelBuffer* buffer);

private:
    void teardown();

    const paxellon_braw_plugin* plugin_ = nullptr;
    pxb_codec* codec_ = nullptr;
    pxb_clip* clip_ = nullptr;
    std::unique_ptr<QXPixelBufferCallback> callback_;
    double frameRate_ = 0;
    std::int64_t frameCount_ = 0;
    std::int64_t pixelWidth_ = 0;
    std::int64_t pixelHeight_ = 0;
    std::int64_t outputWidth_ = 0;
    std::int64_t outputHeight_ = 0;
};

namespace QXBRAWSDKBridge {
// The decoder can be loaded and starts a codec.
bool isSDKAvailable();
// Samples the clip into JPEG frames with a detail score. Throws QXBRAWError.
QXBRAWClipExtraction extractClip(const std::filesystem::path& url, std::int64_t maxPixelSize,
                                 double jpegQuality, double framesPerMinute, std::int64_t frameCap);
// Writes the clip's sound as a PCM WAV file.
QXBRAWAudioExtractionStatus extractAudio(const std::filesystem::path& url,
                                         const std::filesystem::path& output);
}  // namespace QXBRAWSDKBridge

// Where the decoder plugin is looked for, and what a refused one reports.
namespace QXBRAWPlugin {
inline constexpr const char* fileName = "paxellon-braw-decoder.so";
// Folders searched in order for `fileName`. By default only "plugins" beside
// the executable's real path; the application adds its data folder.
void setSearchFolders(std::vector<std::filesystem::path> folders);
std::vector<std::filesystem::path> searchFolders();
// "plugins" in the folder of the running executable's real path.
std::filesystem::path executablePluginFolder();
// Receives each refusal once per file and reason (default: standard error).
void setLogHandler(std::function<void(const std::string&)> handler);
// The loaded plugin, loading it when none is yet (each call searches again
// until one loads); null when there is none.
const paxellon_braw_plugin* loaded();
}  // namespace QXBRAWPlugin

// What the scaling rules and the frame list give; exposed for their callers' checks.
namespace QXBRAWRules {
// Rule A: the four-character scale of a playback session.
std::uint32_t playbackScale(std::uint32_t width, std::uint32_t height, std::int64_t maxPixelSize);
struct ReaderOutput {
    std::int64_t width;
    std::int64_t height;
    std::uint32_t scale;
};
// Rule B: the reader's output size and scale.
ReaderOutput readerOutput(std::uint32_t width, std::uint32_t height, std::int64_t maxOutputDimension);
// The frame numbers an extraction decodes.
std::vector<std::uint64_t> extractionFrames(std::uint64_t frameCount, double frameRate,
                                            double framesPerMinute, std::int64_t frameCap);
}  // namespace QXBRAWRules

// The process-wide recursive lock around creating and releasing decoder objects.
std::recursive_mutex& sdkLock();

}  // namespace qxbraw
