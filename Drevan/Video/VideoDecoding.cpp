/*
 * Opens a video through FFmpeg and turns the frame for a requested time into an upright rgb8
 * picture. The VideoReader constructor sets the deadline and token before the first read, opens
 * the best video stream's decoder, and fills in the rotation, duration and tags. From then on
 * frameAt and keyFrameAt each seek, flush the decoder, feed it packets and hand the chosen frame
 * to convert, which scales and then rotates it. Both work on one shared demuxer, decoder and
 * packet, so calls on a reader must not overlap. The deadline is fixed at construction and covers
 * opening together with all later reads.
 */
#include "Video/VideoDecoding.h"

#include "Platform/UserFile.h"
#include "Video/VideoFrames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

namespace pax {

// ---- VideoReader -----------------------------------------------------------

namespace {

// Turns an rgb8 image clockwise by 90, 180 or 270 degrees.
PreviewImage rotated(const PreviewImage& image, int degrees) {
    // Angles other than the three quarter turns, 0 and 45 among them, give back an unchanged copy.
    if (degrees != 90 && degrees != 180 && degrees != 270) return image;
    const int w = image.width, h = image.height;
    const bool swaps = degrees != 180;
    PreviewImage out = PreviewImage::allocate(swaps ? h : w, swaps ? w : h, PreviewPixelFormat::rgb8);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* from = image.row(y);
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            // With a 4 by 2 image turned by 90, the output is 2 by 4 and pixel (0, 0) lands at (1,
            // 0): top left becomes top right.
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
    // These five pointers are owned here and stay null until the constructor fills them. If the
    // constructor throws halfway, impl_ is already complete, so ~Impl still runs and frees
    // whatever was set.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* kept = nullptr;
    int stream = -1;
    std::chrono::steady_clock::time_point deadline;
    CancellationToken cancellation;
    bool timedOut = false;
    VideoFileInfo info;
    int rotation = 0;  // clockwise degrees to turn decoded frames upright

    // FFmpeg calls this during blocking I/O, and a non-zero result aborts the operation. Only the
    // deadline sets timedOut, which is how the callers tell a timeout from a cancelled or failed
    // read.
    static int interrupt(void* opaque) {
        auto* d = static_cast<Impl*>(opaque);
        if (std::chrono::steady_clock::now() > d->deadline) {
            d->timedOut = true;
            return 1;
        }
        return d->cancellation.isCancelled() ? 1 : 0;
    }

    ~Impl() {
        av_frame_free(&kept);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
    }

    // Timestamps count from the stream's own start. With a time base of 1/90000 and a start of
    // 9000, pts 99000 is 1.0 second.
    double seconds(std::int64_t pts) const {
        AVStream* s = format->streams[stream];
        std::int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
        return static_cast<double>(pts - start) * av_q2d(s->time_base);
    }

    std::optional<PreviewImage> convert(const AVFrame* source, int maxEdge) const {
        int width = source->width, height = source->height;
        if (width < 1 || height < 1) return std::nullopt;
        // The scale stops at 1, so small videos are not enlarged. A 3840 by 2160 frame with
        // maxEdge 1280 becomes 1280 by 720, and a maxEdge below 1 counts as 1.
        double scale = std::min(1.0, static_cast<double>(std::max(maxEdge, 1)) / std::max(width, height));
        // A very narrow frame could round to zero pixels on its short side, hence the lower bound
        // of 1 on both sides.
        int outWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
        int outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
        SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(source->format), outWidth,
                                         outHeight, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws) return std::nullopt;
        // YUV to RGB with the frame's own matrix and range (BT.709 for HD when unmarked).
        int space = source->colorspace;
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB)
            space = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        const int fullRange = source->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        const int* coefficients = sws_getCoefficients(space);
        // The output is full range. Brightness 0 and the two values of 1 << 16, which is 1.0 in
        // 16.16 fixed point, leave brightness, contrast and saturation as they are.
        sws_setColorspaceDetails(sws, coefficients, fullRange, sws_getCoefficients(AVCOL_SPC_BT709), 1, 0,
                                 1 << 16, 1 << 16);
        PreviewImage scaled = PreviewImage::allocate(outWidth, outHeight, PreviewPixelFormat::rgb8);
        std::uint8_t* planes[4] = {scaled.mutableRow(0), nullptr, nullptr, nullptr};
        int strides[4] = {scaled.stride, 0, 0, 0};
        int rows = sws_scale(sws, source->data, source->linesize, 0, height, planes, strides);
        sws_freeContext(sws);
        if (rows <= 0) return std::nullopt;
        // Turning comes after scaling, so fewer pixels are moved, and a quarter turn does not
        // change the length of the longer edge.
        return rotated(scaled, rotation);
    }
};

