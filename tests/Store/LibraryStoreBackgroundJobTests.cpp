#include "Embeddings/MobileCLIPEmbedder.h"
#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Database/Sqlite.h"
#include "Embeddings/EmbeddingIndex.h"
#include "Embeddings/PhotoEmbedder.h"
#include "Indexing/WorkPowerManager.h"
#include "Platform/Clocks.h"
#include "Platform/HalfFloat.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/CrashSentinels.h"
#include "Store/IndexingViewModel.h"
#include "Video/Transcriber.h"
#include "support/Eventually.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <limits>
#include <semaphore>

using namespace pax;
using pax::testing::eventually;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;

namespace {

// Vectors from the preview's width: fast, and each record tells itself apart.
class WidthEmbedder : public PhotoEmbedder {
public:
    std::atomic<int> images{0};
    std::vector<std::vector<float>> embedImages(const std::vector<PreviewImage>& list) override {
        std::vector<std::vector<float>> vectors;
        for (const auto& image : list) vectors.push_back(embedImage(image));
        return vectors;
    }
    std::vector<float> embedImage(const PreviewImage& image) override {
        ++images;
        std::vector<float> vector(512, 0.0f);
        vector[static_cast<std::size_t>(image.width) % 512] = 1.0f;
        return vector;
    }
    std::vector<float> embedText(std::string_view text) override {
        std::vector<float> vector(512, 0.0f);
        vector[text.size() % 512] = 1.0f;
        return vector;
    }
};

// Holds the first image until the test lets it go, so a pass stays running.
struct GatedEmbedder : WidthEmbedder {
    std::binary_semaphore reached{0};
    std::binary_semaphore go{0};
    std::atomic<bool> first{true};
    std::vector<float> embedImage(const PreviewImage& image) override {
        if (first.exchange(false)) {
            reached.release();
            go.acquire();
        }
        return WidthEmbedder::embedImage(image);
    }
};

// Answers every video at once, and counts the calls.
class QuickTranscriber : public Transcriber {
public:
    bool available = true;
    std::atomic<int> calls{0};
    bool isAvailable() const override { return available; }
    QCoro::Task<TranscriptResult> transcribe(std::filesystem::path, CancellationToken) override {
        ++calls;
        co_return TranscriptResult{"hello", {{"hello", 0.5, 0.9}}, "en-US"};
    }
};

Blob previewOfWidth(int width) {
    auto image = PreviewImage::allocate(width, 8, PreviewPixelFormat::rgb8);
    auto* pixels = const_cast<std::uint8_t*>(image.pixels.get());
    for (int i = 0; i < image.stride * 8; ++i) pixels[i] = static_cast<std::uint8_t>(i * 5);
    return *PreviewJPEG::encode(image, 0.9);
}

IndexProgress progressIn(IndexPhase::Kind kind) {
    IndexProgress progress;
    progress.phase.kind = kind;
    return progress;
}

class BackgroundJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.makeTranscriber = [this] {
            ++transcribersMade;
            return transcriber;
        };
        harness = std::make_unique<pax::testing::StoreHarness>(services);
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        store().setSearchIndexFolderForTesting(indexFolder);
        store().startRunHook = [this](IndexingViewModel& run) { started.push_back(&run); };
        store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
        harness->settings.setTranscribeVideo(true);
    }
    void TearDown() override {
        // Passes still running hold the database: let them end first.
        EXPECT_TRUE(eventually([&] { return !store().embeddingTask() && !store().transcriptionTask(); }));
        EXPECT_TRUE(eventually([&] { return !store().embeddingIndexMutation(); }));
        harness.reset();
        std::filesystem::remove_all(indexFolder);
        std::filesystem::remove_all(root);
    }
    LibraryStore& store() { return *harness->store; }

    Archive addArchive(const std::string& name) {
        auto archive = makeArchive(name);
        std::filesystem::create_directories(root / name);
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark((root / name).string());
        archive.lastResolvedPath = (root / name).string();
        archive = store().db()->insertArchive(archive);
        runToEnd(store().reloadArchives());
        return archive;
    }
    // Complete stills with stored previews, waiting for their embeddings.
    IDList addStills(const Archive& archive, int count, int firstWidth = 16) {
        std::vector<Photo> photos;
        for (int i = 0; i < count; ++i)
            photos.push_back(makePhoto(*archive.id, "s" + std::to_string(firstWidth + i) + ".jpg"));
        const auto ids = store().db()->insertPhotos(photos);
        std::vector<PreviewRecord> previews;
        for (int i = 0; i < count; ++i)
            previews.push_back({ids[i], *archive.id, previewOfWidth(firstWidth + i)});
        store().previewStore()->savePreviews(previews);
        return IDList(ids.begin(), ids.end());
    }
    std::int64_t addVideo(const Archive& archive, const std::string& name) {
        Photo video = makePhoto(*archive.id, name);
        video.videoTimeSeconds = 1;
        video.metadataJSON = R"({"durationSeconds":3,"isVideo":true})";
        video.fileModifiedAt = now();
        return store().db()->insertPhotos({video}).at(0);
    }
    std::int64_t waitingForEmbedding() {
        return store().db()->dbWriter().read(
            [](Connection& connection) { return AppDatabase::countPhotosNeedingEmbedding(connection); });
    }
    bool sentinel() { return UserDefaults::standard().boolValue(CrashSentinels::transcriptionKey); }
    // Five stills and a pass started over them, held inside its first embedding.
    void passHeldAtItsFirstPhoto(const std::shared_ptr<GatedEmbedder>& gated, TaskHandle& pass) {
        addStills(addArchive("Trip"), 5);
        store().setEmbedder(gated);
        runToEnd(store().refreshPendingWorkCounts());
        store().startEmbedding();
        ASSERT_TRUE(store().embeddingTask());
        pass = *store().embeddingTask();
        const bool reached = eventually([&] { return gated->reached.try_acquire(); });
        if (!reached) gated->go.release();
        ASSERT_TRUE(reached);
    }
    IDSet taggedPhotos() {
        return store().db()->dbWriter().read([](Connection& connection) {
            const auto ids =
                connection.fetchColumn<std::int64_t>("SELECT id FROM photo WHERE taggedAt IS NOT NULL");
            return IDSet(ids.begin(), ids.end());
        });
    }

    std::shared_ptr<WidthEmbedder> embedder = std::make_shared<WidthEmbedder>();
    std::shared_ptr<QuickTranscriber> transcriber = std::make_shared<QuickTranscriber>();
    int transcribersMade = 0;
    store::Services services;
    std::unique_ptr<pax::testing::StoreHarness> harness;
    std::filesystem::path indexFolder = pax::testing::makeScratchFolder("paxellon-index-");
    std::filesystem::path root = pax::testing::makeScratchFolder("paxellon-jobs-");
    std::vector<IndexingViewModel*> started;
};

}  // namespace

