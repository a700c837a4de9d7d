/*
 * Converts a RAW clip into an MP4 with H.264 video and, where the clip has sound, AAC audio.
 * playbackCopy asks the proxy cache for the copy, and transcode does the work: it waits for the
 * gate, then convert runs encode and deletes the destination if anything throws. Encode extracts
 * the sound to a scratch WAV, opens both encoders, and then alternates between rendering a picture
 * and letting AudioPipeline catch up with it. Cancellation reaches the loops through a stop flag
 * that they poll.
 */
#include "ProMedia/BRAWPlaybackTranscoder.h"

#include "Platform/RemoveItem.h"
#include "ProMedia/LibavLog.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "Video/RawBridge.h"

#include "QXBRAWBridge.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pax {

namespace {

constexpr const char* variant = "braw-h264-aac-v1";

std::string avText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

std::string failureText(BRAWPlaybackTranscoder::Failure::Kind kind, const std::string& text) {
    switch (kind) {
        case BRAWPlaybackTranscoder::Failure::Kind::writer:
            return "The playback copy couldn't be written: " + text;
        case BRAWPlaybackTranscoder::Failure::Kind::audioUnreadable:
            return "The Blackmagic RAW clip's audio couldn't be read.";
        case BRAWPlaybackTranscoder::Failure::Kind::noFrames:
            return "The Blackmagic RAW clip has no frames to convert.";
    }
    return {};
}

using Failure = BRAWPlaybackTranscoder::Failure;
// Prefers libav's own message for a negative code. Calls that failed without one, such as a null
// context with a result of 0, fall back to the given text.
[[noreturn]] void writerFailure(int error, const char* otherwise) {
    throw Failure(Failure::Kind::writer, error < 0 ? avText(error) : std::string(otherwise));
}

// The deleters from here on adapt libav's free functions to unique_ptr. Most of those take the
// address of the pointer and null it, which here affects only the deleter's own parameter.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// The muxer: closed (and its file left for the caller to remove) on every path.
struct Output {
    AVFormatContext* context = nullptr;
    // Closing the file comes before freeing the context that holds it. After a successful run
    // encode has already closed `pb` and left it null, so it is not closed twice.
    ~Output() {
        if (!context) return;
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

// Sends `frame` (null: drain) and writes every packet that comes out.
void encodeAndWrite(AVCodecContext* encoder, AVFrame* frame, AVFormatContext* output, AVStream* stream,
                    const std::string& refusal) {
    int r = avcodec_send_frame(encoder, frame);
    if (r < 0) writerFailure(r, refusal.c_str());
    Packet packet(av_packet_alloc());
    // One frame in may give no packet or several, since the encoder can hold frames back. EAGAIN
    // means it wants more input, EOF that a drain is complete; both end the call normally.
    for (;;) {
        r = avcodec_receive_packet(encoder, packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) writerFailure(r, refusal.c_str());
        // Timestamps leave the encoder in its own time base, and the muxer may have picked another
        // one for the stream when the header was written, so the stream's value is read here and
        // not remembered from the setup.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, so the same one can be used
        // for the next round.
        r = av_interleaved_write_frame(output, packet.get());
        if (r < 0) writerFailure(r, refusal.c_str());
    }
}

// The WAV file decoded, resampled to the AAC encoder's form and cut at the end
// of the video.
class AudioPipeline {
public:
    // Opens the WAV and its decoder, then the AAC encoder, and adds the audio stream to `output`.
    // It must therefore run before the header is written. The output context owns the stream, so
    // the pipeline must not outlive that context.
    AudioPipeline(const std::filesystem::path& wav, AVFormatContext* output) {
        AVFormatContext* input = nullptr;
        if (avformat_open_input(&input, wav.c_str(), nullptr, nullptr) < 0)
            throw Failure(Failure::Kind::audioUnreadable);
        // Handed to the owner straight after opening, so that the throws below close the input.
        input_.reset(input);
        if (avformat_find_stream_info(input, nullptr) < 0) throw Failure(Failure::Kind::audioUnreadable);
        streamIndex_ = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex_ < 0) throw Failure(Failure::Kind::audioUnreadable);
        const AVCodecParameters* parameters = input->streams[streamIndex_]->codecpar;
        const AVCodec* decoderCodec = avcodec_find_decoder(parameters->codec_id);
        if (!decoderCodec) throw Failure(Failure::Kind::audioUnreadable);
        decoder_.reset(avcodec_alloc_context3(decoderCodec));
        if (avcodec_parameters_to_context(decoder_.get(), parameters) < 0 ||
            avcodec_open2(decoder_.get(), decoderCodec, nullptr) < 0)
            throw Failure(Failure::Kind::audioUnreadable);

        const int channels = decoder_->ch_layout.nb_channels;
        // Rates above 48,000 Hz are brought down to it and lower ones are kept: 96,000 becomes
        // 48,000, while 44,100 stays.
        const int rate = std::min(decoder_->sample_rate, 48000);
        if (channels <= 0 || rate <= 0) throw Failure(Failure::Kind::audioUnreadable);
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        if (!aac) throw Failure(Failure::Kind::writer, "no AAC track");
        encoder_.reset(avcodec_alloc_context3(aac));
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->sample_rate = rate;
        // One channel stays mono; two or more become stereo, with the resampler doing the mixing.
        av_channel_layout_default(&encoder_->ch_layout, channels < 2 ? 1 : 2);
        encoder_->bit_rate = channels < 2 ? 96'000 : 192'000;
        encoder_->time_base = {1, rate};
        // MP4 keeps codec setup data in the file header, not in the packets. The flag has to be
        // set before the encoder is opened, because that is when the data is made.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(encoder_.get(), aac, nullptr) < 0)
            throw Failure(Failure::Kind::writer, "no AAC track");
        stream_ = avformat_new_stream(output, nullptr);
        if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
            throw Failure(Failure::Kind::writer, "no AAC track");
        stream_->time_base = encoder_->time_base;

        // The queue stands between decoded blocks of varying length and the fixed frame length of
        // the encoder. 4096 is just the starting size, as av_audio_fifo_write grows it when
        // needed.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, encoder_->ch_layout.nb_channels, 4096));
        frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    }

    // Samples at or after `endSeconds` are never written.
    void setEnd(std::int64_t value, std::int64_t frames, std::int32_t timescale) {
        // Turns the video's length into a number of samples in the encoder's rate. For 240 frames
        // of 1001/24000 s at 48,000 Hz that is 240,240 × 48,000 / 24,000 = 480,480 samples, or
        // 10.01 s.
        allowed_ = av_rescale(value * frames, encoder_->sample_rate, timescale);
    }
    bool done() const { return done_; }
    // Start time in seconds of the next audio frame; encode compares it with the end of the last
    // written picture.
    double nextTime() const { return static_cast<double>(sent_) / encoder_->sample_rate; }

    // One AAC frame (the last one may be short); marks the track done when
    // nothing is left before the end.
    void step(AVFormatContext* output) {
        fill(frameSize_);
        const std::int64_t left = allowed_ - sent_;
        // The smallest of what is queued, what one frame holds and what is left before the end.
        // With 2,500 samples allowed and frames of 1,024, the steps send 1,024, 1,024 and 452.
        const int count =
            static_cast<int>(std::min<std::int64_t>({av_audio_fifo_size(fifo_.get()), frameSize_, left}));
        if (count > 0) {
            Frame frame(av_frame_alloc());
            frame->nb_samples = count;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = encoder_->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                throw Failure(Failure::Kind::writer, "audio refused");
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count);
            // The encoder's time base is one sample, so the count of samples sent so far is the
            // timestamp.
            frame->pts = sent_;
            encodeAndWrite(encoder_.get(), frame.get(), output, stream_, "audio refused");
            sent_ += count;
        }
        // A short count means that the sound or the allowed time has run out, so the encoder is
        // drained here. If the end falls exactly on a full frame, the next step finds a count of 0
        // and only drains.
        if (count < frameSize_) {
            encodeAndWrite(encoder_.get(), nullptr, output, stream_, "audio refused");
            done_ = true;
        }
    }

private:
    // Decodes until the queue holds `wanted` samples or the file is over.
    void fill(int wanted) {
        Packet packet(av_packet_alloc());
        Frame decoded(av_frame_alloc());
        while (!inputDone_ && av_audio_fifo_size(fifo_.get()) < wanted) {
            const int r = av_read_frame(input_.get(), packet.get());
            if (r == AVERROR_EOF) {
                // A null packet tells the decoder that the input is over. The order matters: the
                // decoder's last frames must pass through the resampler before the resampler
                // itself is emptied.
                avcodec_send_packet(decoder_.get(), nullptr);
                drain(decoded.get());
                push(nullptr);  // what the resampler still holds
                inputDone_ = true;
                break;
            }
            if (r < 0) writerFailure(r, "audio unreadable");
            if (packet->stream_index == streamIndex_) {
                const int sent = avcodec_send_packet(decoder_.get(), packet.get());
                av_packet_unref(packet.get());
                if (sent < 0) writerFailure(sent, "audio unreadable");
                // Emptying the decoder after each packet leaves it ready to accept the next one.
                drain(decoded.get());
            } else {
                av_packet_unref(packet.get());
            }
        }
    }
    void drain(AVFrame* decoded) {
        for (;;) {
            const int r = avcodec_receive_frame(decoder_.get(), decoded);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) writerFailure(r, "audio unreadable");
            push(decoded);
            av_frame_unref(decoded);
        }
    }
    // The resampler is made from the first decoded frame, whose form is the one that counts.
    void push(const AVFrame* decoded) {
        if (!resampler_) {
            // Nothing was ever decoded, so there is no resampler to empty.
            if (!decoded) return;
            AVChannelLayout layout{};
            if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&layout, decoded->ch_layout.nb_channels);
            else
                av_channel_layout_copy(&layout, &decoded->ch_layout);
            SwrContext* swr = nullptr;
            const int made = swr_alloc_set_opts2(
                &swr, &encoder_->ch_layout, AV_SAMPLE_FMT_FLTP, encoder_->sample_rate, &layout,
                static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (made < 0 || swr_init(swr) < 0) {
                // Not yet owned by `resampler_`, so it has to be freed by hand before the throw.
                swr_free(&swr);
                throw Failure(Failure::Kind::audioUnreadable);
            }
            resampler_.reset(swr);
        }
        Frame converted(av_frame_alloc());
        converted->format = AV_SAMPLE_FMT_FLTP;
        converted->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout);
        // The input's layout is the one the resampler was made with.
        Frame input;
        if (decoded) {
            // The clone shares the samples but has its own layout field, which can be replaced
            // without touching the caller's frame. swr_convert_frame refuses a frame whose layout
            // differs from the one it was set up with, so an unspecified layout gets the same
            // default as above.
            input.reset(av_frame_clone(decoded));
            if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                const int channels = input->ch_layout.nb_channels;
                av_channel_layout_uninit(&input->ch_layout);
                av_channel_layout_default(&input->ch_layout, channels);
            }
        }
        // Allocates the output samples itself, since `converted` has a format but no buffers. A
        // null input makes it give out what it still holds.
        const int r = swr_convert_frame(resampler_.get(), converted.get(), input.get());
        if (r < 0) writerFailure(r, "audio unreadable");
        if (converted->nb_samples > 0 &&
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->data),
                                converted->nb_samples) < 0)
            throw Failure(Failure::Kind::writer, "audio unreadable");
    }

    std::unique_ptr<AVFormatContext, InputDeleter> input_;
    int streamIndex_ = -1;
    CodecContext decoder_;
    CodecContext encoder_;
    AVStream* stream_ = nullptr;
    std::unique_ptr<SwrContext, SwrDeleter> resampler_;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
    int frameSize_ = 1024;
    std::int64_t allowed_ = 0;
    std::int64_t sent_ = 0;
    bool inputDone_ = false;
    bool done_ = false;
};

