/*
 * Runs transcript search, file name search and transcript saving against the fixture's database
 * and checks what comes back. Search text is first turned into a full-text query of quoted prefix
 * terms, and hits return as ids with scores, best match first. Most tests follow one path: add an
 * archive, add photos or videos, save transcripts, then search or read the columns back. Ids come
 * from the add calls, and raw SQL sets up states that those calls do not produce. The later tests
 * cover the write side: empty text, repeated failures, a batch that fails part way, and cancelled
 * reads.
 */
#include "CatalogTestSupport.h"
#include "Database/SearchTypes.h"
#include "Database/TranscriptWord.h"

#include <algorithm>

using namespace pax;
using namespace pax::testing;

namespace {

class TranscriptTests : public CatalogTest {
protected:
    // Builds the query with fullTextPrefixQuery, so tests pass text as a user would type it. Text
    // with no searchable word gives an empty query, which this helper hands on unchecked; callers
    // rule that case out first. The token is default-constructed, so cancellation tests call
    // AppDatabase directly.
    std::vector<ScoredID> searchTranscripts(const std::string& text, std::optional<std::int64_t> archive = {},
                                            std::optional<std::int64_t> excluded = {},
                                            std::optional<std::string> folder = {},
                                            std::int64_t limit = 500) {
        const auto match = AppDatabase::fullTextPrefixQuery(text);
        return read([&](Connection& c) {
            return AppDatabase::searchTranscripts(c, {}, match, archive, excluded, folder, limit);
        });
    }
    // Keeps the order of the hits, so comparing the result also checks ranking. Tests that care
    // about membership alone sort the ids first.
    std::vector<std::int64_t> idsOf(const std::vector<ScoredID>& hits) {
        std::vector<std::int64_t> result;
        for (const auto& hit : hits) result.push_back(hit.id);
        return result;
    }
    // Takes raw text, since searchFileNames gets no prepared query. With includeDuplicates each
    // matching stack member is a hit of its own; without it a stack gives one tile.
    std::vector<ScoredID> searchNames(const std::string& text, bool includeDuplicates = true,
                                      std::optional<std::string> folder = {}) {
        return db->searchFileNames(text, std::nullopt, folder, std::nullopt, includeDuplicates, 200, {});
    }
    // Saves a batch of one. Leaving out the words stores a transcript without timings.
    void saveTranscript(std::int64_t photoId, const std::string& text,
                        std::optional<std::string> words = {}) {
        db->saveTranscripts({{photoId, text, "en", std::move(words)}});
    }
};

// An apostrophe, straight or curly, vanishes and joins its neighbours, while other punctuation
// splits words. One-letter words are then dropped: "Don't stop - x ray" becomes dont, stop and
// ray, and dog"s leaves dog alone. Lower-casing reaches beyond ASCII and keeps accents. Operators
// such as NEAR and OR end up as quoted ordinary words.
TEST(FullTextPrefixQueryTests, TermsAreQuotedLowerCasePrefixes) {
    const struct {
        const char* input;
        const char* query;
    } cases[] = {
        {"Don't stop - x ray", R"("dont"* "stop"* "ray"*)"},
        {"It\u2019s a DOG", R"("its"* "dog"*)"},
        {"?!... --", ""},
        {"a b c", ""},
        {"", ""},
        {"x-ray", R"("ray"*)"},
        {"2024-05", R"("2024"* "05"*)"},
        {"Café crème", R"("café"* "crème"*)"},
        {"ÉTÉ", R"("été"*)"},
        {"dog\"s \"quoted\"", R"("dog"* "quoted"*)"},
        {"NEAR(dog cat) OR NOT AND", R"("near"* "dog"* "cat"* "or"* "not"* "and"*)"},
        {"fileName:beach* ^start {col}: x + y", R"("filename"* "beach"* "start"* "col"*)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(AppDatabase::fullTextPrefixQuery(c.input), c.query);
    }
}

TEST_F(TranscriptTests, WordsRoundTripAndTextIsFoundWithoutApostrophes) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 0);
    const std::vector<TranscriptWord> words{{"Don't", 0.5, 0.75}, {"panic", 0.8, 1.25}};
    saveTranscript(clip.video, "Don't panic", encodeTranscriptWords(words));
    EXPECT_EQ(db->transcriptWords(clip.video), words);
    EXPECT_EQ(read([&](Connection& c) { return AppDatabase::transcriptText(c, clip.video); }), "Don't panic");
    EXPECT_EQ(idsOf(searchTranscripts("dont")), std::vector<std::int64_t>{clip.video});
    // Becomes the terms "dont"* and "pan"*; the second reaches "panic" by prefix.
    EXPECT_EQ(idsOf(searchTranscripts("don't pan")), std::vector<std::int64_t>{clip.video});
    EXPECT_EQ(idsOf(searchTranscripts("don\u2019t")), std::vector<std::int64_t>{clip.video});
    EXPECT_TRUE(searchTranscripts("calm").empty());
}