// Without an embedder, a restart helps only when the model's files are in
// place and could not be made ready; when they are missing, the search
// header's notice says where they go and no alert asks for a restart.
TEST_F(BackgroundJobTest, WithoutTheModelEmbeddingOnlyShowsItsNotice) {
    const auto models = MobileCLIPEmbedder::userModelFolder();
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "model files in place" : "no model files");
        std::filesystem::remove_all(models);
        if (installed) {
            std::filesystem::create_directories(models);
            // Present but unusable: the model could not be made ready.
            for (const char* file : {"mobileclip_s2_image.pt", "mobileclip_s2_text.pt"})
                std::ofstream(models / file) << "not a model";
        }
        store().setNoticeMessage(std::nullopt);
        store().showEmbeddingPassForTesting(std::nullopt);
        QSignalSpy progress(&store(), &LibraryStore::embeddingProgressChanged);
        store().startEmbedding();
        if (installed)
            EXPECT_EQ(
                store().noticeMessage(),
                QStringLiteral("Search preparation isn't available yet. If the app has finished starting, "
                               "restart Paxellon and try again."));
        else
            EXPECT_FALSE(store().noticeMessage());
        EXPECT_EQ(progress.count(), 0);
        EXPECT_FALSE(store().embeddingTask());
        EXPECT_EQ(store().embeddingCoordinator(), nullptr);
    }
    std::filesystem::remove_all(models);
}