// The bridge's frame reader as the encoder's frame source.
class ReaderFrameSource : public BRAWPlaybackFrameSource {
public:
    // The try block covers the member initialiser too, so an error from opening the reader is
    // turned into a RawBridgeError, the same type that renderFrame throws.
    ReaderFrameSource(const std::filesystem::path& source, std::int64_t maxOutputDimension) try
        : reader_(source, maxOutputDimension) {
    } catch (const qxbraw::QXBRAWError& error) {
        throw RawBridgeError(error.what());
    }
    double frameRate() const override { return reader_.frameRate(); }
    std::int64_t frameCount() const override { return reader_.frameCount(); }
    std::int64_t outputWidth() const override { return reader_.outputWidth(); }
    std::int64_t outputHeight() const override { return reader_.outputHeight(); }
    void renderFrame(std::int64_t frame, qxbraw::QXPixelBuffer& buffer) override {
        try {
            reader_.renderFrame(frame, &buffer);
        } catch (const qxbraw::QXBRAWError& error) {
            throw RawBridgeError(error.what());
        }
    }

private:
    qxbraw::QXBRAWFrameReader reader_;
};

}  // namespace

BRAWPlaybackTranscoder::Failure::Failure(Kind kind, const std::string& text)
    : Error(failureText(kind, text)), kind_(kind) {}

