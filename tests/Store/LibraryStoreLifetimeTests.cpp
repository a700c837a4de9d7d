// The store's work belongs to it: going, the store ends its passes at their
// next wait and stops what they run on the pools, and idle() ends only once
// nothing of the store or its concerns runs.

#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Embeddings/EmbeddingCoordinator.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Platform/Completion.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/CrashSentinels.h"
#include "Video/Transcriber.h"
#include "Video/TranscriptionCoordinator.h"
#include "support/Eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace pax {
namespace {

using testing::eventually;
using testing::makeArchive;
using testing::makePhoto;
using testing::runToEnd;

// Holds the first call on its pool thread until the test opens the gate.
struct PoolGate {
    std::binary_semaphore reached{0};
    std::binary_semaphore go{0};
    std::atomic<bool> first{true};
    void passOrWait() {
        if (!first.exchange(false)) return;
        reached.release();
        go.acquire();
    }
    // True once a call waits at the gate; opens it if none came, so that a
    // failing test does not leave a pool thread waiting.
    bool held() {
        const bool came = eventually([&] { return reached.try_acquire(); });
        if (!came) go.release();
        return came;
    }
};

class GatedTranscriber : public Transcriber {
public:
    PoolGate gate;
    std::atomic<int> calls{0};
    bool isAvailable() const override { return true; }
    QCoro::Task<TranscriptResult> transcribe(std::filesystem::path, CancellationToken) override {
        ++calls;
        gate.passOrWait();
        co_return TranscriptResult{"hello", {{"hello", 0.5, 0.9}}, "en-US"};
    }
};

class GatedEmbedder : public PhotoEmbedder {
public:
    PoolGate gate;
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& list) override {
        std::vector<std::vector<float>> vectors;
        for (const auto& image : list) vectors.push_back(embedImage(image));
        return vectors;
    }
    std::vector<float> embedImage(const PreviewImage& image) override {
        gate.passOrWait();
        std::vector<float> vector(512, 0.0f);
        vector[static_cast<std::size_t>(image.width) % 512] = 1.0f;
        return vector;
    }
    std::vector<float> embedText(std::string_view) override { return std::vector<float>(512, 0.0f); }
};

Blob previewOfWidth(int width) {
    auto image = PreviewImage::allocate(width, 8, PreviewPixelFormat::rgb8);
    auto* pixels = const_cast<std::uint8_t*>(image.pixels.get());
    for (int i = 0; i < image.stride * 8; ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
    return *PreviewJPEG::encode(image, 0.9);
}

// Turns the event loop until the main thread's queued resumptions have run.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class StoreLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.makeTranscriber = [this] { return transcriber; };
        harness = std::make_unique<testing::StoreHarness>(services);
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        store().setSearchIndexFolderForTesting(indexFolder);
        store().startRunHook = [](IndexingViewModel&) {};
        harness->settings.setTranscribeVideo(true);
        auto archive = makeArchive("Trip");
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.lastResolvedPath = root.string();
        archiveID = *store().db()->insertArchive(archive).id;
        runToEnd(store().reloadArchives());
    }
    void TearDown() override {
        harness.reset();
        std::filesystem::remove_all(indexFolder);
        std::filesystem::remove_all(root);
    }
    LibraryStore& store() { return *harness->store; }

    void addVideos(int count) {
        std::vector<Photo> videos;
        for (int i = 0; i < count; ++i) {
            Photo video = makePhoto(archiveID, "clip" + std::to_string(i) + ".mp4");
            video.videoTimeSeconds = 1;
            video.metadataJSON = R"({"durationSeconds":3,"isVideo":true})";
            video.fileModifiedAt = now();
            videos.push_back(video);
        }
        store().db()->insertPhotos(videos);
    }
    void addStills(int count) {
        std::vector<Photo> photos;
        for (int i = 0; i < count; ++i)
            photos.push_back(makePhoto(archiveID, "s" + std::to_string(i) + ".jpg"));
        const auto ids = store().db()->insertPhotos(photos);
        std::vector<PreviewRecord> previews;
        for (int i = 0; i < count; ++i) previews.push_back({ids[i], archiveID, previewOfWidth(16 + i)});
        store().previewStore()->savePreviews(previews);
    }
    static bool sentinel() { return UserDefaults::standard().boolValue(CrashSentinels::transcriptionKey); }

    std::shared_ptr<GatedTranscriber> transcriber = std::make_shared<GatedTranscriber>();
    store::Services services;
    std::unique_ptr<testing::StoreHarness> harness;
    std::filesystem::path indexFolder = testing::makeScratchFolder("paxellon-lifetime-index-");
    std::filesystem::path root = testing::makeScratchFolder("paxellon-lifetime-");
    std::int64_t archiveID = 0;
};

}  // namespace

