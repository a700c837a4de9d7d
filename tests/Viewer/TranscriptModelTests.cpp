/*
 * Drives a TranscriptModel through its public calls and reads back what a view would use: counter
 * text, HTML rows, scroll targets and signals. Search, playback position and notice stay in the
 * model between calls, so the order of calls within a test matters. The transcripts are mostly
 * generated with one word a second, which lets a word's index double as its start time.
 */
#include "Viewer/TranscriptModel.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace pax {
namespace {

// Word i runs from i to i + 0.5 s, so half of each second belongs to no word; special replaces the
// text at an index and keeps its timing.
VideoTranscript transcriptOf(int count, const std::map<int, std::string>& special = {}) {
    VideoTranscript transcript;
    for (int i = 0; i < count; ++i) {
        const auto found = special.find(i);
        transcript.words.push_back(
            {found == special.end() ? "w" + std::to_string(i) : found->second, i * 1.0, i * 1.0 + 0.5});
    }
    transcript.text = "text";
    return transcript;
}

TEST(TranscriptModelTests, QueryFromTheOpenerSelectsTheFirstMatchAndStopsFollowing) {
    TranscriptModel model;
    model.setQuery("cat");
    // The hits fall into three paragraphs of 60 words: 10 in row 0, 70 in row 1, 130 in row 2. The
    // query came first, so the search has to run when the words arrive.
    model.setTranscript(transcriptOf(200, {{10, "cat"}, {70, "cats"}, {130, "Cat"}}));
    EXPECT_EQ(model.counterText(), "1 of 3");
    EXPECT_EQ(model.scrollWord(), 10u);
    EXPECT_FALSE(model.followsPlayback());
    EXPECT_TRUE(model.data(model.index(0), TranscriptModel::HtmlRole).toString().contains("0.55);\">cat"));
    EXPECT_TRUE(model.data(model.index(1), TranscriptModel::HtmlRole).toString().contains("0.24);\">cats"));
    // Stepping back from the first match wraps to the last.
    model.stepMatch(-1);
    EXPECT_EQ(model.counterText(), "3 of 3");
    EXPECT_EQ(model.scrollParagraph(), 2);
    model.stepMatch(1);
    EXPECT_EQ(model.counterText(), "1 of 3");
    model.clearSearch();
    EXPECT_TRUE(model.followsPlayback());
    EXPECT_FALSE(model.showsMatchRow());
}

TEST(TranscriptModelTests, BlankAndSymbolQueries) {
    TranscriptModel model;
    model.setTranscript(transcriptOf(10));
    model.setQuery("   ");
    EXPECT_TRUE(model.showsClearButton());
    EXPECT_FALSE(model.showsMatchRow());
    EXPECT_TRUE(model.showsHint());
    EXPECT_TRUE(model.followsPlayback());
    model.setQuery("?!");
    EXPECT_TRUE(model.showsMatchRow());
    EXPECT_FALSE(model.hasMatches());
    EXPECT_EQ(model.counterText(), "No matches");
    model.stepMatch(1);
    EXPECT_EQ(model.matchCursor(), 0u);
}

TEST(TranscriptModelTests, FollowingScrollsOnlyOnANewParagraph) {
    TranscriptModel model;
    model.setTranscript(transcriptOf(130));
    QSignalSpy scrolls(&model, &TranscriptModel::scrollRequested);
    model.followPlayback(0.2);
    EXPECT_EQ(model.currentWord(), 0u);
    EXPECT_EQ(scrolls.count(), 1);
    model.followPlayback(5.1);
    EXPECT_EQ(model.currentWord(), 5u);
    EXPECT_EQ(scrolls.count(), 1);
    // Word 61 runs from 61.0 to 61.5 s and lies in row 1; word 5 above was still in row 0, hence
    // no second scroll there.
    model.followPlayback(61.2);
    EXPECT_EQ(scrolls.count(), 2);
    EXPECT_EQ(model.currentTimeText(), "1:01");
    // Between two words: nothing highlighted, no time.
    model.followPlayback(61.7);
    EXPECT_FALSE(model.currentWord());
    EXPECT_EQ(model.currentTimeText(), "");
}

TEST(TranscriptModelTests, TextWithoutWordsHasNoParagraphsOrLinks) {
    TranscriptModel model;
    VideoTranscript transcript;
    transcript.text = "just text";
    model.setTranscript(transcript);
    EXPECT_TRUE(model.hasTranscript());
    EXPECT_FALSE(model.hasWords());
    EXPECT_EQ(model.rowCount(), 0);
    QSignalSpy seeks(&model, &TranscriptModel::seekRequested);
    model.openLink("qxseek:100");
    EXPECT_EQ(seeks.count(), 0);
}

TEST(TranscriptModelTests, LinksSeekOnlyWhenPlayable) {
    TranscriptModel model;
    model.setTranscript(transcriptOf(3));
    QSignalSpy seeks(&model, &TranscriptModel::seekRequested);
    model.openLink("qxseek:2000");
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_DOUBLE_EQ(seeks.at(0).at(0).toDouble(), 2.0);
    // With a notice set the model is no longer playable: the link that worked above does nothing,
    // and the rows carry no links.
    model.setNotice(QString("Reconnect"));
    model.openLink("qxseek:2000");
    EXPECT_EQ(seeks.count(), 1);
    EXPECT_FALSE(model.data(model.index(0), TranscriptModel::HtmlRole).toString().contains("href"));
}

}  // namespace
}  // namespace pax