// ---- gate ---------------------------------------------------------------------------

BRAWSDKGate& BRAWSDKGate::shared() {
    static BRAWSDKGate gate;
    return gate;
}

// Returns at once when the gate is free, otherwise joins the end of the line and blocks. A normal
// return means that the caller holds the gate and owes one release; CancelledError means that it
// does not.
void BRAWSDKGate::acquire(const CancellationToken& cancellation) {
    cancellation.throwIfCancelled();
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (!busy_) {
            busy_ = true;
            return;
        }
        line_.push_back(waiter);
    }
    // Registered outside the lock: an already cancelled token runs it at once.
    CancellationRegistration registration = cancellation.onCancel([this, waiter] { cancelWaiter(waiter); });
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiter->granted || waiter->cancelled; });
    }
    registration.reset();
    // Decided by the grant alone. If a cancellation arrives just after the gate was handed over,
    // the caller still owns it and returns normally, so that its release passes the gate on.
    if (!waiter->granted) throw CancelledError();
}

// Both this and release take a waiter out of the line under the mutex, so a waiter is either
// granted or cancelled, not both.
void BRAWSDKGate::cancelWaiter(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(line_.begin(), line_.end(), waiter);
    if (found == line_.end()) return;  // already handed the gate
    line_.erase(found);
    waiter->cancelled = true;
    changed_.notify_all();
}

