/*
 * Checks transcript search, playback lookup, JSON storage and error wording through plain function
 * calls, with no database or event loop. Phrase matching first reduces text to tokens, so the
 * token test fixes the rules that the match table then relies on. Matches come back as ranges of
 * word positions, while playback lookup turns a time into at most one position. The storage test
 * sends words to JSON and back and expects bad input to give nothing rather than an error.
 */
#include "Video/Transcript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pax;

namespace {

// Spaces the words evenly: each starts 0.5 s after the one before and lasts 0.4 s, so the third
// runs from 1.0 to 1.4.
std::vector<TranscriptWord> wordsOf(std::initializer_list<const char*> texts) {
    std::vector<TranscriptWord> words;
    double t = 0;
    for (const char* text : texts) {
        words.push_back({text, t, t + 0.4});
        t += 0.5;
    }
    return words;
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
// Ranges are half-open: {1, 3} covers words 1 and 2. Keeping only the positions lets a whole
// result be compared in one expectation.
Ranges rangesOf(const std::vector<TranscriptPhraseMatch>& matches) {
    Ranges ranges;
    for (const auto& m : matches) ranges.emplace_back(m.wordBegin, m.wordEnd);
    return ranges;
}

}  // namespace

TEST(TranscriptTokens, FoldCaseAndAccentsAndSplitOnPunctuation) {
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("Café"), Tokens{"cafe"});
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("ÉTÉ"), Tokens{"ete"});
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("Don't"), Tokens{"dont"});
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("Don\u2019t"), Tokens{"dont"});
    // A hyphen separates tokens but an apostrophe vanishes inside one, so 'n' becomes plain n
    // while Don't stays a single token.
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("rock-'n'-roll"), (Tokens{"rock", "n", "roll"}));
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("3.5"), (Tokens{"3", "5"}));
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("  ,.;!  "), Tokens{});
    EXPECT_EQ(TranscriptPhraseMatch::tokenize("Straße"), Tokens{"strasse"});
}

TEST(TranscriptMatches, EdgeCases) {
    struct Case {
        std::vector<TranscriptWord> words;
        const char* query;
        Ranges ranges;
    };
    // The last query token may be a mere beginning, as "new yor" shows, but a match must start
    // where a token starts, so "york" finds nothing in "newyork". Overlapping matches are all
    // kept, and a word without tokens, such as the lone dash, is stepped over yet still counted in
    // the range.
    const std::vector<Case> cases = {
        {wordsOf({"hello", "world"}), "", {}},
        {wordsOf({"hello", "world"}), " ,. ", {}},
        {{}, "hello", {}},
        {wordsOf({"hello"}), "hello world", {}},
        {wordsOf({"an", "été", "day"}), "ÉTÉ", {{1, 2}}},
        {wordsOf({"Don’t", "go"}), "dont", {{0, 1}}},
        {wordsOf({"cat", "car"}), "ca", {{0, 1}, {1, 2}}},
        {wordsOf({"ca"}), "cat", {}},
        {wordsOf({"New", "York"}), "new yor", {{0, 2}}},
        {wordsOf({"newyork"}), "york", {}},
        {wordsOf({"ha", "ha", "ha"}), "ha ha", {{0, 2}, {1, 3}}},
        {wordsOf({"ice-ice"}), "ice", {{0, 1}}},  // two tokens of one word, one match
        {wordsOf({"hello", "–", "world"}), "hello world", {{0, 3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rangesOf(TranscriptPhraseMatch::findMatches(c.words, c.query)), c.ranges) << c.query;
}

TEST(TranscriptMatches, WordAtAPlaybackTime) {
    const std::vector<TranscriptWord> words = {{"a", 0.0, 0.5}, {"b", 0.5, 0.9}, {"c", 1.5, 2.0}};
    const double nan = std::nan("");
    // At 0.5 the first word ends and the second starts, and the later one wins. An end still
    // belongs to its word (2.0 gives 2), while 0.95 falls in the gap between 0.9 and 1.5.
    const std::vector<std::pair<double, std::optional<std::size_t>>> cases = {
        {0.5, 1},
        {0.95, std::nullopt},
        {1.5, 2},
        {2.0, 2},
        {2.01, std::nullopt},
        {-1, std::nullopt},
        {nan, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt}};
    for (auto [time, index] : cases)
        EXPECT_EQ(TranscriptPhraseMatch::wordIndexAtTime(words, time), index) << time;
    EXPECT_FALSE(TranscriptPhraseMatch::wordIndexAtTime({}, 0));
    // Shared starts pick the last; an end before the start still covers the start.
    const std::vector<TranscriptWord> odd = {{"x", 1.0, 1.2}, {"y", 1.0, 0.5}};
    EXPECT_EQ(TranscriptPhraseMatch::wordIndexAtTime(odd, 1.0), 1u);
    EXPECT_FALSE(TranscriptPhraseMatch::wordIndexAtTime(odd, 1.1));
}

TEST(TranscriptStorage, EmptyOrNonFiniteWordsAreStoredAsNull) {
    EXPECT_FALSE(storedTranscriptWords({}));
    EXPECT_FALSE(storedTranscriptWords({{"a", 0, std::nan("")}}));
    EXPECT_FALSE(storedTranscriptWords({{"a", std::numeric_limits<double>::infinity(), 1}}));
    // Both times are exact binary fractions, and the comma shows that the text is stored as
    // spoken, not as folded tokens.
    const std::vector<TranscriptWord> words = {{"hi,", 0.25, 0.5}};
    auto json = storedTranscriptWords(words);
    ASSERT_TRUE(json);
    EXPECT_EQ(transcriptWordsFromStorage(json), words);
    EXPECT_TRUE(transcriptWordsFromStorage(std::string("not json")).empty());
    // An entry lacking its start empties the whole result instead of yielding a word with a
    // made-up time.
    EXPECT_TRUE(transcriptWordsFromStorage(std::string(R"([{"text":"a","end":1}])")).empty());
    EXPECT_TRUE(transcriptWordsFromStorage(std::nullopt).empty());
}

TEST(TranscriptErrors, Sentences) {
    using C = TranscriptionError::Code;
    EXPECT_EQ(TranscriptionError(C::noAudioTrack).userMessage(),
              "This clip has no audio track to transcribe.");
    EXPECT_EQ(TranscriptionError(C::localeNotSupported).userMessage(),
              "On-device transcription isn't available for this language yet.");
    EXPECT_EQ(TranscriptionError(C::exportFailed).userMessage(), "Couldn't extract audio from the clip.");
    EXPECT_EQ(TranscriptionError(C::notAuthorized).userMessage(), "Speech recognition isn't authorized.");
}
