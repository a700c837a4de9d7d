// The indexing run model over a real IndexCoordinator: camera files from the
// fixtures and a clip made by ffmpeg, indexed into a real library, the rows
// read back by sqlite3.

#include "Database/DataFolder.h"
#include "Indexing/IndexCoordinatorProbe.h"
#include "Indexing/PreviewGenerator.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/IndexingViewModel.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/HandledSoFar.h"

#include <QColor>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace pax {
namespace {

using Kind = IndexPhase::Kind;
using testing::eventually;
using testing::runToEnd;

class IndexingRunModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        root = testing::makeScratchFolder("paxellon-run-model-");
        for (const auto& entry : std::filesystem::directory_iterator(testing::fixturePath("Indexing/camera")))
            std::filesystem::copy_file(entry.path(), root / entry.path().filename());
        const std::string clip =
            "ffmpeg -y -loglevel error -f lavfi -i testsrc=s=160x90:r=25:d=4 -c:v libx264 "
            "-pix_fmt yuv420p \"" +
            (root / "clip.mp4").string() + "\"";
        ASSERT_EQ(std::system(clip.c_str()), 0);
        store().settings().setIndexVideo(true);
        store().settings().setIgnoreNonCameraImages(false);
        auto made = testing::makeArchive("Fixtures");
        made.lastResolvedPath = root.string();
        made.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive = store().db()->insertArchive(made);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    LibraryStore& store() { return *harness.store; }

    std::unique_ptr<IndexingViewModel> makeModel() {
        IndexingViewModel::Setup setup;
        setup.archive = archive;
        setup.db = store().db();
        setup.previewStore = store().previewStore();
        setup.scanConfiguration = store().scanConfiguration(archive);
        setup.previewGenerator = PreviewGenerator::forQuality(store().settings().previewQuality());
        setup.videoFrameCap = 4;
        setup.idleBoost = [] { return false; };
        return std::make_unique<IndexingViewModel>(std::move(setup));
    }

    // Rows of the archive's own files (not the clip's frames), as sqlite3 reads them.
    std::int64_t originals(const std::string& more = {}) {
        const auto lines = testing::sqlite3Lines(
            applicationDataDirectory() / "index.sqlite",
            "SELECT count(*) FROM photo WHERE sourceRelativePath IS NULL AND archiveId = " +
                std::to_string(*archive.id) + more);
        return lines.empty() ? -1 : std::stoll(lines.front());
    }

    // What a run model tells its observers, in order, and when it finishes.
    struct Watch {
        std::vector<Kind> phases;
        std::vector<Kind> finishedAt;
        int changesAfterFinish = 0;
        explicit Watch(IndexingViewModel& model) {
            QObject::connect(&model, &IndexingViewModel::progressChanged, [this, &model] {
                phases.push_back(model.progress().phase.kind);
                if (!finishedAt.empty()) ++changesAfterFinish;
            });
            model.setOnFinished([this, &model] { finishedAt.push_back(model.progress().phase.kind); });
        }
    };

    testing::StoreHarness harness;
    std::filesystem::path root;
    Archive archive;
};

// A second start is ignored: one coordinator, one run over the files. The
// completion comes once, after the final value, and nothing follows it.
// Faults caught: a second coordinator or run, onFinished before the last
// progress or more than once, values landing after the finish.
TEST_F(IndexingRunModelTest, TwoStartsMakeOneRunThatCompletesAndFinishesOnce) {
    auto model = makeModel();
    Watch watch(*model);
    QSignalSpy coordinators(model.get(), &IndexingViewModel::coordinatorChanged);
    model->startRun();
    const auto first = model->coordinator();
    ASSERT_NE(first, nullptr);
    model->startRun();
    EXPECT_EQ(model->coordinator(), first);
    EXPECT_EQ(coordinators.count(), 1);

    ASSERT_TRUE(eventually([&] { return !watch.finishedAt.empty(); }, std::chrono::seconds(180)))
        << "last phase " << int(model->progress().phase.kind);
    // The mirroring has ended: nothing is left that could land late.
    runToEnd(model->taskScope().idle());
    EXPECT_EQ(watch.finishedAt, std::vector<Kind>{Kind::completed});
    EXPECT_EQ(watch.changesAfterFinish, 0);
    ASSERT_FALSE(watch.phases.empty());
    EXPECT_EQ(watch.phases.back(), Kind::completed);
    EXPECT_FALSE(model->isActive());

    // Every file once: the camera files and the clip, each a row, no row twice.
    const auto files = std::distance(std::filesystem::directory_iterator(root), {});
    EXPECT_EQ(originals(), files);
    EXPECT_EQ(originals(" AND relativePath = 'clip.mp4' AND videoTimeSeconds IS NOT NULL"), 1);
    const auto distinct = testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite",
                                                "SELECT count(DISTINCT relativePath) FROM photo WHERE "
                                                "sourceRelativePath IS NULL");
    ASSERT_FALSE(distinct.empty());
    EXPECT_EQ(std::stoll(distinct.front()), files);
}

