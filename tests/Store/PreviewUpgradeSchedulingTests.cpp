// The store's side of the idle preview upgrade: the gate, the status line, and
// the passes it starts, stops and restarts, over a real preview database.

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"
#include "Indexing/IndexCoordinator.h"
#include "Platform/Clocks.h"
#include "Platform/TestHost.h"
#include "Previews/GridPreviewActivity.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeIdleActivity.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/IndexingViewModel.h"
#include "Store/PreviewUpgradeActivityRowModel.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/FullVolume.h"

#include <QImage>
#include <QSignalSpy>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::eventually;
using UpgradePhase = PreviewUpgradeStatus::Phase;

namespace {

// A store with the upgrade switched on and its surroundings replaced: time, power and free space
// come from fields the tests set. No archive is reachable at first, so the one candidate is
// visited and put off, and a pass ends waiting for sources without needing any original.
struct PreviewUpgradeScheduling : ::testing::Test {
    void SetUp() override {
        // Has to be set, since a store under the test host otherwise starts no pass at all.
        store.setUpgradesPreviewsUnderTestHost(true);
        store.setPreviewUpgradeIdleForTesting(idle);
        auto& environment = store.previewUpgradeEnvironment();
        environment.lowPowerMode = [this] { return lowPower; };
        environment.thermalPressure = [] { return false; };
        // Shortens the pause between two looks at a closed gate to 5 ms and counts it. A count of
        // 2 therefore means that the pass looked again and is still held back. The sleep takes the
        // pass's cancellation, so cancelling need not wait for it.
        environment.waitBeforeNextCheck = [this](CancellationToken cancellation) {
            ++gateChecks;
            return sleepFor<ContinuousClock>(std::chrono::milliseconds(5), std::move(cancellation));
        };
        // The coroutine reads the fixture through the lambda's capture, which lives in the lambda
        // and not in the coroutine. Storing it in the environment keeps it alive while a
        // measurement runs.
        environment.freeSpace = [this]() -> QCoro::Task<std::int64_t> { co_return freeBytes; };
        // Keeps the argument of each scheduling in order: false for a plain start, true when
        // originals became reachable or the user resumed.
        store.schedulePreviewUpgradeHook = [this](bool sourceChanged) { scheduled.push_back(sourceChanged); };
        previews =
            PreviewStore::open(pax::testing::makeScratchFolder("paxellon-previews-") / "previews.sqlite");
        store.setPreviewStore(previews);
        Archive archive = pax::testing::makeArchive("Drive");
        // The id is set by hand because the archive is given straight to the store without a
        // database insert. It must equal the archive id in the preview saved below.
        archive.id = 1;
        store.setArchives({archive});
        // One older (not AVIF) preview: the pass has one candidate.
        previews->savePreviews({{7, 1, Blob{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}}});
    }
    void TearDown() override {
        // Cancelling only asks the pass to stop. It still reads fixture members through the
        // callbacks above, so the end is awaited before they are destroyed.
        if (store.previewUpgradeTask()) store.previewUpgradeTask()->cancel();
        eventually(
            [&] { return !store.previewUpgradeTask() || store.previewUpgradeTask()->state().isFinished(); });
    }

    // Moves the clock 20 seconds on, past the 15 the idle activity asks for. Nothing really waits.
    void becomeIdle() { clock += 20; }
    // The store drops its task when a pass has ended, so no task means no pass is running.
    bool passEnded() const { return !store.previewUpgradeTask(); }

