#include "Video/VideoFrames.h"

#include "Previews/TinyThumbnailEncoder.h"
#include "Sources/PlausibleDate.h"
#include "Video/VideoDecoding.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace pax {

VideoExtractError::VideoExtractError(Code code, std::string detail)
    : Error(description(code), std::move(detail)), code_(code) {}

std::string VideoExtractError::description(Code code) {
    switch (code) {
        case Code::notReadable:
            return "The video could not be read.";
        case Code::brawDecoderUnavailable:
            return "Blackmagic RAW requires a compatible BRAW decoder or MediaExtension.";
        case Code::timedOut:
            return "Reading the video timed out.";
        case Code::noFrames:
            return "The video did not contain any readable frames.";
    }
    return "The video could not be read.";
}

// ---- VideoReader -----------------------------------------------------------

namespace {

// Turns an rgb8 image clockwise by 90, 180 or 270 degrees.
PreviewImage rotated(const PreviewImage& image, int degrees) {
    if (degrees != 90 && degrees != 180 && degrees != 270) return image;
    const int w = image.width, h = image.height;
    const bool swaps = degrees != 180;
    PreviewImage out = PreviewImage::allocate(swaps ? h : w, swaps ? w : h, PreviewPixelFormat::rgb8);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* from = image.row(y);
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            if (degrees == 90) {
                tx = h - 1 - y;
                ty = x;
            } else if (degrees == 180) {
                tx = w - 1 - x;
                ty = h - 1 - y;
            } else {
                tx = y;
                ty = w - 1 - x;
            }
            std::uint8_t* to = out.mutableRow(ty) + static_cast<std::ptrdiff_t>(tx) * 3;
            to[0] = from[x * 3];
            to[1] = from[x * 3 + 1];
            to[2] = from[x * 3 + 2];
        }
    }
    return out;
}

}  // namespace

struct VideoReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* kept = nullptr;
    int stream = -1;
    std::chrono::steady_clock::time_point deadline;
    std::function<bool()> cancelled;
    bool timedOut = false;
    VideoMeta meta;
    int rotation = 0;  // clockwise degrees to turn decoded frames upright

    static int interrupt(void* opaque) {
        auto* d = static_cast<Impl*>(opaque);
        if (std::chrono::steady_clock::now() > d->deadline) {
            d->timedOut = true;
            return 1;
        }
        return d->cancelled && d->cancelled() ? 1 : 0;
    }

    ~Impl() {
        av_frame_free(&kept);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
    }

    double seconds(std::int64_t pts) const {
        AVStream* s = format->streams[stream];
        std::int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
        return static_cast<double>(pts - start) * av_q2d(s->time_base);
    }

    std::optional<PreviewImage> convert(const AVFrame* source, int maxEdge) const {
        int width = source->width, height = source->height;
        if (width < 1 || height < 1) return std::nullopt;
        double scale = std::min(1.0, static_cast<double>(std::max(maxEdge, 1)) / std::max(width, height));
        int outWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
        int outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
        SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(source->format), outWidth,
                                         outHeight, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws) return std::nullopt;
        PreviewImage scaled = PreviewImage::allocate(outWidth, outHeight, PreviewPixelFormat::rgb8);
        std::uint8_t* planes[4] = {scaled.mutableRow(0), nullptr, nullptr, nullptr};
        int strides[4] = {scaled.stride, 0, 0, 0};
        int rows = sws_scale(sws, source->data, source->linesize, 0, height, planes, strides);
        sws_freeContext(sws);
        if (rows <= 0) return std::nullopt;
        return rotated(scaled, rotation);
    }
};

namespace {

std::optional<std::string> tag(AVDictionary* dictionary, const char* key) {
    AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    if (!entry || !entry->value) return std::nullopt;
    return std::string(entry->value);
}

}  // namespace

