#include "Video/ProfessionalMediaTool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace pax::ProfessionalMediaTool {

namespace {

std::string describe(ToolError::Code code, const std::string& detail) {
    switch (code) {
        case ToolError::Code::helperMissing:
            return "The media tool " + detail + " is missing.";
        case ToolError::Code::commandFailed:
            // What the user sees when the tool was the last way to read a video.
            return "The video could not be read.";
        case ToolError::Code::timedOut:
            return "The media tool timed out.";
        case ToolError::Code::noVideoTrack:
            return "The file does not contain a readable video track.";
        case ToolError::Code::noAudioTrack:
            return "The file does not contain a readable audio track.";
        case ToolError::Code::invalidProbe:
            return "The media tool's answer could not be read.";
    }
    return "The media tool failed.";
}

const char* nameOf(Tool tool) {
    return tool == Tool::ffmpeg ? "ffmpeg" : "ffprobe";
}

std::optional<double> positiveFinite(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

MediaTags tagsOf(const nlohmann::json& object) {
    MediaTags tags;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().is_string()) tags.emplace_back(it.key(), it.value().get<std::string>());
    return tags;
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::mutex installMutex;
std::shared_ptr<const MediaTool>& current() {
    static std::shared_ptr<const MediaTool> tool = std::make_shared<LocalMediaTool>();
    return tool;
}

}  // namespace

ToolError::ToolError(Code code, std::string detail) : Error(describe(code, detail), detail), code_(code) {}

const Probe::Stream* Probe::videoStream() const {
    for (const Stream& stream : streams)
        if (stream.codecType == "video") return &stream;
    return nullptr;
}

std::optional<double> Probe::durationSeconds() const {
    if (format)
        if (auto seconds = positiveFinite(format->duration)) return seconds;
    if (const Stream* video = videoStream()) return positiveFinite(video->duration);
    return std::nullopt;
}

Probe Probe::decode(const QByteArray& bytes) {
    nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw ToolError(ToolError::Code::invalidProbe);
    Probe probe;
    if (auto streams = json.find("streams"); streams != json.end()) {
        if (!streams->is_array()) throw ToolError(ToolError::Code::invalidProbe);
        for (const auto& item : *streams) {
            if (!item.is_object()) throw ToolError(ToolError::Code::invalidProbe);
            Stream stream;
            stream.codecType = textMember(item, "codec_type").value_or("");
            stream.width = integerMember(item, "width");
            stream.height = integerMember(item, "height");
            stream.duration = textMember(item, "duration");
            if (auto tags = item.find("tags"); tags != item.end() && tags->is_object())
                stream.tags = tagsOf(*tags);
            probe.streams.push_back(std::move(stream));
        }
    }
    if (auto format = json.find("format"); format != json.end() && format->is_object()) {
        Format f;
        f.duration = textMember(*format, "duration");
        if (auto tags = format->find("tags"); tags != format->end() && tags->is_object())
            f.tags = tagsOf(*tags);
        probe.format = std::move(f);
    }
    return probe;
}

std::shared_ptr<const MediaTool> installed() {
    std::lock_guard lock(installMutex);
    return current();
}

std::shared_ptr<const MediaTool> install(std::shared_ptr<const MediaTool> tool) {
    if (!tool) tool = std::make_shared<LocalMediaTool>();
    std::lock_guard lock(installMutex);
    return std::exchange(current(), std::move(tool));
}

std::string locate(Tool tool) {
    const QString name = QString::fromLatin1(nameOf(tool));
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
               const std::function<bool()>& cancelled, const CancellationToken& cancellation) {
    if ((cancelled && cancelled()) || cancellation.isCancelled()) throw CancelledError();
    std::string program = locate(tool);
    if (program.empty()) throw ToolError(ToolError::Code::helperMissing, nameOf(tool));
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10'000))
        throw ToolError(ToolError::Code::commandFailed, process.errorString().toStdString());
    const qint64 pid = process.processId();
    std::atomic<bool> killedByCancel{false};
    // The cancel may come from any thread; QProcess belongs to this one, so the
    // child is stopped by its process id.
    CancellationRegistration registration = cancellation.onCancel([pid, &killedByCancel] {
        killedByCancel = true;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    const double limitMs = std::isfinite(timeoutSeconds)
                               ? std::max(0.0, timeoutSeconds * 1000.0)
                               : static_cast<double>(std::numeric_limits<int>::max());
    const int waitMs =
        static_cast<int>(std::min(limitMs, static_cast<double>(std::numeric_limits<int>::max())));
    const bool finished = process.waitForFinished(waitMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(-1);
    }
    registration.reset();
    if (killedByCancel || cancellation.isCancelled()) throw CancelledError();
    if (!finished) throw ToolError(ToolError::Code::timedOut);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw ToolError(ToolError::Code::commandFailed,
                        process.readAllStandardError().trimmed().toStdString());
    return process.readAllStandardOutput();
}

std::string secondsArgument(double seconds) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 6);
    if (error != std::errc()) return "0.000000";
    return std::string(buffer, end);
}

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

QStringList framesArguments(const std::vector<double>& times, const std::string& input,
                            const std::vector<std::string>& outputs, int edge, double quality) {
    const QString side = QString::number(std::max(edge, 1));
    // ffmpeg's JPEG scale runs from 2 (best) to 31; quality 1 maps to 2, 0 to 18.
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.5;
    const QString scale = QString::number(static_cast<int>(std::lround(2 + (1 - q) * 16)));
    QStringList arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (double time : times) {
        double t = std::isfinite(time) ? std::max(0.0, time) : 0.0;
        arguments << "-ss" << QString::fromStdString(secondsArgument(t)) << "-i"
                  << QString::fromStdString(input);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        arguments << "-map" << QString::number(i) + ":v:0"
                  << "-frames:v"
                  << "1"
                  << "-vf"
                  << "scale=w=" + side + ":h=" + side + ":force_original_aspect_ratio=decrease"
                  << "-pix_fmt"
                  << "yuvj420p"
                  << "-q:v" << scale << "-f"
                  << "image2"
                  << "-update"
                  << "1" << QString::fromStdString(outputs[i]);
    }
    return arguments;
}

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
            "-vn",
            "-ac",
            "1",
            "-ar",
            "16000",
            "-c:a",
            "pcm_s16le",
            "-f",
            "wav",
            QString::fromStdString(output)};
}