    double clock = 1000;
    std::shared_ptr<PreviewUpgradeIdleActivity> idle =
        PreviewUpgradeIdleActivity::create(15, [this] { return clock; });
    bool lowPower = false;
    // What the data volume has free, as the pass measures it.
    std::int64_t freeBytes = 100'000'000'000;
    int gateChecks = 0;
    std::vector<bool> scheduled;
    std::shared_ptr<PreviewStore> previews;
    // Declared after the fields its callbacks read, so it is destroyed before them. Moving it up
    // would let the store outlive the clock and the preview database.
    pax::testing::StoreHarness harness;
    LibraryStore& store = *harness.store;
};

TEST_F(PreviewUpgradeScheduling, APassWithoutReachableOriginalsWaitsForSourcesAndARetunedDriveStartsItAgain) {
    becomeIdle();
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(store.previewUpgradeTask());
    EXPECT_TRUE(idle->isStarted());
    ASSERT_TRUE(eventually([&] { return passEnded(); }));
    ASSERT_TRUE(store.previewUpgradeStatus());
    // The candidate's archive is not reachable, so it counts as checked and waiting. Such a pass
    // upgraded nothing and leaves no entry in the recent activity.
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::waitingForSources);
    EXPECT_EQ(
        store.previewUpgradeStatusText(),
        QStringLiteral("0 upgraded \u00B7 1 checked \u00B7 1 waiting for available originals or supported "
                       "formats"));
    EXPECT_TRUE(store.recentActivity().empty());

    // A newly reachable archive makes the store schedule by itself, with true, right after the
    // plain start recorded as false.
    store.setPlaybackReachableArchiveIDs({1});
    EXPECT_EQ(scheduled, (std::vector<bool>{false, true}));
    EXPECT_TRUE(store.previewUpgradeTask());
}

TEST_F(PreviewUpgradeScheduling, AClosedGatePausesThePassWhichGoesOnOnceTheUserIsIdle) {
    store.schedulePreviewUpgrade(false);  // the user was active a moment ago
    // Waiting for the second check proves that the pass keeps asking while the gate is closed,
    // where a single check could also be its last.
    ASSERT_TRUE(eventually([&] { return gateChecks >= 2; }));
    ASSERT_TRUE(store.previewUpgradeStatus());
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::paused);
    EXPECT_EQ(store.previewUpgradeStatusText(),
              QStringLiteral("Waiting while you use Paxellon \u00B7 0 upgraded \u00B7 0 checked"));
    EXPECT_TRUE(store.previewUpgradeTask());

    becomeIdle();
    ASSERT_TRUE(eventually([&] { return passEnded(); }));
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::waitingForSources);
    // The candidate was not visited while the gate was closed and is visited once now, so the
    // waiting did not use it up.
    EXPECT_EQ(store.previewUpgradeStatus()->visited, 1);
    EXPECT_TRUE(store.recentActivity().empty());
}

// The upgrade writes to the data volume as indexing does, and stops as it does
// below 2 GB free, saying so (the low-disk banner and its row), until there is
// room again. Fault caught: it went on writing to a full disk with no banner.
TEST_F(PreviewUpgradeScheduling, ALowDiskStopsThePassWithTheBannerUntilThereIsRoom) {
    // One byte below the limit. The gate is otherwise open, as the user is idle, so only the free
    // space can hold the pass back.
    freeBytes = 1'999'999'999;
    becomeIdle();
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(eventually([&] { return gateChecks >= 2; }));
    EXPECT_TRUE(store.diskSpaceLow());
    EXPECT_TRUE(store.activityNeedsAttention());
    ASSERT_TRUE(store.previewUpgradeStatus());
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::paused);
    EXPECT_EQ(store.previewUpgradeStatus()->visited, 0);
    EXPECT_EQ(store.previewUpgradeStatusText(),
              QStringLiteral("Waiting for free disk space \u00B7 0 upgraded \u00B7 0 checked"));

    // Exactly the limit counts as enough. The waiting pass measures again by itself, clears the
    // warning and goes on; nothing schedules it here.
    freeBytes = 2'000'000'000;
    ASSERT_TRUE(eventually([&] { return passEnded(); }));
    EXPECT_FALSE(store.diskSpaceLow());
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::waitingForSources);
    EXPECT_EQ(store.previewUpgradeStatus()->visited, 1);
}

