/*
 * Runs ffmpeg and ffprobe as child processes, builds their argument lists, and turns their output
 * and failures into Probe values and ToolErrors. The free run function goes through the installed
 * tool, a shared pointer swapped under a mutex. LocalMediaTool finds the program, starts it and
 * waits for its end, the time limit or a cancellation; its probe, extractFrames and extractAudio
 * all go through its own run. A cancellation takes precedence over a timeout or a failed command.
 */
#include "Video/ProfessionalMediaTool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <locale.h>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace pax::ProfessionalMediaTool {

namespace {

// The meaning of detail depends on the code: the program's name for helperMissing, the whole
// message for commandFailed when it isn't empty, and unused in the text otherwise.
std::string describe(ToolError::Code code, const std::string& detail) {
    switch (code) {
        case ToolError::Code::helperMissing:
            return "Paxellon's bundled " + detail + " media helper is missing. Reinstall the app.";
        case ToolError::Code::commandFailed:
            return detail.empty() ? "The professional media decoder could not read this file." : detail;
        case ToolError::Code::timedOut:
            // The library database matches this text to try such files again.
            return "Reading the media file timed out.";
        case ToolError::Code::noVideoTrack:
            return "The file does not contain a readable video track.";
        case ToolError::Code::noAudioTrack:
            return "The file does not contain an audio track.";
        case ToolError::Code::invalidProbe:
            return "The professional media decoder returned invalid metadata.";
    }
    return "The professional media decoder could not read this file.";
}

// For durations: "N/A", "0.000000", negative values and "inf" all give none, so callers can use
// the result without further checks.
std::optional<double> positiveFinite(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::optional<double> value = parseNumber(*text);
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

// Thrown by the helpers below at the first member of a wrong type. Probe::decode turns it into a
// ToolError, so the helpers must be called inside its try block.
struct InvalidProbe {};

MediaTags tagsOf(const nlohmann::json& object) {
    if (!object.is_object()) throw InvalidProbe{};
    MediaTags tags;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One tag that isn't text refuses the whole probe, not just that tag.
        if (!it.value().is_string()) throw InvalidProbe{};
        tags.emplace_back(it.key(), it.value().get<std::string>());
    }
    return tags;
}

// Absent and null give none; any other type than text is refused.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw InvalidProbe{};
    return it->get<std::string>();
}

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // 1920 passes; 1920.0 and "1920" are refused, as they are not JSON integers.
    if (!it->is_number_integer()) throw InvalidProbe{};
    return it->get<std::int64_t>();
}

std::optional<MediaTags> tagsMember(const nlohmann::json& object) {
    auto it = object.find("tags");
    if (it == object.end() || it->is_null()) return std::nullopt;
    return tagsOf(*it);
}

// Guards the pointer behind current(), which must be called with this mutex held.
std::mutex installMutex;
// Created on first use, with LocalMediaTool as the default. It returns a reference so that install
// can replace the pointer in place.
std::shared_ptr<const MediaTool>& current() {
    static std::shared_ptr<const MediaTool> tool = std::make_shared<LocalMediaTool>();
    return tool;
}

}  // namespace

const char* nameOf(Tool tool) {
    return tool == Tool::ffmpeg ? "ffmpeg" : "ffprobe";
}

std::optional<double> parseNumber(const std::string& text) {
    // strtod's rules in the C locale; leading blanks or anything after the number refuse it.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // Made once and kept for the life of the process. Under a user locale with a decimal comma,
    // plain strtod would stop "12.5" after 12.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // Refuses text without a number and text with something left over. "inf" and "nan" do pass, as
    // strtod knows them, so callers test for finite values themselves.
    if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// "30000/1001" gives about 29.97 and "60" gives 60. Zero and negative rates are not filtered:
// "0/1" gives 0.
std::optional<double> parseRate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<double> numbers;
    const std::size_t slash = text->find('/');
    std::vector<std::string> pieces;
    if (slash == std::string::npos) {
        pieces.push_back(*text);
    } else {
        pieces.push_back(text->substr(0, slash));
        pieces.push_back(text->substr(slash + 1));
    }
    // Pieces that are empty or not numbers are dropped, so "25/" leaves one number and misses the
    // division below.
    for (const std::string& piece : pieces)
        if (!piece.empty())
            if (auto number = parseNumber(piece)) numbers.push_back(*number);
    if (numbers.size() == 2 && numbers[1] != 0) {
        const double quotient = numbers[0] / numbers[1];
        if (std::isfinite(quotient)) return quotient;
        return std::nullopt;
    }
    // Reached by plain numbers, but also by fractions that couldn't be divided. Those are refused
    // here because of the slash: "0/0" is not a number in full.
    std::optional<double> whole = parseNumber(*text);
    if (!whole || !std::isfinite(*whole)) return std::nullopt;
    return whole;
}

