#include "Imaging.h"
#include "QXBRAWBridge.h"
#include "paxellon_braw_plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace qxbraw {

std::recursive_mutex& sdkLock() {
    static auto* lock = new std::recursive_mutex;  // kept for the life of the process
    return *lock;
}

// ---- callbacks ------------------------------------------------------------------

// The decoder calls these on its own threads; the bridge reads status, JPEG and
// score only after flush has returned, which orders the writes before the reads.
class QXFrameCallback {
public:
    QXFrameCallback(const paxellon_braw_plugin* plugin, std::int64_t maxPixelSize, double jpegQuality,
                    std::uint32_t scale)
        : maxPixelSize(maxPixelSize), jpegQuality(jpegQuality), scale(scale), plugin_(plugin) {}
    ~QXFrameCallback() { jpeg.reset(); }

    pxb_callback table() { return {this, &readThunk, &processThunk}; }
    void reset() {
        status = PXB_RESULT_FAIL;
        jpeg.reset();
        contentScore = 0;
    }

    const std::int64_t maxPixelSize;
    const double jpegQuality;
    const std::uint32_t scale;
    std::atomic<std::int32_t> status{PXB_RESULT_FAIL};
    std::optional<std::vector<std::uint8_t>> jpeg;
    double contentScore = 0;

private:
    static void readThunk(void* context, pxb_job* job, std::int32_t result, pxb_frame* frame);
    static void processThunk(void* context, pxb_job* job, std::int32_t result, pxb_processed_image* image);
    void processComplete(pxb_job* job, std::int32_t result, pxb_processed_image* image);

    const paxellon_braw_plugin* plugin_;
};

class QXPixelBufferCallback {
public:
    QXPixelBufferCallback(const paxellon_braw_plugin* plugin, std::uint32_t scale)
        : scale(scale), plugin_(plugin) {}

    pxb_callback table() { return {this, &readThunk, &processThunk}; }

    const std::uint32_t scale;
    QXPixelBuffer* target = nullptr;
    std::atomic<std::int32_t> status{PXB_RESULT_FAIL};

private:
    static void readThunk(void* context, pxb_job* job, std::int32_t result, pxb_frame* frame);
    static void processThunk(void* context, pxb_job* job, std::int32_t result, pxb_processed_image* image);
    void processComplete(pxb_job* job, std::int32_t result, pxb_processed_image* image);

    const paxellon_braw_plugin* plugin_;
};

namespace {

// Read complete of both callbacks: asks for the decoded picture in `format`.
void readComplete(const paxellon_braw_plugin* plugin, std::atomic<std::int32_t>& status, std::uint32_t scale,
                  std::uint32_t format, pxb_job* job, std::int32_t result, pxb_frame* frame) {
    if (result != PXB_RESULT_OK) {
        status = result;
    } else if (!frame) {
        status = PXB_RESULT_FAIL;
    } else {
        pxb_job* decode = nullptr;
        std::int32_t r = plugin->frame_set_resolution_scale(frame, scale);
        if (r == PXB_RESULT_OK) r = plugin->frame_set_resource_format(frame, format);
        if (r == PXB_RESULT_OK) {
            r = plugin->frame_create_decode_and_process_job(frame, &decode);
            if (r == PXB_RESULT_OK && !decode) r = PXB_RESULT_FAIL;
        }
        if (r == PXB_RESULT_OK) r = plugin->job_submit(decode);
        if (r != PXB_RESULT_OK) {
            if (decode) plugin->release(decode);
            status = r;
        }
    }
    if (job) plugin->release(job);
}

struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t size = 0;
    void* pixels = nullptr;
};