// A write of the pass that finds the disk full (before the measure saw it) is
// no failure of the upgrade: it waits for room and goes on from its
// checkpoint. Fault caught: it ended with "Preview upgrades paused" and
// never came back by itself.
TEST_F(PreviewUpgradeScheduling, APassWhoseWriteFindsTheDiskFullWaitsForRoomAndGoesOn) {
    // A volume of 16 MB that the test can fill for real, while freeBytes still reports plenty. The
    // pass thus learns of the full disk from a failed write and not from its measurement.
    pax::testing::FullVolume volume(pax::testing::makeScratchFolder("paxellon-small-") / "previews", "16m");
    auto small = PreviewStore::open(volume.mountPoint() / "previews.sqlite");
    small->savePreviews({{7, 1, Blob{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}}});
    // Moves the saved preview into the main file and cuts the write-ahead log to nothing, so the
    // next write has to claim new space. It runs outside a transaction because SQLite cannot
    // checkpoint within one.
    small->dbWriter().barrierWriteWithoutTransaction(
        [](Connection& c) { c.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
    store.setPreviewStore(small);
    volume.fill();
    becomeIdle();
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(eventually([&] { return store.diskSpaceLow() && gateChecks >= 2; }));
    EXPECT_TRUE(store.previewUpgradeTask()) << "the upgrade gave up";
    ASSERT_TRUE(store.previewUpgradeStatus());
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::paused);
    // Running out of space is treated as a wait, so no entry of kind failed may appear.
    for (const auto& record : store.recentActivity()) EXPECT_NE(record.kind, ActivityRecord::Kind::failed);

    // Room comes back: more free than when the write was refused.
    volume.release();
    // The volume has to have room before the measured figure rises: the rise lets the pass try
    // again, and a write that found the disk still full would be refused once more.
    freeBytes += 1'000'000;
    ASSERT_TRUE(eventually([&] { return passEnded(); }));
    EXPECT_FALSE(store.diskSpaceLow());
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::waitingForSources);
    EXPECT_TRUE(store.recentActivity().empty());
    // Closes the writer before the file is checked, so the check is not made beside an open
    // writing connection.
    small->dbWriter().close();
    EXPECT_EQ(pax::testing::integrityOf(volume.mountPoint() / "previews.sqlite"), "ok");
}

TEST_F(PreviewUpgradeScheduling, ChangingTheQualityCancelsThePassClearsTheStatusAndStartsOneUnderTheNewKey) {
    // The user counts as active here, so the pass is held at the gate and is still running when
    // the quality changes.
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(eventually([&] { return gateChecks >= 1; }));
    // A copy of the handle, because the store replaces its own with the next pass and the old one
    // is examined afterwards.
    const auto firstTask = *store.previewUpgradeTask();
    const auto firstCoordinator = store.previewUpgradeCoordinator();
    std::vector<bool> statusPresent;
    // The cancelled passes still report while the test ends: the connection goes
    // with this scope, before the vector it writes to.
    QObject scope;
    QObject::connect(&store, &LibraryStore::previewUpgradeStatusChanged, &scope,
                     [&] { statusPresent.push_back(store.previewUpgradeStatus().has_value()); });

    harness.settings.setPreviewQuality(PreviewQuality::high);
    // Checked without waiting: the status must be cleared within the call that changes the
    // setting. The first report therefore has no status, even if the new pass sets one soon after.
    ASSERT_FALSE(statusPresent.empty());
    EXPECT_FALSE(statusPresent.front());
    // A task being present is not enough, as the cancelled one may still be there; it has to be a
    // different one.
    ASSERT_TRUE(eventually(
        [&] { return store.previewUpgradeTask() && !(*store.previewUpgradeTask() == firstTask); }));
    EXPECT_TRUE(firstTask.isCancelled());
    EXPECT_TRUE(firstTask.state().isFinished());
    EXPECT_NE(store.previewUpgradeCoordinator(), firstCoordinator);
    EXPECT_TRUE(store.recentActivity().empty());

    // The observation fires once per scheduling: a second change is seen by the new one only.
    const auto secondTask = *store.previewUpgradeTask();
    harness.settings.setPreviewQuality(PreviewQuality::standard);
    ASSERT_TRUE(eventually([&] { return !(*store.previewUpgradeTask() == secondTask); }));
    // One start by the test and one for each of the two quality changes. An observation left over
    // from the first pass would have added a fourth.
    EXPECT_EQ(std::count(scheduled.begin(), scheduled.end(), false), 3);
}