TEST_F(BackgroundJobTest, APassEmbedsMirrorsItsProgressAndPublishesTheIndex) {
    const auto archive = addArchive("Trip");
    const auto ids = addStills(archive, 5);
    store().setEmbedder(embedder);
    runToEnd(store().refreshPendingWorkCounts());
    ASSERT_EQ(store().photosNeedingEmbedding(), 5);

    std::vector<EmbeddingProgress::Phase> phases;
    QObject scope;  // the connection ends before the vector does
    QObject::connect(&store(), &LibraryStore::embeddingProgressChanged, &scope,
                     [&] { phases.push_back(store().embeddingProgress().phase); });
    store().startEmbedding();
    ASSERT_TRUE(store().embeddingTask());
    const auto coordinator = store().embeddingCoordinator();
    ASSERT_NE(coordinator, nullptr);
    EXPECT_EQ(store().embeddingProgress().total, 5);
    EXPECT_TRUE(store().workPower().working());

    // A second start while the pass runs changes nothing.
    store().startEmbedding();
    EXPECT_EQ(store().embeddingCoordinator(), coordinator);

    ASSERT_TRUE(eventually([&] { return !store().embeddingTask(); }));
    ASSERT_TRUE(eventually([&] { return !store().embeddingIndexMutation(); }));
    EXPECT_EQ(waitingForEmbedding(), 0);
    EXPECT_EQ(embedder->images, 5);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), EmbeddingProgress::Phase::embedding);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), EmbeddingProgress::Phase::completed), 0)
        << "a completed pass shows as finalizing until it is reset";
    EXPECT_NE(std::find(phases.begin(), phases.end(), EmbeddingProgress::Phase::finalizing), phases.end());
    EXPECT_EQ(store().embeddingProgress(), EmbeddingProgress{});
    EXPECT_EQ(store().embeddingCoordinator(), nullptr);
    EXPECT_FALSE(store().workPower().working());
    EXPECT_EQ(store().photosNeedingEmbedding(), 0);
    ASSERT_NE(store().embeddingIndex(), nullptr) << "the pass's records reach the search index";
    EXPECT_EQ(store().embeddingIndex()->count(), static_cast<std::int64_t>(ids.size()));
}

// Tags the library cannot store: the pass still ends and publishes what it
// embedded, and the activity centre, where the pass was followed, says that the
// photos wait for tags until the next start, which tags them: the photos the
// library refused, or all of them when tagging stopped. Faults caught: tags
// dropped with a log line only; an alert over the window instead.
TEST_F(BackgroundJobTest, TagsThatCannotBeSavedAreToldAndWaitForTheNextPass) {
    struct Case {
        const char* archive;
        const char* refuse;
        const char* allow;
        const char* title;
        const char* subtitle;
    };
    const Case cases[] = {
        {"Refused",
         "CREATE TRIGGER refuse_tags BEFORE UPDATE OF taggedAt ON photo BEGIN SELECT RAISE(ABORT, "
         "'refused'); "
         "END",
         "DROP TRIGGER refuse_tags", "Couldn't tag 3 photos",
         "Paxellon tries again the next time it starts."},
        {"Stopped",
         "CREATE TRIGGER lose_tags BEFORE UPDATE OF taggedAt ON photo BEGIN DELETE FROM table_gone; END",
         "DROP TRIGGER lose_tags", "Tagging stopped",
         "The library database reported an error. Paxellon tries again the next time it starts."},
    };
    harness->settings.setAutoResumeOnOpen(false);
    harness->settings.setAutoScanNewOnOpen(false);
    store().setEmbedder(embedder);
    const auto execute = [&](const char* sql) {
        store().db()->dbWriter().write([&](Connection& connection) { connection.execute(sql); });
    };
    std::int64_t stills = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        addStills(addArchive(c.archive), 3, 16 + static_cast<int>(stills));
        stills += 3;
        execute(c.refuse);
        runToEnd(store().refreshPendingWorkCounts());
        const auto told = store().recentActivity().size();
        store().startEmbedding();
        ASSERT_TRUE(
            eventually([&] { return !store().embeddingTask() && !store().embeddingIndexMutation(); }));
        EXPECT_EQ(waitingForEmbedding(), 0);
        ASSERT_NE(store().embeddingIndex(), nullptr);
        EXPECT_EQ(store().embeddingIndex()->count() +
                      static_cast<std::int64_t>(store().embeddingIndex()->deltaIDs().size()),
                  stills)
            << "the embedded photos reach the search index";
        EXPECT_EQ(store().photosNeedingTags(), 3);
        ASSERT_EQ(store().recentActivity().size(), told + 1);
        const auto& record = store().recentActivity().front();
        EXPECT_EQ(record.kind, ActivityRecord::Kind::failed);
        EXPECT_EQ(record.title, QString::fromUtf8(c.title));
        EXPECT_EQ(record.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_FALSE(store().noticeMessage());

        execute(c.allow);
        runToEnd(store().runStartupWork());
        ASSERT_TRUE(
            eventually([&] { return !store().embeddingTask() && !store().embeddingIndexMutation(); }));
        runToEnd(store().refreshPendingWorkCounts());
        EXPECT_EQ(store().photosNeedingTags(), 0);
        EXPECT_EQ(store().recentActivity().size(), told + 1) << "nothing more to tell";
    }
}

