/*
 * Turns a video into encoded still frames, a poster choice and metadata, and those into Photo
 * rows. File requests pass through extractURL: extensions set aside for the media tool go to
 * extractWithMediaTool, the rest to extractByFormat under the clip's time limit, while Photos
 * assets go straight to extractFromAsset. The blocking work runs on the video pool. Each route
 * collects frames with a time and a content score, throws noFrames when it has none, and only then
 * lets posterIndex choose. videoFrameRows makes the chosen frame the video's own picture and gives
 * each other frame a row.
 */
#include "Video/VideoFrames.h"

#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Platform/Timeout.h"
#include "Platform/UserFile.h"
#include "Platform/Uuid.h"
#include "Previews/PlatformImageCodec.h"
#include "Previews/PreviewImage.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/PhotosIndexer.h"
#include "Sources/PhotosLibraryService.h"
#include "Sources/PlausibleDate.h"
#include "Video/RawBridge.h"
#include "Video/VideoDecoding.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTime>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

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
    // Reached only for a value outside the enumerators. Leaving out a default label lets the
    // compiler warn when a new code is added.
    return "The video could not be read.";
}

void ExtractionStop::throwIfRequested() const {
    if (requested()) throw CancelledError();
}

namespace {

ExecutionContext videoContext() {
    return ExecutionContext::threadPool(&threadPool(Pool::video));
}

std::string trimmed(std::string_view text) {
    // std::isspace is undefined for negative values, so bytes above 127 have to arrive as unsigned
    // char.
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A file that cannot be opened and an empty file both give an empty blob; extractWithMediaTool
// skips either one.
Blob readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return Blob((std::istreambuf_iterator<char>(in)), {});
}

// Removes its folder and everything in it on every way out.
class ScratchFolderGuard {
public:
    explicit ScratchFolderGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~ScratchFolderGuard() {
        // The overload with an error code keeps the destructor from throwing, also while another
        // exception is unwinding.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Digits at `pos` of exactly `count` characters.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    // Checks the length before indexing, so callers may ask past the end of the text. `value`
    // means something only when the result is true.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

struct Parsed {
    QDate date;
    QTime time;
    // Offset of the first character that was not read, where a fraction or a zone may follow.
    std::size_t end = 0;
};

// "yyyy<d>MM<d>dd<t>HH:mm:ss" at the start of the text.
std::optional<Parsed> dateAndTime(std::string_view text, char dateSeparator, char timeSeparator) {
    int y, mo, d, h, mi, s;
    // The length test has to stand before the separator tests, since those index up to position 16
    // directly.
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != dateSeparator || !digits(text, 5, 2, mo) ||
        text[7] != dateSeparator || !digits(text, 8, 2, d) || text[10] != timeSeparator ||
        !digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    QDate date(y, mo, d);
    QTime time(h, mi, s);
    // The digits may still form no real date: 2023-02-30 and 24:00:00 are both refused here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return Parsed{date, time, 19};
}

// "Z", "+hh:mm", "+hhmm" or "+hh"; the offset in seconds.
std::optional<int> zone(std::string_view text) {
    // "+05:30" gives 19800, "-0800" gives -28800 and "+02" gives 7200. Empty text, a lowercase "z"
    // or trailing characters give nothing.
    if (text == "Z") return 0;
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    int hours = 0, minutes = 0;
    if (!digits(text, 1, 2, hours)) return std::nullopt;
    std::string_view rest = text.substr(3);
    if (rest.size() == 3 && rest[0] == ':') {
        if (!digits(rest, 1, 2, minutes)) return std::nullopt;
    } else if (rest.size() == 2) {
        if (!digits(rest, 0, 2, minutes)) return std::nullopt;
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    int offset = hours * 3600 + minutes * 60;
    return text[0] == '-' ? -offset : offset;
}

Date toDate(const QDateTime& moment) {
    return Date{std::chrono::milliseconds(moment.toMSecsSinceEpoch())};
}

}  // namespace

// ---- settings and plan --------------------------------------------------------

std::vector<double> VideoFrameExtractor::sampleTimes(double duration) const {
    // With framesPerMinute at 4 and a high enough frameCap, 90 seconds give 6 frames at 7.5, 22.5
    // and so on up to 82.5. Each time is the middle of an equal share, so the clip's first and
    // last instants are not sampled.
    const double wanted = duration / 60.0 * framesPerMinute;
    // The count must be a whole number of frames that a 64-bit integer holds.
    if (!std::isfinite(wanted) || std::abs(wanted) >= 9.0e18)
        throw VideoExtractError(VideoExtractError::Code::notReadable);
    const auto n = static_cast<std::int64_t>(std::round(wanted));  // halves away from zero
    const std::int64_t m = n >= 2 ? n : 1;
    const std::int64_t count = std::min(frameCap, m);
    // A short clip or a frameCap below 2 leaves one frame from the middle: 10 seconds at 4 frames
    // a minute round to 1 and give 5.0.
    if (count < 2) return {duration * 0.5};
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        times.push_back(duration * (static_cast<double>(i) + 0.5) / static_cast<double>(count));
    return times;
}

// The score is the variance of 64 averaged grey levels. An evenly coloured picture such as a black
// one scores 0, while one half black and half white scores 127.5 squared, or 16256.25. A null
// image or an rgb16 one scores 0 as well, so it wins the poster only when no other frame scores
// higher.
double VideoFrameExtractor::contentScore(const PreviewImage& image) {
    if (image.isNull() || image.format == PreviewPixelFormat::rgb16) return 0;
    const int channels = bytesPerPixel(image.format);
    double cells[64] = {};
    double weights[64] = {};
    // Every pixel falls into one of 8 × 8 equal cells, averaged there.
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        // Multiplying in 64 bits before dividing keeps the row exact and within 0 to 7: row 1079
        // of 1080 gives 8632 / 1080, which is 7.
        const int cy = static_cast<int>(static_cast<std::int64_t>(y) * 8 / image.height);
        for (int x = 0; x < image.width; ++x, p += channels) {
            const int cx = static_cast<int>(static_cast<std::int64_t>(x) * 8 / image.width);
            // Weighs red, green and blue by the BT.601 luma factors. With fewer than three
            // channels the first byte alone is the grey level, and a fourth channel is ignored.
            const double grey = channels >= 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
            cells[cy * 8 + cx] += grey;
            weights[cy * 8 + cx] += 1;
        }
    }
    // A cell no pixel reached (an image under 8 pixels) takes its nearest row or column's neighbour.
    double levels[64];
    for (int cy = 0; cy < 8; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            // In an image 4 pixels wide, the pixels fall into columns 0, 2, 4 and 6. Empty column
            // 3 maps back to pixel 1 and so borrows from column 2. The borrowed cell has at least
            // that pixel in it.
            const int sy = static_cast<int>(static_cast<std::int64_t>(cy) * image.height / 8);
            const int sx = static_cast<int>(static_cast<std::int64_t>(cx) * image.width / 8);
            const int from = (static_cast<int>(static_cast<std::int64_t>(sy) * 8 / image.height)) * 8 +
                             static_cast<int>(static_cast<std::int64_t>(sx) * 8 / image.width);
            const int cell = weights[cy * 8 + cx] > 0 ? cy * 8 + cx : from;
            // Rounding to whole grey levels keeps tiny differences between cells from adding to
            // the variance.
            levels[cy * 8 + cx] = std::round(cells[cell] / std::max(weights[cell], 1.0));
        }
    double mean = 0;
    for (double v : levels) mean += v;
    mean /= 64;
    double variance = 0;
    for (double v : levels) variance += (v - mean) * (v - mean);
    return variance / 64;
}

std::size_t VideoFrameExtractor::posterIndex(const std::vector<ExtractedFrame>& frames) {
    std::size_t poster = 0;
    // Only a strictly higher score replaces the poster, so the earliest of equals wins: scores 5,
    // 9, 9 give 1. An empty list gives 0, which is no valid index, so the callers rule that case
    // out first.
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i].contentScore > frames[poster].contentScore) poster = i;
    return poster;
}

