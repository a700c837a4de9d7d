// The chain of search-index changes (one at a time, in order, on past a
// failure), loading and publishing the index over a real library, and the ends
// of embedding passes: deferral during a run, one publication of everything
// that waited, work power.

#include "Database/SettingKeys.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Indexing/WorkPowerManager.h"
#include "Platform/HalfFloat.h"
#include "Search/SearchIndexPersistence.h"
#include "Store/IndexingViewModel.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <fstream>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;
using testing::StoreHarness;

// A bare signal for a coroutine to wait on: it stays suspended until the test emits opened(), so
// the test alone decides how long the first operation holds the chain. Q_OBJECT inside a .cpp is
// why the .moc include at the end is needed.
class Gate : public QObject {
    Q_OBJECT
public:
    Q_SIGNAL void opened();
};

// Gives the store an embedder without a model. Its results are empty, so any vector that reaches
// the index in these tests comes from rows written by addEmbedded().
class NoEmbedder final : public PhotoEmbedder {
public:
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>&) override { return {}; }
    std::vector<float> embedImage(const PreviewImage&) override { return {}; }
    std::vector<float> embedText(std::string_view) override { return {}; }
};

// A run that only shows a phase: nothing is started, and its progress stays as set here.
IndexingRef runIn(IndexPhase::Kind kind) {
    auto run = std::make_shared<IndexingViewModel>(1);
    IndexProgress progress;
    progress.phase.kind = kind;
    run->setProgress(progress);
    return run;
}

// Each test gets an open store whose upkeep after opening has ended, so that work can't mix with
// the changes under test. The index lives in a scratch folder, where tests can damage or look for
// its files.
class IndexChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        pax::testing::waitForUpkeepAfterOpen(store());
        folder = testing::makeScratchFolder("paxellon-index-chain-");
        store().setSearchIndexFolderForTesting(folder);
        archive = *store().db()->insertArchive(makeArchive("Camera")).id;
    }
    // Photos with a stored vector each; their ids.
    std::vector<std::int64_t> addEmbedded(int count) {
        std::vector<Photo> rows;
        for (int i = 0; i < count; ++i) {
            // The counter goes on across calls, so file names never repeat within the archive:
            // calls for 2, 3 and 1 photos give p0-p1, p2-p4 and p5.
            rows.push_back(makePhoto(archive, "p" + std::to_string(next++) + ".jpg"));
            std::vector<float> vector(512, 0.0f);
            // A single 1 makes a vector of unit length, and photos of one call differ in its
            // position. The remainder keeps the position inside the 512 values for larger counts.
            vector[static_cast<std::size_t>(i % 512)] = 1.0f;
            rows.back().embedding = storedHalfs(vector);
        }
        return store().db()->insertPhotos(rows);
    }
    // The store's mutation handle is empty once the chain has run dry, so this waits for
    // everything queued so far, not just for the latest change.
    void waitForChain() {
        ASSERT_TRUE(eventually([&] { return !store().embeddingIndexMutation(); }));
    }
    LibraryStore& store() { return *harness.store; }

    StoreHarness harness;
    std::filesystem::path folder;
    std::int64_t archive = 0;
    int next = 0;
};

TEST_F(IndexChainTest, ChangesRunOneAtATimeInQueueOrderAndGoOnPastAFailure) {
    Gate first;
    std::vector<std::string> events;
    auto hold = [&]() -> QCoro::Task<> {
        events.push_back("first starts");
        co_await qCoro(&first, &Gate::opened);
        events.push_back("first ends");
    };
    auto fail = [&]() -> QCoro::Task<> {
        events.push_back("failing");
        throw Error("disk full");
        // Never reached, but it makes the lambda a coroutine. Without it the throw would leave the
        // call itself instead of being carried by the returned task.
        co_return;
    };
    auto last = [&]() -> QCoro::Task<> {
        events.push_back("last");
        co_return;
    };
    bool firstReturned = false;
    bool lastReturned = false;
    // These lambdas are called as temporaries and capture nothing: a closure would be gone at the
    // end of the statement while its coroutine is still suspended. The operation is taken by
    // value, so the coroutine frame keeps it alive while it waits in the chain.
    [](LibraryStore& store, std::function<QCoro::Task<>()> op, bool& done) -> QCoro::Task<> {
        co_await store.enqueueEmbeddingIndexMutation(op);
        done = true;
    }(store(), hold, firstReturned);
    // No flag here: the test leaves open what the failing operation's own caller gets to see, and
    // checks only that the third one still runs.
    [](LibraryStore& store, std::function<QCoro::Task<>()> op) -> QCoro::Task<> {
        co_await store.enqueueEmbeddingIndexMutation(op);
    }(store(), fail);
    [](LibraryStore& store, std::function<QCoro::Task<>()> op, bool& done) -> QCoro::Task<> {
        co_await store.enqueueEmbeddingIndexMutation(op);
        done = true;
    }(store(), last, lastReturned);

    // No event loop has turned yet, so the first operation ran up to its co_await inside the
    // enqueue call, and the two others wait behind it.
    EXPECT_EQ(events, std::vector<std::string>{"first starts"});
    ASSERT_TRUE(store().embeddingIndexMutation());
    Q_EMIT first.opened();
    ASSERT_TRUE(eventually([&] { return lastReturned; }));
    EXPECT_TRUE(firstReturned);
    EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first ends", "failing", "last"}));
    EXPECT_FALSE(store().embeddingIndexMutation());
}