// Bad timings can be saved without an error, and reading them back gives an empty optional. An
// optional holding an empty list would fail here, so callers can tell "no timings" from "no
// words".
TEST_F(TranscriptTests, UnreadableWordTimingsGiveNothing) {
    const auto archive = addArchive();
    const struct {
        const char* name;
        std::optional<std::string> words;
    } cases[] = {
        {"NULL", std::nullopt},
        {"not JSON", "[{"},
        {"an object", R"({"text":"a","start":0,"end":1})"},
        {"missing end", R"([{"text":"a","start":0}])"},
        {"text as number", R"([{"text":1,"start":0,"end":1}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = addVideoWithFrames(archive, std::string(c.name) + ".mov", 0);
        saveTranscript(clip.video, "hello", c.words);
        EXPECT_FALSE(db->transcriptWords(clip.video));
    }
    // An unknown video id gives the same empty result, not an exception.
    EXPECT_FALSE(db->transcriptWords(999));
}

TEST_F(TranscriptTests, RankingScopeAndLimit) {
    const auto archive = addArchive();
    const auto other = addArchive();
    const auto often = addVideoWithFrames(archive, "trips/often.mov", 0).video;
    const auto once = addVideoWithFrames(archive, "home/once.mov", 0).video;
    const auto elsewhere = addVideoWithFrames(other, "trips/x.mov", 0).video;
    // The extra 0 makes this video pending. Its transcript also contains the word, so the three
    // hits below, out of four transcripts, show that pending videos are left out.
    const auto pending = addVideoWithFrames(archive, "trips/pending.mov", 0, 0).video;
    saveTranscript(often, "harbour harbour harbour boats");
    saveTranscript(once, "we walked along the road past the harbour and the old church on the hill");
    saveTranscript(elsewhere, "the harbour at night");
    saveTranscript(pending, "harbour");

    const auto all = searchTranscripts("harbour");
    ASSERT_EQ(all.size(), 3u);
    // Three of this transcript's four words match, against one of fifteen in the longer text, so
    // it must rank first.
    EXPECT_EQ(all[0].id, often);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.score > b.score; }));
    // Scores are positive and higher is better, the reverse of FTS5's bm25(), where lower is
    // better.
    EXPECT_GT(all[0].score, 0);
    // With a limit of 1 the best hit must survive, so the limit has to apply after ranking.
    EXPECT_EQ(idsOf(searchTranscripts("harb", {}, {}, {}, 1)), std::vector<std::int64_t>{often});

    // Asking for an archive and excluding it at the same time gives nothing: exclusion wins.
    EXPECT_TRUE(searchTranscripts("harbour", other, other).empty());
    EXPECT_EQ(idsOf(searchTranscripts("harbour", other)), std::vector<std::int64_t>{elsewhere});
    auto excluded = idsOf(searchTranscripts("harbour", std::nullopt, other));
    std::sort(excluded.begin(), excluded.end());
    EXPECT_EQ(excluded, (std::vector<std::int64_t>{often, once}));
    // Without an archive, a folder scope spans archives: both "trips" folders match.
    auto inTrips = idsOf(searchTranscripts("harbour", std::nullopt, std::nullopt, "trips"));
    std::sort(inTrips.begin(), inTrips.end());
    EXPECT_EQ(inTrips, (std::vector<std::int64_t>{often, elsewhere}));
}

