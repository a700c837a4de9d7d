// The search service on a real library database: single-flight loads and
// their delivery tokens, cancellation, invalidation, the capacity limit, the
// revision guard and the text search's embedding.

#include "Database/CatalogReadTestSupport.h"
#include "Database/SearchTypes.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Embeddings/TextVectorCache.h"
#include "Platform/HalfFloat.h"
#include "Search/SearchService.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>

namespace pax::testing {
namespace {

using Scope = SearchService::Scope;

// Vectors on different axes score 0 against each other, and on one axis the lengths multiply:
// unit(1) against unit(1, 0.5f) scores 0.5. Tests can therefore choose which photos a query hits.
std::vector<float> unit(std::size_t axis, float length = 1.0f) {
    std::vector<float> vector(512, 0.0f);
    vector[axis] = length;
    return vector;
}

// Holds the matrix reads until opened.
class Gate {
public:
    // Affects later calls of pass; a reader that is already through is not called back.
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard guard(mutex_);
            open_ = true;
        }
        // Wakes all waiting readers, after the mutex is free so that they need not block on it
        // again.
        changed_.notify_all();
    }
    // Blocks the calling thread. The condition is checked under the mutex at each wake-up, so a
    // spurious one, or a close before the reader gets to run, keeps it waiting.
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Starts open, so tests that do not use the gate are not held up.
    bool open_ = true;
};

// Embeds text without a model and refuses images, so a search that wrongly embeds an image fails
// with an exception.
class FakeEmbedder : public PhotoEmbedder {
public:
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override {
        throw std::runtime_error("no images here");
    }
    std::vector<float> embedImage(const PreviewImage&) override {
        throw std::runtime_error("no images here");
    }
    std::vector<float> embedText(std::string_view) override {
        // Counted before the failure check, so a call that throws counts as well.
        ++textCalls;
        if (fail) throw std::runtime_error("embedding failed");
        return vector;
    }
    // Atomic, like the failure switch, so that a call on another thread does not race with the
    // test reading or setting it.
    std::atomic<int> textCalls{0};
    std::atomic<bool> fail{false};
    // Every text maps to axis 1, so a text search finds photos stored with unit(1) and no photo on
    // axis 0.
    std::vector<float> vector = unit(1);
};

class SearchServiceTest : public CatalogReadTest {
protected:
    void SetUp() override {
        CatalogReadTest::SetUp();
        archive = addArchive("A");
    }

    std::int64_t evidence(const std::string& path, const std::vector<float>& embedding) {
        auto p = makePhoto(archive, path);
        p.embedding = storedHalfs(embedding);
        return add(p);
    }

    // Wraps the real matrix read. The count goes up before the gate, so a test can see that a read
    // has begun while it is still held. The lambda holds this, so the service must go before the
    // fixture; the tests keep it in a local variable.
    SearchService::Reads countingReads() {
        auto reads = SearchService::databaseReads(db);
        auto inner = reads.matrix;
        reads.matrix = [this, inner](const Scope& scope, const CancellationToken& cancellation) {
            ++matrixReads;
            gate.pass();
            try {
                return inner(scope, cancellation);
            } catch (const CancelledError&) {
                // Counted and passed on, so the service still sees the cancellation as it would
                // without the wrapper.
                ++cancelledReads;
                throw;
            }
        };
        return reads;
    }

    // Services made in one test share the fixture's embedder and text cache. A test that counts
    // embeddings across two services has to use a new text for the second.
    std::unique_ptr<SearchService> makeService(SearchService::Reads reads) {
        return std::make_unique<SearchService>(std::move(reads), embedder, textVectors);
    }
    std::unique_ptr<SearchService> makeService() { return makeService(countingReads()); }

    static Scope scopeOf(std::optional<std::int64_t> archive,
                         std::optional<std::string> folder = std::nullopt) {
        Scope scope;
        scope.archive = archive;
        scope.folder = std::move(folder);
        return scope;
    }

    // Returns null both for no answer and for an answer of another kind. The pointer leads into
    // the argument, so callers must keep the answer in a variable while they use it.
    static const SearchService::MatrixDelivery* matrixOf(const std::optional<SearchService::Loaded>& loaded) {
        return loaded ? std::get_if<SearchService::MatrixDelivery>(&*loaded) : nullptr;
    }