void BRAWSDKGate::release() {
    std::lock_guard lock(mutex_);
    if (line_.empty()) {
        busy_ = false;
        return;
    }
    // The gate passes straight to the oldest waiter while `busy_` stays true. Were it cleared
    // first, a newcomer could slip in ahead of the line.
    line_.front()->granted = true;
    line_.pop_front();
    // All waiters share one condition variable, so waking just one could wake the wrong one and
    // leave the granted waiter asleep.
    changed_.notify_all();
}

bool BRAWSDKGate::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

int BRAWSDKGate::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(line_.size());
}

// ---- settings -----------------------------------------------------------------------

BRAWPlaybackTranscoder::VideoSettings BRAWPlaybackTranscoder::videoSettings(std::int64_t width,
                                                                            std::int64_t height,
                                                                            double frameRate) {
    // The bit rate follows the picture's area relative to 1920 × 1080. 1280 × 720 gives 0.444 and
    // about 4.44 Mbit/s; 480 × 270 gives 0.0625, which is lifted to the floor of 1.5 Mbit/s;
    // anything from 1920 × 1080 up gets 10 Mbit/s.
    const double k = static_cast<double>(width) * static_cast<double>(height) / 2'073'600;
    const auto bitRate =
        k < 1 ? static_cast<std::int64_t>(std::max(k * 10'000'000, 1'500'000.0)) : std::int64_t{10'000'000};
    // A key frame at least every two seconds or so: 29.97 frames per second gives 60. The lower
    // bound of 1 covers rates that would round to 0.
    const auto keyInterval =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::llround(2 * frameRate)), 1);
    return {width, height, bitRate, keyInterval, frameRate};
}

