/*
 * Finds out container, codecs and picture size of a media file and remembers the answer per file
 * state. describe() looks in the cache, then joins a running probe for the same key or starts one,
 * and falls back to a bare description when the probe yields nothing. The default probe asks the
 * FFmpeg demuxer under a time limit first and the external tool when that answer names no known
 * video codec. Cache and flight table are touched on the main thread only, while the blocking
 * reads run on thread pools.
 */
#include "RemoteHost/RemoteMediaDescriber.h"

#include "Database/Photo.h"
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/Date.h"
#include "Platform/MainThread.h"
#include "Platform/ThreadPools.h"
#include "Platform/UserFile.h"
#include "ProMedia/ProMediaTool.h"

#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>

namespace pax {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 0x7F would be where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A four-character code as its bytes in order, read as UTF-8 (invalid bytes replaced).
std::string fourCharacters(std::uint32_t tag) {
    // The lowest byte comes first, as FFmpeg packs its tags: 0x31637661 gives 61 76 63 31, which
    // reads "avc1".
    const std::array<char, 4> bytes{static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                                    static_cast<char>((tag >> 16) & 0xFF),
                                    static_cast<char>((tag >> 24) & 0xFF)};
    return QString::fromUtf8(bytes.data(), 4).toStdString();
}

// The format code the platform's audio description names for a codec.
std::string audioFormatCode(const AVCodecParameters& audio) {
    // Codecs are matched by id first, because the container's tag need not be the code wanted
    // here. Codes shorter than four characters are padded, as in "aac ".
    switch (audio.codec_id) {
        case AV_CODEC_ID_AAC:
            return "aac ";
        case AV_CODEC_ID_ALAC:
            return "alac";
        case AV_CODEC_ID_AC3:
            return "ac-3";
        case AV_CODEC_ID_EAC3:
            return "ec-3";
        case AV_CODEC_ID_MP3:
            return ".mp3";
        case AV_CODEC_ID_MP2:
            return ".mp2";
        case AV_CODEC_ID_MP1:
            return ".mp1";
        case AV_CODEC_ID_OPUS:
            return "opus";
        case AV_CODEC_ID_FLAC:
            return "flac";
        case AV_CODEC_ID_AMR_NB:
            return "samr";
        case AV_CODEC_ID_AMR_WB:
            return "sawb";
        case AV_CODEC_ID_ADPCM_IMA_QT:
            return "ima4";
        case AV_CODEC_ID_PCM_MULAW:
            return "ulaw";
        case AV_CODEC_ID_PCM_ALAW:
            return "alaw";
        default:
            break;
    }
    const char* name = avcodec_get_name(audio.codec_id);
    // Covers the remaining PCM variants by name prefix. The mu-law and A-law codecs also have
    // names starting with "pcm_", so they must be caught by the switch above.
    if (name && std::string_view(name).starts_with("pcm_")) return "lpcm";
    // For other codecs the container's own tag is the best name left.
    return fourCharacters(audio.codec_tag);
}

// Links FFmpeg's blocking calls to a cancellation token: the library calls interrupt() while it
// waits for input, and a non-zero answer aborts the operation. The token is borrowed and must
// outlive the format context.
struct ProbeContext {
    const CancellationToken* cancellation = nullptr;
    static int interrupt(void* opaque) {
        return static_cast<ProbeContext*>(opaque)->cancellation->isCancelled() ? 1 : 0;
    }
};

// Closes the demuxer on each way out of a probe. The pointer must be null once something else has
// freed the context, or it would be freed twice.
struct FormatGuard {
    AVFormatContext* context = nullptr;
    ~FormatGuard() {
        if (context) avformat_close_input(&context);
    }
};

}  // namespace

RemoteMediaDescriber::RemoteMediaDescriber() : RemoteMediaDescriber(defaultProbe(ProbeSteps())) {}

RemoteMediaDescriber::RemoteMediaDescriber(Probe probe) : probe_(std::move(probe)) {}

RemoteMediaDescriber::~RemoteMediaDescriber() = default;

