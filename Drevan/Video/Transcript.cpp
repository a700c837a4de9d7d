/*
 * Gives transcription errors their texts, converts word lists to and from their stored JSON, and
 * searches a transcript by phrase or by time. findMatches sends the query and the transcript words
 * through the same tokenize, so both sides are folded alike and can be compared byte by byte. Its
 * results are word indices, not token indices. wordIndexAtTime needs the words sorted by start.
 */
#include "Video/Transcript.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <set>
#include <utility>

namespace pax {

TranscriptionError::TranscriptionError(Code code, std::string detail)
    : Error(description(code), std::move(detail)), code_(code) {}

std::string TranscriptionError::description(Code code) {
    switch (code) {
        case Code::noAudioTrack:
            return "This clip has no audio track to transcribe.";
        case Code::localeNotSupported:
            return "On-device transcription isn't available for this language yet.";
        case Code::exportFailed:
            return "Couldn't extract audio from the clip.";
        case Code::notAuthorized:
            return "Speech recognition isn't authorized.";
    }
    // Reached only by a value outside the enumerators.
    return "Couldn't extract audio from the clip.";
}

std::optional<std::string> storedTranscriptWords(const std::vector<TranscriptWord>& words) {
    if (words.empty()) return std::nullopt;
    // JSON has no NaN or infinity. One such time drops the whole list, not just its word.
    for (const TranscriptWord& word : words)
        if (!std::isfinite(word.start) || !std::isfinite(word.end)) return std::nullopt;
    return encodeTranscriptWords(words);
}

std::vector<TranscriptWord> transcriptWordsFromStorage(const std::optional<std::string>& json) {
    if (!json) return {};
    // Null and undecodable text give the same empty list, so callers can't tell them apart.
    return decodeTranscriptWords(*json).value_or(std::vector<TranscriptWord>{});
}

std::vector<std::string> TranscriptPhraseMatch::tokenize(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Decomposition splits "é" into "e" and a combining mark, which the loop below can then drop.
    // If ICU fails, the text goes on undecomposed.
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed = U_SUCCESS(status) ? decompose->normalize(source, status) : source;
    if (U_FAILURE(status)) decomposed = source;
    // Accents go with their combining marks; then case is folded.
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    // Folding can change the length: "Straße" becomes "strasse".
    bare.foldCase();
    // ICU calls do nothing when handed a failed status, so an earlier failure must be cleared
    // first.
    status = U_ZERO_ERROR;
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString folded = U_SUCCESS(status) ? compose->normalize(bare, status) : bare;
    if (U_FAILURE(status)) folded = bare;

    std::vector<std::string> tokens;
    icu::UnicodeString token;
    auto flush = [&] {
        if (token.isEmpty()) return;
        std::string utf8;
        token.toUTF8String(utf8);
        tokens.push_back(std::move(utf8));
        token.remove();
    };
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        // "Don't re-do" gives "dont", "re" and "do": the apostrophe is skipped without ending the
        // token, while the hyphen and the space end it.
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            token.append(c);
        else if (c == 0x27 || c == 0x2018 || c == 0x2019)
            continue;
        else
            flush();
    }
    // The last token has no separator after it.
    flush();
    return tokens;
}

std::vector<TranscriptPhraseMatch> TranscriptPhraseMatch::findMatches(
    const std::vector<TranscriptWord>& words, std::string_view query) {
    const std::vector<std::string> wanted = tokenize(query);
    if (wanted.empty()) return {};
    // Each token remembers its word, because one word can give several tokens or none.
    std::vector<std::pair<std::string, std::size_t>> sequence;
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::string& token : tokenize(words[w].text)) sequence.emplace_back(std::move(token), w);
    if (sequence.size() < wanted.size()) return {};
    std::vector<TranscriptPhraseMatch> matches;
    std::set<std::pair<std::size_t, std::size_t>> seen;
    const std::size_t n = wanted.size();
    for (std::size_t s = 0; s + n <= sequence.size(); ++s) {
        bool all = true;
        // Every query token may be a prefix, not only the last: "hel wor" finds "hello world".
        for (std::size_t j = 0; j < n && all; ++j) all = sequence[s + j].first.starts_with(wanted[j]);
        if (!all) continue;
        // The end is one past the last word. A word such as "ha-ha" matches "ha" twice with the
        // same range, which `seen` reduces to one.
        std::pair<std::size_t, std::size_t> range{sequence[s].second, sequence[s + n - 1].second + 1};
        if (seen.insert(range).second) matches.push_back({range.first, range.second});
    }
    return matches;
}

std::optional<std::size_t> TranscriptPhraseMatch::wordIndexAtTime(const std::vector<TranscriptWord>& words,
                                                                  double time) {
    if (words.empty() || !std::isfinite(time)) return std::nullopt;
    std::size_t low = 0, high = words.size();
    // Ends with `low` as the number of words that start at or before the time. With starts 0, 1, 2
    // and time 1.5, `low` becomes 2 and the candidate is word 1.
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (words[middle].start > time)
            high = middle;
        else
            low = middle + 1;
    }
    if (low == 0) return std::nullopt;
    const TranscriptWord& candidate = words[low - 1];
    // A time in the pause after a word gives nothing. If a word's end lies before its start, it
    // matches at its start only.
    if (time <= std::max(candidate.start, candidate.end)) return low - 1;
    return std::nullopt;
}

}  // namespace pax