// The processed image's attributes; a failing call's result otherwise.
std::int32_t readImage(const paxellon_braw_plugin* plugin, pxb_processed_image* image, ImageInfo& info) {
    std::int32_t r = plugin->image_width(image, &info.width);
    if (r == PXB_RESULT_OK) r = plugin->image_height(image, &info.height);
    if (r == PXB_RESULT_OK) r = plugin->image_resource_size_bytes(image, &info.size);
    if (r == PXB_RESULT_OK) r = plugin->image_resource(image, &info.pixels);
    return r;
}

bool imageIsWhole(const ImageInfo& info) {
    return info.width > 0 && info.height > 0 && info.pixels &&
           static_cast<std::uint64_t>(info.size) >= static_cast<std::uint64_t>(info.width) * info.height * 4;
}

}  // namespace

void QXFrameCallback::readThunk(void* context, pxb_job* job, std::int32_t result, pxb_frame* frame) {
    auto* self = static_cast<QXFrameCallback*>(context);
    readComplete(self->plugin_, self->status, self->scale, PXB_FORMAT_RGBA, job, result, frame);
}

void QXFrameCallback::processThunk(void* context, pxb_job* job, std::int32_t result,
                                   pxb_processed_image* image) {
    static_cast<QXFrameCallback*>(context)->processComplete(job, result, image);
}

void QXFrameCallback::processComplete(pxb_job* job, std::int32_t result, pxb_processed_image* image) {
    if (result != PXB_RESULT_OK) {
        status = result;
    } else if (!image) {
        status = PXB_RESULT_FAIL;
    } else {
        ImageInfo info;
        const std::int32_t r = readImage(plugin_, image, info);
        if (r != PXB_RESULT_OK) {
            status = r;
        } else {
            if (imageIsWhole(info)) {
                if (auto encoded = imaging::encodeFrame(static_cast<const std::uint8_t*>(info.pixels),
                                                        info.width, info.height, maxPixelSize, jpegQuality)) {
                    jpeg = std::move(encoded->jpeg);
                    contentScore = encoded->contentScore;
                }
            }
            status = jpeg ? PXB_RESULT_OK : PXB_RESULT_FAIL;
        }
    }
    if (job) plugin_->release(job);
}

void QXPixelBufferCallback::readThunk(void* context, pxb_job* job, std::int32_t result, pxb_frame* frame) {
    auto* self = static_cast<QXPixelBufferCallback*>(context);
    readComplete(self->plugin_, self->status, self->scale, PXB_FORMAT_BGRA, job, result, frame);
}

void QXPixelBufferCallback::processThunk(void* context, pxb_job* job, std::int32_t result,
                                         pxb_processed_image* image) {
    static_cast<QXPixelBufferCallback*>(context)->processComplete(job, result, image);
}

void QXPixelBufferCallback::processComplete(pxb_job* job, std::int32_t result, pxb_processed_image* image) {
    if (result != PXB_RESULT_OK) {
        status = result;
    } else if (!image) {
        status = PXB_RESULT_FAIL;
    } else {
        ImageInfo info;
        const std::int32_t r = readImage(plugin_, image, info);
        if (r != PXB_RESULT_OK) {
            status = r;
        } else {
            const bool drawn =
                imageIsWhole(info) && target && target->pixelFormat == QXPixelBuffer::formatBGRA &&
                imaging::drawBGRA(static_cast<const std::uint8_t*>(info.pixels), info.width, info.height,
                                  target->baseAddress, target->width, target->height, target->bytesPerRow);
            status = drawn ? PXB_RESULT_OK : PXB_RESULT_FAIL;
        }
    }
    if (job) plugin_->release(job);
}

// ---- rules ------------------------------------------------------------------------

namespace QXBRAWRules {

std::uint32_t playbackScale(std::uint32_t width, std::uint32_t height, std::int64_t maxPixelSize) {
    // Wider than 32 bits so that L + 3 cannot wrap.
    const std::uint64_t longSide = std::max(width, height);
    const std::uint64_t bound = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(maxPixelSize, 1, std::numeric_limits<std::uint32_t>::max()));
    if (longSide <= bound) return PXB_SCALE_FULL;
    if (bound >= (longSide + 1) / 2) return PXB_SCALE_HALF;
    if (bound >= (longSide + 3) / 4) return PXB_SCALE_QUARTER;
    return PXB_SCALE_EIGHTH;
}