// Builds the key from id, size, modification time and path, so an edited file gets a new key and
// its old description is no longer found. A photo without an id counts as -1 and a missing time as
// 0.
std::string RemoteMediaDescriber::cacheKey(const Photo& photo) {
    const double modified = photo.fileModifiedAt ? secondsSince1970(*photo.fileModifiedAt) : 0.0;
    std::array<char, 64> text{};
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), modified, std::chars_format::fixed);
    std::string time(text.data(), written.ec == std::errc() ? written.ptr : text.data());
    // Fixed notation writes a whole number without a point, so 1700000000 becomes "1700000000.0"
    // and the time has a fractional part in either case.
    if (time.find('.') == std::string::npos) time += ".0";
    return std::to_string(photo.id.value_or(-1)) + "|" + std::to_string(photo.fileSize) + "|" + time + "|" +
           photo.sourceRelativePath.value_or(photo.relativePath);
}

// The answer for a file no probe could read: only the container, judged from the extension, with
// codecs and size left unset. It counts as probed and convertible.
MediaDescriptionDTO RemoteMediaDescriber::fallback(const std::string& extension) {
    MediaDescriptionDTO description;
    description.container = MediaCodecNames::containerName(extension, std::nullopt);
    description.probed = true;
    description.canConvert = true;
    return description;
}

// Returns a copy, so a later eviction cannot affect the caller. A hit does not change the order of
// eviction.
std::optional<MediaDescriptionDTO> RemoteMediaDescriber::cachedDescription(const std::string& key) const {
    assertMainThread("RemoteMediaDescriber");
    const auto found = cache_.find(key);
    if (found == cache_.end()) return std::nullopt;
    return found->second;
}

void RemoteMediaDescriber::store(MediaDescriptionDTO description, const std::string& key) {
    assertMainThread("RemoteMediaDescriber");
    const auto [slot, added] = cache_.insert_or_assign(key, std::move(description));
    (void)slot;
    // Only a new key joins the queue. Several waiters of one flight store the same key, and a
    // second entry would later evict it too early.
    if (added) order_.push_back(key);
    // Drops the keys that were added first, however recently they were read, until the queue is
    // back at cacheLimit.
    while (order_.size() > cacheLimit) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
}

// Runs one probe for all waiters of a flight. It has to set a value on failure as well, since
// waiters would otherwise stay suspended.
ScopedTask<> RemoteMediaDescriber::probe(std::filesystem::path file, std::string extension,
                                         std::shared_ptr<Completion<Description>> flight) {
    Description result;
    try {
        result = co_await probe_(std::move(file), std::move(extension));
    } catch (const std::exception&) {
        result.reset();  // a probe that throws described nothing
    }
    // The probe may end on another thread; the flight is answered on the main thread, where
    // describe() goes on to use the cache and the flight table.
    co_await resumeOnMainThread();
    flight->setValue(std::move(result));
}

ScopedTask<MediaDescriptionDTO> RemoteMediaDescriber::describe(std::string key, std::filesystem::path file,
                                                               std::string extension) {
    co_await resumeOnMainThread();
    if (auto cached = cachedDescription(key)) co_return *cached;
    std::shared_ptr<Completion<Description>> flight;
    // Nothing suspends between this lookup and the emplace below, so two callers on the main
    // thread cannot both start a probe for one key.
    if (const auto running = inFlight_.find(key); running != inFlight_.end()) {
        flight = running->second;
    } else {
        ++probes_;
        flight = Completion<Description>::make();
        inFlight_.emplace(key, flight);
        // File and extension are copied, not moved: the extension is needed again for the fallback
        // after the wait.
        tasks_.start([this, file, extension, flight] { return probe(file, extension, flight); });
    }
    const auto result = co_await flight->wait(tasks_.token());
    // The first waiter to resume removes the flight. Later ones find no entry, or a newer flight
    // under the same key, which the pointer comparison leaves in place.
    if (const auto running = inFlight_.find(key); running != inFlight_.end() && running->second == flight)
        inFlight_.erase(running);
    // The fallback is cached like a real answer, so an unreadable file is not probed again until
    // its key changes or is evicted.
    MediaDescriptionDTO description = result ? *result : fallback(extension);
    store(description, key);
    co_return description;
}

