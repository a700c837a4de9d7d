#pragma once

// The media tools (ffmpeg, ffprobe) run as child processes: found next to the
// executable first, then on PATH; arguments always go as an argument list,
// never through a shell.

#include "Platform/Error.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <string>

namespace pax::ProfessionalMediaTool {

enum class Tool { ffmpeg, ffprobe };

class ToolError : public Error {
public:
    enum class Code { helperMissing, commandFailed, timedOut, noVideoTrack, noAudioTrack, invalidProbe };
    ToolError(Code code, std::string detail = {});
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// Path of the tool, or an empty string when it is not there.
std::string locate(Tool tool);
// Both tools are there and executable.
bool isAvailable();
// Runs the tool to its end and gives its standard output. Throws ToolError;
// the process is stopped at the time-out or when `cancelled` answers true.
QByteArray run(Tool tool, const QStringList& arguments, double timeoutSeconds,
               const std::function<bool()>& cancelled = {});

// "%.6f" of a time in seconds, whatever the user's locale.
std::string secondsArgument(double seconds);
// The argument list that makes ffmpeg write one frame at `seconds` as a JPEG.
QStringList frameArguments(double seconds, const std::string& input, int edge, const std::string& output);

}  // namespace pax::ProfessionalMediaTool