VideoReader::VideoReader(const std::filesystem::path& file, double timeoutSeconds,
                         std::function<bool()> cancelled)
    : impl_(std::make_unique<Impl>()) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    Impl& d = *impl_;
    d.deadline = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, timeoutSeconds) * 1000));
    d.cancelled = std::move(cancelled);
    d.format = avformat_alloc_context();
    if (!d.format) throw VideoExtractError(VideoExtractError::Code::notReadable);
    d.format->interrupt_callback.callback = &Impl::interrupt;
    d.format->interrupt_callback.opaque = &d;
    if (avformat_open_input(&d.format, file.c_str(), nullptr, nullptr) < 0) {
        d.format = nullptr;  // freed by the failed open
        throw VideoExtractError(d.timedOut ? VideoExtractError::Code::timedOut
                                           : VideoExtractError::Code::notReadable);
    }
    if (avformat_find_stream_info(d.format, nullptr) < 0)
        throw VideoExtractError(d.timedOut ? VideoExtractError::Code::timedOut
                                           : VideoExtractError::Code::notReadable);
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) throw VideoExtractError(VideoExtractError::Code::notReadable);
    AVStream* s = d.format->streams[d.stream];
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, s->codecpar) < 0)
        throw VideoExtractError(VideoExtractError::Code::notReadable);
    d.codec->thread_count = 2;
    if (avcodec_open2(d.codec, decoder, nullptr) < 0)
        throw VideoExtractError(VideoExtractError::Code::notReadable);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.kept = av_frame_alloc();
    if (!d.packet || !d.frame || !d.kept) throw VideoExtractError(VideoExtractError::Code::notReadable);

    if (const std::uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        double theta = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(theta)) {
            int degrees = static_cast<int>(std::lround(-theta));
            d.rotation = ((degrees % 360) + 360) % 360;
        }
    }
    double duration = 0;
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        duration = static_cast<double>(d.format->duration) / AV_TIME_BASE;
    d.meta.durationSeconds = duration;
    if (s->codecpar->width > 0 && s->codecpar->height > 0) {
        d.meta.pixelWidth = s->codecpar->width;
        d.meta.pixelHeight = s->codecpar->height;
    }
    auto fromTags = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
        for (const char* key : keys) {
            if (auto value = tag(d.format->metadata, key)) return value;
            if (auto value = tag(s->metadata, key)) return value;
        }
        return std::nullopt;
    };
    d.meta.cameraMake = fromTags({"com.apple.quicktime.make", "make"});
    d.meta.cameraModel = fromTags({"com.apple.quicktime.model", "model"});
    if (auto created = fromTags({"com.apple.quicktime.creationdate", "creation_time"})) {
        QDateTime parsed = QDateTime::fromString(QString::fromStdString(*created), Qt::ISODateWithMs);
        if (!parsed.isValid()) parsed = QDateTime::fromString(QString::fromStdString(*created), Qt::ISODate);
        if (parsed.isValid()) d.meta.capturedAt = Date{std::chrono::milliseconds(parsed.toMSecsSinceEpoch())};
    }
}

VideoReader::~VideoReader() = default;

const VideoMeta& VideoReader::meta() const {
    return impl_->meta;
}
bool VideoReader::timedOut() const {
    return impl_->timedOut;
}