// Cancelling a paused run ends it cancelled (the paused run is let go), with
// one completion; cancelAndWait returns once the run is final, not at its
// limit. Faults caught: a cancel that waits behind the pause for ever, a
// final phase other than cancelled, a wait that runs to its limit.
TEST_F(IndexingRunModelTest, CancelWhilePausedEndsTheRunCancelledAndFinishesOnce) {
    // Enough files that the run is still going when its first value arrives.
    for (int i = 0; i < 200; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 40 + i % 200));
        ASSERT_TRUE(
            image.save(QString::fromStdString((root / ("many-" + std::to_string(i) + ".jpg")).string())));
    }
    auto model = makeModel();
    Watch watch(*model);
    bool paused = false;
    QObject::connect(model.get(), &IndexingViewModel::progressChanged, [&] {
        if (paused || !model->isActive() || model->progress().phase.kind == Kind::idle) return;
        paused = true;
        model->coordinator()->pause();
    });
    model->startRun();
    ASSERT_TRUE(
        eventually([&] { return model->progress().phase.kind == Kind::paused; }, std::chrono::seconds(120)))
        << "phase " << int(model->progress().phase.kind);
    ASSERT_TRUE(watch.finishedAt.empty());

    // A limit far past the test's own time-out: returning at all means the run ended.
    runToEnd(model->cancelAndWait(3600));
    EXPECT_EQ(model->progress().phase.kind, Kind::cancelled);
    ASSERT_TRUE(eventually([&] { return !watch.finishedAt.empty(); }, std::chrono::seconds(60)));
    runToEnd(model->taskScope().idle());
    EXPECT_EQ(watch.finishedAt, std::vector<Kind>{Kind::cancelled});
    EXPECT_EQ(watch.changesAfterFinish, 0);
    // Fewer than every file: the run stopped before it got through them.
    EXPECT_LT(originals(" AND processingState = 4"),
              std::distance(std::filesystem::directory_iterator(root), {}));
}

// A pause asked for right after the start holds: the run begins paused, starts
// no file, says it is drained, and goes on to the end only once resumed. The
// worker starts the run only after this thread's next turn of the event loop,
// so the pause always comes first. Fault caught: the worker clearing the pause
// as the run begins, so the run never pauses.
TEST_F(IndexingRunModelTest, APauseAskedForRightAfterTheStartHoldsUntilResumed) {
    const auto files = std::distance(std::filesystem::directory_iterator(root), {});
    auto model = makeModel();
    Watch watch(*model);
    model->startRun();
    model->coordinator()->pause();
    const auto drainedOrOver = [&] {
        return !model->isActive() ||
               (model->progress().phase.kind == Kind::paused && model->progress().isDrained);
    };
    ASSERT_TRUE(eventually(drainedOrOver, std::chrono::seconds(60)));
    ASSERT_EQ(model->progress().phase.kind, Kind::paused);
    ASSERT_TRUE(model->coordinator()->isPaused());
    // Held, not merely slow: the processing sleeps at the pause, where only a
    // resume or a cancel wakes it, and stays asleep through the checks.
    const IndexCoordinator& coordinator = *model->coordinator();
    ASSERT_TRUE(IndexCoordinatorProbe::waitForHeldByPause(coordinator, 1, testing::eventuallyLimit));
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_EQ(model->progress().phase.kind, Kind::paused);
    EXPECT_EQ(originals(" AND processingState = 4"), 0);
    EXPECT_TRUE(watch.finishedAt.empty());
    EXPECT_EQ(IndexCoordinatorProbe::heldByPause(coordinator), 1u);

    model->coordinator()->resume();
    ASSERT_TRUE(eventually([&] { return !watch.finishedAt.empty(); }, std::chrono::seconds(180)))
        << "last phase " << int(model->progress().phase.kind);
    EXPECT_EQ(watch.finishedAt, std::vector<Kind>{Kind::completed});
    EXPECT_EQ(originals(" AND processingState = 4"), files);
}

// Without a run there is nothing to end: the wait returns at its limit with
// the model still idle, and no completion comes.
TEST_F(IndexingRunModelTest, CancelAndWaitOnAModelNeverStartedReturnsAtItsLimit) {
    auto model = makeModel();
    Watch watch(*model);
    runToEnd(model->cancelAndWait(0.2));
    EXPECT_EQ(model->coordinator(), nullptr);
    EXPECT_EQ(model->progress().phase.kind, Kind::idle);
    EXPECT_TRUE(watch.finishedAt.empty());
}

// A model let go while its run goes on: the run ends by itself in the
// background and calls no completion.
TEST_F(IndexingRunModelTest, ARunWhoseModelIsGoneRunsToItsEndWithoutACompletion) {
    const auto files = std::distance(std::filesystem::directory_iterator(root), {});
    auto model = makeModel();
    bool finished = false;
    model->setOnFinished([&] { finished = true; });
    model->startRun();
    // Watched without being held: it goes once the run and all that waited on it have ended.
    const std::weak_ptr<IndexCoordinator> coordinator = model->coordinator();
    model.reset();
    ASSERT_TRUE(
        eventually([&] { return originals(" AND processingState = 4") == files; }, std::chrono::seconds(180)))
        << "the run never got through the files";
    ASSERT_TRUE(eventually([&] { return coordinator.expired(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(testing::handledSoFar());
    EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace pax