// ---- tags and dates --------------------------------------------------------------

std::optional<std::string> VideoFrameExtractor::firstTag(const std::vector<std::string>& candidates,
                                                         const MediaTags& tags) {
    // The order of the candidates outranks the order of the tags. Only the tag's name is
    // lowercased, so candidates must be given in lowercase. A match whose value is blank is passed
    // over and the search goes on.
    for (const std::string& candidate : candidates)
        for (const auto& [name, value] : tags)
            if (lowercased(name) == candidate) {
                std::string text = trimmed(value);
                if (!text.empty()) return text;
            }
    return std::nullopt;
}

// Tries each form in turn and accepts a text only if nothing is left over. Surrounding blanks are
// not removed here, so callers trim first.
std::optional<Date> VideoFrameExtractor::parseMediaDate(std::string_view text) {
    // 1. ISO 8601 with a zone designator; fractional seconds allowed, since
    //    the probe program writes every creation time with microseconds.
    if (auto parsed = dateAndTime(text, '-', 'T')) {
        std::string_view rest = text.substr(parsed->end);
        int milliseconds = 0;
        if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) {
            std::size_t n = 1;
            while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
            // A point or comma without a digit after it makes the whole text invalid.
            if (n == 1) return std::nullopt;
            std::string fraction(rest.substr(1, n - 1));
            // Brings the fraction to exactly three digits: "5" becomes "500" and "123456" becomes
            // "123", which truncates instead of rounding.
            fraction.resize(3, '0');
            milliseconds = std::stoi(fraction.substr(0, 3));
            rest.remove_prefix(n);
        }
        // Without a valid zone the text falls through, and since the later forms need a space
        // where this one has a "T", the result is nothing and not a guess at local time.
        if (auto offset = zone(rest)) {
            // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00 UTC.
            return toDate(QDateTime(parsed->date, parsed->time, Qt::UTC).addSecs(-*offset)) +
                   std::chrono::milliseconds(milliseconds);
        }
    }
    // 2. "yyyy-MM-dd HH:mm:ssZ"
    if (auto parsed = dateAndTime(text, '-', ' ')) {
        std::string_view rest = text.substr(parsed->end);
        if (!rest.empty()) {
            // This form takes a numeric offset such as "+0200" directly after the seconds; a
            // literal "Z" gives nothing.
            if (auto offset = zone(rest); offset && rest != "Z")
                return toDate(QDateTime(parsed->date, parsed->time, Qt::UTC).addSecs(-*offset));
            return std::nullopt;
        }
        // 3. "yyyy-MM-dd HH:mm:ss" in this computer's time zone.
        return toDate(QDateTime(parsed->date, parsed->time, QTimeZone::systemTimeZone()));
    }
    // 4. "yyyy:MM:dd HH:mm:ss" in this computer's time zone.
    if (auto parsed = dateAndTime(text, ':', ' '); parsed && parsed->end == text.size())
        return toDate(QDateTime(parsed->date, parsed->time, QTimeZone::systemTimeZone()));
    return std::nullopt;
}