TEST_F(IndexChainTest, ThePersistenceIsKeptWhileDatabaseFolderAndDimensionStay) {
    const auto made = store().currentIndexPersistence(store().db(), folder, 512);
    EXPECT_EQ(store().currentIndexPersistence(store().db(), folder, 512), made);
    EXPECT_NE(store().currentIndexPersistence(store().db(), folder / "other", 512), made);
    // Asked for again because the call with the other folder came in between; the comparison by
    // dimension has to start from the one now in use.
    const auto again = store().currentIndexPersistence(store().db(), folder, 512);
    EXPECT_NE(store().currentIndexPersistence(store().db(), folder, 256), again);
    EXPECT_EQ(store().indexPersistence()->dimension(), 256);
}

TEST_F(IndexChainTest, OpeningBuildsTheIndexAndACorruptCertificateRebuildsIt) {
    addEmbedded(5);
    store().setEmbedder(std::make_shared<NoEmbedder>());
    // Read before the build, as the generation must rise when the new index is published.
    const auto generation = store().searchIndexGeneration();
    store().prepareSearchIndex(512);
    waitForChain();
    ASSERT_TRUE(store().embeddingIndex());
    // The five vectors come from the stored photo rows, since the embedder yields none.
    EXPECT_EQ(store().embeddingIndex()->count(), 5);
    EXPECT_GT(store().searchIndexGeneration(), generation);
    EXPECT_FALSE(store().routeCache());

    std::ofstream(folder / "search-index-revision.json", std::ios::trunc) << "{ not json";
    // With the index in memory dropped, the next preparation has to go to the folder, where it
    // meets the unreadable certificate and must fall back on the photo rows.
    store().useEmbeddingIndexForTesting(nullptr);
    store().prepareSearchIndex(512);
    waitForChain();
    ASSERT_TRUE(store().embeddingIndex());
    EXPECT_TRUE(store().embeddingIndex()->hasVectors());
}

TEST_F(IndexChainTest, WithoutEmbedderNeitherPublicationNorRebuildTouchesTheIndex) {
    addEmbedded(2);
    // An index the test made itself, so comparing pointers later shows whether the store replaced
    // or dropped it.
    const auto kept = std::make_shared<EmbeddingIndex>(folder / "kept", 512, true);
    store().useEmbeddingIndexForTesting(kept);
    runToEnd(store().publishEmbeddings({1, 2}, false));
    runToEnd(store().discardSearchIndex());
    EXPECT_EQ(store().embeddingIndex(), kept);
    EXPECT_FALSE(std::filesystem::exists(folder / "search-index-revision.json"));
}

TEST_F(IndexChainTest, PassesEndingDuringARunWaitAndTheNextEndPublishesEverythingInOrder) {
    store().setEmbedder(std::make_shared<NoEmbedder>());
    // Prepared while the library is still empty. The photos added afterwards can therefore reach
    // the index only through a publication.
    store().prepareSearchIndex(512);
    waitForChain();
    const auto first = addEmbedded(2);
    const auto second = addEmbedded(3);
    const auto own = addEmbedded(1);

    // A paused run has not ended, so both passes below must leave their ids waiting.
    store().setIndexing(runIn(IndexPhase::Kind::paused));
    store().showEmbeddingPassForTesting(TaskHandle());
    runToEnd(store().finishEmbeddingPass(first, false));
    runToEnd(store().finishEmbeddingPass(second, false));
    // 2 + 3 ids wait, the earlier pass in front; finishing also cleared the task handle set above.
    EXPECT_EQ(store().deferredEmbedIDs().size(), 5u);
    EXPECT_EQ(store().deferredEmbedIDs().front(), first.front());
    EXPECT_FALSE(store().embeddingTask());
    EXPECT_FALSE(store().embeddingIndex() && store().embeddingIndex()->hasVectors());
    // The run is still shown but paused: it still counts, and keeps the machine awake.
    EXPECT_TRUE(store().workPower().working());

    // A completed run, though still shown, holds nothing back: this pass publishes its one id
    // together with the five that waited.
    store().setIndexing(runIn(IndexPhase::Kind::completed));
    runToEnd(store().finishEmbeddingPass(own, false));
    waitForChain();
    EXPECT_TRUE(store().deferredEmbedIDs().empty());
    EXPECT_FALSE(store().deferredEmbedOverflow());
    ASSERT_TRUE(store().embeddingIndex());
    EXPECT_TRUE(store().embeddingIndex()->hasVectors());
    EXPECT_FALSE(store().workPower().working());

    // A running transcription keeps it awake even beside a finished run.
    store().setTranscriptionTask(TaskHandle());
    store().updateWorkPower();
    EXPECT_TRUE(store().workPower().working());
    store().setTranscriptionTask(std::nullopt);
    store().updateWorkPower();
    EXPECT_FALSE(store().workPower().working());
}

