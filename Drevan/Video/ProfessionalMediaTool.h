#pragma once

// The media tools (ffmpeg, ffprobe) as frame and audio extraction use them.
// `MediaTool` is what the video code needs; the professional-media layer above
// installs its own implementation at start-up. Until then the programs of this
// system run it: found next to the executable first, then on PATH, always with
// an argument list, never through a shell.

#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax {

// Text tags of a container or a stream, in the order the tool reports them.
using MediaTags = std::vector<std::pair<std::string, std::string>>;

namespace ProfessionalMediaTool {

enum class Tool { ffmpeg, ffprobe };

// Which admission queue a run waits in: interactive runs overtake queued
// background ones.
enum class Priority { interactive, background };

class ToolError : public Error {
public:
    enum class Code { helperMissing, commandFailed, timedOut, noVideoTrack, noAudioTrack, invalidProbe };
    ToolError(Code code, std::string detail = {});
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// What the probe program says about a file.
struct Probe {
    struct Stream {
        std::int64_t index = 0;
        std::optional<std::string> codecName;
        std::optional<std::string> codecLongName;
        std::string codecType;  // empty when the tool gave none
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
        std::optional<std::string> duration;
        std::optional<std::string> avgFrameRate;
        std::optional<std::string> rFrameRate;
        MediaTags tags;
        std::optional<std::string> codecTagString;
        std::optional<std::string> profile;
    };
    struct Format {
        std::optional<std::string> formatName;
        std::optional<std::string> formatLongName;
        std::optional<std::string> duration;
        std::optional<MediaTags> tags;
    };
    std::vector<Stream> streams;
    std::optional<Format> format;

    // The first stream of codec type "video".
    const Stream* videoStream() const;
    // The first stream of codec type "audio".
    const Stream* audioStream() const;
    bool hasAudio() const { return audioStream() != nullptr; }
    // The container's duration when it is a positive finite number, else the
    // video stream's.
    std::optional<double> durationSeconds() const;
    // Reads ffprobe's JSON; a member of the wrong type, a missing "streams" or
    // a stream without "index" is refused. Throws ToolError (invalidProbe).
    static Probe decode(const QByteArray& json);
};

// A number written in full in the C locale ("12.5", not " 12.5" nor "12.5s").
std::optional<double> parseNumber(const std::string& text);
// A frame rate as ffprobe writes it: "30000/1001", "25/1" or "60"; none for
// "0/0", "1/0" or text that is not a rate.
std::optional<double> parseRate(const std::optional<std::string>& text);

class MediaTool {
public:
    virtual ~MediaTool() = default;
    // Runs the tool to its end and gives its standard output (see run() below).
    virtual QByteArray run(Tool tool, const QStringList& arguments, double timeoutSeconds, Priority priority,
                           const CancellationToken& cancellation) const = 0;
    // Both programs are there and executable.
    virtual bool isAvailable() const = 0;
    // Throws ToolError or CancelledError.
    virtual Probe probe(const std::filesystem::path& file, double timeoutSeconds,
                        const CancellationToken& cancellation) const = 0;
    // One JPEG still per time (negative times taken as 0) into the matching
    // output, fitted into maxPixelSize, in one run. Throws ToolError or CancelledError.
    virtual void extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                               const std::vector<std::filesystem::path>& outputs, int maxPixelSize,
                               double quality, double timeoutSeconds,
                               const CancellationToken& cancellation) const = 0;
    // The first audio stream as a 16 kHz mono 16-bit PCM WAV file (replacing
    // `output`). Throws ToolError (noAudioTrack when there is none) or CancelledError.
    virtual void extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                              double timeoutSeconds, const CancellationToken& cancellation) const = 0;
};

// The programs of this system.
class LocalMediaTool : public MediaTool {
public:
    QByteArray run(Tool tool, const QStringList& arguments, double timeoutSeconds, Priority priority,
                   const CancellationToken& cancellation) const override;
    bool isAvailable() const override;
    Probe probe(const std::filesystem::path& file, double timeoutSeconds,
                const CancellationToken& cancellation) const override;
    void extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                       const std::vector<std::filesystem::path>& outputs, int maxPixelSize, double quality,
                       double timeoutSeconds, const CancellationToken& cancellation) const override;
    void extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                      double timeoutSeconds, const CancellationToken& cancellation) const override;
};

// The media tool in use (LocalMediaTool until another is installed).
std::shared_ptr<const MediaTool> installed();
// Installs `tool` (null: back to LocalMediaTool) and returns the previous one.
std::shared_ptr<const MediaTool> install(std::shared_ptr<const MediaTool> tool);

// Path of the tool, or an empty string when it is not there.
std::string locate(Tool tool);
// Both tools are there and executable.
bool isAvailable();
// Runs the tool through the installed media tool at background priority and
// gives its standard output. Throws ToolError (timedOut past the limit) or
// CancelledError.
QByteArray run(Tool tool, const QStringList& arguments, double timeoutSeconds,
               const CancellationToken& cancellation = {});
// The name of the program, "ffmpeg" or "ffprobe".
const char* nameOf(Tool tool);

// "%.6f" of a time in seconds, whatever the user's locale.
std::string secondsArgument(double seconds);
// The argument list that makes ffmpeg write one frame at `seconds` as a JPEG.
QStringList frameArguments(double seconds, const std::string& input, int edge, const std::string& output);
// One ffmpeg run writing one frame per time: an input seeked to each time,
// each mapped to its own output. quality 0…1 becomes ffmpeg's JPEG scale 16…2.
QStringList framesArguments(const std::vector<double>& times, const std::string& input,
                            const std::vector<std::string>& outputs, int edge, double quality);
int jpegScale(double quality);
QStringList audioArguments(const std::string& input, const std::string& output);

}  // namespace ProfessionalMediaTool
}  // namespace pax