// The first tag with text decides. If that text cannot be parsed, the remaining candidates are not
// tried.
std::optional<Date> VideoFrameExtractor::captureDate(const MediaTags& tags) {
    auto text = firstTag({"creation_time", "date", "date_recorded"}, tags);
    if (!text) return std::nullopt;
    return parseMediaDate(*text);
}

// ---- the in-process way ----------------------------------------------------------------

namespace {

// Metadata of the in-process way: the stored size, and make, model and date
// from the container's tags followed by the video stream's, a later tag of one
// kind replacing an earlier one.
//   make:  "com.apple.quicktime.make", "make"
//   model: "com.apple.quicktime.model", "model", "com.android.model"
//   date:  "com.apple.quicktime.creationdate", "creation_time", "date"
VideoMeta readMeta(const VideoFileInfo& info, double duration) {
    VideoMeta meta;
    meta.durationSeconds = duration;
    // The size is taken only as a pair, so a row does not end up with a width but no height.
    if (info.naturalWidth && info.naturalHeight) {
        meta.pixelWidth = std::llabs(*info.naturalWidth);
        meta.pixelHeight = std::llabs(*info.naturalHeight);
    }
    for (const auto& [name, value] : info.tags) {
        const std::string key = lowercased(name);
        if (key == "com.apple.quicktime.make" || key == "make") {
            meta.cameraMake = trimmed(value);
        } else if (key == "com.apple.quicktime.model" || key == "model" || key == "com.android.model") {
            meta.cameraModel = trimmed(value);
        } else if (key == "com.apple.quicktime.creationdate" || key == "creation_time" || key == "date") {
            // A date that cannot be parsed leaves an earlier readable one in place.
            if (auto date = VideoFrameExtractor::parseMediaDate(trimmed(value))) meta.capturedAt = date;
        }
    }
    return meta;
}

}  // namespace

