/*
 * Runs ffprobe and ffmpeg as child processes and turns their results into probes, still frames,
 * audio files and playback copies. Runs go through runAdmitted(), which finds the program, takes a
 * slot and ties cancellation to the process. The functions above it differ in their arguments,
 * their priority and how they judge a run that failed. Audio extraction and the playback copy
 * probe the source first, so they take a slot twice, one after the other. The ProMediaTool methods
 * at the end only forward to the free functions of the same purpose.
 */
#include "ProMedia/ProMediaTool.h"

#include "Platform/UserFile.h"
#include "ProMedia/LibavLog.h"
#include "ProMedia/MediaToolAdmission.h"
#include "ProMedia/MediaToolProcess.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <system_error>

namespace pax::ProfessionalMediaTool {

namespace {

// Order and empty items are kept, so each argument stays in its place on the command line; the
// text becomes UTF-8.
std::vector<std::string> toStrings(const QStringList& list) {
    std::vector<std::string> strings;
    strings.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list) strings.push_back(item.toStdString());
    return strings;
}

// An empty file counts as not written, and so does one whose size can't be read. The error_code
// form of file_size() matters: extractFrames() calls this while handling an exception, and a
// second one thrown here would replace the first.
bool anyWritten(const std::vector<std::filesystem::path>& outputs) {
    for (const auto& output : outputs) {
        std::error_code error;
        const auto size = std::filesystem::file_size(output, error);
        if (!error && size > 0) return true;
    }
    return false;
}

// Whether the file opens as a container with a video stream. Read here rather
// than by another tool run, which would cost a process start per copy.
bool holdsVideo(const std::filesystem::path& file) {
    // Checked before libav sees the path, so an unreadable output or a link simply counts as
    // holding no video.
    if (!UserFile::isReadable(file, UserFile::Links::refuse)) return false;
    routeLibavLog();
    AVFormatContext* format = nullptr;
    // A failed avformat_open_input() leaves no context behind, so this return has nothing to
    // close.
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return false;
    bool video = false;
    // Looks only at what opening the container filled in; no packet is decoded. A stream marked as
    // video but without a width doesn't count.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            format->streams[i]->codecpar->width > 0)
            video = true;
    // The streams belong to the context, which is why the answer is kept in a local before
    // closing.
    avformat_close_input(&format);
    return video;
}

}  // namespace

QByteArray runAdmitted(Tool tool, const QStringList& arguments, double timeoutSeconds, Priority priority,
                       const CancellationToken& cancellation) {
    const std::string program = locate(tool);
    if (program.empty()) throw ToolError(ToolError::Code::helperMissing, nameOf(tool));
    // The locals are destroyed in reverse order: the registration, then the process, then the
    // slot. The slot is therefore held until the process object is gone. The time limit is handed
    // to the process alone, not to the wait for a slot.
    MediaToolAdmission::Slot slot(MediaToolAdmission::shared(), priority);
    MediaToolProcess process(program, toStrings(arguments), timeoutSeconds);
    // The callback refers to the local process, so the registration must stay declared after it.
    CancellationRegistration registration = cancellation.onCancel([&process] { process.cancel(); });
    return process.run();
}

Probe probe(const std::filesystem::path& file, double timeoutSeconds, Priority priority,
            const CancellationToken& cancellation) {
    // The JSON goes to standard output, which is what runAdmitted() returns and Probe::decode()
    // reads.
    const QByteArray output = runAdmitted(Tool::ffprobe,
                                          {"-v", "error", "-show_streams", "-show_format", "-of", "json",
                                           QString::fromStdString(file.string())},
                                          timeoutSeconds, priority, cancellation);
    return Probe::decode(output);
}

void extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                   const std::vector<std::filesystem::path>& outputs, int maxPixelSize, double quality,
                   double timeoutSeconds, const CancellationToken& cancellation) {
    // Returns normally instead of throwing, so a caller can't tell this from a finished run
    // without looking at the outputs.
    if (times.empty() || times.size() != outputs.size()) return;
    std::vector<std::string> names;
    names.reserve(outputs.size());
    for (const auto& output : outputs) names.push_back(output.string());
    try {
        runAdmitted(Tool::ffmpeg, framesArguments(times, file.string(), names, maxPixelSize, quality),
                    timeoutSeconds, Priority::background, cancellation);
    } catch (...) {
        // With five frames asked for and two written before the run failed, the call returns
        // normally and the caller finds three missing or empty.
        if (anyWritten(outputs)) return;
        // Nothing was written: the same exception goes on with its type intact.
        throw;
    }
}

void extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                  double timeoutSeconds, const CancellationToken& cancellation) {
    // The probe has its own limit of 30 seconds; timeoutSeconds covers only the ffmpeg run. Its
    // slot is given back before the next run asks for one, so a single call never holds two.
    const Probe probed = probe(file, 30, Priority::background, cancellation);
    // Checked first so that the caller gets this particular error rather than the general failure
    // of an ffmpeg run.
    if (!probed.hasAudio()) throw ToolError(ToolError::Code::noAudioTrack);
    runAdmitted(Tool::ffmpeg, audioArguments(file.string(), output.string()), timeoutSeconds,
                Priority::background, cancellation);
}

// The order of the list matters: ffmpeg applies options to the next file named, so those for the
// copy stand between the input and the output.
QStringList playbackProxyArguments(const std::string& input, const std::string& output, double frameRate,
                                   bool withAudio) {
    // The width only shrinks: 3840x2160 becomes 1920x1080, while 1280x720 stays. A height of -2
    // keeps the proportions and rounds to an even number, which yuv420p needs. The quotes keep
    // FFmpeg's filter parser from splitting at the comma in min(). A rate of 120 is cut to 60;
    // exactly 60, or 0 for an unknown rate, adds no fps filter.
    const QString filter = frameRate > 60 ? QStringLiteral("fps=60,scale=w='min(1920,iw)':h=-2")
                                          : QStringLiteral("scale=w='min(1920,iw)':h=-2");
    // With -nostdin and -y, ffmpeg neither reads from the terminal nor asks before it overwrites
    // an existing output.
    QStringList arguments = {
        "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", QString::fromStdString(input),
        "-map",     "0:v:0"};
    // An explicit -map turns off ffmpeg's own choice of streams, so sound is copied only if mapped
    // here. Mapping a stream the input lacks fails the run, so withAudio must agree with the
    // probe.
    if (withAudio)
        arguments << "-map"
                  << "0:a:0";
    // The software H.264 and AAC encoders of this system's FFmpeg.
    arguments << "-vf" << filter << "-c:v"
              << "libx264"
              << "-preset"
              << "veryfast"
              << "-b:v"
              << "10M"
              << "-pix_fmt"
              << "yuv420p"
              << "-tag:v"
              << "avc1";
    if (withAudio)
        arguments << "-c:a"
                  << "aac"
                  << "-b:a"
                  << "192k";
    // faststart moves the MP4 index to the front once encoding ends, so a player can begin without
    // reading to the end. The output path comes last, after its options.
    arguments << "-movflags"
              << "+faststart" << QString::fromStdString(output);
    return arguments;
}

void makePlaybackProxy(const std::filesystem::path& file, const std::filesystem::path& output,
                       double timeoutSeconds, const CancellationToken& cancellation) {
    const Probe probed = probe(file, 30, Priority::interactive, cancellation);
    const Probe::Stream* video = probed.videoStream();
    if (!video) throw ToolError(ToolError::Code::noVideoTrack);
    // The average rate is preferred and rFrameRate used only when it can't be parsed. If neither
    // parses, the rate stays 0 and the copy gets no frame rate limit.
    double rate = parseRate(video->avgFrameRate).value_or(0);
    if (!parseRate(video->avgFrameRate)) rate = parseRate(video->rFrameRate).value_or(0);
    runAdmitted(Tool::ffmpeg, playbackProxyArguments(file.string(), output.string(), rate, probed.hasAudio()),
                timeoutSeconds, Priority::interactive, cancellation);
    // A tool that leaves with status 0 has not always written a playable copy.
    if (!holdsVideo(output)) throw ToolError(ToolError::Code::commandFailed);
}

QByteArray ProMediaTool::run(Tool tool, const QStringList& arguments, double timeoutSeconds,
                             Priority priority, const CancellationToken& cancellation) const {
    return runAdmitted(tool, arguments, timeoutSeconds, priority, cancellation);
}

// The namespace prefix here and below selects the free function; the bare name would find this
// member and call itself.
bool ProMediaTool::isAvailable() const {
    return ProfessionalMediaTool::isAvailable();
}

Probe ProMediaTool::probe(const std::filesystem::path& file, double timeoutSeconds,
                          const CancellationToken& cancellation) const {
    // This interface takes no priority for a probe, so it counts as background work.
    return ProfessionalMediaTool::probe(file, timeoutSeconds, Priority::background, cancellation);
}

void ProMediaTool::extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                                 const std::vector<std::filesystem::path>& outputs, int maxPixelSize,
                                 double quality, double timeoutSeconds,
                                 const CancellationToken& cancellation) const {
    ProfessionalMediaTool::extractFrames(file, times, outputs, maxPixelSize, quality, timeoutSeconds,
                                         cancellation);
}

void ProMediaTool::extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                                double timeoutSeconds, const CancellationToken& cancellation) const {
    ProfessionalMediaTool::extractAudio(file, output, timeoutSeconds, cancellation);
}

void installProMediaTool() {
    install(std::make_shared<ProMediaTool>());
}

}  // namespace pax::ProfessionalMediaTool