QCoro::Task<RemoteMediaDescriber::Description> RemoteMediaDescriber::withProbeTimeout(
    std::chrono::milliseconds limit, ContinuousTime time, Reader reader, std::filesystem::path file,
    std::string extension) {
    // The first of the reader and the timer to finish answers; the other's
    // answer is dropped. The reader is stopped through its token when the
    // timer wins, the timer when the reader does; both belong to the race and
    // end with it.
    auto answer = Completion<Description>::make();
    // Shared by both tasks, so the source stays valid for whichever of them ends last.
    auto readerStop = std::make_shared<CancellationSource>();
    TaskScope race;
    TaskChild timer;
    race.start([reader = std::move(reader), file = std::move(file), extension = std::move(extension), answer,
                readerStop]() -> ScopedTask<> {
        // The token is taken before the read moves to the pool, and the reader must look at it to
        // stop early; platformProbe does so through the interrupt callback.
        const CancellationToken token = readerStop->token();
        auto read = [reader, file, extension, token] { return reader(file, extension, token); };
        Description result;
        try {
            result = co_await runOnPool(Pool::probes, read);
        } catch (const std::exception&) {
            // A reader that throws still answers, with nothing, so the caller need not wait out
            // the whole limit.
            result.reset();
        }
        answer->setValue(std::move(result));
    });
    timer = race.start(
        [limit, time = std::move(time), answer, readerStop](CancellationToken token) -> ScopedTask<> {
            // A cancelled sleep throws, so the two lines below run only when the limit has really
            // passed.
            co_await time.sleep(limit, token);
            readerStop->cancel();
            answer->setValue(std::nullopt);
        });
    auto result = co_await answer->take();
    // The reader has answered or the limit is over; either way the timer has no more work.
    timer.cancel();
    co_return result;
}

// Builds the two-stage probe. The tool's answer replaces the platform's when there is one;
// otherwise the platform's stays, even with a codec that was not recognised.
RemoteMediaDescriber::Probe RemoteMediaDescriber::defaultProbe(ProbeSteps steps) {
    return [steps](std::filesystem::path file, std::string extension) -> QCoro::Task<Description> {
        const auto kept = steps;  // the closure may go before this ends
        extension = lowered(std::move(extension));
        Description platform =
            co_await withProbeTimeout(kept.platformLimit, kept.time, kept.platform, file, extension);
        // Good enough to skip the tool only if the four-character code maps to a known codec. A
        // description with an unknown code still leads to the tool.
        const bool accepted =
            platform && platform->videoFourCC && MediaCodecNames::videoCodecForFourCC(*platform->videoFourCC);
        Description result = platform;
        // For "braw" the tool is not asked, since the names are fixed below whatever a probe
        // finds.
        if (!accepted && extension != "braw") {
            const CancellationToken none;
            auto ask = [tool = kept.tool, file, extension, none] { return tool(file, extension, none); };
            Description fromTool;
            try {
                fromTool = co_await runOnPool(Pool::video, ask);
            } catch (const std::exception&) {
                fromTool.reset();
            }
            if (fromTool) result = fromTool;
        }
        // Keeps size and audio from the platform's answer if there was one, but sets container and
        // codec by extension. This branch therefore never returns nothing.
        if (extension == "braw") {
            MediaDescriptionDTO braw = result.value_or(MediaDescriptionDTO{});
            if (!result) {
                braw.probed = true;
                braw.canConvert = true;
            }
            braw.container = "braw";
            braw.videoCodec = "braw";
            co_return braw;
        }
        co_return result;
    };
}