ReaderOutput readerOutput(std::uint32_t width, std::uint32_t height, std::int64_t maxOutputDimension) {
    const std::uint64_t longSide = std::max(width, height);
    const double factor = std::min(
        static_cast<double>(std::max<std::int64_t>(maxOutputDimension, 2)) / static_cast<double>(longSide),
        1.0);
    auto side = [factor](std::uint32_t length) {
        auto value = static_cast<std::int64_t>(std::floor(length * factor));
        value -= value % 2;
        return std::max<std::int64_t>(value, 2);
    };
    ReaderOutput output{side(width), side(height), PXB_SCALE_FULL};
    const auto outputLong = static_cast<std::uint64_t>(std::max(output.width, output.height));
    if (outputLong <= (longSide + 7) / 8)
        output.scale = PXB_SCALE_EIGHTH;
    else if (outputLong <= (longSide + 3) / 4)
        output.scale = PXB_SCALE_QUARTER;
    else if (outputLong <= (longSide + 1) / 2)
        output.scale = PXB_SCALE_HALF;
    return output;
}

std::vector<std::uint64_t> extractionFrames(std::uint64_t frameCount, double frameRate,
                                            double framesPerMinute, std::int64_t frameCap) {
    std::vector<std::uint64_t> frames;
    if (frameCount == 0 || !(frameRate > 0)) return frames;
    const double duration = static_cast<double>(frameCount) / frameRate;
    double wanted = std::round(std::max(framesPerMinute, 0.0) * duration / 60);
    if (!(wanted >= 1)) wanted = 1;  // also NaN
    const double cap = static_cast<double>(std::max<std::int64_t>(frameCap, 1));
    const auto n = static_cast<std::int64_t>(std::min(wanted, cap));
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = n == 1 ? 0.5 : (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        const auto frame = std::min<std::uint64_t>(
            frameCount - 1, static_cast<std::uint64_t>(std::floor(t * static_cast<double>(frameCount))));
        if (frames.empty() || frames.back() != frame) frames.push_back(frame);
    }
    return frames;
}

}  // namespace QXBRAWRules

// ---- shared steps -----------------------------------------------------------------

