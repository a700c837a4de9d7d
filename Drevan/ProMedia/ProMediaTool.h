#pragma once

// The media tools as this application runs them: every run admitted (two at
// once, interactive first), each one a MediaToolProcess. Installed into the
// video code at start-up with installProMediaTool().

#include "Video/ProfessionalMediaTool.h"

#include <filesystem>
#include <memory>

namespace pax::ProfessionalMediaTool {

// Finds the program (beside the executable, then on PATH), waits for a slot,
// runs it and gives its standard output. Throws ToolError (helperMissing before
// any wait) or CancelledError; the slot is given back on every path.
QByteArray runAdmitted(Tool tool, const QStringList& arguments, double timeoutSeconds, Priority priority,
                       const CancellationToken& cancellation = {});

Probe probe(const std::filesystem::path& file, double timeoutSeconds, Priority priority,
            const CancellationToken& cancellation = {});
// Empty or mismatched lists run nothing. A failed run still counts as done
// when one of the outputs was written.
void extractFrames(const std::filesystem::path& file, const std::vector<double>& times,
                   const std::vector<std::filesystem::path>& outputs, int maxPixelSize, double quality,
                   double timeoutSeconds, const CancellationToken& cancellation = {});
// The first audio stream as 16 kHz mono 16-bit PCM; noAudioTrack without one.
void extractAudio(const std::filesystem::path& file, const std::filesystem::path& output,
                  double timeoutSeconds, const CancellationToken& cancellation = {});
// An H.264/AAC MP4 at most 1920 wide and 60 fps; noVideoTrack without video.
void makePlaybackProxy(const std::filesystem::path& file, const std::filesystem::path& output,
                       double timeoutSeconds, const CancellationToken& cancellation = {});

QStringList playbackProxyArguments(const std::string& input, const std::string& output, double frameRate,
                                   bool withAudio);

class ProMediaTool : public MediaTool {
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

// Puts ProMediaTool in the video code's place.
void installProMediaTool();

}  // namespace pax::ProfessionalMediaTool