std::optional<DecodedVideoFrame> VideoReader::frameAt(double seconds, int maxEdge) {
    Impl& d = *impl_;
    AVStream* s = d.format->streams[d.stream];
    std::int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
    std::int64_t target = start + static_cast<std::int64_t>(seconds / av_q2d(s->time_base));
    if (av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(d.format, d.stream, start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(d.codec);
    av_frame_unref(d.kept);

    bool haveKept = false, passed = false;
    double keptSeconds = 0;
    auto take = [&](AVFrame* f) {
        std::int64_t pts = f->best_effort_timestamp;
        double t = pts == AV_NOPTS_VALUE ? keptSeconds : d.seconds(pts);
        if (t <= seconds + 1e-6 || !haveKept) {
            av_frame_unref(d.kept);
            av_frame_move_ref(d.kept, f);
            keptSeconds = t;
            haveKept = true;
            if (t > seconds + 1e-6) passed = true;
        } else {
            passed = true;
        }
        av_frame_unref(f);
    };
    bool ended = false;
    while (!passed && !ended) {
        int status = av_read_frame(d.format, d.packet);
        if (status < 0) {
            if (d.timedOut) throw VideoExtractError(VideoExtractError::Code::timedOut);
            avcodec_send_packet(d.codec, nullptr);
            ended = true;
        } else {
            if (d.packet->stream_index == d.stream) avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
        }
        while (!passed) {
            int received = avcodec_receive_frame(d.codec, d.frame);
            if (received < 0) break;
            take(d.frame);
        }
    }
    if (!haveKept) return std::nullopt;
    double delivered = keptSeconds;
    if (passed && keptSeconds <= seconds + 1e-6) {
        delivered = seconds;  // the kept frame is the one on screen at that time
    } else if (ended) {
        double frameDuration = s->avg_frame_rate.num > 0 ? 1.0 / av_q2d(s->avg_frame_rate) : 0;
        if (keptSeconds <= seconds && seconds < keptSeconds + frameDuration) delivered = seconds;
    }
    auto image = d.convert(d.kept, maxEdge);
    if (!image) return std::nullopt;
    return DecodedVideoFrame{std::move(*image), delivered};
}

// ---- extraction --------------------------------------------------------------

namespace {

double contentScore(const PreviewImage& image) {
    if (image.isNull() || image.format != PreviewPixelFormat::rgb8) return 0;
    double sum = 0, squares = 0;
    const double count = static_cast<double>(image.width) * image.height;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width; ++x, p += 3) {
            double grey = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            sum += grey;
            squares += grey * grey;
        }
    }
    double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

}  // namespace

VideoExtraction VideoFrameExtractor::extractFromURL(const std::filesystem::path& file,
                                                    const std::function<bool()>& cancelled) const {
    if (file.extension() == ".braw" || file.extension() == ".BRAW")
        throw VideoExtractError(VideoExtractError::Code::brawDecoderUnavailable);
    VideoReader reader(file, perClipTimeout, cancelled);
    VideoExtraction extraction;
    extraction.meta = reader.meta();
    double duration = extraction.meta.durationSeconds;
    std::int64_t count = 1;
    if (duration > 0 && std::isfinite(duration))
        count = static_cast<std::int64_t>(std::ceil(duration / 60.0 * framesPerMinute));
    count = std::clamp<std::int64_t>(count, 1, std::max<std::int64_t>(frameCap, 1));
    for (std::int64_t k = 0; k < count; ++k) {
        double time =
            duration > 0 ? (static_cast<double>(k) + 0.5) * duration / static_cast<double>(count) : 0;
        std::optional<DecodedVideoFrame> decoded = reader.frameAt(time, static_cast<int>(maxPixelSize));
        if (!decoded) continue;
        ExtractedFrame frame;
        frame.index = static_cast<std::int64_t>(extraction.frames.size());
        frame.timeSeconds = time;
        try {
            frame.jpeg = TinyThumbnailEncoder::encode(decoded->image, PreviewFileType::jpeg, jpegQuality);
        } catch (const TinyThumbnailEncoder::EncodeError&) {
            continue;
        }
        frame.contentScore = contentScore(decoded->image);
        extraction.frames.push_back(std::move(frame));
    }
    if (extraction.frames.empty()) throw VideoExtractError(VideoExtractError::Code::noFrames);
    for (std::size_t i = 1; i < extraction.frames.size(); ++i)
        if (extraction.frames[i].contentScore > extraction.frames[extraction.posterIndex].contentScore)
            extraction.posterIndex = i;
    return extraction;
}

VideoFrameRows videoFrameRows(const Photo& video, const VideoExtraction& extraction,
                              std::optional<Date> fallbackCaptureDate, Date now) {
    std::optional<Date> captured = plausibleCaptureDate(extraction.meta.capturedAt, now);
    if (!captured) captured = plausibleCaptureDate(fallbackCaptureDate, now);
    const ExtractedFrame& poster = extraction.frames.at(extraction.posterIndex);

    VideoFrameRows rows;
    rows.video = video;
    Photo& v = rows.video;
    v.capturedAt = captured;
    v.cameraMake = extraction.meta.cameraMake;
    v.cameraModel = extraction.meta.cameraModel;
    v.pixelWidth = extraction.meta.pixelWidth;
    v.pixelHeight = extraction.meta.pixelHeight;
    try {
        nlohmann::ordered_json json;
        json["durationSeconds"] = extraction.meta.durationSeconds;
        json["isVideo"] = true;
        v.metadataJSON = json.dump();
    } catch (const nlohmann::json::exception&) {
        v.metadataJSON.reset();
    }
    v.isRepresentative = true;
    v.stackOrder = static_cast<std::int64_t>(extraction.posterIndex);
    v.videoTimeSeconds = poster.timeSeconds;
    v.processingState = ProcessingState::complete;
    v.errorMessage.reset();
    v.updatedAt = now;
    rows.posterJPEG = poster.jpeg;

    if (extraction.frames.size() > 1) rows.frames.reserve(extraction.frames.size() - 1);
    for (std::size_t i = 0; i < extraction.frames.size(); ++i) {
        if (i == extraction.posterIndex) continue;
        const ExtractedFrame& f = extraction.frames[i];
        Photo p;
        p.archiveId = video.archiveId;
        p.relativePath = video.relativePath + '\x01' + std::to_string(i);
        p.fileName = video.fileName;
        p.fileExtension = video.fileExtension;
        p.folderPath = std::filesystem::path(p.relativePath).parent_path().generic_string();
        p.fileSize = 0;
        p.fileModifiedAt = video.fileModifiedAt;
        if (captured)
            p.capturedAt = *captured + std::chrono::milliseconds(
                                           static_cast<std::int64_t>(std::llround(f.timeSeconds * 1000)));
        p.isRepresentative = false;
        p.stackOrder = static_cast<std::int64_t>(i);
        p.cameraMake = v.cameraMake;
        p.cameraModel = v.cameraModel;
        p.pixelWidth = v.pixelWidth;
        p.pixelHeight = v.pixelHeight;
        p.videoTimeSeconds = f.timeSeconds;
        p.sourceRelativePath = video.relativePath;
        p.processingState = ProcessingState::complete;
        p.createdAt = now;
        p.updatedAt = now;
        rows.frames.push_back({std::move(p), f.jpeg});
    }
    return rows;
}

}  // namespace pax
