#pragma once

// Representative frames, a poster and metadata of one video: the frame
// extractor with its settings and errors, and the builder of a video's
// catalogue rows.

#include "Database/Photo.h"
#include "Database/Blob.h"
#include "Platform/Cancellation.h"
#include "Platform/Date.h"
#include "Platform/Error.h"
#include "Video/ProfessionalMediaTool.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct PhotosVideoAsset;
struct PreviewImage;

struct ExtractedFrame {
    std::int64_t index = 0;
    double timeSeconds = 0;
    Blob jpeg;  // HEIC or JPEG
    double contentScore = 0;
};

struct VideoMeta {
    double durationSeconds = 0;
    std::optional<Date> capturedAt;
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
};

struct VideoExtraction {
    std::vector<ExtractedFrame> frames;
    std::size_t posterIndex = 0;
    VideoMeta meta;
};

class VideoExtractError : public Error {
public:
    enum class Code { notReadable, brawDecoderUnavailable, timedOut, noFrames };
    explicit VideoExtractError(Code code, std::string detail = {});
    Code code() const noexcept { return code_; }
    static std::string description(Code code);

private:
    Code code_;
};

// What the blocking ways look at before every frame or batch.
struct ExtractionStop {
    CancellationToken token;
    bool requested() const { return token.isCancelled(); }
    void throwIfRequested() const;
};

// A plain value: settings only, no state between calls. The media tool and the
// RAW bridge are the ones installed at start-up.
struct VideoFrameExtractor {
    std::int64_t maxPixelSize = 256;
    double jpegQuality = 0.5;
    double framesPerMinute = 4.0;
    std::int64_t frameCap = 60;
    double perClipTimeout = 20.0;
    std::int64_t mediaToolBatchSize = 8;

    // A video file of a folder archive, routed by its extension; everything but
    // the media-tool-only formats within perClipTimeout. The work runs on the
    // video pool; the call finishes in the caller's context and only after the
    // work has stopped. Throws VideoExtractError, ToolError, RawBridgeError,
    // FileSystemError or CancelledError.
    QCoro::Task<VideoExtraction> extract(std::filesystem::path url,
                                         CancellationToken cancellation = {}) const;
    // A video of the photo library, always decoded in-process, within perClipTimeout.
    QCoro::Task<VideoExtraction> extract(const PhotosVideoAsset& asset,
                                         CancellationToken cancellation = {}) const;
    // extract(url) for callers on a pool thread: blocks until it is done.
    VideoExtraction extractFromURL(const std::filesystem::path& file,
                                   const CancellationToken& cancellation = {}) const;

    // Races `operation` against perClipTimeout on the continuous clock; fails
    // with timedOut once the cancelled operation has returned.
    QCoro::Task<VideoExtraction> withClipTimeout(
        std::function<QCoro::Task<VideoExtraction>(CancellationToken)> operation,
        CancellationToken cancellation = {}) const;

    // The frame times of a video of `duration` seconds (positive, finite);
    // throws notReadable when the plan cannot be counted.
    std::vector<double> sampleTimes(double duration) const;

    // The blocking ways.
    VideoExtraction extractFromAsset(const std::filesystem::path& file, const ExtractionStop& stop) const;
    VideoExtraction extractByFormat(const std::filesystem::path& file, const ExtractionStop& stop) const;
    VideoExtraction extractWithMediaTool(const std::filesystem::path& file, const ExtractionStop& stop) const;
    VideoExtraction extractBRAW(const std::filesystem::path& file) const;

    // Case-insensitive lookup; the first candidate with a non-blank value, trimmed.
    static std::optional<std::string> firstTag(const std::vector<std::string>& candidates,
                                               const MediaTags& tags);
    static std::optional<Date> captureDate(const MediaTags& tags);
    // Reads the date texts media tools write; nothing when none fits.
    static std::optional<Date> parseMediaDate(std::string_view text);
    // Population variance of an 8 × 8 grey thumbnail of the image.
    static double contentScore(const PreviewImage& image);
    // Position of the first frame with the highest score.
    static std::size_t posterIndex(const std::vector<ExtractedFrame>& frames);
};

struct VideoFrameRow {
    Photo photo;
    Blob jpeg;
};

struct VideoFrameRows {
    Photo video;
    Blob posterJPEG;
    std::vector<VideoFrameRow> frames;
};

// The completed video record, the poster's bytes and one row per other frame.
VideoFrameRows videoFrameRows(const Photo& video, const VideoExtraction& extraction,
                              std::optional<Date> fallbackCaptureDate, Date now);

struct PhotosVideoRows;
// What the photo-library pass asks of a video: extract(asset:) within the
// clip's time limit, then its rows, the asset's creation date as fallback.
// Any failure, or no extractor (video indexing off), gives nothing. Blocks;
// for the pass's worker thread.
std::optional<PhotosVideoRows> photosVideoRows(const std::optional<VideoFrameExtractor>& extractor,
                                               const PhotosVideoAsset& asset, const Photo& video,
                                               std::optional<Date> creationDate, Date now);

}  // namespace pax