VideoExtraction VideoFrameExtractor::extractFromAsset(const std::filesystem::path& file,
                                                      const ExtractionStop& stop) const {
    // The reader gets no deadline of its own. Reads are cut short through stop.token, which
    // withClipTimeout supplies on the asynchronous routes.
    VideoReader reader(file, std::numeric_limits<double>::infinity(), stop.token);
    const double duration = reader.info().durationSeconds;
    // Written as a negated comparison so that NaN is refused along with 0, which is the value for
    // a file that gives no duration.
    if (!(duration > 0) || !std::isfinite(duration))
        throw VideoExtractError(VideoExtractError::Code::notReadable);
    const std::vector<double> times = sampleTimes(duration);
    VideoExtraction extraction;
    extraction.meta = readMeta(reader.info(), duration);
    extraction.frames.reserve(times.size());
    // The clamp to 1 through 16384 comes before the narrowing to int, so a huge setting cannot
    // wrap.
    const int edge = static_cast<int>(std::clamp<std::int64_t>(maxPixelSize, 1, 1 << 14));
    // HEIC runs 0.05 above the JPEG setting but stops at 0.8: 0.7 becomes 0.75, and 0.78 becomes
    // 0.8.
    const double heicQuality = std::min(jpegQuality + 0.05, 0.8);
    // A key frame stands for a planned time while it lies within that time's
    // share of the clip; a long GOP (one key frame for a whole short clip)
    // would otherwise give every frame, and the poster, from its start.
    const double nearEnough = duration / static_cast<double>(times.size()) / 2;
    for (double t : times) {
        stop.throwIfRequested();
        std::optional<DecodedVideoFrame> decoded;
        try {
            decoded = reader.keyFrameAt(t, edge);
            // For a 60 second clip with 4 times, the limit is 7.5 seconds. A key frame at 0 for
            // the time 7.5 is exactly 7.5 away, which is not near enough, so frameAt decodes up to
            // the time itself. If that gives nothing, the key frame stays.
            if (decoded && std::isfinite(decoded->deliveredSeconds) &&
                !(std::abs(decoded->deliveredSeconds - t) < nearEnough)) {
                if (auto exact = reader.frameAt(t, edge)) decoded = std::move(exact);
            }
        } catch (const VideoExtractError&) {
            // A time that cannot be read costs only its own frame; the clip fails when no time
            // gives one.
            decoded.reset();
        }
        if (!decoded) continue;
        Blob encoded;
        try {
            // HEIC is tried first and JPEG is the fallback when it cannot be encoded. If both
            // fail, the frame is left out.
            encoded = TinyThumbnailEncoder::encode(decoded->image, PreviewFileType::heic, heicQuality);
        } catch (const TinyThumbnailEncoder::EncodeError&) {
            try {
                encoded = TinyThumbnailEncoder::encode(decoded->image, PreviewFileType::jpeg, jpegQuality);
            } catch (const TinyThumbnailEncoder::EncodeError&) {
                continue;
            }
        }
        ExtractedFrame frame;
        // Counts the frames kept, not the times planned, so indexes have no gaps: if the second of
        // four times fails, the rest are 0, 1 and 2.
        frame.index = static_cast<std::int64_t>(extraction.frames.size());
        frame.timeSeconds = std::isfinite(decoded->deliveredSeconds) ? decoded->deliveredSeconds : t;
        // Despite the field's name these bytes are HEIC unless the fallback above was used.
        frame.jpeg = std::move(encoded);
        frame.contentScore = contentScore(decoded->image);
        extraction.frames.push_back(std::move(frame));
    }
    // A cancelled read looks to the loop like a frame that could not be decoded. Checking again
    // here reports the cancellation before an empty result could be reported as noFrames.
    stop.throwIfRequested();
    if (extraction.frames.empty()) throw VideoExtractError(VideoExtractError::Code::noFrames);
    extraction.posterIndex = posterIndex(extraction.frames);
    return extraction;
}

