#pragma once

// FFmpeg behind two questions: the frame of a video shown at a time, and the
// nearest key frame at or before a time. Only .cpp files include it.

#include "Platform/Cancellation.h"
#include "Previews/PreviewImage.h"
#include "Video/ProfessionalMediaTool.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pax {

struct VideoFileInfo {
    double durationSeconds = 0;  // 0 when the file gives none
    // Stored size, before the display rotation.
    std::optional<std::int64_t> naturalWidth;
    std::optional<std::int64_t> naturalHeight;
    // The container's tags, then the video stream's.
    MediaTags tags;
};

struct DecodedVideoFrame {
    PreviewImage image;  // rgb8, sRGB, upright
    double deliveredSeconds = 0;
};

class VideoReader {
public:
    // Throws VideoExtractError: notReadable when the file has no decodable
    // video stream, timedOut past the deadline. `cancellation` also stops reads.
    VideoReader(const std::filesystem::path& file, double timeoutSeconds,
                CancellationToken cancellation = {});
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const VideoFileInfo& info() const;
    // The frame shown at `seconds`, upright and at most maxEdge long; nothing
    // when no frame could be decoded. Throws VideoExtractError (timedOut) past the deadline.
    std::optional<DecodedVideoFrame> frameAt(double seconds, int maxEdge);
    // The key frame at or before `seconds` (the first frame the decoder gives
    // after seeking there), with its own time when the file gives one, else
    // `seconds`. Nothing when none decodes.
    std::optional<DecodedVideoFrame> keyFrameAt(double seconds, int maxEdge);
    bool timedOut() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pax
