#pragma once

// FFmpeg behind one question: the frame of a video shown at a time. Only .cpp
// files of this area include it.

#include "Previews/PreviewImage.h"
#include "Video/VideoFrames.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace pax {

struct VideoFileInfo {
    VideoMeta meta;
    bool hasVideo = false;
};

struct DecodedVideoFrame {
    PreviewImage image;  // rgb8, sRGB
    double deliveredSeconds = 0;
};

enum class VideoReadFailure { notReadable, timedOut, cancelled };

class VideoReader {
public:
    // Throws VideoExtractError (notReadable) when the file has no decodable video stream.
    VideoReader(const std::filesystem::path& file, double timeoutSeconds, std::function<bool()> cancelled);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const VideoMeta& meta() const;
    // The frame shown at `seconds`, upright and at most maxEdge long; nothing
    // when no frame could be decoded. Throws VideoExtractError (timedOut) past the deadline.
    std::optional<DecodedVideoFrame> frameAt(double seconds, int maxEdge);
    bool timedOut() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pax