TEST_F(PreviewUpgradeScheduling, PausingStopsThePassAndResumingStartsItAgain) {
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(eventually([&] { return gateChecks >= 1; }));
    auto& row = store.previewUpgradeActivityRow();
    QSignalSpy rowChanges(&row, &PreviewUpgradeActivityRowModel::changed);

    row.toggle();
    EXPECT_TRUE(harness.settings.previewUpgradePaused());
    // A newly made settings object takes the value from storage, which shows that the pause
    // outlasts the object that set it.
    EXPECT_EQ(AppSettings().previewUpgradePaused(), true);  // saved
    // The status shows the pause at once, while the task itself may need a moment longer to end,
    // which is awaited below.
    EXPECT_EQ(store.previewUpgradeStatus()->phase, UpgradePhase::paused);
    EXPECT_TRUE(row.progressText().startsWith(QStringLiteral("Paused \u00B7 ")));
    EXPECT_GE(rowChanges.count(), 1);
    ASSERT_TRUE(eventually([&] { return passEnded(); }));
    EXPECT_TRUE(store.recentActivity().empty());

    store.togglePreviewUpgradePaused();
    EXPECT_FALSE(harness.settings.previewUpgradePaused());
    // Resuming schedules with true, as a change of sources does, and the new task is there at
    // once.
    EXPECT_EQ(scheduled.back(), true);
    EXPECT_TRUE(store.previewUpgradeTask());
}

TEST_F(PreviewUpgradeScheduling, ResumingBeforeTheCancelledPassEndedRestartsItOnceItHas) {
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(eventually([&] { return gateChecks >= 1; }));
    const auto first = *store.previewUpgradeTask();
    store.togglePreviewUpgradePaused();
    store.togglePreviewUpgradePaused();  // at once, before the pass noticed
    // The first task is cancelled but has not ended, and two passes must not run side by side. The
    // store keeps it and remembers the resume until it is over.
    EXPECT_TRUE(store.previewUpgradeTask() && *store.previewUpgradeTask() == first);
    ASSERT_TRUE(
        eventually([&] { return store.previewUpgradeTask() && !(*store.previewUpgradeTask() == first); }));
    EXPECT_EQ(scheduled.back(), true);
}

TEST_F(PreviewUpgradeScheduling, NewPreviewsDuringAPassScheduleOneMorePassAfterIt) {
    store.schedulePreviewUpgrade(false);
    ASSERT_TRUE(eventually([&] { return gateChecks >= 1; }));
    // During a pass this only raises a flag. The end of the pass reads it, clears it and schedules
    // once more.
    store.notePreviewUpgradeTailChange();
    EXPECT_TRUE(store.previewUpgradeTailChanged());
    EXPECT_EQ(scheduled.size(), 1u);  // no second task while one runs

    becomeIdle();
    // The second entry appears without any call from the test, once the idle user has let the
    // first pass finish.
    ASSERT_TRUE(eventually([&] { return scheduled.size() == 2u; }));
    EXPECT_EQ(scheduled.back(), false);
    EXPECT_FALSE(store.previewUpgradeTailChanged());
    ASSERT_TRUE(eventually([&] { return passEnded(); }));

    store.notePreviewUpgradeTailChange();  // no pass: schedule at once
    EXPECT_EQ(scheduled.size(), 3u);
}

