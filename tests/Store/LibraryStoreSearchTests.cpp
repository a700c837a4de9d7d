// The store's searches over a real library: file names pinned above visual
// hits, the vector index's freshness checks, similar photos and image files,
// transcripts, video frames folded into their videos, keyword suggestions.

#include "Database/DataFolder.h"
#include "Database/TranscriptWord.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Platform/HalfFloat.h"
#include "Search/ExternalImageQuery.h"
#include "Search/SearchService.h"
#include "Sources/ScopedAccess.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

namespace pax {
namespace {

using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::sqlite3Lines;
using testing::StoreHarness;
using Hits = std::vector<ScoredID>;

// Builds a 512-value vector with at most two non-zero entries, so a test's dot products can be
// worked out by hand. The second value is added, not assigned: axis(1, 1.0f) names index 1 twice,
// and an assignment would wipe its 1.0 with the default 0.0.
std::vector<float> axis(std::size_t first, float a, std::size_t second = 1, float b = 0.0f) {
    std::vector<float> vector(512, 0.0f);
    vector[first] = a;
    vector[second] += b;
    return vector;
}

// Texts map to fixed vectors; unknown texts fail. Counts what it embeds.
class FakeEmbedder final : public PhotoEmbedder {
public:
    // With keepsCache false, textVectorCache() answers null, as for an embedder that has no cache
    // to offer.
    explicit FakeEmbedder(bool keepsCache = true) : keepsCache_(keepsCache) {}
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override {
        // Throwing makes sure that a test which reaches image embedding by mistake fails instead
        // of scoring a made-up vector.
        throw Error("no images here");
    }
    std::vector<float> embedImage(const PreviewImage&) override { throw Error("no images here"); }
    // The text is recorded before the lookup, so a text that fails counts as an attempt too. The
    // keyword tests depend on this: they expect 92 attempts although four prompts or fewer have a
    // vector.
    std::vector<float> embedText(std::string_view text) override {
        std::lock_guard lock(mutex);
        embedded.emplace_back(text);
        const auto found = vectors.find(std::string(text));
        if (found == vectors.end()) throw Error("cannot embed");
        return found->second;
    }
    // The pointer goes to a member, so it is valid only while this embedder lives.
    TextVectorCache* textVectorCache() override { return keepsCache_ ? &cache : nullptr; }

    // Held for the whole of embedText, which may be called off the test's thread. Tests touch the
    // two containers without it, before a search starts or after runToEnd has returned.
    std::mutex mutex;
    std::map<std::string, std::vector<float>> vectors;
    std::vector<std::string> embedded;
    TextVectorCache cache;

private:
    bool keepsCache_;
};

class StoreSearchTest : public ::testing::Test {
protected:
    // Sets up four unit vectors and one photo without any. Against the query vector for "beach",
    // which lies on axis 0, beach.jpg scores 0, dunes.jpg 1, forest.jpg 0.6 and beach_phone.jpg
    // 0.9. The one file whose name equals the query is thus the one that looks least like it,
    // which keeps name matches and visual hits apart.
    void SetUp() override {
        runToEnd(store().open());
        // The fixture dereferences db() right after this, so a failed open has to end the set-up
        // here.
        ASSERT_NE(store().db(), nullptr);
        auto& database = *store().db();
        archive = *database.insertArchive(makeArchive("Camera")).id;
        photosLibrary = *database.insertArchive(makeArchive("Photos", ArchiveKind::photosLibrary)).id;
        std::vector<Photo> rows;
        rows.push_back(embedded(archive, "Trips/beach.jpg", axis(1, 1.0f)));
        rows.push_back(embedded(archive, "Trips/dunes.jpg", axis(0, 1.0f)));
        rows.push_back(embedded(archive, "Trips/forest.jpg", axis(0, 0.6f, 1, 0.8f)));
        // 0.43589 is about the square root of 0.19, which brings the length to 1: 0.81 + 0.19.
        rows.push_back(embedded(photosLibrary, "beach_phone.jpg", axis(0, 0.9f, 1, 0.43589f)));
        rows.push_back(makePhoto(archive, "Trips/unembedded.jpg"));
        // The accessors below read this list by position, so its order has to stay that of the
        // rows pushed above.
        ids = database.insertPhotos(rows);
        runToEnd(store().reloadArchives());
        embedder->vectors["beach"] = axis(0, 1.0f);
        // The store and the search service each need the embedder: the store gets it here, the
        // service in useService(). Both share this one object, so a vector added later by a test
        // is seen by both.
        store().setEmbedder(embedder);
        useService();
    }
    // The handlers are static, and a test may install lambdas that hold references to its own
    // locals. Clearing them here keeps the next test from calling into a finished one.
    void TearDown() override { ScopedAccess::setHandlersForTesting({}); }