// ---- routing ------------------------------------------------------------------------------

VideoExtraction VideoFrameExtractor::extractByFormat(const std::filesystem::path& file,
                                                     const ExtractionStop& stop) const {
    // Every reader below would wait for ever on a FIFO under a video's name.
    if (!UserFile::isReadable(file)) throw VideoExtractError(VideoExtractError::Code::notReadable);
    const std::string extension = MediaFileTypes::lowercasedExtension(file.filename().string());
    if (extension == "braw") {
        // The first error is kept because it says more about this format. If the general decoder
        // fails too, the caller sees brawDecoderUnavailable, for example, and not a plain
        // notReadable.
        std::exception_ptr rawError;
        try {
            return extractBRAW(file);
        } catch (...) {
            rawError = std::current_exception();
        }
        try {
            return extractFromAsset(file, stop);
        } catch (...) {
        }
        std::rethrow_exception(rawError);
    }
    if (MediaFileTypes::mediaToolVideoExtensions().count(extension)) return extractWithMediaTool(file, stop);
    try {
        return extractFromAsset(file, stop);
    } catch (const CancelledError&) {
        // Cancellation has to leave at once, or the handler below would start the media tool on a
        // clip that is no longer wanted.
        throw;
    } catch (...) {
        // Without the tool there is nothing more to try, so the in-process error goes out
        // unchanged.
        if (!ProfessionalMediaTool::installed()->isAvailable()) throw;
    }
    return extractWithMediaTool(file, stop);
}

