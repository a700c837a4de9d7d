#pragma once

// What an indexing run needs of video frames: the frame extractor with its
// settings and errors (FFmpeg's libraries), the gate that bounds concurrent
// extractions, and the builder of a video's catalogue rows.

#include "Database/Photo.h"
#include "Database/Sqlite.h"
#include "Platform/Date.h"
#include "Platform/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct ExtractedFrame {
    std::int64_t index = 0;
    double timeSeconds = 0;
    Blob jpeg;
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

struct VideoFrameExtractor {
    std::int64_t maxPixelSize = 256;
    double jpegQuality = 0.5;
    double framesPerMinute = 4.0;
    std::int64_t frameCap = 12;
    double perClipTimeout = 20.0;
    std::int64_t mediaToolBatchSize = 8;

    // Samples frames evenly over the video (at least one, at most frameCap),
    // upright and at most maxPixelSize on the long edge; the poster is the frame
    // with the most content. Throws VideoExtractError.
    VideoExtraction extractFromURL(const std::filesystem::path& file,
                                   const std::function<bool()>& cancelled = {}) const;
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

}  // namespace pax