namespace {

enum class Owner { session, reader, extraction };

[[noreturn]] void fail(int code, const std::string& message) {
    throw QXBRAWError(code, message);
}

struct ClipAttributes {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float frameRate = 0;
    std::uint64_t frameCount = 0;
};

// Factory and codec. The factory is handed back through `factory` when the
// caller keeps it, else released at once. Throws code 1.
pxb_codec* makeCodec(const paxellon_braw_plugin* plugin, pxb_factory** keptFactory = nullptr) {
    // Nothing is bundled: without a plugin, say where the user puts one.
    const auto folders = QXBRAWPlugin::searchFolders();
    if (!plugin && !folders.empty())
        fail(1, "The Blackmagic RAW decoder is not installed. Put its plugin, " +
                    std::string(QXBRAWPlugin::fileName) + ", into the folder " + folders.back().string() +
                    ".");
    pxb_factory* factory = plugin ? plugin->create_factory() : nullptr;
    if (!factory) fail(1, "The Blackmagic RAW decoder could not be loaded.");
    pxb_codec* codec = nullptr;
    const std::int32_t r = plugin->factory_create_codec(factory, &codec);
    if (keptFactory)
        *keptFactory = factory;
    else
        plugin->release(factory);
    if (r != PXB_RESULT_OK || !codec) {
        if (codec) plugin->release(codec);
        fail(1, "The Blackmagic RAW decoder could not be started.");
    }
    return codec;
}

pxb_clip* openClip(const paxellon_braw_plugin* plugin, pxb_codec* codec, const std::filesystem::path& url,
                   Owner owner) {
    pxb_clip* clip = nullptr;
    const std::string path = url.string();
    const std::int32_t r =
        path.empty() || !codec ? PXB_RESULT_FAIL : plugin->codec_open_clip(codec, path.c_str(), &clip);
    if (r != PXB_RESULT_OK || !clip) {
        if (clip) plugin->release(clip);
        switch (owner) {
            case Owner::session:
                fail(2, "The Blackmagic RAW clip could not be opened for playback.");
            case Owner::reader:
                fail(2, "The Blackmagic RAW clip could not be opened for conversion.");
            case Owner::extraction:
                fail(2, "The Blackmagic RAW clip could not be opened.");
        }
    }
    return clip;
}

ClipAttributes readAttributes(const paxellon_braw_plugin* plugin, pxb_clip* clip, Owner owner) {
    ClipAttributes a;
    bool ok = plugin->clip_width(clip, &a.width) == PXB_RESULT_OK &&
              plugin->clip_height(clip, &a.height) == PXB_RESULT_OK &&
              plugin->clip_frame_rate(clip, &a.frameRate) == PXB_RESULT_OK &&
              plugin->clip_frame_count(clip, &a.frameCount) == PXB_RESULT_OK;
    ok = ok && a.width != 0 && a.height != 0 && std::isfinite(a.frameRate) && a.frameRate > 0 &&
         a.frameCount != 0;
    if (owner == Owner::reader)
        ok = ok && a.frameCount <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!ok) {
        switch (owner) {
            case Owner::session:
                fail(3, "The Blackmagic RAW clip has no playable video frames.");
            case Owner::reader:
                fail(3, "The Blackmagic RAW clip has no convertible video frames.");
            case Owner::extraction:
                fail(3, "The Blackmagic RAW clip has no readable video frames.");
        }
    }
    return a;
}

// One frame through a frame callback: true when it came back as a JPEG.
// `failedHard` tells a failed job from a frame that decoded to nothing.
bool decodeFrame(const paxellon_braw_plugin* plugin, pxb_codec* codec, pxb_clip* clip,
                 QXFrameCallback& callback, std::uint64_t frame, bool* failedHard = nullptr) {
    callback.reset();
    pxb_job* job = nullptr;
    std::int32_t r = plugin->clip_create_read_job(clip, frame, &job);
    if (r == PXB_RESULT_OK && job) r = plugin->job_submit(job);
    if (r != PXB_RESULT_OK || !job) {
        if (job) plugin->release(job);
        if (failedHard) *failedHard = true;
        return false;
    }
    r = plugin->codec_flush_jobs(codec);
    const bool ok = r == PXB_RESULT_OK && callback.status == PXB_RESULT_OK && callback.jpeg.has_value();
    if (failedHard) *failedHard = !(r == PXB_RESULT_OK && callback.status == PXB_RESULT_OK);
    return ok;
}

// Flush, clip, codec (and factory) given back under the SDK lock.
void releaseAll(const paxellon_braw_plugin* plugin, pxb_codec*& codec, pxb_clip*& clip,
                pxb_factory* factory = nullptr) {
    std::lock_guard lock(sdkLock());
    if (codec) plugin->codec_flush_jobs(codec);
    if (clip) plugin->release(clip);
    if (codec) plugin->release(codec);
    if (factory) plugin->release(factory);
    clip = nullptr;
    codec = nullptr;
}

}  // namespace

// ---- playback session -------------------------------------------------------------