// Going, the store cancelled its pass's handle, which the transcription pass
// did not listen to: its coordinator went on through every video left, into
// a library nobody showed, while the process exited. Now the store's going
// stops the coordinator, and nothing of the store's pass runs after: the
// pass ends at its next wait and takes its crash mark with it.
TEST_F(StoreLifetimeTest, TheStoresGoingStopsATranscriptionPassAtItsNextWait) {
    addVideos(6);
    runToEnd(store().refreshPendingWorkCounts());
    ASSERT_EQ(store().videosNeedingTranscription(), 6);
    store().setWritesCrashSentinelsUnderTestHost(true);
    store().startTranscription();
    ASSERT_TRUE(store().transcriptionTask());
    const TaskHandle pass = *store().transcriptionTask();
    ASSERT_TRUE(transcriber->gate.held());
    ASSERT_TRUE(sentinel());

    harness->store.reset();
    EXPECT_TRUE(pass.isCancelled());
    transcriber->gate.go.release();
    // The barrier: the pass lets go of its transcriber once nothing of it runs.
    ASSERT_TRUE(eventually([&] { return transcriber.use_count() == 1; }));
    EXPECT_TRUE(pass.state().isFinished());
    EXPECT_LE(transcriber->calls, TranscriptionCoordinator::workers)
        << "the pass went on to the videos left after its store was gone";
    EXPECT_FALSE(sentinel()) << "the crash mark outlived the pass";
}

// idle() waits for the store's own work and for its concerns': here a pass of
// the store held at its embedder, a route of the search concern held at its
// read, and the upkeep the opening left running.
TEST_F(StoreLifetimeTest, IdleEndsOnlyWhenNothingOfTheStoreRuns) {
    addStills(3);
    const auto embedder = std::make_shared<GatedEmbedder>();
    store().setEmbedder(embedder);
    runToEnd(store().refreshPendingWorkCounts());

    const auto countOpened = Completion<Done>::make();
    SearchRouteReads reads = SearchRouteReads::database();
    reads.countEmbedded = [countOpened](DatabaseRef, OptionalID, std::optional<std::string>,
                                        bool) -> QCoro::Task<std::int64_t> {
        co_await countOpened->wait();
        co_return 1;
    };
    store().setSearchRouteReadsForTesting(reads);
    auto route = store().resolveSearchRoute(std::nullopt, std::nullopt, std::nullopt);

    store().startEmbedding();
    ASSERT_TRUE(store().embeddingTask());
    const std::weak_ptr<EmbeddingCoordinator> coordinator = store().embeddingCoordinator();
    ASSERT_TRUE(embedder->gate.held());

    struct AtIdle {
        bool reached = false;
        bool passRunning = true;
        bool indexChanging = true;
        bool coordinatorHeld = true;
        bool upkeepDone = false;
    } atIdle;
    auto waiting = [](LibraryStore& store, std::weak_ptr<EmbeddingCoordinator> coordinator,
                      AtIdle& atIdle) -> QCoro::Task<> {
        co_await store.idle();
        atIdle.reached = true;
        atIdle.passRunning = store.embeddingTask().has_value();
        atIdle.indexChanging = store.embeddingIndexMutation().has_value();
        atIdle.coordinatorHeld = !coordinator.expired();
        atIdle.upkeepDone = store.db()->settingValue("folderRepresentativesBackfilled");
    }(store(), coordinator, atIdle);

    countOpened->setValue(Done{});
    EXPECT_EQ(runToEnd(std::move(route)).kind, SearchRouteKind::resident);
    settle();
    EXPECT_FALSE(atIdle.reached) << "idle while the pass waits at its embedder";

    embedder->gate.go.release();
    runToEnd(std::move(waiting));
    EXPECT_TRUE(atIdle.reached);
    EXPECT_FALSE(atIdle.passRunning);
    EXPECT_FALSE(atIdle.indexChanging) << "the pass's index change still ran";
    EXPECT_FALSE(atIdle.coordinatorHeld) << "the pass's run still held its coordinator";
    EXPECT_TRUE(atIdle.upkeepDone) << "the opening's upkeep still ran";
}

// close() cancels what runs, a loop that sleeps for an hour included, and
// returns once it has ended.
TEST_F(StoreLifetimeTest, CloseEndsLoopsAndPassesAndReturnsOnceTheyEnded) {
    addVideos(6);
    runToEnd(store().refreshPendingWorkCounts());
    store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    store().startLiveRefresh(archiveID);
    store().startTranscription();
    ASSERT_TRUE(transcriber->gate.held());
    const TaskHandle loop = *store().liveRefreshTask();
    const TaskHandle pass = *store().transcriptionTask();

    auto closing = store().close();
    transcriber->gate.go.release();
    runToEnd(std::move(closing));
    EXPECT_TRUE(loop.state().isFinished());
    EXPECT_TRUE(pass.state().isFinished());
    EXPECT_LE(transcriber->calls, TranscriptionCoordinator::workers)
        << "the pass went on after the store closed";
    EXPECT_TRUE(store().taskScope().isIdle());
}

}  // namespace pax