    std::int64_t archive = 0;
    Gate gate;
    std::atomic<int> matrixReads{0};
    std::atomic<int> cancelledReads{0};
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::shared_ptr<TextVectorCache> textVectors = std::make_shared<TextVectorCache>();
};

TEST_F(SearchServiceTest, concurrentLoadsOfOneScopeShareOneReadAndOneToken) {
    const auto first = evidence("x/1.jpg", unit(0));
    const auto second = evidence("x/2.jpg", unit(1));
    auto service = makeService();
    const auto scope = scopeOf(archive);

    // Closed before the loads start, so the second one surely arrives while the first read is
    // unfinished.
    gate.close();
    auto a = service->loaded(scope);
    auto b = service->loaded(scope);
    // The service answers while the read is held, so this counts jobs before anything is
    // delivered: two subscribers, one job.
    EXPECT_EQ(runToEnd(service->inspect()).jobs, 1u);
    gate.open();
    const auto da = runToEnd(std::move(a));
    const auto db = runToEnd(std::move(b));
    ASSERT_NE(matrixOf(da), nullptr);
    ASSERT_NE(matrixOf(db), nullptr);
    EXPECT_EQ(matrixReads, 1);
    const QUuid token = matrixOf(da)->token;
    EXPECT_EQ(matrixOf(db)->token, token);
    EXPECT_EQ(matrixOf(da)->snapshot->ids, (std::vector<std::int64_t>{first, second}));

    auto state = runToEnd(service->inspect());
    // The count is per delivery, not per token: both loads received the same token, so it has to
    // be released twice before it goes.
    EXPECT_EQ(state.deliveryPending, (std::map<QUuid, std::int64_t>{{token, 2}}));
    EXPECT_EQ(state.active, token);
    EXPECT_EQ(state.cachedMatrixScope, scope);
    runToEnd(service->releaseDelivery(token));
    EXPECT_EQ(runToEnd(service->inspect()).deliveryPending, (std::map<QUuid, std::int64_t>{{token, 1}}));
    runToEnd(service->releaseDelivery(token));
    runToEnd(service->releaseDelivery(token));  // one too many changes nothing
    state = runToEnd(service->inspect());
    EXPECT_TRUE(state.deliveryPending.empty());
    // The token stays active until its last delivery is released, not just until the read ends.
    EXPECT_EQ(state.active, std::nullopt);

    // The cached matrix is handed out without a read, under a fresh token.
    const auto cached = runToEnd(service->loaded(scope));
    ASSERT_NE(matrixOf(cached), nullptr);
    EXPECT_NE(matrixOf(cached)->token, token);
    EXPECT_EQ(matrixReads, 1);
    // Handing out the cached matrix is a delivery too and has to be released like the others.
    runToEnd(service->releaseDelivery(matrixOf(cached)->token));
}

TEST_F(SearchServiceTest, cancellingOneSubscriberLeavesTheOtherThenTheLastAbandonsTheJob) {
    evidence("x/1.jpg", unit(0));
    evidence("y/1.jpg", unit(0));
    auto service = makeService();
    const auto scope = scopeOf(archive, "x");

    gate.close();
    CancellationSource leaving;
    auto a = service->loaded(scope, leaving.token());
    auto b = service->loaded(scope);
    // A round trip through the service, so that both loads are registered before one of them is
    // cancelled.
    runToEnd(service->inspect());
    leaving.cancel();
    EXPECT_EQ(runToEnd(std::move(a)), std::nullopt);  // answered while the read still waits
    gate.open();
    const auto kept = runToEnd(std::move(b));
    ASSERT_NE(matrixOf(kept), nullptr);
    runToEnd(service->releaseDelivery(matrixOf(kept)->token));

    // The only subscriber leaves: the job goes, and its running read stops.
    gate.close();
    CancellationSource only;
    const auto other = scopeOf(archive, "y");
    auto c = service->loaded(other, only.token());
    EXPECT_EQ(runToEnd(service->inspect()).jobs, 1u);
    only.cancel();
    // The gate is still closed here, so the answer cannot have come from the read.
    EXPECT_EQ(runToEnd(std::move(c)), std::nullopt);
    const auto state = runToEnd(service->inspect());
    EXPECT_EQ(state.jobs, 0u);
    EXPECT_EQ(state.queued, 0u);
    gate.open();
    // A new load starts only once the abandoned one has completed.
    const auto next = runToEnd(service->loaded(scopeOf(std::nullopt)));
    ASSERT_NE(matrixOf(next), nullptr);
    // Just the read for folder y was cancelled. The one for x lost a subscriber but kept the
    // other, so it ran to its end. The count is settled by now, because the load above had to wait
    // for the abandoned read.
    EXPECT_EQ(cancelledReads, 1);
    runToEnd(service->releaseDelivery(matrixOf(next)->token));
}

