#pragma once

// Spoken words with their timings, as the transcription job stores them in
// `videotranscript.words`: a JSON array of {"text", "start", "end"} objects,
// times in seconds from the start of the video.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

struct TranscriptWord {
    std::string text;
    double start = 0;
    double end = 0;

    friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

std::string encodeTranscriptWords(const std::vector<TranscriptWord>& words);
// Nothing when the text is not a JSON array of such objects.
std::optional<std::vector<TranscriptWord>> decodeTranscriptWords(std::string_view json);

// What the transcription job hands over for one video. An empty text means the
// video has no speech: it is stamped as transcribed without a transcript row.
struct VideoTranscriptEntry {
    std::int64_t photoId = 0;
    std::string text;
    std::optional<std::string> language;
    std::optional<std::string> words;  // JSON, see encodeTranscriptWords
};

}  // namespace pax