RemoteMediaDescriber::Description RemoteMediaDescriber::platformProbe(const std::filesystem::path& file,
                                                                      const std::string& extension,
                                                                      const CancellationToken& cancellation) {
    // The demuxer opens the path itself and would wait on a FIFO for ever.
    if (!UserFile::isReadable(file)) return std::nullopt;
    // Declared before the guard, so it is destroyed after it and the callback's pointer stays
    // valid while the input is closed.
    ProbeContext context{&cancellation};
    FormatGuard format;
    // Allocated by hand because the interrupt callback has to be in place before the open, which
    // may already block.
    format.context = avformat_alloc_context();
    if (!format.context) return std::nullopt;
    format.context->interrupt_callback.callback = &ProbeContext::interrupt;
    format.context->interrupt_callback.opaque = &context;
    if (avformat_open_input(&format.context, file.c_str(), nullptr, nullptr) < 0) {
        format.context = nullptr;  // freed by the failed open
        return std::nullopt;
    }
    // The platform's reader opens the QuickTime family only.
    if (!format.context->iformat ||
        std::string_view(format.context->iformat->name) != "mov,mp4,m4a,3gp,3g2,mj2")
        return std::nullopt;
    // Takes the first audio stream and the first real video stream; cover art is also stored as a
    // video stream and is told apart by its attached-picture flag.
    const AVStream* video = nullptr;
    const AVStream* audio = nullptr;
    for (unsigned index = 0; index < format.context->nb_streams; ++index) {
        const AVStream* stream = format.context->streams[index];
        const auto type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !video && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = stream;
        if (type == AVMEDIA_TYPE_AUDIO && !audio) audio = stream;
    }
    if (!video || video->codecpar->codec_tag == 0) return std::nullopt;
    // Some sample entries (MPEG-4 part 2) leave the size to the decoder's
    // configuration, which only a look at the stream fills in.
    if ((video->codecpar->width <= 0 || video->codecpar->height <= 0) &&
        avformat_find_stream_info(format.context, nullptr) < 0)
        return std::nullopt;
    // A cancelled look at the stream may have left the size incomplete, so no description is made
    // from it.
    if (cancellation.isCancelled()) return std::nullopt;
    const std::string code = fourCharacters(video->codecpar->codec_tag);
    MediaDescriptionDTO description;
    description.container = MediaCodecNames::containerName(lowered(extension), std::nullopt);
    // An unknown code becomes its own name in lower case: "ABCD" gives "abcd".
    description.videoCodec = MediaCodecNames::videoCodecForFourCC(code).value_or(lowered(code));
    description.videoFourCC = code;
    if (audio) description.audioCodec = MediaCodecNames::audioCodecName(audioFormatCode(*audio->codecpar));
    description.width = video->codecpar->width;
    description.height = video->codecpar->height;
    description.probed = true;
    description.canConvert = true;
    return description;
}

// Translates the tool's report without reading the file. It needs a video stream with a codec
// name; audio is optional, and its codec stays unset when absent.
RemoteMediaDescriber::Description RemoteMediaDescriber::toolDescription(
    const ProfessionalMediaTool::Probe& probe, const std::string& extension) {
    const auto* video = probe.videoStream();
    if (!video || !video->codecName) return std::nullopt;
    // Accepts a tag only as four plain characters. "avc1" is kept, while "[0][0][0][0]", the
    // notation for unprintable bytes, leaves the code unset.
    std::optional<std::string> code;
    if (video->codecTagString && video->codecTagString->size() == 4 &&
        video->codecTagString->find('[') == std::string::npos)
        code = video->codecTagString;
    MediaDescriptionDTO description;
    std::optional<std::string> formatName;
    if (probe.format) formatName = probe.format->formatName;
    // The container comes from the extension together with the tool's format name, which is more
    // than the platform probe has to go by.
    description.container = MediaCodecNames::containerName(lowered(extension), formatName);
    description.videoCodec = MediaCodecNames::videoCodecName(*video->codecName, code, video->profile);
    description.videoFourCC = code;
    if (const auto* audio = probe.audioStream(); audio && audio->codecName)
        description.audioCodec = MediaCodecNames::probedAudioCodecName(*audio->codecName);
    description.width = video->width;
    description.height = video->height;
    description.probed = true;
    description.canConvert = true;
    return description;
}

// Turns each failure of the tool into an empty answer, which lets the default probe keep the
// platform's description.
RemoteMediaDescriber::Description RemoteMediaDescriber::toolProbe(const std::filesystem::path& file,
                                                                  const std::string& extension,
                                                                  const CancellationToken& cancellation) {
    try {
        const auto probe = ProfessionalMediaTool::probe(
            file, 20.0, ProfessionalMediaTool::Priority::interactive, cancellation);
        return toolDescription(probe, extension);
    } catch (const std::exception&) {
        return std::nullopt;  // missing, failed, timed out or unreadable: no description
    }
}

}  // namespace pax