TEST_F(SearchServiceTest, invalidationDuringALoadAnswersNothingAndTheNextLoadWaitsForIt) {
    evidence("x/1.jpg", unit(0));
    auto service = makeService();
    const auto scope = scopeOf(archive);

    gate.close();
    auto a = service->loaded(scope);
    const auto running = runToEnd(service->inspect());
    // A token is already active while the read runs, before any matrix is delivered.
    ASSERT_TRUE(running.active.has_value());
    runToEnd(service->invalidateCaches());
    // Answered with the gate still closed: invalidation does not wait for the read it abandons.
    EXPECT_EQ(runToEnd(std::move(a)), std::nullopt);

    auto b = service->loaded(scope);
    auto state = runToEnd(service->inspect());
    // This one job is the new load, queued behind a read that no longer has a subscriber.
    EXPECT_EQ(state.jobs, 1u);
    EXPECT_EQ(state.active, running.active);  // the abandoned read still runs
    // That read reaches the database on a pool thread, possibly only now; the
    // second load must not have started another.
    ASSERT_TRUE(pax::testing::eventually([&] { return matrixReads == 1; }));
    EXPECT_EQ(matrixReads, 1);
    gate.open();
    const auto fresh = runToEnd(std::move(b));
    ASSERT_NE(matrixOf(fresh), nullptr);
    // One abandoned read and one fresh one. The second load must not take the matrix read before
    // the invalidation.
    EXPECT_EQ(matrixReads, 2);
    EXPECT_EQ(runToEnd(service->inspect()).generation, 1);
    runToEnd(service->releaseDelivery(matrixOf(fresh)->token));
}

TEST_F(SearchServiceTest, servesAScopeOfTheRowLimitAndNothingPastIt) {
    // Rows with an embedding of the wrong length count towards the limit but
    // are not read, which keeps this library small.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
        "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, processingState, "
        "embedding, createdAt, updatedAt) SELECT ?, 'r/' || i || '.jpg', i || '.jpg', 'jpg', 1, 4, x'0000', "
        "'2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
        archive);
    // Uses the plain database reads, as this test needs neither the gate nor the counters.
    auto service = makeService(SearchService::databaseReads(db));
    const auto scope = scopeOf(archive);
    // At exactly 250000 rows the search is served. An empty list means no hits, whereas nullopt
    // means the search could not be served.
    EXPECT_EQ(runToEnd(service->searchVector(unit(0), scope, std::nullopt)), std::vector<ScoredID>{});
    const auto extra = evidence("r/extra.jpg", unit(0));
    ASSERT_GT(extra, 0);
    // Row 250001 tips the scope over the limit. The second attempt checks that the refused load
    // left nothing behind that would serve it.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(runToEnd(service->searchVector(unit(0), scope, std::nullopt)), std::nullopt);
}