// A photo whose stored embedding holds NaN (an encoder that overflowed in half
// precision gave it to an older run) heads every batch of photos to tag, and
// the library refuses its NaN scores. The others are tagged all the same; the
// photo waits to be embedded again, which the next pass does from its preview.
// Fault caught: the save of its whole batch failed, in every pass, so nothing
// was tagged again.
TEST_F(BackgroundJobTest, APhotoWithANonFiniteStoredEmbeddingLeavesTheOthersTagged) {
    const auto archive = addArchive("Trip");
    const auto ids = addStills(archive, 300);
    store().setEmbedder(embedder);
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> stored;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::vector<float> vector(512, 0.0f);
        vector[(16 + i) % 512] = 1.0f;
        if (i == 0) vector[3] = std::numeric_limits<float>::quiet_NaN();
        stored.emplace_back(ids[i], storedHalfs(vector));
    }
    store().db()->saveEmbeddings(stored);
    runToEnd(store().refreshPendingWorkCounts());
    ASSERT_EQ(store().photosNeedingEmbedding(), 0);
    ASSERT_EQ(store().photosNeedingTags(), 300);

    store().startEmbedding();
    ASSERT_TRUE(eventually([&] { return !store().embeddingTask() && !store().embeddingIndexMutation(); }));
    IDSet others(ids.begin() + 1, ids.end());
    EXPECT_EQ(taggedPhotos(), others);
    EXPECT_FALSE(store().db()->embedding(ids[0])) << "not embedded: the next pass embeds it";
    EXPECT_EQ(store().photosNeedingEmbedding(), 1);
    EXPECT_EQ(store().photosNeedingTags(), 0);
    EXPECT_EQ(embedder->images, 0);

    store().startEmbedding();
    ASSERT_TRUE(eventually([&] { return !store().embeddingTask() && !store().embeddingIndexMutation(); }));
    EXPECT_EQ(embedder->images, 1);
    EXPECT_EQ(taggedPhotos(), IDSet(ids.begin(), ids.end()));
    EXPECT_EQ(store().photosNeedingEmbedding(), 0);
}

// A pass left running after its store went away would go on writing the
// library on pool threads, into the process's exit.
TEST_F(BackgroundJobTest, AStoreThatGoesAwayStopsItsPass) {
    const auto gated = std::make_shared<GatedEmbedder>();
    TaskHandle pass;
    ASSERT_NO_FATAL_FAILURE(passHeldAtItsFirstPhoto(gated, pass));

    harness->store.reset();
    EXPECT_TRUE(pass.isCancelled());
    gated->go.release();
    EXPECT_TRUE(eventually([&] { return pass.state().isFinished(); }));

    harness = std::make_unique<pax::testing::StoreHarness>(services);
    runToEnd(store().open());
}