ToolError::ToolError(Code code, std::string detail) : Error(describe(code, detail), detail), code_(code) {}

// The pointer leads into this probe's own streams, so it is valid only while the probe lives and
// the list is unchanged. Null when there is no such stream.
const Probe::Stream* Probe::videoStream() const {
    for (const Stream& stream : streams)
        if (stream.codecType == "video") return &stream;
    return nullptr;
}

std::optional<double> Probe::durationSeconds() const {
    // A container duration such as "N/A" doesn't end the search; the video stream is asked next.
    // Audio streams are not consulted, so a sound file without a container duration gives none.
    if (format)
        if (auto seconds = positiveFinite(format->duration)) return seconds;
    if (const Stream* video = videoStream()) return positiveFinite(video->duration);
    return std::nullopt;
}

const Probe::Stream* Probe::audioStream() const {
    for (const Stream& stream : streams)
        if (stream.codecType == "audio") return &stream;
    return nullptr;
}

Probe Probe::decode(const QByteArray& bytes) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // tested on the next line.
    nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw ToolError(ToolError::Code::invalidProbe);
    try {
        Probe probe;
        auto streams = json.find("streams");
        // The array must be present but may be empty, which gives a probe without streams.
        if (streams == json.end() || !streams->is_array()) throw InvalidProbe{};
        for (const auto& item : *streams) {
            if (!item.is_object()) throw InvalidProbe{};
            Stream stream;
            // The only required member of a stream; the others may be absent or null, but not of a
            // wrong type.
            std::optional<std::int64_t> index = integerMember(item, "index");
            if (!index) throw InvalidProbe{};
            stream.index = *index;
            stream.codecName = textMember(item, "codec_name");
            stream.codecLongName = textMember(item, "codec_long_name");
            stream.codecType = textMember(item, "codec_type").value_or("");
            stream.width = integerMember(item, "width");
            stream.height = integerMember(item, "height");
            stream.duration = textMember(item, "duration");
            stream.avgFrameRate = textMember(item, "avg_frame_rate");
            stream.rFrameRate = textMember(item, "r_frame_rate");
            stream.tags = tagsMember(item).value_or(MediaTags{});
            stream.codecTagString = textMember(item, "codec_tag_string");
            stream.profile = textMember(item, "profile");
            probe.streams.push_back(std::move(stream));
        }
        // A missing or null "format" leaves probe.format empty; anything else that isn't an object
        // is refused.
        if (auto format = json.find("format"); format != json.end() && !format->is_null()) {
            if (!format->is_object()) throw InvalidProbe{};
            Format f;
            f.formatName = textMember(*format, "format_name");
            f.formatLongName = textMember(*format, "format_long_name");
            f.duration = textMember(*format, "duration");
            f.tags = tagsMember(*format);
            probe.format = std::move(f);
        }
        return probe;
    } catch (const InvalidProbe&) {
        throw ToolError(ToolError::Code::invalidProbe);
    } catch (const nlohmann::json::exception&) {
        throw ToolError(ToolError::Code::invalidProbe);
    }
}

// Hands out a shared copy, so a run already under way keeps its tool alive when another is
// installed.
std::shared_ptr<const MediaTool> installed() {
    std::lock_guard lock(installMutex);
    return current();
}

// The previous tool is handed back, not destroyed here, so its destructor never runs under the
// mutex.
std::shared_ptr<const MediaTool> install(std::shared_ptr<const MediaTool> tool) {
    if (!tool) tool = std::make_shared<LocalMediaTool>();
    std::lock_guard lock(installMutex);
    return std::exchange(current(), std::move(tool));
}

std::string locate(Tool tool) {
    const QString name = QString::fromLatin1(nameOf(tool));
    // applicationDirPath needs an application object; without one only PATH is searched.
    if (QCoreApplication::instance()) {
        QString beside = QStandardPaths::findExecutable(name, {QCoreApplication::applicationDirPath()});
        if (!beside.isEmpty()) return beside.toStdString();
    }
    return QStandardPaths::findExecutable(name).toStdString();
}