TEST_F(TranscriptTests, HostileSearchTextNeverReachesFts5AsSyntax) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 0).video;
    saveTranscript(clip, "near the dog and the cat or not");
    const auto named = addPhoto(archive, "Rock and Roll NEAR dog.jpg");
    // Passed on raw, several of these would be FTS5 syntax: an unclosed quote is an error, and
    // "fileName:dog" is a column filter.
    for (const char* text : {"\"",      "dog\"", "\"dog",   "dog\" OR \"",    "AND",          "OR dog",
                             "NOT dog", "dog*",  "*dog",    "searchText:dog", "fileName:dog", "NEAR(dog cat)",
                             "(dog",    "dog)",  "^dog",    "{x}: dog",       "dog + cat",    "-dog",
                             "dog NOT", "near",  "and dog", "'dog'",          "d\u2019og",    "\\dog"}) {
        SCOPED_TRACE(text);
        std::vector<ScoredID> names;
        EXPECT_NO_THROW(names = searchNames(text));
        // The store skips the transcript search when nothing searchable is left.
        const auto query = AppDatabase::fullTextPrefixQuery(text);
        if (query.empty()) continue;
        // Every kept word of the text is a plain prefix term: the text matches when
        // each word does.
        std::vector<ScoredID> transcripts;
        EXPECT_NO_THROW(transcripts = searchTranscripts(text));
        // "searchText:dog" turns into the two words searchtext and dog, and the first is not in
        // the transcript, so no hit is expected there. The other texts reduce to words the
        // transcript holds.
        const bool wordsInTranscript = query.find("\"x\"") == std::string::npos &&
                                       query.find("searchtext") == std::string::npos &&
                                       query.find("filename") == std::string::npos;
        if (wordsInTranscript) {
            EXPECT_EQ(idsOf(transcripts), std::vector<std::int64_t>{clip}) << query;
        }
    }
    EXPECT_EQ(idsOf(searchNames("rock and roll near")), std::vector<std::int64_t>{named});
    EXPECT_EQ(idsOf(searchTranscripts("and or not near")), std::vector<std::int64_t>{clip});
}

TEST_F(TranscriptTests, FileNameSearchFindsEachTileOnce) {
    const auto archive = addArchive();
    const auto a = addPhoto(archive, "beach/sunset 1.jpg");
    const auto b = addPhoto(archive, "beach/sunset 2.jpg");
    const auto c = addPhoto(archive, "other/sunset sunset sunset.jpg");
    const auto stack = addStack(archive, {a, b, c});
    (void)stack;
    addPhoto(archive, "beach/sunset pending.jpg", 0);
    const auto clip = addVideoWithFrames(archive, "beach/sunset clip.mov", 1);
    // The frame gets a matching name, so its absence from the results comes from being a frame and
    // not from its name.
    sql("UPDATE photo SET fileName = 'sunset frame.jpg' WHERE id = " + std::to_string(clip.frames[0]));

    const auto tiles = searchNames("sunset", false);
    // Five matching items that are not pending shrink to two tiles: the stack and the video.
    ASSERT_EQ(tiles.size(), 2u);
    // The stack shows once, with the best score of its three members.
    const auto all = searchNames("sunset", true);
    float best = -1e9f;
    for (const auto& hit : all)
        if (hit.id == a || hit.id == b || hit.id == c) best = std::max(best, hit.score);
    // The tile carries the id of a but the best score in the stack, which may belong to another
    // member.
    auto stackTile = std::find_if(tiles.begin(), tiles.end(), [&](auto& t) { return t.id == a; });
    ASSERT_NE(stackTile, tiles.end());
    EXPECT_FLOAT_EQ(stackTile->score, best);
    EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [&](auto& t) { return t.id == clip.video; }));

    auto everyMatch = idsOf(all);
    std::sort(everyMatch.begin(), everyMatch.end());
    EXPECT_EQ(everyMatch, (std::vector<std::int64_t>{a, b, c, clip.video}));  // no frame, nothing pending
    EXPECT_TRUE(searchNames("!!", false).empty());

    // In a folder scope the stack's tile is its representative within the folder.
    sql("UPDATE photo SET folderPath = 'beach' WHERE relativePath LIKE 'beach/%'");
    sql("UPDATE photo SET folderPath = 'other' WHERE relativePath LIKE 'other/%'");
    // Makes a the representative while it lies in "beach", so a search in "other" has to pick c
    // instead.
    write([&](Connection& conn) { AppDatabase::setStackRepresentative(conn, a); });
    auto inOther = idsOf(searchNames("sunset", false, "other"));
    EXPECT_EQ(inOther, std::vector<std::int64_t>{c});
}

