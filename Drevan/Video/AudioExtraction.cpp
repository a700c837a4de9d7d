/*
 * Turns a media file's audio into a temporary mono 16-bit WAV file and returns its path. Files
 * with the braw extension go to the RAW bridge alone; others are decoded in process first and
 * handed to the media tool if that fails. Each attempt writes to a new file of its own and removes
 * it on the failures it handles, while a returned file is left to the caller. Cancellation passes
 * through as CancelledError rather than as a TranscriptionError.
 */
#include "Video/AudioExtraction.h"

#include "Platform/UniqueFd.h"
#include "Platform/UserFile.h"
#include "Platform/Uuid.h"
#include "Sources/MediaFileTypes.h"
#include "Video/ProfessionalMediaTool.h"
#include "Video/RawBridge.h"
#include "Video/Transcript.h"

#include <QDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace pax {

namespace {

constexpr int sampleRate = 16'000;
constexpr double mediaToolLimitSeconds = 600;

// Uses the overload that does not throw, so a failed removal cannot replace the error being
// reported.
void removeIfPresent(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// A new, private, empty file; its name is never reused between attempts.
std::filesystem::path createOutput(int& descriptor) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::filesystem::path file = std::filesystem::path(QDir::tempPath().toStdString()) /
                                     ("paxellon-transcribe-" + makeUuidString() + ".wav");
        // O_EXCL makes the call fail if the name exists rather than open another's file, and mode
        // 0600 keeps the audio to this user. Only a name clash is worth another attempt; other
        // errors end the loop.
        descriptor = ::open(file.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor >= 0) return file;
        if (errno != EEXIST) break;
    }
    throw TranscriptionError(TranscriptionError::Code::exportFailed, "cannot create the audio file");
}

// One write may take only part of the data, so it goes on from where the last one stopped and
// repeats a call interrupted by a signal. False leaves the file partly written.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes the lowest byte first whatever the host's byte order: 16,000 (0x3E80) in four bytes
// becomes 80 3E 00 00.
void putLE(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header for `dataBytes` bytes of samples. The size at offset 4 counts all that follows it, 36
// header bytes and the data: one second of audio is 32,000 bytes, giving 32,036 there and 32,000
// at offset 40. The caller keeps the sum within 32 bits.
std::array<std::uint8_t, 44> wavHeader(std::uint32_t dataBytes) {
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    putLE(h.data() + 4, 36 + dataBytes, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putLE(h.data() + 16, 16, 4);
    putLE(h.data() + 20, 1, 2);  // PCM
    putLE(h.data() + 22, 1, 2);  // mono
    putLE(h.data() + 24, sampleRate, 4);
    putLE(h.data() + 28, sampleRate * 2, 4);
    putLE(h.data() + 32, 2, 2);
    putLE(h.data() + 34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    putLE(h.data() + 40, dataBytes, 4);
    return h;
}

// Both stay within this file: extractAudio catches them alike and turns to the media tool, so a
// missing stream found here is not yet the final answer.
struct NoAudioStream {};
struct DecodeFailed {};

// The first audio stream decoded and resampled straight into the open file.
void decodeInProcess(const std::filesystem::path& media, int fd, const CancellationToken& cancellation) {
    static std::once_flag quiet;
    // The log level is global to the process, so one call is enough.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    struct State {
        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;
        SwrContext* swr = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;
        // Runs on every way out, thrown errors included. The free functions accept null, so a
        // setup that stopped halfway is released too.
        ~State() {
            av_frame_free(&frame);
            av_packet_free(&packet);
            swr_free(&swr);
            avcodec_free_context(&codec);
            if (format) avformat_close_input(&format);
        }
    } s;
    const CancellationToken* token = &cancellation;
    s.format = avformat_alloc_context();
    if (!s.format) throw DecodeFailed{};
    // FFmpeg polls this during blocking input, so a cancellation can break off a long open or read
    // instead of waiting for it to return.
    s.format->interrupt_callback.callback = [](void* opaque) {
        return static_cast<const CancellationToken*>(opaque)->isCancelled() ? 1 : 0;
    };
    s.format->interrupt_callback.opaque = const_cast<CancellationToken*>(token);
    if (avformat_open_input(&s.format, media.c_str(), nullptr, nullptr) < 0) {
        // A failed open has already freed the context, so the destructor must not see it again.
        s.format = nullptr;
        throw DecodeFailed{};
    }
    if (avformat_find_stream_info(s.format, nullptr) < 0) throw DecodeFailed{};
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND) throw NoAudioStream{};
    if (stream < 0 || !decoder) throw DecodeFailed{};
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec || avcodec_parameters_to_context(s.codec, s.format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(s.codec, decoder, nullptr) < 0)
        throw DecodeFailed{};
    // The resampler needs a channel layout; a stream that names no channels is taken as mono.
    if (s.codec->ch_layout.nb_channels <= 0) av_channel_layout_default(&s.codec->ch_layout, 1);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&s.swr, &mono, AV_SAMPLE_FMT_S16, sampleRate, &s.codec->ch_layout,
                            s.codec->sample_fmt, s.codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(s.swr) < 0)
        throw DecodeFailed{};
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) throw DecodeFailed{};

    // Holds the place of the final header, since the length is not known yet; samples then start
    // at byte 44.
    auto header = wavHeader(0);
    if (!writeAll(fd, header.data(), header.size())) throw DecodeFailed{};
    std::uint64_t dataBytes = 0;
    std::vector<std::int16_t> samples;
    // Resamples one frame and appends it to the file. A null frame flushes the samples the
    // resampler has kept back. `room` is an upper bound, so only the `made` samples are written,
    // at two bytes each.
    auto emit = [&](const AVFrame* frame) {
        const int room = swr_get_out_samples(s.swr, frame ? frame->nb_samples : 0);
        if (room <= 0) return;
        samples.resize(static_cast<std::size_t>(room));
        auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
        const int made = swr_convert(s.swr, &out, room,
                                     frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                     frame ? frame->nb_samples : 0);
        if (made < 0) throw DecodeFailed{};
        const std::size_t bytes = static_cast<std::size_t>(made) * 2;
        // The header's sizes are 32-bit and one of them adds 36, so the data may not exceed
        // 4,294,967,259 bytes, about 37 hours at 32,000 bytes a second.
        if (dataBytes + bytes > std::numeric_limits<std::uint32_t>::max() - 36) throw DecodeFailed{};
        if (!writeAll(fd, samples.data(), bytes)) throw DecodeFailed{};
        dataBytes += bytes;
    };
    auto drain = [&] {
        // Stops at any non-zero result, be it that the decoder wants more input, has ended or has
        // failed.
        while (avcodec_receive_frame(s.codec, s.frame) == 0) {
            emit(s.frame);
            av_frame_unref(s.frame);
        }
    };
    while (true) {
        cancellation.throwIfCancelled();
        const int status = av_read_frame(s.format, s.packet);
        if (status < 0) {
            // An interrupted read also arrives as a negative status. Checking the token first
            // reports it as a cancellation, not as a decoding failure.
            cancellation.throwIfCancelled();
            if (status != AVERROR_EOF) throw DecodeFailed{};
            break;
        }
        if (s.packet->stream_index == stream) {
            // A damaged packet is skipped, as players do.
            avcodec_send_packet(s.codec, s.packet);
            drain();
        }
        av_packet_unref(s.packet);
    }
    // A null packet tells the decoder that no input follows, so that it gives out its delayed
    // frames. This has to come before the resampler is flushed, or their samples would be missing
    // at the end.
    avcodec_send_packet(s.codec, nullptr);
    drain();
    emit(nullptr);  // what the resampler still holds
    // A file without a single sample counts as a failure, which gives the media tool its turn.
    if (dataBytes == 0) throw DecodeFailed{};
    header = wavHeader(static_cast<std::uint32_t>(dataBytes));
    // Written at offset 0, over the placeholder, now that the length is known.
    if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        throw DecodeFailed{};
}