VideoExtraction VideoFrameExtractor::extractWithMediaTool(const std::filesystem::path& file,
                                                          const ExtractionStop& stop) const {
    // perClipTimeout is handed to the probe and to every batch separately. extractURL calls this
    // route without withClipTimeout, so a clip with many batches may take longer than one limit in
    // total.
    const auto tool = ProfessionalMediaTool::installed();
    const ProfessionalMediaTool::Probe probe = tool->probe(file, perClipTimeout, stop.token);
    const ProfessionalMediaTool::Probe::Stream* video = probe.videoStream();
    if (!video) throw VideoExtractError(VideoExtractError::Code::notReadable);
    const std::optional<double> duration = probe.durationSeconds();
    if (!duration) throw VideoExtractError(VideoExtractError::Code::notReadable);
    const std::vector<double> times = sampleTimes(*duration);
    const std::size_t count = times.size();

    // The fresh UUID gives each extraction its own folder, so clips handled at the same time
    // cannot mix up their equally named frames.
    const std::filesystem::path folderPath =
        std::filesystem::path(QDir::tempPath().toStdString()) / ("paxellon-media-frames-" + makeUuidString());
    std::error_code created;
    std::filesystem::create_directories(folderPath, created);
    if (created)
        throw FileSystemError("The video's frames couldn't be written.", folderPath.string(), created.value(),
                              created.message());
    // Starts guarding once the folder exists; from here the frames on disk are removed on success,
    // error and cancellation alike.
    ScratchFolderGuard folder(folderPath);

    VideoExtraction extraction;
    extraction.frames.reserve(count);
    // At least 1, because a batch size of 0 would leave `end` equal to `start` and the loop below
    // would not advance.
    const std::size_t batchSize = static_cast<std::size_t>(std::max<std::int64_t>(mediaToolBatchSize, 1));
    const int edge = static_cast<int>(std::clamp<std::int64_t>(maxPixelSize, 1, 1 << 14));
    // Two batches in a row without a frame end the loop. If the first batch gives frames and the
    // next two none, the clip keeps what the first gave; a single empty batch in between is
    // tolerated.
    bool previousUnproductive = false;
    for (std::size_t start = 0; start < count;) {
        stop.throwIfRequested();
        const std::size_t end = std::min(start + batchSize, count);
        std::vector<double> batch(times.begin() + static_cast<std::ptrdiff_t>(start),
                                  times.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<std::filesystem::path> outputs;
        // Files are numbered by their place in the whole plan, so a batch cannot pick up a picture
        // left by an earlier one.
        for (std::size_t i = start; i < end; ++i)
            outputs.push_back(folder.path() / ("frame-" + std::to_string(i) + ".jpg"));
        const std::size_t before = extraction.frames.size();
        bool ran = true;
        try {
            tool->extractFrames(file, batch, outputs, edge, jpegQuality, perClipTimeout, stop.token);
        } catch (const CancelledError&) {
            // Cancellation ends the whole clip, whereas other failures cost only the current
            // batch.
            throw;
        } catch (const std::exception&) {
            ran = false;
        }
        if (ran)
            for (std::size_t i = start; i < end; ++i) {
                Blob bytes = readWhole(outputs[i - start]);
                // The tool may write fewer files than were asked for; missing, empty and
                // undecodable ones are skipped.
                if (bytes.empty()) continue;
                std::optional<PreviewImage> image = PlatformImageCodec::decode(bytes);
                if (!image) continue;
                ExtractedFrame frame;
                frame.index = static_cast<std::int64_t>(extraction.frames.size());
                // Records the planned time, while extractFromAsset records the time its reader
                // delivered.
                frame.timeSeconds = times[i];
                frame.contentScore = contentScore(*image);
                // The image was decoded only to check and score it. The tool's bytes are stored as
                // they are, without a second lossy encoding.
                frame.jpeg = std::move(bytes);
                extraction.frames.push_back(std::move(frame));
            }
        const bool unproductive = extraction.frames.size() == before;
        if (unproductive && previousUnproductive) break;
        previousUnproductive = unproductive;
        start = end;
    }
    if (extraction.frames.empty()) throw VideoExtractError(VideoExtractError::Code::noFrames);
    extraction.posterIndex = posterIndex(extraction.frames);

    MediaTags tags;
    if (probe.format && probe.format->tags) tags = *probe.format->tags;
    // The video stream's value replaces the container's under the same name, ignoring case. Merely
    // appending it would leave the container's value in front, where firstTag finds it first.
    for (const auto& [name, value] : video->tags) {
        const std::string key = lowercased(name);
        auto same =
            std::find_if(tags.begin(), tags.end(), [&](const auto& t) { return lowercased(t.first) == key; });
        if (same != tags.end())
            same->second = value;
        else
            tags.emplace_back(name, value);
    }
    extraction.meta.durationSeconds = *duration;
    extraction.meta.capturedAt = captureDate(tags);
    extraction.meta.cameraMake = firstTag({"make", "com.apple.quicktime.make", "manufacturer"}, tags);
    extraction.meta.cameraModel = firstTag({"model", "com.apple.quicktime.model", "camera_model"}, tags);
    extraction.meta.pixelWidth = video->width;
    extraction.meta.pixelHeight = video->height;
    return extraction;
}

VideoExtraction VideoFrameExtractor::extractBRAW(const std::filesystem::path& file) const {
    const auto bridge = RawBridgeRegistry::installed();
    if (!bridge->isSDKAvailable()) throw VideoExtractError(VideoExtractError::Code::brawDecoderUnavailable);
    RawClipExtraction clip;
    try {
        // The bridge gets framesPerMinute and frameCap and returns frames with times and scores of
        // its own, so sampleTimes and contentScore are not called on this route.
        clip = bridge->extractClip(file, maxPixelSize, jpegQuality, framesPerMinute, frameCap);
    } catch (const RawBridgeError&) {
        // Asked again after a failure: if the SDK is no longer available, the error is reported as
        // a missing decoder, otherwise the bridge's own error goes on.
        if (!bridge->isSDKAvailable())
            throw VideoExtractError(VideoExtractError::Code::brawDecoderUnavailable);
        throw;
    }
    VideoExtraction extraction;
    // Moves the picture data out of the clip; the fields read below are not affected.
    for (RawDecodedFrame& f : clip.frames)
        extraction.frames.push_back({f.index, f.timeSeconds, std::move(f.jpegData), f.contentScore});
    if (extraction.frames.empty()) throw VideoExtractError(VideoExtractError::Code::noFrames);
    extraction.posterIndex = posterIndex(extraction.frames);
    extraction.meta.durationSeconds = clip.durationSeconds;
    extraction.meta.cameraModel = clip.cameraModel;
    if (clip.cameraModel) extraction.meta.cameraMake = "Blackmagic Design";
    extraction.meta.pixelWidth = clip.pixelWidth;
    extraction.meta.pixelHeight = clip.pixelHeight;
    return extraction;
}

// ---- the asynchronous entries ---------------------------------------------------------------

namespace {

using BlockingWay = VideoExtraction (VideoFrameExtractor::*)(const std::filesystem::path&,
                                                             const ExtractionStop&) const;

// Takes the token rather than the stop aggregate: GCC 12 destroys an
// aggregate argument built inside a co_await expression twice.
QCoro::Task<VideoExtraction> onVideoPool(VideoFrameExtractor self, std::filesystem::path file,
                                         CancellationToken token, BlockingWay way) {
    // The parameters are taken by value, so they live in the coroutine frame. `work` refers to
    // them and to `stop` by reference, which holds because the frame stays until the awaited call
    // is over.
    const ExtractionStop stop{token};
    auto work = [&] { return (self.*way)(file, stop); };
    const ExecutionContext pool = videoContext();
    co_return co_await runIn(pool, work);
}

}  // namespace

QCoro::Task<VideoExtraction> VideoFrameExtractor::withClipTimeout(
    std::function<QCoro::Task<VideoExtraction>(CancellationToken)> operation,
    CancellationToken cancellation) const {
    // A NaN or negative limit becomes 0, so the timeout helper gets a number it can count with.
    const double seconds = std::isnan(perClipTimeout) ? 0.0 : std::max(0.0, perClipTimeout);
    bool timedOut = false;
    try {
        // Only TimeoutError is translated, into the timedOut code that callers know. Cancellation
        // and extraction errors from the operation pass through as they are.
        co_return co_await withTimeout<ContinuousClock>(std::chrono::duration<double>(seconds), operation,
                                                        cancellation);
    } catch (const TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw VideoExtractError(VideoExtractError::Code::timedOut);
    throw VideoExtractError(VideoExtractError::Code::noFrames);
}

namespace {

QCoro::Task<VideoExtraction> extractURL(VideoFrameExtractor self, std::filesystem::path url,
                                        CancellationToken cancellation) {
    const std::string extension = MediaFileTypes::lowercasedExtension(url.filename().string());
    // This test comes before the time limit is applied, because the tool's route carries its own
    // limit for each step.
    if (MediaFileTypes::mediaToolVideoExtensions().count(extension)) {
        co_return co_await onVideoPool(self, url, cancellation, &VideoFrameExtractor::extractWithMediaTool);
    }
    std::function<QCoro::Task<VideoExtraction>(CancellationToken)> operation =
        [self, url](CancellationToken token) {
            return onVideoPool(self, url, token, &VideoFrameExtractor::extractByFormat);
        };
    co_return co_await self.withClipTimeout(operation, cancellation);
}

}  // namespace

QCoro::Task<VideoExtraction> VideoFrameExtractor::extract(std::filesystem::path url,
                                                          CancellationToken cancellation) const {
    // Passes a copy of the extractor, so the returned task does not refer back to this object.
    return extractURL(*this, std::move(url), std::move(cancellation));
}

QCoro::Task<VideoExtraction> VideoFrameExtractor::extract(const PhotosVideoAsset& asset,
                                                          CancellationToken cancellation) const {
    const VideoFrameExtractor self = *this;
    // An asset goes straight to the in-process reader, with no choice by extension and no fallback
    // to the media tool.
    std::function<QCoro::Task<VideoExtraction>(CancellationToken)> operation =
        [self, file = asset.file](CancellationToken token) {
            return onVideoPool(self, file, token, &VideoFrameExtractor::extractFromAsset);
        };
    return withClipTimeout(operation, std::move(cancellation));
}

VideoExtraction VideoFrameExtractor::extractFromURL(const std::filesystem::path& file,
                                                    const CancellationToken& cancellation) const {
    // Blocks the calling thread until the same route as extract() has finished, and reports
    // failure by throwing.
    return pax::waitFor(extractURL(*this, file, cancellation));
}

VideoFrameRows videoFrameRows(const Photo& video, const VideoExtraction& extraction,
                              std::optional<Date> fallbackCaptureDate, Date now) {
    // The date inside the video comes first. The fallback is used when that one is missing or
    // implausible, and has to pass the same test against `now`.
    std::optional<Date> captured = plausibleCaptureDate(extraction.meta.capturedAt, now);
    if (!captured) captured = plausibleCaptureDate(fallbackCaptureDate, now);
    // Requires at least one frame: at() throws std::out_of_range on an empty extraction instead of
    // reading past the end.
    const ExtractedFrame& poster = extraction.frames.at(extraction.posterIndex);

    VideoFrameRows rows;
    // Starts from the existing row, so fields not set below survive. Those set below are
    // overwritten even with nothing, which clears values from an earlier pass.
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
    // The video keeps its poster's place in the sequence and the other frames keep theirs. With
    // poster 2 of 4 frames, the video has order 2 and the frame rows 0, 1 and 3.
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
        // The control character and index give each frame a distinct path: "clips/a.mp4" is
        // followed by byte 1 and then "3". The video's real path remains in sourceRelativePath.
        p.relativePath = video.relativePath + '\x01' + std::to_string(i);
        p.fileName = video.fileName;
        p.fileExtension = video.fileExtension;
        // The added suffix contains no slash, so the parent is still the video's folder, "clips"
        // in that example.
        p.folderPath = std::filesystem::path(p.relativePath).parent_path().generic_string();
        // A frame is no file of its own; with 0 here, adding up sizes counts the video's bytes
        // once.
        p.fileSize = 0;
        p.fileModifiedAt = video.fileModifiedAt;
        // Each frame's date is the video's plus its offset, rounded to milliseconds: 12:00:00 and
        // 7.5 seconds give 12:00:07.500. Without a plausible date the frames have none either.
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

std::optional<PhotosVideoRows> photosVideoRows(const std::optional<VideoFrameExtractor>& extractor,
                                               const PhotosVideoAsset& asset, const Photo& video,
                                               std::optional<Date> creationDate, Date now) {
    // Having no extractor and failing to extract give the same empty result, so the caller cannot
    // tell them apart.
    if (!extractor) return std::nullopt;
    VideoExtraction extraction;
    try {
        // Blocks until the clip is done or its time limit ends it; no cancellation token is passed
        // on.
        extraction = pax::waitFor(extractor->extract(asset));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    VideoFrameRows rows = videoFrameRows(video, extraction, creationDate, now);
    PhotosVideoRows result;
    result.video = std::move(rows.video);
    result.posterJpeg = std::move(rows.posterJPEG);
    // Keeps the frames in their order while moving each row and its picture into a pair.
    for (VideoFrameRow& row : rows.frames)
        result.frames.emplace_back(std::move(row.photo), std::move(row.jpeg));
    return result;
}

}  // namespace pax
