#include "Video/ProfessionalMediaTool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <charconv>

namespace pax::ProfessionalMediaTool {

namespace {

std::string describe(ToolError::Code code, const std::string& detail) {
    switch (code) {
        case ToolError::Code::helperMissing:
            return "The media tool " + detail + " is missing.";
        case ToolError::Code::commandFailed:
            return detail.empty() ? "The media tool failed." : detail;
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

}  // namespace

ToolError::ToolError(Code code, std::string detail) : Error(describe(code, detail), detail), code_(code) {}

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
               const std::function<bool()>& cancelled) {
    std::string program = locate(tool);
    if (program.empty()) throw ToolError(ToolError::Code::helperMissing, nameOf(tool));
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000))
        throw ToolError(ToolError::Code::commandFailed, process.errorString().toStdString());
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(100)) {
        bool late = clock.elapsed() > static_cast<qint64>(timeoutSeconds * 1000);
        if (late || (cancelled && cancelled())) {
            process.kill();
            process.waitForFinished(2000);
            if (late) throw ToolError(ToolError::Code::timedOut);
            throw ToolError(ToolError::Code::commandFailed, "cancelled");
        }
    }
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

}  // namespace pax::ProfessionalMediaTool