std::filesystem::path rawRoad(const std::filesystem::path& media) {
    int fd = -1;
    std::filesystem::path output = createOutput(fd);
    ::close(fd);
    // The bridge call blocks and does not notice cancellation; it is waited for.
    const RawAudioExtractionStatus status = RawBridgeRegistry::installed()->extractAudio(media, output);
    if (status == RawAudioExtractionStatus::success) return output;
    // Every status but success removes the output before the error is thrown.
    removeIfPresent(output);
    if (status == RawAudioExtractionStatus::noAudio)
        throw TranscriptionError(TranscriptionError::Code::noAudioTrack);
    throw TranscriptionError(TranscriptionError::Code::exportFailed,
                             "RAW audio status " + std::to_string(static_cast<int>(status)));
}

// Runs the external tool on a fresh output file, with the time limit and the token passed on. The
// tool's own finding of no audio track keeps its meaning; other standard exceptions become
// exportFailed with their text.
std::filesystem::path mediaToolRoad(const std::filesystem::path& media,
                                    const CancellationToken& cancellation) {
    int fd = -1;
    std::filesystem::path output = createOutput(fd);
    ::close(fd);
    try {
        ProfessionalMediaTool::installed()->extractAudio(media, output, mediaToolLimitSeconds, cancellation);
        return output;
    } catch (const ProfessionalMediaTool::ToolError& error) {
        removeIfPresent(output);
        if (error.code() == ProfessionalMediaTool::ToolError::Code::noAudioTrack)
            throw TranscriptionError(TranscriptionError::Code::noAudioTrack);
        throw TranscriptionError(TranscriptionError::Code::exportFailed, error.what());
    } catch (const CancelledError&) {
        // Rethrown as it is, so the caller can tell a cancellation from a failed export.
        removeIfPresent(output);
        throw;
    } catch (const std::exception& error) {
        removeIfPresent(output);
        throw TranscriptionError(TranscriptionError::Code::exportFailed, error.what());
    }
}

}  // namespace

std::filesystem::path extractAudio(const std::filesystem::path& media,
                                   const CancellationToken& cancellation) {
    // Each road opens the path itself and would wait on a FIFO for ever.
    if (!UserFile::isReadable(media))
        throw TranscriptionError(TranscriptionError::Code::exportFailed, "not a readable file");
    // The extension is lowercased first, so "BRAW" matches too. This road has no fallback: its
    // errors go straight to the caller.
    if (MediaFileTypes::lowercasedExtension(media.filename().string()) == "braw") return rawRoad(media);
    int fd = -1;
    std::filesystem::path output = createOutput(fd);
    UniqueFd descriptor(fd);
    try {
        decodeInProcess(media, descriptor.get(), cancellation);
        // Closed before the path is handed out, so the caller gets a file this code no longer
        // holds open.
        descriptor.reset();
        return output;
    } catch (const CancelledError&) {
        descriptor.reset();
        removeIfPresent(output);
        throw;
    } catch (...) {
        // Whatever went wrong, the media tool gets its own look at the file.
        descriptor.reset();
        // The partial file goes now, as the media tool creates its own output.
        removeIfPresent(output);
    }
    // A cancellation during opening or probing surfaces as DecodeFailed and is swallowed above;
    // this check keeps the tool from being started for it.
    cancellation.throwIfCancelled();
    return mediaToolRoad(media, cancellation);
}

}  // namespace pax