TEST_F(SearchServiceTest, rowsOfTheWrongLengthAreSkippedAndRowsStayAligned) {
    const auto east = evidence("x/1.jpg", unit(0));
    auto odd = makePhoto(archive, "x/2.jpg");
    // 1022 bytes hold 511 half floats, one short of the 1024 bytes a row needs.
    odd.embedding = std::vector<std::uint8_t>(1022, 0x3c);
    add(odd);
    // Stored after the bad row. If that row's id were kept without its values, this photo's score
    // would be reported under the wrong id.
    const auto north = evidence("x/3.jpg", unit(1, 0.5f));
    auto service = makeService();
    const auto scope = scopeOf(archive);
    EXPECT_EQ(runToEnd(service->searchVector(unit(1), scope, std::nullopt)),
              (std::vector<ScoredID>{{north, 0.5f}}));
    EXPECT_EQ(runToEnd(service->searchVector(unit(0), scope, std::nullopt)),
              (std::vector<ScoredID>{{east, 1.0f}}));
    // The subject itself is excluded however high it scores.
    EXPECT_EQ(runToEnd(service->searchVector(unit(0), scope, east)), std::vector<ScoredID>{});
    // A query of the wrong length is served with no hits.
    EXPECT_EQ(runToEnd(service->searchVector(std::vector<float>(511, 1.0f), scope, std::nullopt)),
              std::vector<ScoredID>{});
    // The four searches above used one read: excluding a photo or passing a bad query does not
    // load the matrix again.
    EXPECT_EQ(matrixReads, 1);
    // The first search observed the revision: one invalidation.
    EXPECT_EQ(runToEnd(service->inspect()).generation, 1);
}

TEST_F(SearchServiceTest, aRevisionThatKeepsMovingServesNothingAndAsksForARetryOnce) {
    evidence("x/1.jpg", unit(0));
    auto reads = countingReads();
    auto inner = reads.indexRevision;
    // Shared, because the reads are copied into the service while the test still looks at the same
    // counter.
    auto moves = std::make_shared<std::atomic<std::int64_t>>(0);
    reads.indexRevision = [inner, moves] {
        // Adds 0, 1, 2 and so on to a revision that stands still, so no two calls agree and the
        // check around each attempt fails.
        auto revision = inner();
        revision.revision += (*moves)++;
        return revision;
    };
    auto service = makeService(reads);
    EXPECT_EQ(runToEnd(service->searchVector(unit(0), scopeOf(archive), std::nullopt)), std::nullopt);
    EXPECT_EQ(*moves, 6);  // before and after each of three attempts
    EXPECT_TRUE(runToEnd(service->takeRevisionRetryNeeded()));
    // Asking takes the flag, so one failure leads to one retry.
    EXPECT_FALSE(runToEnd(service->takeRevisionRetryNeeded()));
    const auto state = runToEnd(service->inspect());
    // The attempts that were thrown away must have given their tokens back.
    EXPECT_TRUE(state.deliveryPending.empty());
    EXPECT_EQ(state.active, std::nullopt);
}

TEST_F(SearchServiceTest, textIsEmbeddedOnceAndOnlyAfterAMatrixArrived) {
    const auto north = evidence("x/1.jpg", unit(1));
    auto service = makeService();
    const auto scope = scopeOf(archive);
    gate.close();
    auto a = service->searchText("a red boat", scope);
    auto b = service->searchText("a red boat", scope);
    runToEnd(service->inspect());
    // The matrix is still held at the gate, so neither search may have paid for an embedding yet.
    EXPECT_EQ(embedder->textCalls, 0);
    gate.open();
    const std::vector<ScoredID> expected{{north, 1.0f}};
    EXPECT_EQ(runToEnd(std::move(a)), expected);
    EXPECT_EQ(runToEnd(std::move(b)), expected);
    EXPECT_EQ(embedder->textCalls, 1);
    EXPECT_EQ(matrixReads, 1);

    // An empty scope is served (its matrix is empty); one whose read fails costs no embedding.
    EXPECT_EQ(runToEnd(service->searchText("something new", scopeOf(archive + 100))),
              std::vector<ScoredID>{});
    EXPECT_EQ(embedder->textCalls, 2);
    auto failing = SearchService::databaseReads(db);
    failing.matrix = [](const Scope&, const CancellationToken&) -> SearchMatrixSnapshot {
        // Stands in for a library over the limit without having to fill one.
        throw SearchLoadError(SearchLoadError::Kind::overCapacity);
    };
    auto refusing = makeService(failing);
    EXPECT_EQ(runToEnd(refusing->searchText("yet another", scope)), std::nullopt);
    EXPECT_EQ(embedder->textCalls, 2);

    // A failing embedding serves nothing and stores nothing.
    embedder->fail = true;
    EXPECT_EQ(runToEnd(service->searchText("a blue car", scope)), std::nullopt);
    // A failed text must not stay in the cache, where a later search would find it.
    EXPECT_EQ(textVectors->lookup("a blue car"), std::nullopt);
}