TEST_F(PreviewUpgradeScheduling, NoPassStartsWithoutPreviewsWhileOneRunsOrWhileTheLibraryChanges) {
    // A depth above zero means the library is being changed, and scheduling is then refused
    // outright. Going back to 0 does not start a pass here, so each refusal below is tested on its
    // own.
    store.setPreviewUpgradeMutationDepth(1);
    store.schedulePreviewUpgrade(false);
    EXPECT_FALSE(store.previewUpgradeTask());
    store.setPreviewUpgradeMutationDepth(0);

    store.setPreviewStore(nullptr);
    store.schedulePreviewUpgrade(false);
    EXPECT_FALSE(store.previewUpgradeTask());
    store.setPreviewStore(previews);

    // Switched off: no pass, but switching it on starts one.
    harness.settings.setPreviewUpgradeEnabled(false);
    store.schedulePreviewUpgrade(false);
    EXPECT_FALSE(store.previewUpgradeTask());
    harness.settings.setPreviewUpgradeEnabled(true);
    ASSERT_TRUE(eventually([&] { return store.previewUpgradeTask().has_value(); }));
    const auto running = *store.previewUpgradeTask();
    // Scheduling during a pass keeps the running task, even when the sources are said to have
    // changed.
    store.schedulePreviewUpgrade(true);
    EXPECT_TRUE(*store.previewUpgradeTask() == running);
}

TEST(PreviewUpgradeSchedulingTestHost, ATestHostNeverStartsAPass) {
    pax::testing::StoreHarness harness({}, false);
    // A preview database is supplied so that its absence is not what prevents the pass. The switch
    // for running under the test host is left alone here.
    harness.store->setPreviewStore(
        PreviewStore::open(pax::testing::makeScratchFolder("paxellon-previews-") / "previews.sqlite"));
    harness.store->schedulePreviewUpgrade(false);
    EXPECT_FALSE(harness.store->previewUpgradeTask());
}

TEST_F(PreviewUpgradeScheduling, EachBusyPartOfTheLibraryClosesTheGate) {
    becomeIdle();
    // The gate must be open to begin with, or the closed answers below would prove nothing about
    // the single condition being set.
    ASSERT_TRUE(store.canRunPreviewUpgrade());
    auto indexing = std::make_shared<IndexingViewModel>(1);
    // Each entry closes the gate with true and must undo it fully with false, because the next
    // entry starts from the state it leaves. Most do so by resetting a value; recent input is
    // undone by moving the clock on.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> conditions = {
        {"upgrade off", [&](bool on) { harness.settings.setPreviewUpgradeEnabled(!on); }},
        {"user's pause", [&](bool on) { harness.settings.setPreviewUpgradePaused(on); }},
        {"library change", [&](bool on) { store.setPreviewUpgradeMutationDepth(on ? 1 : 0); }},
        {"recent input", [&](bool on) { on ? idle->markInteraction() : becomeIdle(); }},
        {"grid scrolling", [&](bool on) { GridPreviewActivity::shared().setSettled(!on); }},
        {"viewer open", [&](bool on) { store.setIsViewerPresented(on); }},
        {"search",
         [&](bool on) { on ? store.beginPreviewUpgradeSearch() : store.endPreviewUpgradeSearch(); }},
        {"indexing", [&](bool on) { store.setIndexing(on ? indexing : nullptr); }},
        {"Photos scan",
         [&](bool on) {
             store.setPhotosIndexProgress(on ? OptionalPhotosIndexProgress(PhotosIndexProgress{})
                                             : std::nullopt);
         }},
        {"embedding",
         [&](bool on) { store.showEmbeddingPassForTesting(on ? OptionalTask(TaskHandle()) : std::nullopt); }},
        {"tagging",
         [&](bool on) {
             EmbeddingProgress progress;
             progress.phase = on ? EmbeddingProgress::Phase::tagging : EmbeddingProgress::Phase::idle;
             store.showEmbeddingPassForTesting(std::nullopt, progress);
         }},
        {"transcribing",
         [&](bool on) {
             TranscriptionProgress progress;
             progress.phase =
                 on ? TranscriptionProgress::Phase::transcribing : TranscriptionProgress::Phase::idle;
             store.setTranscriptionProgress(progress);
         }},
        {"restacking", [&](bool on) { store.setIsRestacking(on); }},
        {"export task",
         [&](bool on) { store.setExportTask(on ? OptionalTask(TaskHandle()) : std::nullopt); }},
        {"export progress",
         [&](bool on) {
             store.setExportProgress(on ? OptionalExportProgress(ExportProgress{}) : std::nullopt);
         }},
        {"scan queue", [&](bool on) { store.setScanNewQueue(on ? IDList{3} : IDList{}); }},
        {"disk space low", [&](bool on) { store.setDiskSpaceLow(on); }},
        {"storage limit", [&](bool on) { store.setStorageLimitReached(on); }},
        {"low power", [&](bool on) { lowPower = on; }},
    };
    for (const auto& [name, set] : conditions) {
        set(true);
        // Asked both with the condition and after its removal. The second answer catches a
        // condition that sticks, which would make each later row pass for the wrong reason.
        EXPECT_FALSE(store.canRunPreviewUpgrade()) << name;
        set(false);
        EXPECT_TRUE(store.canRunPreviewUpgrade()) << name;
    }
    // A finished indexing run no longer counts.
    IndexProgress finished;
    // The store still holds an indexing model here, so it is the phase that counts and not the
    // presence of the model.
    finished.phase.kind = IndexPhase::Kind::completed;
    indexing->setProgress(finished);
    store.setIndexing(indexing);
    EXPECT_TRUE(store.canRunPreviewUpgrade());
    // One end more than there were beginnings. A count of -1 would make the next search bring it
    // to 0, and the gate would stay open while that search runs.
    store.endPreviewUpgradeSearch();  // never below zero
    EXPECT_EQ(store.previewUpgradeSearches(), 0);
}

