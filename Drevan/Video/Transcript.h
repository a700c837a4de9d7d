#pragma once

// The values a video's speech travels in, and the two lookups of the viewer's
// transcript panel: where a query occurs, and which word is spoken at a time.
// Plain data and pure functions.

#include "Database/TranscriptWord.h"
#include "Platform/Error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

struct TranscriptResult {
    std::string text;  // trimmed; empty when nothing was recognised
    std::vector<TranscriptWord> words;
    std::optional<std::string> language;
};

struct VideoTranscript {
    std::string text;
    std::vector<TranscriptWord> words;
    friend bool operator==(const VideoTranscript&, const VideoTranscript&) = default;
};

class TranscriptionError : public Error {
public:
    enum class Code { noAudioTrack, localeNotSupported, exportFailed, notAuthorized };
    explicit TranscriptionError(Code code, std::string detail = {});
    Code code() const noexcept { return code_; }
    static std::string description(Code code);

private:
    Code code_;
};

// The stored form of a word list: JSON text, or nothing (SQL NULL) for an empty
// list or one holding a time that is not a finite number.
std::optional<std::string> storedTranscriptWords(const std::vector<TranscriptWord>& words);
// The words of a stored list; none when it does not decode.
std::vector<TranscriptWord> transcriptWordsFromStorage(const std::optional<std::string>& json);

struct TranscriptPhraseMatch {
    // Half-open range of word indices.
    std::size_t wordBegin = 0;
    std::size_t wordEnd = 0;
    friend bool operator==(const TranscriptPhraseMatch&, const TranscriptPhraseMatch&) = default;

    // Case- and accent-folded search tokens; apostrophes vanish, anything else
    // that is no letter, mark or digit splits.
    static std::vector<std::string> tokenize(std::string_view text);
    // Where every query token begins the matching transcript token, in order of
    // the first token; a range already found is not repeated.
    static std::vector<TranscriptPhraseMatch> findMatches(const std::vector<TranscriptWord>& words,
                                                          std::string_view query);
    // The last word starting at or before the time, while the time is within it.
    static std::optional<std::size_t> wordIndexAtTime(const std::vector<TranscriptWord>& words, double time);
};

}  // namespace pax