bool LocalMediaTool::isAvailable() const {
    return ProfessionalMediaTool::isAvailable();
}

Probe LocalMediaTool::probe(const std::filesystem::path& file, double timeoutSeconds,
                            const CancellationToken& cancellation) const {
    QByteArray output = run(Tool::ffprobe,
                            {"-v", "error", "-show_streams", "-show_format", "-of", "json",
                             QString::fromStdString(file.string())},
                            timeoutSeconds, {}, cancellation);
    return Probe::decode(output);
}

void LocalMediaTool::extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                                   const std::vector<std::filesystem::path>& outputs, int maxPixelSize,
                                   double quality, double timeoutSeconds,
                                   const CancellationToken& cancellation) const {
    if (times.empty() || times.size() != outputs.size())
        throw ToolError(ToolError::Code::commandFailed, "frame times and outputs differ");
    std::vector<std::string> names;
    names.reserve(outputs.size());
    for (const auto& output : outputs) names.push_back(output.string());
    run(Tool::ffmpeg, framesArguments(times, file.string(), names, maxPixelSize, quality), timeoutSeconds, {},
        cancellation);
}

void LocalMediaTool::extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                                  double timeoutSeconds, const CancellationToken& cancellation) const {
    Probe probed = probe(file, 30, cancellation);
    bool hasAudio = std::any_of(probed.streams.begin(), probed.streams.end(),
                                [](const Probe::Stream& s) { return s.codecType == "audio"; });
    if (!hasAudio) throw ToolError(ToolError::Code::noAudioTrack);
    run(Tool::ffmpeg, audioArguments(file.string(), output.string()), timeoutSeconds, {}, cancellation);
}

}  // namespace pax::ProfessionalMediaTool