// Clearing everything asks the pass's owner to stop it: the handle goes at
// once, and once the clear is done no pass and no progress are shown.
TEST_F(BackgroundJobTest, ClearingEverythingStopsTheRunningPass) {
    const auto gated = std::make_shared<GatedEmbedder>();
    TaskHandle pass;
    ASSERT_NO_FATAL_FAILURE(passHeldAtItsFirstPhoto(gated, pass));
    ASSERT_EQ(store().embeddingProgress().phase, EmbeddingProgress::Phase::embedding);

    runToEnd(store().clearEverything());
    EXPECT_TRUE(pass.isCancelled());
    EXPECT_FALSE(store().embeddingTask());
    EXPECT_EQ(store().embeddingProgress(), EmbeddingProgress{});
    EXPECT_FALSE(store().isEmbeddingRunning());
    gated->go.release();
    EXPECT_TRUE(eventually([&] { return pass.state().isFinished(); }));
}

TEST_F(BackgroundJobTest, TranscriptionStartsOnlyWhenEveryConditionHolds) {
    const auto archive = addArchive("Clips");
    addVideo(archive, "talk.mp4");
    runToEnd(store().refreshPendingWorkCounts());
    ASSERT_EQ(store().videosNeedingTranscription(), 1);
    store().setWritesCrashSentinelsUnderTestHost(true);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    const std::vector<Case> blocked = {
        {"switched off", [&] { harness->settings.setTranscribeVideo(false); },
         [&] { harness->settings.setTranscribeVideo(true); }},
        {"suspended after a crash", [&] { store().setTranscriptionSuspendedThisSession(true); },
         [&] { store().setTranscriptionSuspendedThisSession(false); }},
        {"embedding runs", [&] { store().showEmbeddingPassForTesting(TaskHandle()); },
         [&] { store().showEmbeddingPassForTesting(std::nullopt); }},
        {"embedding shows progress",
         [&] {
             EmbeddingProgress tagging;
             tagging.phase = EmbeddingProgress::Phase::tagging;
             store().showEmbeddingPassForTesting(std::nullopt, tagging);
         },
         [&] { store().showEmbeddingPassForTesting(std::nullopt); }},
        {"a finished run is on screen",
         [&] {
             auto run = std::make_shared<IndexingViewModel>(*archive.id);
             run->setProgress(progressIn(IndexPhase::Kind::completed));
             store().setIndexing(run);
         },
         [&] { store().setIndexing(nullptr); }},
        {"no video waits", [&] { store().setVideosNeedingTranscription(0); },
         [&] { store().setVideosNeedingTranscription(1); }},
        {"no recognition model", [&] { transcriber->available = false; },
         [&] { transcriber->available = true; }},
    };
    for (const auto& c : blocked) {
        SCOPED_TRACE(c.name);
        c.arrange();
        store().startTranscription();
        EXPECT_FALSE(store().transcriptionTask());
        EXPECT_EQ(store().transcriptionCoordinator(), nullptr);
        EXPECT_FALSE(sentinel());
        EXPECT_EQ(store().transcriptionProgress(), TranscriptionProgress{});
        c.undo();
    }

    store().startTranscription();
    ASSERT_TRUE(store().transcriptionTask());
    EXPECT_NE(store().transcriptionCoordinator(), nullptr);
    EXPECT_EQ(store().transcriptionProgress().phase, TranscriptionProgress::Phase::transcribing);
    EXPECT_EQ(store().transcriptionProgress().total, 1);
    EXPECT_TRUE(sentinel()) << "the crash mark is set while transcribing";
    EXPECT_TRUE(store().workPower().working());

    ASSERT_TRUE(eventually([&] { return !store().transcriptionTask(); }));
    ASSERT_TRUE(eventually([&] { return store().videosNeedingTranscription() == 0; }));
    EXPECT_EQ(transcriber->calls, 1);
    EXPECT_FALSE(sentinel()) << "and cleared at the end";
    EXPECT_EQ(store().transcriptionCoordinator(), nullptr);
    EXPECT_EQ(store().transcriptionProgress(), TranscriptionProgress{});
    EXPECT_EQ(store().videosNeedingTranscription(), 0);
    EXPECT_FALSE(store().workPower().working());
}

