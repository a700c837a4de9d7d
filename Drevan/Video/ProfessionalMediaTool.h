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
        std::string codecType;
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
        std::optional<std::string> duration;
        MediaTags tags;
    };
    struct Format {
        std::optional<std::string> duration;
        std::optional<MediaTags> tags;
    };
    std::vector<Stream> streams;
    std::optional<Format> format;

    // The first stream of codec type "video".
    const Stream* videoStream() const;
    // The container's duration when it is a positive finite number, else the
    // video stream's.
    std::optional<double> durationSeconds() const;
    // Reads ffprobe's JSON. Throws ToolError (invalidProbe).
    static Probe decode(const QByteArray& json);
};

class MediaTool {
public:
    virtual ~MediaTool() = default;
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
// Runs the tool to its end and gives its standard output. Throws ToolError
// (timedOut past the limit) or CancelledError; the child is killed on time-out
// and on cancellation, and waited for. `cancelled` is asked before the start.
QByteArray run(Tool tool, const QStringList& arguments, double timeoutSeconds,
               const std::function<bool()>& cancelled = {}, const CancellationToken& cancellation = {});

// "%.6f" of a time in seconds, whatever the user's locale.
std::string secondsArgument(double seconds);
// The argument list that makes ffmpeg write one frame at `seconds` as a JPEG.
QStringList frameArguments(double seconds, const std::string& input, int edge, const std::string& output);
// One ffmpeg run writing one frame per time: an input seeked to each time,
// each mapped to its own output.
QStringList framesArguments(const std::vector<double>& times, const std::string& input,
                            const std::vector<std::string>& outputs, int edge, double quality);
QStringList audioArguments(const std::string& input, const std::string& output);

}  // namespace ProfessionalMediaTool
}  // namespace pax
