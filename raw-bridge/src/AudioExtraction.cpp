// A clip's sound into a PCM WAV file, exactly the bytes the decoder delivers.

#include "QXBRAWBridge.h"
#include "paxellon_braw_plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace qxbraw::QXBRAWSDKBridge {

namespace {

using Status = QXBRAWAudioExtractionStatus;

constexpr std::uint32_t chunkFrames = 16384;
// The largest data size whose RIFF size (data size + 36) fits in 32 bits.
constexpr std::uint64_t maxDataSize = 0xFFFFFFFFull - 36;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::array<std::uint8_t, 44> wavHeader(std::uint32_t channels, std::uint32_t sampleRate,
                                       std::uint32_t bitDepth, std::uint32_t blockAlign,
                                       std::uint32_t dataSize) {
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, dataSize + 36);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 1);
    put16(h.data() + 22, channels);
    put32(h.data() + 24, sampleRate);
    put32(h.data() + 28, sampleRate * blockAlign);
    put16(h.data() + 32, blockAlign);
    put16(h.data() + 34, bitDepth);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataSize);
    return h;
}

bool writeAll(int fd, const std::uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void removeIgnoringErrors(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

QXBRAWAudioExtractionStatus extractAudio(const std::filesystem::path& url,
                                         const std::filesystem::path& output) {
    const paxellon_braw_plugin* plugin = nullptr;
    pxb_codec* codec = nullptr;
    pxb_clip* clip = nullptr;
    pxb_clip_audio* audio = nullptr;
    auto releaseObjects = [&] {
        std::lock_guard lock(sdkLock());
        if (audio) plugin->release(audio);
        if (clip) plugin->release(clip);
        if (codec) plugin->release(codec);
        audio = nullptr;
        clip = nullptr;
        codec = nullptr;
    };

    std::uint32_t format = 0, bitDepth = 0, channels = 0, sampleRate = 0;
    std::uint64_t sampleCount = 0, blockAlign = 0;
    {
        std::lock_guard lock(sdkLock());
        plugin = QXBRAWPlugin::loaded();
        if (!plugin) return Status::decoderUnavailable;
        pxb_factory* factory = plugin->create_factory();
        if (!factory) return Status::decoderUnavailable;
        const std::int32_t made = plugin->factory_create_codec(factory, &codec);
        plugin->release(factory);
        if (made != PXB_RESULT_OK || !codec) {
            releaseObjects();
            return Status::decoderUnavailable;
        }
        const std::string path = url.string();
        if (path.empty() || plugin->codec_open_clip(codec, path.c_str(), &clip) != PXB_RESULT_OK || !clip) {
            releaseObjects();
            return Status::cannotOpen;
        }
        if (plugin->clip_query_audio(clip, &audio) != PXB_RESULT_OK || !audio) {
            releaseObjects();
            return Status::noAudio;
        }
        const bool read = plugin->audio_format(audio, &format) == PXB_RESULT_OK &&
                          plugin->audio_bit_depth(audio, &bitDepth) == PXB_RESULT_OK &&
                          plugin->audio_channel_count(audio, &channels) == PXB_RESULT_OK &&
                          plugin->audio_sample_rate(audio, &sampleRate) == PXB_RESULT_OK &&
                          plugin->audio_sample_count(audio, &sampleCount) == PXB_RESULT_OK;
        if (!read) {
            releaseObjects();
            removeIgnoringErrors(output);  // a failed read leaves no file, as a failed write does
            return Status::readFailed;
        }
        if (sampleCount == 0 || channels == 0) {
            releaseObjects();
            return Status::noAudio;
        }
        // Every product below is checked before it is formed, so nothing wraps.
        blockAlign = static_cast<std::uint64_t>(channels) * (bitDepth / 8);
        const bool taken =
            format == PXB_AUDIO_PCM_LITTLE_ENDIAN && (bitDepth == 16 || bitDepth == 24 || bitDepth == 32) &&
            channels < 65536 && sampleRate > 0 && blockAlign < 65536 &&
            sampleCount <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
            sampleCount <= maxDataSize / blockAlign &&
            static_cast<std::uint64_t>(sampleRate) * blockAlign <= 0xFFFFFFFFull;
        if (!taken) {
            releaseObjects();
            return Status::unsupportedFormat;
        }
    }

    Status status = Status::success;
    removeIgnoringErrors(output);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        status = Status::writeFailed;
    } else {
        const auto dataSize = static_cast<std::uint32_t>(blockAlign * sampleCount);
        const auto header =
            wavHeader(channels, sampleRate, bitDepth, static_cast<std::uint32_t>(blockAlign), dataSize);
        if (!writeAll(fd, header.data(), header.size())) status = Status::writeFailed;
        std::vector<std::uint8_t> buffer(static_cast<size_t>(blockAlign) * chunkFrames, 0);
        const auto bufferSize = static_cast<std::uint32_t>(buffer.size());
        std::uint64_t position = 0;
        while (status == Status::success && position < sampleCount) {
            const auto asked =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(sampleCount - position, chunkFrames));
            std::uint32_t framesRead = 0, bytesRead = 0;
            const std::int32_t r = plugin->audio_read_samples(audio, position, asked, buffer.data(),
                                                              bufferSize, &framesRead, &bytesRead);
            const bool valid = r == PXB_RESULT_OK && framesRead >= 1 && framesRead <= asked &&
                               static_cast<std::uint64_t>(bytesRead) == framesRead * blockAlign &&
                               bytesRead <= bufferSize;
            if (!valid) {
                status = Status::readFailed;
                break;
            }
            if (!writeAll(fd, buffer.data(), bytesRead)) {
                status = Status::writeFailed;
                break;
            }
            position += framesRead;
        }
        if (::close(fd) != 0 && status == Status::success) status = Status::writeFailed;
    }
    releaseObjects();
    if (status == Status::readFailed || status == Status::writeFailed) removeIgnoringErrors(output);
    return status;
}

}  // namespace qxbraw::QXBRAWSDKBridge