    static Photo embedded(std::int64_t archiveID, const std::string& path, const std::vector<float>& vector) {
        Photo photo = makePhoto(archiveID, path);
        // Vectors are stored as half floats, so a value such as 0.6 comes back slightly rounded.
        // Scores built from such values are compared with a tolerance, while 1.0 and 0.5 survive
        // exactly.
        photo.embedding = storedHalfs(vector);
        return photo;
    }
    void useService() {
        // The cache is a member of the embedder, not an object of its own. This shared_ptr form
        // points at the member but shares ownership of the embedder, so the cache cannot outlive
        // it and is never deleted separately.
        store().setSearchService(std::make_shared<SearchService>(
            store().db(), embedder, std::shared_ptr<TextVectorCache>(embedder, &embedder->cache)));
    }
    LibraryStore& store() { return *harness.store; }
    std::int64_t beach() const { return ids[0]; }
    std::int64_t dunes() const { return ids[1]; }
    std::int64_t forest() const { return ids[2]; }
    std::int64_t phone() const { return ids[3]; }
    std::int64_t unembedded() const { return ids[4]; }
    // An include of false leaves the Photos library out, true takes it in, and std::nullopt leaves
    // the choice to the setting. The default is false, so tests that say nothing see the ordinary
    // archive only.
    Hits byText(const QString& query, OptionalID scope = std::nullopt, std::optional<bool> include = false) {
        return runToEnd(store().searchByText(query, scope, std::nullopt, include));
    }
    static std::vector<std::int64_t> idsOf(const Hits& hits) {
        std::vector<std::int64_t> result;
        for (const auto& hit : hits) result.push_back(hit.id);
        return result;
    }

