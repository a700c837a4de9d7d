#pragma once

#include "Platform/Cancellation.h"

#include <filesystem>

namespace pax {

// Writes the sound of a library file (a video, an audio file or a RAW clip)
// into a new temporary 16 kHz mono 16-bit WAV file
// "paxellon-transcribe-<UUID>.wav", created exclusively with mode 0600, that
// then belongs to the caller. RAW clips go through the RAW bridge; anything
// else is decoded in-process and, when that fails for any reason but
// cancellation, converted by the media tool (600 s at most). Blocks; meant for
// the video pool. Throws TranscriptionError (noAudioTrack, exportFailed) or
// CancelledError, and leaves no file behind when it throws.
std::filesystem::path extractAudio(const std::filesystem::path& media,
                                   const CancellationToken& cancellation = {});

}  // namespace pax