VideoReader::VideoReader(const std::filesystem::path& file, double timeoutSeconds,
                         CancellationToken cancellation)
    : impl_(std::make_unique<Impl>()) {
    // The FFmpeg log level belongs to the whole process, so the first reader sets it once for all.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    Impl& d = *impl_;
    // A limit too large to count in milliseconds is no limit.
    if (std::isfinite(timeoutSeconds) && timeoutSeconds < 1.0e9)
        d.deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, timeoutSeconds) * 1000));
    else
        d.deadline = std::chrono::steady_clock::time_point::max();
    d.cancellation = std::move(cancellation);
    // The demuxer opens the path itself and would wait on a FIFO for ever.
    if (!UserFile::isReadable(file)) throw VideoExtractError(VideoExtractError::Code::notReadable);
    // The context is allocated by hand because the interrupt callback has to be in place before
    // avformat_open_input, which already reads from the file.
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
    // Picks both the stream and a decoder for it. A file with only audio, or with a codec this
    // FFmpeg cannot decode, ends here as notReadable.
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) throw VideoExtractError(VideoExtractError::Code::notReadable);
    AVStream* s = d.format->streams[d.stream];
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, s->codecpar) < 0)
        throw VideoExtractError(VideoExtractError::Code::notReadable);
    // Has to be set before avcodec_open2, which creates the decoder's threads.
    d.codec->thread_count = 2;
    if (avcodec_open2(d.codec, decoder, nullptr) < 0)
        throw VideoExtractError(VideoExtractError::Code::notReadable);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.kept = av_frame_alloc();
    if (!d.packet || !d.frame || !d.kept) throw VideoExtractError(VideoExtractError::Code::notReadable);

    if (const std::uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        // FFmpeg gives the angle counterclockwise, or NaN for a matrix it cannot invert. Negated
        // and wrapped into 0 to 359, -90 becomes 90 and 90 becomes 270.
        double theta = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(theta)) {
            int degrees = static_cast<int>(std::lround(-theta));
            d.rotation = ((degrees % 360) + 360) % 360;
        }
    }
    // The video stream's own length wins over the container's, which counts in units of
    // AV_TIME_BASE: 5000000 there is 5 seconds. With neither, the duration stays 0.
    double duration = 0;
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        duration = static_cast<double>(d.format->duration) / AV_TIME_BASE;
    d.info.durationSeconds = duration;
    if (s->codecpar->width > 0 && s->codecpar->height > 0) {
        d.info.naturalWidth = s->codecpar->width;
        d.info.naturalHeight = s->codecpar->height;
    }
    auto addTags = [&](AVDictionary* dictionary) {
        const AVDictionaryEntry* entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry back moves on to the next one.
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
            if (entry->key && entry->value) d.info.tags.emplace_back(entry->key, entry->value);
    };
    addTags(d.format->metadata);
    addTags(s->metadata);
}

VideoReader::~VideoReader() = default;

const VideoFileInfo& VideoReader::info() const {
    return impl_->info;
}
bool VideoReader::timedOut() const {
    return impl_->timedOut;
}