    StoreHarness harness;
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::int64_t archive = 0;
    std::int64_t photosLibrary = 0;
    std::vector<std::int64_t> ids;
};

// Expected scores are 1.001 for beach.jpg, 1.0 for dunes.jpg and about 0.6 for forest.jpg.
TEST_F(StoreSearchTest, FileNameMatchesArePinnedJustAboveTheBestVisualHitTheyDoNotRepeat) {
    // The fake knows "beach" and not the padded text, so the visual hits below appear only if the
    // spaces and the line break are removed before embedding.
    const auto hits = byText(QStringLiteral("  beach \n"));
    // beach.jpg looks nothing like the query but its name matches; the
    // Photos library is left out of a whole-library search here.
    ASSERT_EQ(idsOf(hits), (std::vector<std::int64_t>{beach(), dunes(), forest()}));
    EXPECT_FLOAT_EQ(hits[1].score, 1.0f);
    EXPECT_NEAR(hits[2].score, 0.6f, 1e-3);
    // Exact equality is meant: the pinned score is the best remaining visual score plus 0.001,
    // computed in float.
    EXPECT_EQ(hits[0].score, hits[1].score + 0.001f);
    // A finished search must leave this count at zero. Other tests repeat the check after an
    // answer without visual search, after a refusal and after an exception.
    EXPECT_EQ(store().previewUpgradeSearches(), 0);
}

// In the first two cases the setting says the opposite of the caller, so the result shows which
// one wins. When the library is taken in, beach_phone.jpg matches by name and is pinned second,
// ahead of dunes.jpg, and its own visual score of 0.9 does not list it again.
TEST_F(StoreSearchTest, ThePhotosLibraryFollowsTheCallerThenTheSettingButNeverLimitsAnArchive) {
    struct Case {
        const char* name;
        bool photosScope;
        std::optional<bool> include;
        bool settingIncludes;
        std::vector<int> expected;  // 0 beach, 1 dunes, 2 forest, 3 phone
    };
    const Case cases[] = {
        {"caller leaves it out", false, false, true, {0, 1, 2}},
        {"caller takes it in", false, true, false, {0, 3, 1, 2}},
        {"the setting takes it in", false, std::nullopt, true, {0, 3, 1, 2}},
        {"the setting leaves it out", false, std::nullopt, false, {0, 1, 2}},
        {"an archive ignores both", true, false, false, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, because all cases share one store and the previous value would
        // otherwise carry over.
        store().settings().setIncludePhotosLibrary(c.settingIncludes);
        const auto hits = byText(QStringLiteral("beach"),
                                 c.photosScope ? OptionalID(photosLibrary) : std::nullopt, c.include);
        std::vector<std::int64_t> expected;
        for (const int index : c.expected) expected.push_back(ids[static_cast<std::size_t>(index)]);
        EXPECT_EQ(idsOf(hits), expected);
    }
    // The phone photo is the only hit of its archive: a name match with nothing visual left.
    const auto alone = byText(QStringLiteral("beach"), photosLibrary, false);
    ASSERT_EQ(alone.size(), 1u);
    // The photo's own vector would score 0.9, but it is already listed by name, so no visual hit
    // is left to stand above. The name match then takes the fixed score 0.501.
    EXPECT_EQ(alone[0].score, 0.501f);
}

// Covers two ways to get no visual part: a query of spaces, which finds nothing at all, and a
// missing service, where names still answer. In both, the embedder must not be asked.
TEST_F(StoreSearchTest, WithoutSearchServiceOrWordsOnlyFileNamesAnswer) {
    const auto spaces = byText(QStringLiteral("   "));
    EXPECT_TRUE(spaces.empty());
    EXPECT_TRUE(embedder->embedded.empty());

    // The embedder stays set, so the empty list of embedded texts below shows that the service
    // alone decides whether a query is embedded.
    store().setSearchService(nullptr);
    EXPECT_FALSE(runToEnd(store().visualSearchAvailable(std::nullopt)));
    const auto hits = byText(QStringLiteral("beach"));
    ASSERT_EQ(idsOf(hits), std::vector<std::int64_t>{beach()});
    EXPECT_EQ(hits[0].score, 0.501f);
    EXPECT_TRUE(embedder->embedded.empty());
    EXPECT_EQ(store().previewUpgradeSearches(), 0);
}

TEST_F(StoreSearchTest, FileNameMatchesKeepTheTwoHundredBestInTheOrderOfSqliteBm25) {
    // Longer names rank lower: distinct lengths give distinct ranks.
    std::vector<Photo> rows;
    // Row i has a name of i + 1 words before the extension, from "harbour" up to "harbour w0 ...
    // w228". With 230 matches the limit of 200 has to cut off 30.
    for (int i = 0; i < 230; ++i) {
        std::string name = "harbour";
        for (int word = 0; word < i; ++word) name += " w" + std::to_string(word);
        rows.push_back(makePhoto(archive, "Harbour/" + std::to_string(i) + ".jpg"));
        // Only the file name is replaced. The path keeps its short number and so stays distinct
        // for each row.
        rows.back().fileName = name + ".jpg";
    }
    store().db()->insertPhotos(rows);
    const auto hits =
        runToEnd(store().fileNameMatches(QStringLiteral("harb"), std::nullopt, std::nullopt, true));
    const std::string match = AppDatabase::fullTextPrefixQuery("harb");
    std::string quoted;
    // The match expression is placed inside a quoted SQL string, where a single quote has to be
    // doubled.
    for (const char c : match) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    // The same question is put to the database file directly, giving a reference order that does
    // not pass through the store. bm25 is lower for better matches, so its negative in descending
    // order puts the best first.
    const auto lines = sqlite3Lines(applicationDataDirectory() / "index.sqlite",
                                    "SELECT rowid FROM photo_ft WHERE photo_ft MATCH '" + quoted +
                                        "' ORDER BY -bm25(photo_ft) DESC LIMIT 200");
    ASSERT_EQ(hits.size(), 200u);
    ASSERT_EQ(lines.size(), 200u);
    // Compares position by position, so a right set in a wrong order fails as well.
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(std::to_string(hits[i].id), lines[i]) << i;

    // These queries hold no word to search for. They must give an empty list and not reach the
    // full-text engine as a syntax error, which would surface here as an exception.
    for (const char* query : {"!!!", "\"", "* - ( )"})
        EXPECT_TRUE(
            runToEnd(store().fileNameMatches(QString::fromUtf8(query), std::nullopt, std::nullopt, true))
                .empty())
            << query;
}

// A failing embedder and a missing one both come back as no value, so callers need no exception
// handling for either.
TEST_F(StoreSearchTest, TheQueryVectorIsEmbeddedOnceAndThenTakenFromTheCache) {
    const auto first = runToEnd(LibraryStore::queryEmbedding(embedder, QStringLiteral("beach")));
    const auto second = runToEnd(LibraryStore::queryEmbedding(embedder, QStringLiteral("beach")));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Checked before the unknown text is tried, since that attempt is recorded too.
    EXPECT_EQ(embedder->embedded, std::vector<std::string>{"beach"});
    EXPECT_FALSE(runToEnd(LibraryStore::queryEmbedding(embedder, QStringLiteral("unknown"))));
    EXPECT_FALSE(runToEnd(LibraryStore::queryEmbedding(nullptr, QStringLiteral("beach"))));
}

// Photo 10 is a frame of video 3. Its hit becomes {3, 0.9}, the later {3, 0.8} is dropped as a
// repeat, and 5 passes through. The first score is the best one only because hits arrive in
// descending order. With no frames known, the list is unchanged.
TEST_F(StoreSearchTest, VideoFramesFoldIntoTheirVideoKeepingTheFirstScore) {
    const Hits hits{{10, 0.9f}, {3, 0.8f}, {5, 0.7f}};
    EXPECT_EQ(store().collapseVideoFrames(hits), hits);
    store().setVideoFrameToRep({{10, 3}});
    EXPECT_EQ(store().collapseVideoFrames(hits), (Hits{{3, 0.9f}, {5, 0.7f}}));
}

// From dunes.jpg the phone photo scores 0.9 and forest.jpg 0.6, while beach.jpg at 0 is not
// listed. No value means that the photo has no usable vector, which differs from an empty list of
// similar photos.
TEST_F(StoreSearchTest, SimilarPhotosNeverHoldTheQueryPhotoAndNeedAStoredVector) {
    auto dunesRecord = store().db()->photosWithIDs({dunes()}).front();
    const auto withVector =
        runToEnd(store().searchSimilarToPhoto(dunesRecord, std::nullopt, std::nullopt, true));
    ASSERT_TRUE(withVector);
    EXPECT_EQ(idsOf(*withVector), (std::vector<std::int64_t>{phone(), forest()}));

    // The record without its vector: the stored one is read.
    dunesRecord.embedding.reset();
    // Limiting the search to the ordinary archive removes the phone photo and leaves forest.jpg.
    const auto read =
        runToEnd(store().searchSimilarToPhoto(dunesRecord, archive, std::nullopt, std::nullopt));
    ASSERT_TRUE(read);
    EXPECT_EQ(idsOf(*read), std::vector<std::int64_t>{forest()});

    const auto none = runToEnd(store().searchSimilarToPhoto(
        store().db()->photosWithIDs({unembedded()}).front(), std::nullopt, std::nullopt, true));
    EXPECT_FALSE(none);
    // A vector that is not finite (an older run stored it) is none either.
    std::vector<float> broken(512, 0.0f);
    broken[0] = std::numeric_limits<float>::quiet_NaN();
    // The database still holds a good vector for this photo. A broken vector in the record is
    // therefore refused, not replaced by the stored one.
    dunesRecord.embedding = storedHalfs(broken);
    EXPECT_FALSE(runToEnd(store().searchSimilarToPhoto(dunesRecord, std::nullopt, std::nullopt, true)));
    EXPECT_EQ(store().previewUpgradeSearches(), 0);
}

TEST_F(StoreSearchTest, AnUnavailableRouteAnswersNothingRatherThanAnEmptyList) {
    auto reads = SearchRouteReads::database();
    // Only the count is replaced and the other reads still go to the database. It reports 300,000
    // embedded photos instead of the four real ones, and for a scope of that size no route is
    // available in this set-up.
    reads.countEmbedded = [](DatabaseRef, OptionalID, std::optional<std::string>,
                             bool) -> QCoro::Task<std::int64_t> { co_return 300'000; };
    store().setSearchRouteReadsForTesting(reads);
    const auto record = store().db()->photosWithIDs({dunes()}).front();
    EXPECT_FALSE(runToEnd(store().searchSimilarToPhoto(record, std::nullopt, std::nullopt, true)));
    EXPECT_FALSE(runToEnd(store().visualSearchAvailable(std::nullopt)));
    // The text search still answers with the file names.
    EXPECT_EQ(idsOf(byText(QStringLiteral("beach"))), std::vector<std::int64_t>{beach()});
}

TEST_F(StoreSearchTest, AnImageFileThatIsNoImageThrowsAfterItsAccessEnded) {
    int started = 0;
    int stopped = 0;
    // The comma expression counts the call and then grants access by returning true.
    ScopedAccess::setHandlersForTesting(
        {[&](const std::string&) { return ++started, true; }, [&](const std::string&) { ++stopped; }});
    const auto file = testing::makeScratchFolder("paxellon-search-file-") / "notes.jpg";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the search opens the file.
    std::ofstream(file) << "not a picture";
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    // Caught by hand because the kind and the message are checked too. The ADD_FAILURE is needed,
    // since a call that does not throw would otherwise pass unnoticed.
    try {
        runToEnd(store().searchSimilarToImageFile(url, std::nullopt, std::nullopt, std::nullopt));
        ADD_FAILURE() << "no error";
    } catch (const ExternalImageQuery::QueryError& error) {
        EXPECT_EQ(error.kind(), ExternalImageQuery::QueryError::Kind::cannotRead);
        EXPECT_EQ(error.userMessage(), "Paxellon couldn't read that image. Choose a supported photo file.");
    }
    // One start and one stop, although the search left by an exception: access has to be given
    // back on the failing path as well.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(store().previewUpgradeSearches(), 0);

    // Without an embedder the same unreadable file gives no value instead of an exception.
    store().setEmbedder(nullptr);
    EXPECT_FALSE(runToEnd(store().searchSimilarToImageFile(url, std::nullopt, std::nullopt, std::nullopt)));
}

TEST_F(StoreSearchTest, TranscriptsMatchByPrefixAndFramesFoldIntoTheirVideo) {
    auto& database = *store().db();
    Photo video = makePhoto(archive, "Clips/talk.mov");
    video.videoTimeSeconds = 12.0;
    const auto videoID = database.insertPhotos({video}).front();
    database.saveTranscripts(
        {VideoTranscriptEntry{videoID, "we walked along the harbour wall", "en", std::nullopt}});
    // No frames are mapped yet, so the video stands for itself and "harb" finds it through
    // "harbour".
    EXPECT_EQ(runToEnd(store().searchTranscripts(QStringLiteral("harb"), std::nullopt, std::nullopt)).size(),
              1u);
    // No photo 99 was inserted. The result can still be 99 because folding swaps ids by the map
    // alone and does not look the video up.
    store().setVideoFrameToRep({{videoID, 99}});
    EXPECT_EQ(
        idsOf(runToEnd(store().searchTranscripts(QStringLiteral("harbour wall"), archive, std::nullopt))),
        std::vector<std::int64_t>{99});
    for (const char* query : {"?!", "a b c", ""})
        EXPECT_TRUE(
            runToEnd(store().searchTranscripts(QString::fromUtf8(query), std::nullopt, std::nullopt)).empty())
            << query;
    EXPECT_EQ(store().previewUpgradeSearches(), 0);
}

// ---- the vector index ----

std::shared_ptr<EmbeddingIndex> indexOf(
    const std::vector<std::pair<std::int64_t, std::vector<float>>>& rows) {
    // Writes the rows to a scratch folder with one index object and opens the folder with a
    // second, so tests search what was stored on disk and not what the writer still holds in
    // memory.
    const auto folder = testing::makeScratchFolder("paxellon-search-index-");
    EmbeddingIndex writer(folder, 512, true);
    std::size_t at = 0;
    // rebuild pulls rows through this callback until it gets std::nullopt. The position is kept
    // outside the lambda, by reference, so that each call moves on to the next row.
    writer.rebuild(
        [&]() -> std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> {
            if (at == rows.size()) return std::nullopt;
            const auto& [id, vector] = rows[at++];
            return std::make_pair(id, storedHalfs(vector));
        },
        50000);
    auto index = std::make_shared<EmbeddingIndex>(folder, 512, true);
    index->open();
    return index;
}

class VectorIndexSearchTest : public StoreSearchTest {
protected:
    void SetUp() override {
        // Runs first, because the index and the replaced reads below are set on a store that has
        // to exist and be open.
        StoreSearchTest::SetUp();
        // Half of 0.5 is exact, so the scores are exactly 0.08 and 0.079.
        store().useEmbeddingIndexForTesting(
            indexOf({{1, axis(0, 0.5f)}, {2, axis(1, 0.5f)}, {3, axis(0, 1.0f)}}));
        auto reads = SearchRouteReads::database();
        // The hook runs inside the read, while a search is under way and its answer not yet
        // accepted. That lets a test change the store at exactly the moment when the answer can go
        // stale.
        reads.token = [this](DatabaseRef) -> QCoro::Task<std::optional<SearchProjectionRevision>> {
            ++tokenReads;
            if (duringTokenRead) duringTokenRead();
            co_return std::optional<SearchProjectionRevision>(token);
        };
        // Returns the same three ids with the current token, so a reloaded scope is as good as the
        // first one and only the number of loads tells them apart.
        reads.projection = [this](DatabaseRef, OptionalID, std::optional<std::string>, bool, bool,
                                  CancellationToken) -> QCoro::Task<SearchProjection> {
            ++projectionReads;
            co_return SearchProjection::make({1, 2, 3}, {1, 2, 3}, token);
        };
        store().setSearchRouteReadsForTesting(reads);
    }
    // Passes in a projection that already carries the current token. A search with no change in
    // between therefore needs no load, and projectionReads counts retries only.
    std::optional<Hits> search(std::vector<float> query, OptionalID excluded = std::nullopt) {
        auto projection =
            std::make_shared<const SearchProjection>(SearchProjection::make({1, 2, 3}, {1, 2, 3}, token));
        return runToEnd(store().searchVectorIndex(std::move(query), excluded, projection, false, std::nullopt,
                                                  std::nullopt, std::nullopt));
    }

    SearchProjectionRevision token{"db", 7};
    int tokenReads = 0;
    int projectionReads = 0;
    std::function<void()> duringTokenRead;
};

TEST_F(VectorIndexSearchTest, HitsBelowTheFloorAndTheExcludedPhotoAreDropped) {
    // Row 3 scores 0.16, row 1 scores 0.5 × 0.16 = 0.08 and row 2 scores 0.5 × 0.158 = 0.079. Row
    // 1 stays and row 2 goes, so the floor lies between them and 0.08 itself is still accepted.
    const auto hits = search(axis(0, 0.16f, 1, 0.158f));
    ASSERT_TRUE(hits);
    ASSERT_EQ(idsOf(*hits), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ((*hits)[1].score, 0.08f);
    EXPECT_EQ(idsOf(*search(axis(0, 0.16f, 1, 0.158f), 3)), std::vector<std::int64_t>{1});
    EXPECT_EQ(projectionReads, 0);
}

// With two changes, the first two token reads each bump the generation and the third search is
// accepted: three token reads, two loads, a difference of 2. With three changes the third answer
// is stale as well, no further load follows, and the store adds its own bump, a difference of 4.
TEST_F(VectorIndexSearchTest, AStaleAnswerLoadsTheScopeAgainAndGivesUpAfterThreeSearches) {
    struct Case {
        const char* name;
        int staleAnswers;
        bool answered;
    };
    const Case cases[] = {{"fresh", 0, true},
                          {"one change", 1, true},
                          {"two changes", 2, true},
                          {"changes before every search", 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so counts from the previous case have to go first.
        tokenReads = projectionReads = 0;
        int changes = c.staleAnswers;
        duringTokenRead = [&] {
            if (changes-- > 0) store().setSearchIndexGeneration(store().searchIndexGeneration() + 1);
        };
        const auto before = store().searchIndexGeneration();
        const auto hits = search(axis(0, 1.0f));
        // Giving up is reported as an empty list, not as no value, which is kept for an index that
        // cannot answer.
        ASSERT_TRUE(hits);
        EXPECT_EQ(!hits->empty(), c.answered);
        EXPECT_EQ(tokenReads, std::min(c.staleAnswers + 1, 3));
        EXPECT_EQ(projectionReads, std::min(c.staleAnswers, 2));
        // The test's own bumps, and one more when the search gave up.
        EXPECT_EQ(store().searchIndexGeneration() - before, c.staleAnswers + (c.answered ? 0 : 1));
    }
}

TEST_F(VectorIndexSearchTest, ASettingChangedMidSearchMakesTheAnswerStaleToo) {
    bool toggled = false;
    duringTokenRead = [&] {
        // The setting may flip only once. Flipping it on each read would make every retry stale,
        // and the search would give up with an empty list instead of recovering after one load.
        if (toggled) return;
        toggled = true;
        store().settings().setShowDuplicates(!store().settings().showDuplicates());
    };
    const auto hits = search(axis(0, 1.0f));
    ASSERT_TRUE(hits);
    EXPECT_FALSE(hits->empty());
    EXPECT_EQ(projectionReads, 1);
}

// Sets two outcomes apart: no index gives no value, while a cancelled search gives an empty list.
TEST_F(VectorIndexSearchTest, WithoutVectorsTheIndexCannotAnswer) {
    store().useEmbeddingIndexForTesting(nullptr);
    EXPECT_FALSE(search(axis(0, 1.0f)));
    CancellationSource cancelled;
    cancelled.cancel();
    store().useEmbeddingIndexForTesting(indexOf({{1, axis(0, 1.0f)}}));
    // Index, projection and token agree and the row would score 1.0, so the cancelled token is the
    // only reason for the empty answer.
    auto projection = std::make_shared<const SearchProjection>(SearchProjection::make({1}, {1}, token));
    const auto hits =
        runToEnd(store().searchVectorIndex(axis(0, 1.0f), std::nullopt, projection, false, std::nullopt,
                                           std::nullopt, std::nullopt, cancelled.token()));
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
}

TEST_F(StoreSearchTest, ACachedRouteAnswersOnTheSpotUntilTheCatalogueMoves) {
    store().useEmbeddingIndexForTesting(indexOf({{beach(), axis(1, 1.0f)}, {dunes(), axis(0, 1.0f)}}));
    const auto resolve = [&] { return store().resolveSearchRoute(std::nullopt, std::nullopt, true); };
    const auto first = runToEnd(resolve());
    ASSERT_EQ(first.kind, SearchRouteKind::ann);
    ASSERT_NE(first.projection, nullptr);
    // Four photos in the database have a vector, while the index holds two rows. The count thus
    // describes the scope in the catalogue and not the size of the index.
    EXPECT_EQ(first.projection->count, 4);

    // Nothing written since: no trip off the main thread, the same projection.
    auto hit = resolve();
    EXPECT_TRUE(hit.isReady());
    // The same pointer, not merely an equal projection, shows that nothing was loaded again.
    EXPECT_EQ(runToEnd(std::move(hit)).projection, first.projection);

    // A new embedded photo moves the revision, and the scope is loaded again.
    store().db()->insertPhotos({embedded(archive, "Trips/cliff.jpg", axis(2, 1.0f))});
    auto moved = resolve();
    // The cached route may not be used now, so the task has to wait for a database read and cannot
    // be finished when it is returned.
    EXPECT_FALSE(moved.isReady());
    const auto reloaded = runToEnd(std::move(moved));
    ASSERT_EQ(reloaded.kind, SearchRouteKind::ann);
    ASSERT_NE(reloaded.projection, nullptr);
    EXPECT_EQ(reloaded.projection->count, 5);
    auto again = resolve();
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(runToEnd(std::move(again)).projection, reloaded.projection);
}

// ---- keyword suggestions ----

SearchService::Reads centroidReads(std::optional<std::vector<float>> centroid) {
    // Feeds a service without a database: an empty matrix, no projection revision and a chosen
    // centroid. The centroid is captured by value because the lambda outlives this call.
    SearchService::Reads reads;
    reads.matrix = [](const SearchService::Scope&, const CancellationToken&) {
        return SearchMatrixSnapshot{};
    };
    reads.centroid = [centroid](const SearchService::Scope&, const CancellationToken&) { return centroid; };
    reads.projectionRevision = [] { return std::optional<SearchProjectionRevision>(); };
    reads.indexRevision = [] { return SearchIndexRevision{}; };
    return reads;
}

class KeywordTest : public StoreSearchTest {
protected:
    // Replaces the service that SetUp installed but keeps the same embedder. Prompt vectors may be
    // added before or after this call, as long as they are there before the first suggest().
    void useCentroid(std::optional<std::vector<float>> centroid) {
        store().setSearchService(
            std::make_shared<SearchService>(centroidReads(std::move(centroid)), embedder, nullptr));
    }
    std::vector<QString> suggest(std::int64_t limit) {
        return runToEnd(store().rankKeywordSuggestions(std::nullopt, std::nullopt, limit));
    }
};

// Against the centroid the dot products are 0.9 for dog, 0.5 for beach and 0.1 for both mountains
// and summer. The tie keeps vocabulary order, in which mountains is the first word and summer the
// last. Words whose prompt could not be embedded are left out, so a limit of 100 gives four.
TEST_F(KeywordTest, SuggestionsFollowTheCentroidAndTheVocabularyOrderOnTies) {
    EXPECT_EQ(LibraryStore::keywordVocabulary().size(), 92u);
    embedder->vectors["a photo beach"] = axis(0, 0.5f);
    embedder->vectors["a photo dog"] = axis(0, 0.9f);
    embedder->vectors["a photo mountains"] = axis(1, 1.0f);
    embedder->vectors["a photo summer"] = axis(1, 1.0f);
    useCentroid(axis(0, 1.0f, 1, 0.1f));
    EXPECT_EQ(suggest(100), (std::vector<QString>{"dog", "beach", "mountains", "summer"}));
    EXPECT_EQ(suggest(2), (std::vector<QString>{"dog", "beach"}));
    EXPECT_TRUE(suggest(0).empty());
    // Every prompt was tried once, in vocabulary order, then never again.
    ASSERT_EQ(embedder->embedded.size(), 92u);
    EXPECT_EQ(embedder->embedded.front(), "a photo mountains");
    EXPECT_EQ(embedder->embedded.back(), "a photo summer");
    ASSERT_TRUE(store().candidateKeywordVectors());
    EXPECT_EQ(store().candidateKeywordVectors()->size(), 4u);
}

TEST_F(KeywordTest, NoServiceNoCentroidOrNoVectorsGiveNoSuggestions) {
    store().setSearchService(nullptr);
    EXPECT_TRUE(suggest(8).empty());
    // Without a service no list is stored, so the vocabulary can still be embedded once a service
    // arrives, as the next step does.
    EXPECT_FALSE(store().candidateKeywordVectors());

    useCentroid(std::nullopt);
    embedder->vectors["a photo dog"] = axis(0, 1.0f);
    EXPECT_TRUE(suggest(8).empty());
    // The prompt vectors are built and kept although the missing centroid leaves nothing to rank
    // them against.
    ASSERT_TRUE(store().candidateKeywordVectors());
    EXPECT_EQ(store().candidateKeywordVectors()->size(), 1u);
}

TEST_F(KeywordTest, WhenEveryPromptFailsTheEmptyListIsKeptAndNotTriedAgain) {
    useCentroid(axis(0, 1.0f));
    embedder->vectors.clear();
    EXPECT_TRUE(suggest(8).empty());
    EXPECT_TRUE(suggest(8).empty());
    // An empty list and no list mean different things: the empty one says that all 92 prompts were
    // tried, which stops the second call from trying them again.
    ASSERT_TRUE(store().candidateKeywordVectors());
    EXPECT_TRUE(store().candidateKeywordVectors()->empty());
    EXPECT_EQ(embedder->embedded.size(), 92u);
}

TEST(BrawProductPageTest, IsOneWellFormedSecureAddress) {
    // Taken by reference, since the last check compares addresses: both calls have to return the
    // same object, not equal copies.
    const QUrl& page = LibraryStore::brawProductPage();
    EXPECT_TRUE(page.isValid());
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.host(), QStringLiteral("www.blackmagicdesign.com"));
    EXPECT_EQ(&page, &LibraryStore::brawProductPage());
}

}  // namespace
}  // namespace pax