bool isAvailable() {
    return !locate(Tool::ffmpeg).empty() && !locate(Tool::ffprobe).empty();
}

QByteArray run(Tool tool, const QStringList& arguments, double timeoutSeconds,
               const CancellationToken& cancellation) {
    if (cancellation.isCancelled()) throw CancelledError();
    return installed()->run(tool, arguments, timeoutSeconds, Priority::background, cancellation);
}

// The priority has no name because it is ignored: this implementation has no queue and starts the
// program at once.
QByteArray LocalMediaTool::run(Tool tool, const QStringList& arguments, double timeoutSeconds, Priority,
                               const CancellationToken& cancellation) const {
    if (cancellation.isCancelled()) throw CancelledError();
    std::string program = locate(tool);
    if (program.empty()) throw ToolError(ToolError::Code::helperMissing, nameOf(tool));
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(arguments);
    // The child gets an empty input, so it can't wait for an answer or consume the input of this
    // process.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10'000))
        throw ToolError(ToolError::Code::commandFailed, process.errorString().toStdString());
    const qint64 pid = process.processId();
    // Atomic because the cancel callback may set it from another thread while this one waits.
    std::atomic<bool> killedByCancel{false};
    // The cancel may come from any thread; QProcess belongs to this one, so the
    // child is stopped by its process id.
    CancellationRegistration registration = cancellation.onCancel([pid, &killedByCancel] {
        killedByCancel = true;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    // Negative limits become 0, and infinite or NaN ones the largest int, about 24.8 days in
    // milliseconds. 2.5 s gives 2500.
    const double limitMs = std::isfinite(timeoutSeconds)
                               ? std::max(0.0, timeoutSeconds * 1000.0)
                               : static_cast<double>(std::numeric_limits<int>::max());
    // Capped before the cast, because converting a double beyond the int range is undefined.
    const int waitMs =
        static_cast<int>(std::min(limitMs, static_cast<double>(std::numeric_limits<int>::max())));
    // QProcess collects the child's output while it waits, so a long output doesn't fill the pipe
    // and stall the child.
    const bool finished = process.waitForFinished(waitMs);
    if (!finished) {
        process.kill();
        // Waits without limit for the killed child, so the process object isn't destroyed while it
        // still runs.
        process.waitForFinished(-1);
    }
    // The callback refers to a local variable and to a process id the system may later reuse, so
    // it must not outlive this call.
    registration.reset();
    // Tested first because a child killed by the callback would otherwise look like a failed
    // command. Output that was complete is also discarded once the token is cancelled.
    if (killedByCancel || cancellation.isCancelled()) throw CancelledError();
    if (!finished) throw ToolError(ToolError::Code::timedOut);
    // The child's error text becomes the message; if it wrote none, describe supplies a general
    // sentence.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw ToolError(ToolError::Code::commandFailed,
                        process.readAllStandardError().trimmed().toStdString());
    return process.readAllStandardOutput();
}

// to_chars ignores the locale: 1.5 gives "1.500000". A number too long for the buffer, such as
// 1e60, gives "0.000000".
std::string secondsArgument(double seconds) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 6);
    if (error != std::errc()) return "0.000000";
    return std::string(buffer, end);
}

// Since -ss stands before -i, ffmpeg seeks in the input instead of decoding everything up to that
// time. The scale filter fits the picture into a square of side edge and keeps its proportions:
// 1920x1080 with edge 320 becomes 320x180.
QStringList frameArguments(double seconds, const std::string& input, int edge, const std::string& output) {
    const QString side = QString::number(edge);
    return {"-nostdin",
            "-hide_banner",
            "-loglevel",
            "error",
            "-y",
            "-ss",
            QString::fromStdString(secondsArgument(seconds)),
            "-i",
            QString::fromStdString(input),
            "-map",
            "0:v:0",
            "-threads",
            "2",
            "-frames:v",
            "1",
            "-vf",
            "scale=w=" + side + ":h=" + side + ":force_original_aspect_ratio=decrease",
            "-pix_fmt",
            "yuvj420p",
            "-q:v",
            "2",
            QString::fromStdString(output)};
}

// Lower is better on ffmpeg's scale. Quality 1 gives 0, raised to 2; 0.75 gives 4.5, rounded to 5;
// 0 gives 18, lowered to 16. A quality that isn't finite counts as 0.5 and gives 9.
int jpegScale(double quality) {
    const double q = std::isfinite(quality) ? quality : 0.5;
    // std::round takes halves away from zero.
    const double scale = std::round((1 - q) * 18);
    return static_cast<int>(std::clamp(scale, 2.0, 16.0));
}