QXBRAWPlaybackSession::QXBRAWPlaybackSession(const std::filesystem::path& url, std::int64_t maxPixelSize,
                                             double jpegQuality) {
    std::lock_guard lock(sdkLock());
    try {
        plugin_ = QXBRAWPlugin::loaded();
        codec_ = makeCodec(plugin_);
        clip_ = openClip(plugin_, codec_, url, Owner::session);
        const ClipAttributes a = readAttributes(plugin_, clip_, Owner::session);
        frameCount_ = a.frameCount;
        frameRate_ = a.frameRate;
        durationSeconds_ = static_cast<double>(a.frameCount) / frameRate_;
        pixelWidth_ = a.width;
        pixelHeight_ = a.height;
        callback_ = std::make_unique<QXFrameCallback>(
            plugin_, maxPixelSize, jpegQuality, QXBRAWRules::playbackScale(a.width, a.height, maxPixelSize));
        const pxb_callback table = callback_->table();
        if (plugin_->codec_set_callback(codec_, &table) != PXB_RESULT_OK)
            fail(4, "The Blackmagic RAW playback decoder could not be prepared.");
    } catch (...) {
        teardown();
        throw;
    }
}

QXBRAWPlaybackSession::~QXBRAWPlaybackSession() {
    teardown();
}

void QXBRAWPlaybackSession::teardown() {
    std::lock_guard lock(sdkLock());
    if (plugin_) releaseAll(plugin_, codec_, clip_);
    callback_.reset();
}

std::vector<std::uint8_t> QXBRAWPlaybackSession::jpegFrameAtSeconds(double seconds) {
    std::lock_guard lock(serial_);
    if (!std::isfinite(seconds) || !codec_ || !clip_ || !callback_)
        fail(4, "The Blackmagic RAW playback session is unavailable.");
    const double t = seconds < 0 ? 0 : std::min(seconds, std::max(durationSeconds_, 0.0));
    const auto frame =
        std::min<std::uint64_t>(frameCount_ - 1, static_cast<std::uint64_t>(std::floor(frameRate_ * t)));
    if (!decodeFrame(plugin_, codec_, clip_, *callback_, frame))
        fail(4, "A Blackmagic RAW playback frame could not be decoded.");
    return *callback_->jpeg;
}

// ---- frame reader -----------------------------------------------------------------

QXBRAWFrameReader::QXBRAWFrameReader(const std::filesystem::path& url, std::int64_t maxOutputDimension) {
    std::lock_guard lock(sdkLock());
    try {
        plugin_ = QXBRAWPlugin::loaded();
        codec_ = makeCodec(plugin_);
        clip_ = openClip(plugin_, codec_, url, Owner::reader);
        const ClipAttributes a = readAttributes(plugin_, clip_, Owner::reader);
        frameRate_ = a.frameRate;
        frameCount_ = static_cast<std::int64_t>(a.frameCount);
        pixelWidth_ = a.width;
        pixelHeight_ = a.height;
        const auto output = QXBRAWRules::readerOutput(a.width, a.height, maxOutputDimension);
        outputWidth_ = output.width;
        outputHeight_ = output.height;
        callback_ = std::make_unique<QXPixelBufferCallback>(plugin_, output.scale);
        const pxb_callback table = callback_->table();
        if (plugin_->codec_set_callback(codec_, &table) != PXB_RESULT_OK)
            fail(4, "The Blackmagic RAW conversion decoder could not be prepared.");
    } catch (...) {
        teardown();
        throw;
    }
}

QXBRAWFrameReader::~QXBRAWFrameReader() {
    teardown();
}

void QXBRAWFrameReader::teardown() {
    std::lock_guard lock(sdkLock());
    if (plugin_) releaseAll(plugin_, codec_, clip_);
    callback_.reset();
}