TEST_F(BackgroundJobTest, TheEndOfAnEmbeddingPassAndTheSwitchStartTranscription) {
    const auto archive = addArchive("Mixed");
    addStills(archive, 2);
    addVideo(archive, "talk.mp4");
    store().setEmbedder(embedder);
    runToEnd(store().refreshPendingWorkCounts());
    store().startEmbedding();
    store().startTranscription();
    EXPECT_FALSE(store().transcriptionTask()) << "never beside embedding";
    ASSERT_TRUE(eventually([&] { return transcriber->calls == 1; }));
    ASSERT_TRUE(eventually([&] { return !store().transcriptionTask(); }));

    // Switching it on again after a suspended launch starts a pass.
    addVideo(archive, "later.mp4");
    store().setTranscriptionSuspendedThisSession(true);
    harness->settings.setTranscribeVideo(false);
    store().setTranscribeVideo(true);
    EXPECT_FALSE(store().transcriptionSuspendedThisSession());
    ASSERT_TRUE(eventually([&] { return transcriber->calls == 2; }));
}

TEST_F(BackgroundJobTest, StartUpStartsEmbeddingForUnembeddedOrUntaggedRecords) {
    const auto archive = addArchive("Trip");
    harness->settings.setAutoResumeOnOpen(false);
    harness->settings.setAutoScanNewOnOpen(false);

    // Nothing waits: no pass.
    store().setEmbedder(embedder);
    runToEnd(store().runStartupWork());
    EXPECT_FALSE(store().embeddingTask());
    EXPECT_EQ(embedder->images, 0);

    // Records without an embedding: a pass starts and embeds them.
    addStills(archive, 3);
    runToEnd(store().runStartupWork());
    EXPECT_TRUE(store().embeddingTask());
    ASSERT_TRUE(eventually([&] { return !store().embeddingTask(); }));
    EXPECT_EQ(embedder->images, 3);

    // Only tags waiting: the pass starts all the same (it tags).
    store().db()->dbWriter().write(
        [](Connection& connection) { connection.execute("UPDATE photo SET taggedAt = NULL"); });
    runToEnd(store().runStartupWork());
    ASSERT_GE(store().photosNeedingTags(), 1);
    EXPECT_TRUE(store().embeddingTask());
}

TEST_F(BackgroundJobTest, AResumedRunHoldsEmbeddingBackButNotTranscription) {
    const auto archive = addArchive("Trip");
    addStills(archive, 2);
    Photo pending = makePhoto(*archive.id, "pending.jpg");
    pending.processingState = ProcessingState::pending;
    store().db()->insertPhotos({pending});
    store().setEmbedder(embedder);
    harness->settings.setAutoResumeOnOpen(true);
    harness->settings.setAutoScanNewOnOpen(false);
    runToEnd(store().runStartupWork());
    ASSERT_EQ(started.size(), 1u) << "the unfinished archive resumed";
    EXPECT_FALSE(store().embeddingTask());
    // The run is on screen, so transcription waits too.
    EXPECT_EQ(transcribersMade, 0);
}

TEST_F(BackgroundJobTest, ARunsEndStartsTheNextJob) {
    const auto archive = addArchive("Trip");
    store().setEmbedder(embedder);

    // Something to embed: the embedding pass.
    addStills(archive, 2);
    store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
    EXPECT_TRUE(store().workPower().working()) << "a run keeps the machine awake";
    store().indexing()->setProgress(progressIn(IndexPhase::Kind::completed));
    runToEnd(store().indexingRunFinished());
    EXPECT_TRUE(store().embeddingTask());
    ASSERT_TRUE(eventually([&] { return !store().embeddingTask(); }));
    EXPECT_FALSE(store().workPower().working());

    // Nothing to embed but a video to transcribe: it starts once the finished
    // run has left the screen.
    const auto video = addVideo(archive, "talk.mp4");
    store().db()->saveEmbeddings({{video, std::vector<std::uint8_t>(1024, 1)}});
    store().setIndexing(nullptr);
    store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
    store().indexing()->setProgress(progressIn(IndexPhase::Kind::completed));
    runToEnd(store().indexingRunFinished());
    EXPECT_FALSE(store().embeddingTask());
    EXPECT_FALSE(store().transcriptionTask()) << "the finished run is still shown";
    ASSERT_TRUE(eventually([&] { return store().indexing() == nullptr; }));
    ASSERT_TRUE(eventually([&] { return transcriber->calls == 1; }));
}