TEST_F(TranscriptTests, EmptyTextRemovesTheTranscriptAndStampsTheVideo) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 0).video;
    EXPECT_FALSE(read([](Connection& c) { return AppDatabase::hasTranscripts(c); }));
    saveTranscript(clip, "first words");
    EXPECT_TRUE(read([](Connection& c) { return AppDatabase::hasTranscripts(c); }));
    EXPECT_EQ(db->recordTranscriptionFailure(clip), 0);  // already transcribed: not counted
    // Puts the video back into a failed state with its old transcript still stored. Clearing
    // transcribedAt matters: otherwise the stamp from the first save would satisfy the check
    // below.
    sql("UPDATE photo SET transcriptionFailureCount = 2, transcribedAt = NULL WHERE id = " +
        std::to_string(clip));
    // Empty text is a finished result: the old text goes, the video is stamped and its failure
    // count returns to 0.
    saveTranscript(clip, "");
    EXPECT_FALSE(read([&](Connection& c) { return AppDatabase::transcriptText(c, clip); }));
    EXPECT_TRUE(searchTranscripts("first").empty());
    EXPECT_TRUE(text("SELECT transcribedAt FROM photo WHERE id = ?", clip));
    EXPECT_EQ(count("SELECT transcriptionFailureCount FROM photo WHERE id = ?", clip), 0);
    EXPECT_FALSE(read([](Connection& c) { return AppDatabase::hasTranscripts(c); }));
}

TEST_F(TranscriptTests, FailureBudget) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 0).video;
    std::vector<std::int64_t> counts;
    for (int i = 0; i < 4; ++i) counts.push_back(db->recordTranscriptionFailure(clip));
    // The count stops at 3, so the fourth failure returns 3 again.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 3, 3}));
    EXPECT_EQ(db->recordTranscriptionFailure(424242), 0);
    // Having used up its failures, the video no longer counts as needing a transcript, yet a later
    // save still works and resets the count.
    EXPECT_EQ(db->countVideosNeedingTranscript(), 0);
    saveTranscript(clip, "finally");
    EXPECT_EQ(count("SELECT transcriptionFailureCount FROM photo WHERE id = ?", clip), 0);
}

TEST_F(TranscriptTests, ABatchWithAnUnknownVideoKeepsNothing) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 0).video;
    // The valid entry comes first, so it would stay behind if the batch were not undone as a
    // whole. Both its text and its stamp must be gone.
    EXPECT_THROW(db->saveTranscripts({{clip, "kept?", std::nullopt, std::nullopt}, {999, "orphan", {}, {}}}),
                 DatabaseError);
    EXPECT_FALSE(read([](Connection& c) { return AppDatabase::hasTranscripts(c); }));
    EXPECT_FALSE(text("SELECT transcribedAt FROM photo WHERE id = ?", clip));
}

TEST_F(TranscriptTests, ACancelledSearchStopsAndLeavesNoHandler) {
    const auto archive = addArchive();
    const auto clip = addVideoWithFrames(archive, "clip.mov", 0).video;
    saveTranscript(clip, "hello");
    CancellationSource cancelled;
    cancelled.cancel();
    const auto token = cancelled.token();
    EXPECT_THROW(db->searchFileNames("clip", std::nullopt, std::nullopt, std::nullopt, true, 10, token),
                 CancelledError);
    EXPECT_THROW(read([&](Connection& c) {
                     return AppDatabase::searchTranscripts(c, token, "\"hello\"*", {}, {}, {}, 10);
                 }),
                 CancelledError);
    // The same search with a live token must succeed after the cancelled one; a cancel handler
    // left on a reused connection would stop it.
    CancellationSource live;
    EXPECT_EQ(idsOf(read([&](Connection& c) {
                  return AppDatabase::searchTranscripts(c, live.token(), "\"hello\"*", {}, {}, {}, 10);
              })),
              std::vector<std::int64_t>{clip});
}

}  // namespace