void QXBRAWFrameReader::renderFrame(std::int64_t frame, QXPixelBuffer* buffer) {
    if (!codec_ || !clip_ || !callback_ || frame < 0 || frame >= frameCount_ || !buffer ||
        buffer->width != outputWidth_ || buffer->height != outputHeight_)
        fail(4, "The Blackmagic RAW conversion was asked for an invalid frame.");
    callback_->target = buffer;
    callback_->status = PXB_RESULT_FAIL;
    pxb_job* job = nullptr;
    std::int32_t r = plugin_->clip_create_read_job(clip_, static_cast<std::uint64_t>(frame), &job);
    if (r == PXB_RESULT_OK && job) r = plugin_->job_submit(job);
    bool ok = false;
    if (r != PXB_RESULT_OK || !job) {
        if (job) plugin_->release(job);
    } else {
        ok = plugin_->codec_flush_jobs(codec_) == PXB_RESULT_OK && callback_->status == PXB_RESULT_OK;
    }
    callback_->target = nullptr;
    callback_->status = PXB_RESULT_FAIL;
    if (!ok) fail(4, "A Blackmagic RAW frame could not be decoded for conversion.");
}

// ---- class operations -------------------------------------------------------------

namespace QXBRAWSDKBridge {

bool isSDKAvailable() {
    std::lock_guard lock(sdkLock());
    const paxellon_braw_plugin* plugin = QXBRAWPlugin::loaded();
    if (!plugin) return false;
    try {
        pxb_codec* codec = makeCodec(plugin);
        plugin->release(codec);
        return true;
    } catch (const QXBRAWError&) {
        return false;
    }
}

QXBRAWClipExtraction extractClip(const std::filesystem::path& url, std::int64_t maxPixelSize,
                                 double jpegQuality, double framesPerMinute, std::int64_t frameCap) {
    const paxellon_braw_plugin* plugin = nullptr;
    pxb_factory* factory = nullptr;
    pxb_codec* codec = nullptr;
    pxb_clip* clip = nullptr;
    // Outlives the releaser, whose flush may still deliver to it.
    std::unique_ptr<QXFrameCallback> callback;
    struct Releaser {
        const paxellon_braw_plugin*& plugin;
        pxb_codec*& codec;
        pxb_clip*& clip;
        pxb_factory*& factory;
        ~Releaser() {
            if (plugin) releaseAll(plugin, codec, clip, factory);
        }
    } releaser{plugin, codec, clip, factory};

    std::unique_lock lock(sdkLock());
    plugin = QXBRAWPlugin::loaded();
    codec = makeCodec(plugin, &factory);
    clip = openClip(plugin, codec, url, Owner::extraction);
    const ClipAttributes a = readAttributes(plugin, clip, Owner::extraction);
    std::optional<std::string> cameraModel;
    char* camera = nullptr;
    if (plugin->clip_camera_type(clip, &camera) == PXB_RESULT_OK && camera) cameraModel = std::string(camera);
    if (camera) plugin->release_string(camera);
    const auto list = QXBRAWRules::extractionFrames(a.frameCount, a.frameRate, framesPerMinute, frameCap);
    callback = std::make_unique<QXFrameCallback>(plugin, maxPixelSize, jpegQuality, PXB_SCALE_EIGHTH);
    const pxb_callback table = callback->table();
    if (plugin->codec_set_callback(codec, &table) != PXB_RESULT_OK)
        fail(4, "The Blackmagic RAW clip did not contain any decodable sample frames.");
    lock.unlock();

    std::vector<QXBRAWDecodedFrame> frames;
    for (const std::uint64_t frame : list) {
        bool failedHard = false;
        if (!decodeFrame(plugin, codec, clip, *callback, frame, &failedHard)) {
            if (failedHard) fail(4, "The Blackmagic RAW clip did not contain any decodable sample frames.");
            break;
        }
        frames.emplace_back(static_cast<std::int64_t>(frames.size()),
                            static_cast<double>(frame) / a.frameRate, *callback->jpeg,
                            callback->contentScore);
    }
    if (frames.empty()) fail(4, "The Blackmagic RAW clip did not contain any decodable sample frames.");
    return QXBRAWClipExtraction(std::move(frames), static_cast<double>(a.frameCount) / a.frameRate, a.width,
                                a.height, std::move(cameraModel));
}

}  // namespace QXBRAWSDKBridge
}  // namespace qxbraw