TEST_F(BackgroundJobTest, ARunEndingWithoutAPassPublishesDeferredEmbeddings) {
    const auto archive = addArchive("Trip");
    store().setEmbedder(embedder);
    const auto ids = addStills(archive, 3);
    // A pass that ended during the run left its records waiting.
    store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
    store().startEmbedding();
    ASSERT_TRUE(eventually([&] { return !store().embeddingTask(); }));
    EXPECT_EQ(store().deferredEmbedIDs().size(), ids.size());
    EXPECT_EQ(store().embeddingIndex(), nullptr) << "nothing is published while the run lasts";

    store().indexing()->setProgress(progressIn(IndexPhase::Kind::completed));
    runToEnd(store().indexingRunFinished());
    ASSERT_TRUE(eventually([&] { return store().embeddingIndex() != nullptr; }));
    EXPECT_TRUE(store().deferredEmbedIDs().empty());
    EXPECT_EQ(store().embeddingIndex()->count(), 3);
}

TEST_F(BackgroundJobTest, RemovingAnArchiveRebuildsTheIndexThroughTheChain) {
    const auto kept = addArchive("Kept");
    const auto removed = addArchive("Removed");
    store().setEmbedder(embedder);
    addStills(kept, 2, 20);
    addStills(removed, 3, 40);
    store().startEmbedding();
    ASSERT_TRUE(eventually([&] { return !store().embeddingTask() && !store().embeddingIndexMutation(); }));
    ASSERT_NE(store().embeddingIndex(), nullptr);
    ASSERT_EQ(store().embeddingIndex()->count(), 5);

    runToEnd(store().removeArchive(removed));
    ASSERT_TRUE(eventually([&] { return store().embeddingIndex() != nullptr; }));
    ASSERT_TRUE(eventually([&] { return !store().embeddingIndexMutation(); }));
    EXPECT_EQ(store().embeddingIndex()->count(), 2) << "the removed archive's vectors are gone from disk";
}

TEST_F(BackgroundJobTest, ARunWithoutTheRAWDecoderRecountsAndMayPrompt) {
    const auto archive = addArchive("Clips");
    Photo clip = makePhoto(*archive.id, "a.braw");
    clip.processingState = ProcessingState::failed;
    store().db()->insertPhotos({clip});
    store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
    auto progress = progressIn(IndexPhase::Kind::completed);
    progress.brawDecoderUnavailable = true;
    store().indexing()->setProgress(progress);
    runToEnd(store().indexingRunFinished());
    EXPECT_EQ(store().failedBRAWCount(), 1);
    EXPECT_TRUE(store().showBRAWSupportPrompt());
}

TEST_F(BackgroundJobTest, ARepairQueueThatDrainsRecountsTheFailedClips) {
    const auto archive = addArchive("Clips");
    Photo clip = makePhoto(*archive.id, "a.braw");
    clip.processingState = ProcessingState::failed;
    store().db()->insertPhotos({clip});
    store().setFailedBRAWCount(7);  // stale
    store().setBrawRepairQueue({*archive.id + 100});
    EXPECT_FALSE(runToEnd(store().startNextBRAWRepair()));
    EXPECT_EQ(store().failedBRAWCount(), 1);
    EXPECT_FALSE(store().showBRAWSupportPrompt()) << "the recount never prompts";
}

TEST_F(BackgroundJobTest, TheViewerChecksAccessBeforeReadingAnOriginal) {
    const auto archive = addArchive("Trip");
    auto photo = makePhoto(*archive.id, "a.jpg");
    photo.id = store().db()->insertPhotos({photo}).at(0);
    int probes = 0;
    store().setAccessProbeForTesting([&](const Blob&) {
        ++probes;
        return ArchiveAccessProbe::Outcome::unavailable();
    });
    int decodes = 0;
    LibraryStore::originalDecoderForTesting = [&](const std::filesystem::path&, bool, int) {
        ++decodes;
        return LibraryStore::DecodedImage();
    };
    const auto image = runToEnd(store().highResImage(photo, 1024, false));
    LibraryStore::originalDecoderForTesting = nullptr;
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(decodes, 0) << "an unreadable drive is not read";
    EXPECT_TRUE(store().unavailableAccessIDs().contains(*archive.id));
}