TEST_F(IndexChainTest, AFailedPassShowsItsMessageAndPublishesNothing) {
    store().setEmbedder(std::make_shared<NoEmbedder>());
    // Id 41 stands for an earlier pass still waiting. The failed pass must neither publish it nor
    // add its own 42.
    store().setDeferredEmbedIDs({41});
    EmbeddingProgress failed;
    failed.phase = EmbeddingProgress::Phase::failed;
    failed.message = "the model stopped";
    store().showEmbeddingPassForTesting(TaskHandle(), failed);
    runToEnd(store().finishEmbeddingPass({42}, true));
    // The text comes from the progress on show, which is back to idle by the end, so the message
    // has to be read before that reset.
    EXPECT_EQ(store().noticeMessage(), QStringLiteral("Preparing search stopped: the model stopped"));
    EXPECT_EQ(store().deferredEmbedIDs(), IDList{41});
    EXPECT_FALSE(store().deferredEmbedOverflow());
    EXPECT_FALSE(store().embeddingTask());
    EXPECT_EQ(store().embeddingProgress().phase, EmbeddingProgress::Phase::idle);
    EXPECT_FALSE(store().embeddingIndexMutation());
    EXPECT_FALSE(store().embeddingIndex());
}

TEST_F(IndexChainTest, IdsDeferredByARunReachTheIndexWhenTheRunEndsWithoutAPass) {
    store().setEmbedder(std::make_shared<NoEmbedder>());
    store().prepareSearchIndex(512);
    waitForChain();
    const auto ids = addEmbedded(4);
    store().setIndexing(runIn(IndexPhase::Kind::processing));
    runToEnd(store().finishEmbeddingPass(ids, false));
    ASSERT_EQ(store().deferredEmbedIDs(), ids);
    store().setIndexing(nullptr);
    // No pass ends after the run here, so nothing but this call takes up the four waiting ids.
    runToEnd(store().publishDeferredEmbeddings());
    waitForChain();
    EXPECT_TRUE(store().deferredEmbedIDs().empty());
    ASSERT_TRUE(store().embeddingIndex());
    EXPECT_TRUE(store().embeddingIndex()->hasVectors());
}

TEST_F(IndexChainTest, StartUpRegroupsEverythingAfterAnAlgorithmChangeElseOnlyDirtyArchives) {
    addEmbedded(2);
    runToEnd(store().reloadArchives());
    const auto key = SettingKey::stacksDirty(archive);
    // New photos leave their archive to be regrouped.
    runToEnd(store().resumeStackRegrouping(5));
    // Regrouping removes the dirty mark altogether, so the setting has no value afterwards rather
    // than a false one.
    EXPECT_FALSE(store().db()->settingValue(key));
    auto revision = store().libraryRevision();
    runToEnd(store().resumeStackRegrouping(5));
    EXPECT_EQ(store().libraryRevision(), revision) << "nothing dirty, nothing runs";

    store().db()->setSettingFlag(key, true);
    runToEnd(store().resumeStackRegrouping(5));
    EXPECT_EQ(store().libraryRevision(), revision + 1);
    EXPECT_FALSE(store().db()->settingValue(key)) << "the dirty archive was regrouped";

    revision = store().libraryRevision();
    store().settings().defaults().setInteger("stackAlgorithmVersion", 0);
    // With 5 passed, only dirty archives were regrouped. With 0 passed nothing is dirty, yet the
    // revision rises by one, and 5 is stored so that the change is not taken up again.
    runToEnd(store().resumeStackRegrouping(0));
    EXPECT_EQ(store().libraryRevision(), revision + 1);
    EXPECT_EQ(store().settings().defaults().integerValue("stackAlgorithmVersion", 0), 5);
}

}  // namespace
}  // namespace pax

#include "LibraryStoreIndexChainTests.moc"