// Decodes forward from the key frame before the target, keeping the latest frame that is not after
// `seconds`, and stops at the first later one. The cost therefore grows with the distance from
// that key frame.
std::optional<DecodedVideoFrame> VideoReader::frameAt(double seconds, int maxEdge) {
    Impl& d = *impl_;
    AVStream* s = d.format->streams[d.stream];
    std::int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
    std::int64_t target = start + static_cast<std::int64_t>(seconds / av_q2d(s->time_base));
    // AVSEEK_FLAG_BACKWARD lands at or before the target, which leaves the decoder a key frame to
    // begin with. If that seek fails, reading restarts from the stream's beginning.
    if (av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(d.format, d.stream, start, AVSEEK_FLAG_BACKWARD);
    // Drops frames still buffered from the previous position, which would otherwise come out
    // first. It also makes a decoder that was drained by an earlier call accept packets again.
    avcodec_flush_buffers(d.codec);
    av_frame_unref(d.kept);

    bool haveKept = false, passed = false;
    double keptSeconds = 0;
    auto take = [&](AVFrame* f) {
        std::int64_t pts = f->best_effort_timestamp;
        double t = pts == AV_NOPTS_VALUE ? keptSeconds : d.seconds(pts);
        // For 1.01 seconds and frames at 0.96, 1.00 and 1.04, the first is kept, the second
        // replaces it and the third ends the search. The 1e-6 absorbs rounding in the tick
        // conversion.
        if (t <= seconds + 1e-6 || !haveKept) {
            av_frame_unref(d.kept);
            av_frame_move_ref(d.kept, f);
            keptSeconds = t;
            haveKept = true;
            // The very first frame is already later than asked. It is kept for want of an earlier
            // one, and the search ends.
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
            // Only the deadline throws. End of file, a read error or a cancelled read all fall
            // through to draining the decoder.
            if (d.timedOut) throw VideoExtractError(VideoExtractError::Code::timedOut);
            // A null packet starts draining, so frames the decoder holds back for reordering still
            // come out.
            avcodec_send_packet(d.codec, nullptr);
            ended = true;
        } else {
            if (d.packet->stream_index == d.stream) avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
        }
        while (!passed) {
            int received = avcodec_receive_frame(d.codec, d.frame);
            // A negative result means that the decoder wants more input, has finished or has
            // failed; the outer loop goes on reading unless the file has ended.
            if (received < 0) break;
            take(d.frame);
        }
    }
    if (!haveKept) return std::nullopt;
    double delivered = keptSeconds;
    if (passed && keptSeconds <= seconds + 1e-6) {
        delivered = seconds;  // the kept frame is the one on screen at that time
    } else if (ended) {
        // No later frame exists to show how long the last one lasts, so it counts as visible for
        // one average frame. At 25 fps a last frame at 9.96 answers 9.98 with 9.98, but 12 with
        // 9.96.
        double frameDuration = s->avg_frame_rate.num > 0 ? 1.0 / av_q2d(s->avg_frame_rate) : 0;
        if (keptSeconds <= seconds && seconds < keptSeconds + frameDuration) delivered = seconds;
    }
    auto image = d.convert(d.kept, maxEdge);
    if (!image) return std::nullopt;
    return DecodedVideoFrame{std::move(*image), delivered};
}

// Takes the first frame after the seek without decoding on to `seconds`. This is cheaper than
// frameAt, but the picture may be older by up to the distance between key frames.
std::optional<DecodedVideoFrame> VideoReader::keyFrameAt(double seconds, int maxEdge) {
    Impl& d = *impl_;
    AVStream* s = d.format->streams[d.stream];
    std::int64_t start = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
    const double ticks = seconds / av_q2d(s->time_base);
    // Converting a non-finite or too large double to a 64-bit integer is undefined, so such times
    // are turned away before the cast.
    if (!std::isfinite(ticks) || std::abs(ticks) > 9.0e18) return std::nullopt;
    std::int64_t target = start + static_cast<std::int64_t>(ticks);
    if (av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(d.format, d.stream, start, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(d.codec);
    bool ended = false;
    while (true) {
        int received = avcodec_receive_frame(d.codec, d.frame);
        if (received == 0) break;
        // AVERROR(EAGAIN) asks for another packet. Other errors, and a drained decoder with
        // nothing left, mean that no frame can be had.
        if (received != AVERROR(EAGAIN) || ended) return std::nullopt;
        int status = av_read_frame(d.format, d.packet);
        if (status < 0) {
            if (d.timedOut) throw VideoExtractError(VideoExtractError::Code::timedOut);
            avcodec_send_packet(d.codec, nullptr);
            ended = true;
            continue;
        }
        if (d.packet->stream_index == d.stream) avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
    }
    double delivered = seconds;
    if (d.frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        double own = d.seconds(d.frame->best_effort_timestamp);
        if (std::isfinite(own)) delivered = own;
    }
    auto image = d.convert(d.frame, maxEdge);
    av_frame_unref(d.frame);
    if (!image) return std::nullopt;
    return DecodedVideoFrame{std::move(*image), delivered};
}

}  // namespace pax