TEST_F(PreviewUpgradeScheduling, TheStatusLineFollowsThePauseThePhaseAndTheFailures) {
    // No pass has reported yet, so there is no status and the line falls back to this text.
    EXPECT_EQ(store.previewUpgradeStatusText(), QStringLiteral("Waiting for an idle moment"));
    struct Case {
        UpgradePhase phase;
        std::int64_t failed;
        bool paused;
        const char* text;
    };
    // Each row has 5 deferred previews, but the line names them only while waiting for sources.
    // That row also has 2 failures and leaves them out, as the row under the user's pause does;
    // the running row shows them. The pause set by the user goes before the phase: a complete pass
    // still reads as paused.
    const Case cases[] = {
        {UpgradePhase::complete, 0, false, "1,200 upgraded \u00B7 3,400 checked"},
        {UpgradePhase::running, 2, false,
         "1,200 upgraded \u00B7 3,400 checked \u00B7 2 could not be upgraded yet"},
        {UpgradePhase::complete, 2, true, "Paused \u00B7 1,200 upgraded \u00B7 3,400 checked"},
        {UpgradePhase::paused, 0, false,
         "Waiting while you use Paxellon \u00B7 1,200 upgraded \u00B7 3,400 checked"},
        {UpgradePhase::waitingForSources, 2, false,
         "1,200 upgraded \u00B7 3,400 checked \u00B7 5 waiting for available originals or supported formats"},
    };
    for (const auto& c : cases) {
        PreviewUpgradeStatus status;
        status.phase = c.phase;
        status.upgraded = 1200;
        status.visited = 3400;
        status.deferred = 5;
        status.failed = c.failed;
        store.showPreviewUpgradeStatusForTesting(status);
        harness.settings.setPreviewUpgradePaused(c.paused);
        // The texts hold a middle dot outside ASCII, so they are read as UTF-8.
        EXPECT_EQ(store.previewUpgradeStatusText(), QString::fromUtf8(c.text));
    }
}