TEST_F(SearchServiceTest, centroidsOfVisiblePhotosWithTheirScopeRules) {
    evidence("x/1.jpg", unit(0));
    evidence("x/2.jpg", unit(1));
    auto service = makeService();
    const auto centroid = runToEnd(service->scopeCentroid(archive, std::string(), true));
    ASSERT_TRUE(centroid.has_value());
    ASSERT_EQ(centroid->size(), 512u);
    // The mean of the two unit vectors is 0.5 on each axis with length sqrt(0.5); scaled to length
    // 1, each component becomes 0.5 / 0.7071 = 0.7071.
    EXPECT_NEAR((*centroid)[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR((*centroid)[1], std::sqrt(0.5f), 1e-6f);
    auto state = runToEnd(service->inspect());
    ASSERT_EQ(state.centroidOrder.size(), 1u);
    // With an archive the Photos flag is dropped; an empty folder is no folder.
    Scope expected = scopeOf(archive);
    expected.visibleOnly = true;
    expected.centroid = true;
    EXPECT_EQ(state.centroidOrder[0], expected);
    // No folder and an empty folder, with or without the flag, come down to one scope, so the next
    // line still finds one entry.
    EXPECT_EQ(runToEnd(service->scopeCentroid(archive, std::nullopt, false)), centroid);
    EXPECT_EQ(runToEnd(service->inspect()).centroidOrder.size(), 1u);
    // A scope without photos has no centroid, and the answer is nullopt rather than a zero vector.
    EXPECT_EQ(runToEnd(service->scopeCentroid(archive + 100, std::nullopt, false)), std::nullopt);
}

TEST_F(SearchServiceTest, afterAStormNoTokenIsLeftOutAndANewScopeStillLoads) {
    // Six photos in three folders, two in each: photos 0 and 3 go to f0.
    for (int i = 0; i < 6; ++i)
        evidence("f" + std::to_string(i % 3) + "/" + std::to_string(i) + ".jpg", unit(0));
    auto service = makeService();
    std::mt19937 random(5);
    std::vector<QCoro::Task<std::optional<std::vector<ScoredID>>>> searches;
    // Kept until the end, since later rounds may cancel the source of any earlier search, even one
    // that has finished.
    std::vector<std::unique_ptr<CancellationSource>> sources;
    std::vector<QCoro::Task<>> invalidations;
    for (int round = 0; round < 60; ++round) {
        sources.push_back(std::make_unique<CancellationSource>());
        const auto scope = scopeOf(archive, "f" + std::to_string(random() % 3));
        searches.push_back(service->searchVector(unit(0), scope, std::nullopt, sources.back()->token()));
        if (random() % 4 == 0) sources[random() % sources.size()]->cancel();
        if (random() % 7 == 0) invalidations.push_back(service->invalidateCaches());
        // Waiting for an answer now and then lets some searches get ahead, so cancels and
        // invalidations meet them at different stages.
        if (random() % 5 == 0) runToEnd(service->inspect());
    }
    for (auto& source : sources)
        if (random() % 3 == 0) source->cancel();
    // The answers are not checked, as a cancelled or invalidated search may give nullopt. What
    // counts is that each one ends.
    for (auto& search : searches) runToEnd(std::move(search));
    for (auto& invalidation : invalidations) runToEnd(std::move(invalidation));
    const auto state = runToEnd(service->inspect());
    EXPECT_TRUE(state.deliveryPending.empty());
    EXPECT_EQ(state.active, std::nullopt);
    EXPECT_EQ(state.jobs, 0u);
    EXPECT_EQ(state.queued, 0u);
    const auto fresh = runToEnd(service->searchVector(unit(0), scopeOf(std::nullopt), std::nullopt));
    ASSERT_TRUE(fresh.has_value());
    // No archive in the scope means all six photos, and each scores 1 against this query.
    EXPECT_EQ(fresh->size(), 6u);
}

}  // namespace
}  // namespace pax::testing