BRAWPlaybackTranscoder::FrameDuration BRAWPlaybackTranscoder::frameDuration(double frameRate) {
    // Recognises the NTSC rates so that their timing is exact: 23.976 is within 0.005 of
    // 24000/1001 and becomes 1001/24000 s per frame. An exact 24 is about 0.024 away and falls
    // through to 1000/24000, as 25 does to 1000/25000.
    for (const int r : {24, 30, 48, 60, 120})
        if (std::abs(frameRate - r * 1000.0 / 1001.0) < 0.005) return {1001, r * 1000};
    return {1000, static_cast<std::int32_t>(std::llround(frameRate * 1000))};
}

// ---- the conversion -------------------------------------------------------------------

BRAWPlaybackDecoding BRAWPlaybackTranscoder::bridgeDecoding() {
    BRAWPlaybackDecoding decoding;
    decoding.openFrames = [](const std::filesystem::path& source, std::int64_t maxOutputDimension) {
        return std::unique_ptr<BRAWPlaybackFrameSource>(new ReaderFrameSource(source, maxOutputDimension));
    };
    decoding.extractAudio = [](const std::filesystem::path& source, const std::filesystem::path& wav) {
        // A clip without sound, or with sound in a form the bridge does not handle, gives false
        // and becomes a copy with video only. Any other result fails the whole conversion.
        switch (RawBridgeRegistry::installed()->extractAudio(source, wav)) {
            case RawAudioExtractionStatus::success:
                return true;
            case RawAudioExtractionStatus::noAudio:
            case RawAudioExtractionStatus::unsupportedFormat:
                return false;
            default:
                throw Failure(Failure::Kind::audioUnreadable);
        }
    };
    return decoding;
}

BRAWPlaybackTranscoder& BRAWPlaybackTranscoder::shared() {
    static BRAWPlaybackTranscoder transcoder(bridgeDecoding());
    return transcoder;
}

std::filesystem::path BRAWPlaybackTranscoder::playbackCopy(const std::filesystem::path& source,
                                                           std::function<void(double)> progress,
                                                           const CancellationToken& cancellation) {
    return ProfessionalPlaybackProxyCache::shared()->ensureProxy(
        source, variant, true, cancellation, {},
        [progress = std::move(progress)](const std::filesystem::path& from, const std::filesystem::path& to,
                                         const CancellationToken& token) {
            shared().transcode(from, to, progress, token);
        });
}

void BRAWPlaybackTranscoder::transcode(const std::filesystem::path& source,
                                       const std::filesystem::path& destination,
                                       const std::function<void(double)>& progress,
                                       const CancellationToken& cancellation) const {
    gate->acquire(cancellation);
    // Built only after acquire has returned, so a cancelled wait releases nothing, while every way
    // out of convert does.
    struct Release {
        BRAWSDKGate* gate;
        ~Release() { gate->release(); }
    } release{gate};
    convert(source, destination, progress, cancellation);
}