// A finished pass is recorded with its count of previews in the noun's number:
// one preview updated, two previews updated. Over an opened library whose
// photos on a reachable drive have previews made the older way.
TEST(PreviewUpgradeRecord, AFinishedPassCountsItsPreviewsInTheirNumber) {
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        // A library of its own for each count.
        pax::overrideTestDataDirectoryForTesting(pax::testing::makeScratchFolder("paxellon-library-"));
        // Made after the data directory is replaced, so that opening the library uses the new
        // empty folder and the second round does not see the photos of the first.
        pax::testing::StoreHarness harness;
        LibraryStore& store = *harness.store;
        pax::testing::runToEnd(store.open());
        ASSERT_NE(store.db(), nullptr);
        ASSERT_NE(store.previewStore(), nullptr);
        double clock = 1000;
        store.setUpgradesPreviewsUnderTestHost(true);
        store.setPreviewUpgradeIdleForTesting(PreviewUpgradeIdleActivity::create(15, [&] { return clock; }));
        // The activity was created at 1000, so 1020 is 20 seconds without input and passes the 15
        // it needs.
        clock += 20;
        const auto root = pax::testing::makeScratchFolder("paxellon-upgrade-");
        Archive archive = pax::testing::makeArchive("Drive");
        archive.lastResolvedPath = root.string();
        // The drive needs both the bookmark, to have its files opened, and the reachable mark set
        // further down. Missing either one, its photos would be put off and no finished pass
        // recorded.
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive = store.db()->insertArchive(archive);
        std::vector<PreviewRecord> older;
        for (int i = 0; i < count; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".jpg";
            QImage image(400, 300, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 90, 200, 200));
            ASSERT_TRUE(image.save(QString::fromStdString((root / name).string())));
            struct stat status {};
            ASSERT_EQ(::stat((root / name).c_str(), &status), 0);
            Photo photo = pax::testing::makePhoto(*archive.id, name);
            photo.fileSize = status.st_size;
            // Whole milliseconds, with the rest cut off: 5 s and 1'999'999 ns gives 5001. The loss
            // is under one millisecond, which the comparison with the original tolerates.
            photo.fileModifiedAt = Date(std::chrono::milliseconds(std::int64_t(status.st_mtim.tv_sec) * 1000 +
                                                                  status.st_mtim.tv_nsec / 1'000'000));
            photo.processingState = ProcessingState::complete;
            const auto id = store.db()->insertPhotos({photo}).front();
            // A stand-alone blob with a JPEG's first two bytes and filler after them. It need not
            // decode, because the new preview is made from the photo on the drive; it only must
            // not pass for AVIF.
            Blob jpeg(300, std::uint8_t(id));
            jpeg[0] = 0xFF;
            jpeg[1] = 0xD8;
            older.push_back({id, *archive.id, jpeg});
        }
        store.previewStore()->savePreviews(older);
        // The archive was inserted straight into the database, so the store has to read its list
        // again before the pass can find it.
        pax::testing::runToEnd(store.reloadArchives());
        store.setPlaybackReachableArchiveIDs({*archive.id});
        store.schedulePreviewUpgrade(false);
        // Waits far longer than the other tests because real images are read and encoded here; on
        // failure the status line tells where the pass stood.
        ASSERT_TRUE(eventually([&] { return !store.recentActivity().empty(); }, std::chrono::seconds(120)))
            << store.previewUpgradeStatusText().toStdString();
        EXPECT_EQ(store.recentActivity().front().title.toStdString(), "Previews upgraded");
        EXPECT_EQ(store.recentActivity().front().subtitle.toStdString(),
                  count == 1 ? "1 preview updated" : "2 previews updated");
        // The idle activity reads a clock that is local to this round, so a task that is still
        // there has to end before the round does.
        if (store.previewUpgradeTask()) store.previewUpgradeTask()->cancel();
        eventually(
            [&] { return !store.previewUpgradeTask() || store.previewUpgradeTask()->state().isFinished(); });
    }
}

}  // namespace