// Order matters: ffmpeg applies options to the next file named. Times 1 and 2.5 first give "-ss
// 1.000000 -i in -ss 2.500000 -i in", then one block of options per output.
QStringList framesArguments(const std::vector<double>& times, const std::string& input,
                            const std::vector<std::string>& outputs, int edge, double quality) {
    const QString side = QString::number(edge);
    const QString scale = QString::number(jpegScale(quality));
    QStringList arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (double time : times) {
        // NaN and infinity become 0, as secondsArgument would write them out as words.
        double t = std::isfinite(time) ? std::max(0.0, time) : 0.0;
        arguments << "-ss" << QString::fromStdString(secondsArgument(t)) << "-i"
                  << QString::fromStdString(input);
    }
    // Output i takes its picture from input i, so there must be as many times as outputs;
    // extractFrames checks this. The options are repeated because each output needs its own.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        arguments << "-map" << QString::number(i) + ":v:0"
                  << "-threads"
                  << "2"
                  << "-frames:v"
                  << "1"
                  << "-vf"
                  << "scale=w=" + side + ":h=" + side + ":force_original_aspect_ratio=decrease"
                  << "-pix_fmt"
                  << "yuvj420p"
                  << "-q:v" << scale << QString::fromStdString(outputs[i]);
    }
    return arguments;
}

// Takes the first audio stream only and leaves out video. The sample format, rate and single
// channel match what the speech recogniser reads, so change both sides together.
QStringList audioArguments(const std::string& input, const std::string& output) {
    return {"-nostdin",
            "-hide_banner",
            "-loglevel",
            "error",
            "-y",
            "-i",
            QString::fromStdString(input),
            "-map",
            "0:a:0",
            "-threads",
            "2",
            "-vn",
            "-c:a",
            "pcm_s16le",
            "-ar",
            "16000",
            "-ac",
            "1",
            QString::fromStdString(output)};
}

bool LocalMediaTool::isAvailable() const {
    // The qualified name picks the free function; a plain isAvailable() would call this method
    // again without end.
    return ProfessionalMediaTool::isAvailable();
}

// Failures of the program come from run, unreadable output from decode; both reach the caller as
// ToolError.
Probe LocalMediaTool::probe(const std::filesystem::path& file, double timeoutSeconds,
                            const CancellationToken& cancellation) const {
    QByteArray output = run(Tool::ffprobe,
                            {"-v", "error", "-show_streams", "-show_format", "-of", "json",
                             QString::fromStdString(file.string())},
                            timeoutSeconds, Priority::background, cancellation);
    return Probe::decode(output);
}

void LocalMediaTool::extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                                   const std::vector<std::filesystem::path>& outputs, int maxPixelSize,
                                   double quality, double timeoutSeconds,
                                   const CancellationToken& cancellation) const {
    // Keeps the pairing of times and outputs that framesArguments relies on, and avoids a run
    // without an input.
    if (times.empty() || times.size() != outputs.size())
        throw ToolError(ToolError::Code::commandFailed, "frame times and outputs differ");
    std::vector<std::string> names;
    names.reserve(outputs.size());
    for (const auto& output : outputs) names.push_back(output.string());
    // The standard output is dropped, since the result is the files written.
    run(Tool::ffmpeg, framesArguments(times, file.string(), names, maxPixelSize, quality), timeoutSeconds,
        Priority::background, cancellation);
}

void LocalMediaTool::extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                                  double timeoutSeconds, const CancellationToken& cancellation) const {
    // Probing first lets a file without sound be reported as noAudioTrack instead of a general
    // command failure. The probe has its own limit of 30 s on top of timeoutSeconds, so a limit of
    // 600 can take up to about 630 s.
    Probe probed = probe(file, 30, cancellation);
    bool hasAudio = std::any_of(probed.streams.begin(), probed.streams.end(),
                                [](const Probe::Stream& s) { return s.codecType == "audio"; });
    if (!hasAudio) throw ToolError(ToolError::Code::noAudioTrack);
    run(Tool::ffmpeg, audioArguments(file.string(), output.string()), timeoutSeconds, Priority::background,
        cancellation);
}

}  // namespace pax::ProfessionalMediaTool