void BRAWPlaybackTranscoder::convert(const std::filesystem::path& source,
                                     const std::filesystem::path& destination,
                                     const std::function<void(double)>& progress,
                                     const CancellationToken& cancellation) const {
    routeLibavLog();
    StopFlag stop;
    // The callback refers to the local `stop`; the registration is declared after it and so goes
    // first.
    CancellationRegistration registration = cancellation.onCancel([&stop] { stop.set(); });
    try {
        encode(source, destination, stop, progress);
    } catch (...) {
        // By now encode has unwound and its Output has closed the file, so no writer is left on
        // the partial copy that is removed next.
        registration.reset();
        removeItemIfPresent(destination);
        throw;
    }
}

void BRAWPlaybackTranscoder::encode(const std::filesystem::path& source,
                                    const std::filesystem::path& destination, const StopFlag& stop,
                                    const std::function<void(double)>& progress) const {
    if (stop.isSet()) throw CancelledError();
    removeItemIfPresent(destination);
    auto report = [&progress](double fraction) {
        if (progress) progress(fraction);
    };

    // The sound goes through a private scratch folder, removed in every outcome.
    std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-braw-playback-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in `pattern`, so the path must be built
    // from it after this call.
    if (!::mkdtemp(pattern.data())) throw Failure(Failure::Kind::audioUnreadable);
    const std::filesystem::path scratch = pattern;
    // Declared ahead of the audio pipeline and so destroyed after it: the WAV is closed by the
    // time its folder is removed.
    struct Scratch {
        std::filesystem::path folder;
        ~Scratch() { removeItemIfPresent(folder); }
    } scratchGuard{scratch};
    const auto wav = scratch / "audio.wav";

    const bool hasAudio = decoding.extractAudio(source, wav);
    // Extraction takes no stop flag, so a cancellation during it is noticed here.
    if (stop.isSet()) throw CancelledError();
    report(0.03);

    std::unique_ptr<BRAWPlaybackFrameSource> frames = decoding.openFrames(source, maxOutputDimension);
    const std::int64_t frameCount = frames->frameCount();
    const double frameRate = frames->frameRate();
    const std::int64_t width = frames->outputWidth(), height = frames->outputHeight();
    // The upper limits protect the narrowing casts below: the frame rate times 1000 becomes a
    // 32-bit timescale, and a row of width × 4 bytes must fit an int.
    if (frameCount <= 0 || !std::isfinite(frameRate) || frameRate <= 0 || width <= 0 || height <= 0 ||
        frameRate * 1000 > INT32_MAX || width > INT32_MAX / 4 || height > INT32_MAX / 4)
        throw Failure(Failure::Kind::noFrames);
    const FrameDuration duration = frameDuration(frameRate);

    Output output;
    int r = avformat_alloc_output_context2(&output.context, nullptr, "mp4", destination.c_str());
    if (r < 0 || !output.context) writerFailure(r, "didn't start");

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) throw Failure(Failure::Kind::writer, "no H.264 track");
    const VideoSettings settings = videoSettings(width, height, frameRate);
    CodecContext video(avcodec_alloc_context3(x264));
    video->width = static_cast<int>(width);
    video->height = static_cast<int>(height);
    // One tick is one frame, so a picture's timestamp is simply its index.
    video->time_base = {static_cast<int>(duration.value), duration.timescale};
    video->framerate = {duration.timescale, static_cast<int>(duration.value)};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->bit_rate = settings.averageBitRate;
    video->gop_size = static_cast<int>(std::min<std::int64_t>(settings.maxKeyFrameInterval, INT32_MAX));
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(video->priv_data, "profile", "high", 0);
    av_opt_set(video->priv_data, "preset", "veryfast", 0);
    if (output.context->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(video.get(), x264, nullptr) < 0) throw Failure(Failure::Kind::writer, "no H.264 track");
    AVStream* videoStream = avformat_new_stream(output.context, nullptr);
    // Copied after the encoder is opened, because the setup data for the header exists only from
    // then on.
    if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, video.get()) < 0)
        throw Failure(Failure::Kind::writer, "no H.264 track");
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;

    std::unique_ptr<AudioPipeline> audio;
    if (hasAudio) {
        audio = std::make_unique<AudioPipeline>(wav, output.context);
        audio->setEnd(duration.value, frameCount, duration.timescale);
    }

    // Both streams must be in place before the header below is written; none can be added to an
    // MP4 afterwards.
    r = avio_open(&output.context->pb, destination.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) writerFailure(r, "didn't start");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    r = avformat_write_header(output.context, &options);
    av_dict_free(&options);
    if (r < 0) writerFailure(r, "didn't start");

    // The decoder renders into one BGRA buffer; the scaler turns it into BT.709 4:2:0.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    qxbraw::QXPixelBuffer buffer{qxbraw::QXPixelBuffer::formatBGRA, width, height, width * 4, pixels.data()};
    std::unique_ptr<SwsContext, SwsDeleter> scaler(sws_getContext(
        static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_BGRA, static_cast<int>(width),
        static_cast<int>(height), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) throw Failure(Failure::Kind::writer, "no pixel buffer pool");
    // The source is full-range RGB and the result limited-range BT.709, matching the colour tags
    // on the encoder and the frame. 1 << 16 is 1.0 in 16.16 fixed point, so contrast and
    // saturation stay unchanged.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    Frame picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    picture->color_primaries = AVCOL_PRI_BT709;
    picture->color_trc = AVCOL_TRC_BT709;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(picture.get(), 0) < 0) throw Failure(Failure::Kind::writer, "no pixel buffer");

    std::int64_t next = 0;
    bool videoDone = false;
    double reported = 0.03;
    const double frameSeconds = static_cast<double>(duration.value) / duration.timescale;
    while (!videoDone || (audio && !audio->done())) {
        if (stop.isSet()) throw CancelledError();
        if (!videoDone) {
            // The encoder may still refer to the previous picture's buffer. In that case this call
            // gives the frame a fresh one, so that the scaler does not draw over a picture waiting
            // to be encoded.
            if (av_frame_make_writable(picture.get()) < 0)
                throw Failure(Failure::Kind::writer, "no pixel buffer");
            frames->renderFrame(next, buffer);
            const std::uint8_t* source[1] = {pixels.data()};
            const int stride[1] = {static_cast<int>(width * 4)};
            sws_scale(scaler.get(), source, stride, 0, static_cast<int>(height), picture->data,
                      picture->linesize);
            picture->pts = next;
            encodeAndWrite(video.get(), picture.get(), output.context, videoStream,
                           "frame " + std::to_string(next) + " refused");
            ++next;
            // Sound extraction accounts for the first 3 percent and the frames for the rest.
            // Reports come in steps of at least 0.005: with 1,000 frames each adds 0.00097, so
            // every sixth is reported, and the last frame always is.
            const double fraction = 0.03 + 0.97 * static_cast<double>(next) / static_cast<double>(frameCount);
            if (fraction - reported >= 0.005 || next == frameCount) {
                report(fraction);
                reported = fraction;
            }
            if (next == frameCount) {
                // A null frame drains the pictures that the encoder has held back; without it the
                // end of the clip would be lost.
                encodeAndWrite(video.get(), nullptr, output.context, videoStream, "failed");
                videoDone = true;
            }
        }
        // Sound up to the picture written so far, so the two stay interleaved.
        while (audio && !audio->done() && (videoDone || audio->nextTime() < next * frameSeconds)) {
            if (stop.isSet()) throw CancelledError();
            audio->step(output.context);
        }
    }
    // Writes the index and, because of the faststart option, moves it to the front of the file, so
    // the file must still be open.
    r = av_write_trailer(output.context);
    if (r < 0) writerFailure(r, "didn't finish");
    // Buffered data may be written only on closing, so a failure here also counts as a failed
    // copy.
    r = avio_closep(&output.context->pb);
    if (r < 0) writerFailure(r, "didn't finish");
}

}  // namespace pax
