/*
 * Exercises the store's destructive and maintenance operations: removing one archive, clearing the
 * whole library, dropping previews, measuring storage and queueing BRAW repairs. The fixture opens
 * a store, fills it through the database and preview handles, and swaps real indexing runs for an
 * empty hook. Each operation is a coroutine or slot that tests drive to its end, and results are
 * then read twice: from the store's in-memory state and from the two SQLite files by path.
 * Recording fakes for the agent service and remote host show which outside calls a clear makes.
 */
#include "StoreTestSupport.h"

#include "Database/DataFolder.h"
#include "Platform/Clocks.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TransientDecodedPreviewCache.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "Store/IndexingViewModel.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// Keeps the latest value passed to each setter and counts stops, so a test can check what clearing
// the library told the agent service. The library pointer is borrowed and is never dereferenced
// here.
struct RecordingAgents final : store::AgentService {
    void attach(LibraryStore&) override {}
    void stop() override { ++stops; }
    void setLibrary(LibraryStore* store) override { library = store; }
    void setAllowCollections(bool allow) override { allowCollections = allow; }
    int stops = 0;
    LibraryStore* library = nullptr;
    // Starts as true so that the false expected after a clear can come from nothing but a call to
    // setAllowCollections.
    bool allowCollections = true;
};
// Both coroutines return without suspending, so a store operation that awaits them is not held up,
// and resets counts the calls that matter.
struct RecordingHost final : store::RemoteHost {
    std::optional<bool> supportedOverride() const override { return false; }
    void startObserving() override {}
    QCoro::Task<> reconcile() override { co_return; }
    QCoro::Task<> resetRemoteStorage() override {
        ++resets;
        co_return;
    }
    int resets = 0;
};

// Fills in nothing but the phase. Tests put the result on a run to imitate its ending, because the
// run hook of this fixture does no work that could end it.
IndexProgress progressIn(IndexPhase::Kind kind) {
    IndexProgress progress;
    progress.phase = IndexPhase{kind, {}};
    return progress;
}

class RemovalTest : public ::testing::Test {
protected:
    RemovalTest()
        : harness([this] {
              store::Services services;
              // The factories capture the fixture and note a raw pointer before ownership goes to
              // the caller. The pointers are therefore usable as long as the returned service
              // exists, and stay null if the factory was never called.
              services.makeAgentService = [this] {
                  auto made = std::make_unique<RecordingAgents>();
                  agents = made.get();
                  return made;
              };
              services.makeRemoteHost = [this](LibraryStore&) {
                  auto made = std::make_unique<RecordingHost>();
                  host = made.get();
                  return made;
              };
              return services;
          }()) {}
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // Opening starts upkeep of its own; waiting for it keeps that work from mixing with the
        // rows and revisions the tests compare.
        pax::testing::waitForUpkeepAfterOpen(store());
        // A run that is started stays in its first phase until a test sets another one, so
        // indexing never touches the seeded rows.
        store().startRunHook = [](IndexingViewModel&) {};
        // With hour-long intervals no live refresh comes due during a test, which would otherwise
        // reload the store at an unplanned moment.
        store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    }
    LibraryStore& store() { return *harness.store; }
    // Opens the index file by path instead of asking the store, so a check does not rest on the
    // store's own queries or cached lists. Tests also use it to change the database, for instance
    // to add a trigger. Columns of a row come back joined by a bar, as in "a.braw|0".
    std::vector<std::string> sql(const std::string& statement) const {
        return pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    std::vector<std::string> previewSQL(const std::string& statement) const {
        return pax::testing::sqlite3Lines(applicationDataDirectory() / "previews.sqlite", statement);
    }
    // Seeds an archive with photos named after it, such as Kept0.jpg and Kept1.jpg, and one
    // preview per photo. The rows go in below the store, so the reload at the end is what brings
    // the archive into the store's list.
    Archive addArchive(const std::string& name, int photos) {
        auto archive = store().db()->insertArchive(makeArchive(name));
        std::vector<Photo> rows;
        for (int i = 0; i < photos; ++i)
            rows.push_back(makePhoto(*archive.id, name + std::to_string(i) + ".jpg"));
        const auto ids = store().db()->insertPhotos(rows);
        std::vector<PreviewRecord> previews;
        // Each preview is 100 bytes long; the storage test relies on this when it expects 300
        // bytes for three photos.
        for (auto id : ids) previews.push_back(PreviewRecord{id, *archive.id, Blob(100, 7)});
        store().previewStore()->savePreviews(previews);
        runToEnd(store().reloadArchives());
        return archive;
    }
    RecordingAgents* agents = nullptr;
    RecordingHost* host = nullptr;
    // Must stay after agents and host. Members are initialised in declaration order, so a pointer
    // set by a factory while the harness is being built would be wiped by a later nullptr
    // initialiser.
    StoreHarness harness;
};

}  // namespace

TEST_F(RemovalTest, RemovingAnArchiveLeavesNoRowOfItAndAConsistentDatabase) {
    const auto kept = addArchive("Kept", 2);
    const auto gone = addArchive("Gone", 3);
    // The archive to be removed stands first and the other behind it, so the remaining queue shows
    // that one entry was taken out and the queue was not simply emptied.
    store().setScanNewQueue({*gone.id, *kept.id});
    runToEnd(store().removeArchive(gone));
    const auto id = std::to_string(*gone.id);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo WHERE archiveId = " + id), std::vector<std::string>{"0"});
    EXPECT_EQ(sql("SELECT COUNT(*) FROM archive WHERE id = " + id), std::vector<std::string>{"0"});
    EXPECT_TRUE(sql("PRAGMA foreign_key_check").empty());
    EXPECT_EQ(previewSQL("SELECT COUNT(*) FROM preview WHERE archiveId = " + id),
              std::vector<std::string>{"0"});
    // The two previews of Kept remain out of five, which rules out a removal that clears the whole
    // preview table.
    EXPECT_EQ(previewSQL("SELECT COUNT(*) FROM preview"), std::vector<std::string>{"2"});
    EXPECT_EQ(store().scanNewQueue(), (IDList{*kept.id}));
    EXPECT_EQ(store().archives().size(), 1u);
    EXPECT_FALSE(store().busyMessage());
    EXPECT_FALSE(store().isMutatingArchives());
}

TEST_F(RemovalTest, RemovingTheArchiveBeingIndexedStopsItsRunWithoutARecord) {
    const auto archive = addArchive("Busy", 1);
    store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
    const auto run = store().indexing();
    // Nothing else would move this run to an ended phase. The timer fires while the removal is
    // being driven by the event loop, and the lambda's own shared copy keeps the run alive after
    // the store lets go of it.
    QTimer::singleShot(100, [run] { run->setProgress(progressIn(IndexPhase::Kind::cancelled)); });
    runToEnd(store().removeArchive(archive));
    EXPECT_EQ(store().indexing(), nullptr);
    EXPECT_FALSE(store().isIndexingExpanded());
    EXPECT_TRUE(store().suppressCancelRecord()) << "the run's end will leave no record";
    EXPECT_TRUE(store().recentActivity().empty());
}

TEST_F(RemovalTest, ARemovalWhileAnotherArchiveChangeRunsDoesNothing) {
    const auto archive = addArchive("A", 1);
    // Setting the flag by hand stands in for another change in progress. The removal must then
    // return early and leave the row alone.
    store().setIsMutatingArchives(true);
    runToEnd(store().removeArchive(archive));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM archive"), std::vector<std::string>{"1"});
}

TEST_F(RemovalTest, AFailedDatabaseDeletionKeepsThePreviewsSaysSoAndReloads) {
    const auto archive = addArchive("A", 2);
    // RAISE(ABORT) makes the deletion of the archive row fail. The two photo rows expected
    // afterwards show that a failed removal does not leave an archive stripped of its photos.
    sql("CREATE TRIGGER keep BEFORE DELETE ON archive BEGIN SELECT RAISE(ABORT, 'kept'); END");
    const auto revision = store().libraryRevision();
    runToEnd(store().removeArchive(archive));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo"), std::vector<std::string>{"2"});
    EXPECT_EQ(previewSQL("SELECT COUNT(*) FROM preview"), std::vector<std::string>{"2"})
        << "the archive stays in the sidebar: its tiles keep their previews";
    EXPECT_EQ(store().noticeMessage(),
              std::optional<QString>(
                  QStringLiteral("Couldn't remove A. Its photos are still in the library; try again.")));
    // Nothing was deleted, yet the revision must move: views keyed to it have to refresh after a
    // failure as well.
    EXPECT_GT(store().libraryRevision(), revision);
    EXPECT_EQ(store().archives().size(), 1u);
    EXPECT_FALSE(store().isMutatingArchives());
    EXPECT_FALSE(store().busyMessage());
}

TEST_F(RemovalTest, ClearingEverythingWaitsForNoOtherArchiveChangeAndKeepsWhatItCouldNotDelete) {
    const auto first = addArchive("A", 2);
    addArchive("B", 1);
    // The first clear runs into the flag and must change nothing, neither the two archives nor the
    // remote storage. The flag is lowered afterwards so the second clear can really run.
    store().setIsMutatingArchives(true);
    runToEnd(store().clearEverything());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM archive"), std::vector<std::string>{"2"})
        << "ran beside another change";
    EXPECT_EQ(host->resets, 0);
    store().setIsMutatingArchives(false);

    // The trigger refuses just the first archive's id, so the clear succeeds for B and fails for
    // A. Of three previews, the two belonging to A must survive along with its row.
    sql("CREATE TRIGGER keep BEFORE DELETE ON archive WHEN old.id = " + std::to_string(*first.id) +
        " BEGIN SELECT RAISE(ABORT, 'kept'); END");
    runToEnd(store().clearEverything());
    EXPECT_EQ(sql("SELECT name FROM archive"), std::vector<std::string>{"A"});
    EXPECT_EQ(previewSQL("SELECT COUNT(*) FROM preview"), std::vector<std::string>{"2"})
        << "the previews of the archive that stayed are kept";
    EXPECT_TRUE(store().noticeMessage().has_value());
    EXPECT_FALSE(store().isMutatingArchives());
}

TEST_F(RemovalTest, ClearingEverythingEmptiesTheLibraryResetsTheSettingsAndShowsTheTour) {
    addArchive("A", 2);
    addArchive("B", 1);
    // The settings are moved away from the values expected after the clear, so a limit of 50 can
    // only be read back if the reset took place.
    harness.settings.setStorageLimitGB(7);
    harness.settings.defaults().setBool("hasSeenTour", true);
    harness.settings.defaults().setBool("agents.enabled", true);
    store().setSelectedArchiveID(1);
    // A signal spy records emissions from its creation on, so it has to exist before the clear
    // runs.
    QSignalSpy tour(&AppNotifications::instance(), &AppNotifications::showDrevanTour);
    runToEnd(store().clearEverything());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM archive"), std::vector<std::string>{"0"});
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo"), std::vector<std::string>{"0"});
    EXPECT_EQ(previewSQL("SELECT COUNT(*) FROM preview"), std::vector<std::string>{"0"});
    EXPECT_TRUE(store().archives().empty());
    EXPECT_EQ(store().phase(), LibraryPhase::empty());
    EXPECT_EQ(harness.settings.storageLimitGB(), 50);
    EXPECT_TRUE(harness.settings.indexVideo());
    EXPECT_TRUE(harness.settings.transcribeVideo());
    EXPECT_FALSE(harness.settings.defaults().boolValue("hasSeenTour"));
    // Asking with true as the fallback is deliberate: reading false then means that false was
    // stored, not that the key is just absent.
    EXPECT_FALSE(harness.settings.defaults().boolValue("agents.enabled", true));
    EXPECT_EQ(tour.count(), 1);
    ASSERT_NE(agents, nullptr);
    EXPECT_EQ(agents->stops, 1);
    // After the stop the service must hold the same store again, so clearing leaves it attached to
    // the emptied library.
    EXPECT_EQ(agents->library, &store());
    EXPECT_FALSE(agents->allowCollections);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->resets, 1);
    EXPECT_FALSE(store().selectedArchiveID());
}

TEST_F(RemovalTest, StorageFiguresAreProvisionalThenMeasuredAndCachedPerRevision) {
    auto archive = addArchive("A", 3);
    std::vector<Photo> inFolder = {makePhoto(*archive.id, "Trip/x.jpg"),
                                   makePhoto(*archive.id, "Trip/y.jpg")};
    inFolder[0].fileSize = 1000;
    inFolder[1].fileSize = 2000;
    store().db()->insertPhotos(inFolder);
    // The two folder photos were inserted directly, so the archive's stored totals must be brought
    // up to date and reloaded before the store can report 3 + 2 = 5 photos.
    store().db()->refreshArchiveTotals(*archive.id);
    runToEnd(store().reloadArchives());

    const auto provisional = store().storageInfo(*archive.id, std::nullopt);
    ASSERT_TRUE(provisional);
    EXPECT_EQ(provisional->photoCount, 5);
    // Before any measurement an archive has a count but no preview size, and a folder has no
    // figures at all. An empty optional means not measured, as distinct from zero.
    EXPECT_FALSE(provisional->previewsBytes);
    EXPECT_FALSE(store().storageInfo(*archive.id, std::string("Trip")));

    // Work the opening left running may move the revision on; measure once it holds still.
    StorageInfo whole;
    // A measurement is kept for one revision, so one taken while the revision moved could not be
    // found by the lookup below. The loop measures again until the revision is the same before and
    // after, at most ten times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto revision = store().libraryRevision();
        whole = runToEnd(store().refreshStorageInfo(*archive.id, std::nullopt));
        if (store().libraryRevision() == revision) break;
    }
    // Three previews of 100 bytes give 300; the two folder photos were stored without previews and
    // add nothing.
    EXPECT_EQ(whole.previewsBytes, std::optional<std::int64_t>(300));
    EXPECT_EQ(whole.embeddingsBytes, std::optional<std::int64_t>(0));
    EXPECT_TRUE(whole.appDataBytes && *whole.appDataBytes > 0);
    EXPECT_EQ(store().storageInfo(*archive.id, std::nullopt), whole);

    const auto folder = runToEnd(store().refreshStorageInfo(*archive.id, std::string("Trip")));
    EXPECT_EQ(folder.photoCount, 2);
    EXPECT_EQ(folder.originalsBytes, 3000);
    EXPECT_EQ(folder.previewsBytes, std::optional<std::int64_t>(0)) << "no stored previews is 0, not none";
    EXPECT_EQ(store().storageInfo(*archive.id, std::string("Trip")), folder);

    // Raising the revision by hand is enough to make the cached folder figures unavailable,
    // without any change to the rows.
    store().setLibraryRevision(store().libraryRevision() + 1);
    EXPECT_FALSE(store().storageInfo(*archive.id, std::string("Trip"))) << "stale after a library change";
}

TEST_F(RemovalTest, ClearingAFoldersPreviewsEmptiesEveryInMemoryImage) {
    auto archive = addArchive("A", 1);
    const auto ids = store().db()->insertPhotos({makePhoto(*archive.id, "Trip/x.jpg")});
    store().previewStore()->savePreviews({PreviewRecord{ids[0], *archive.id, Blob(10, 1)}});
    // The entry's key is unrelated to Trip/x.jpg, so a count of 0 after the clear shows that the
    // shared cache is emptied as a whole and not by matching the folder.
    sharedOriginalPreviewCache().insert(
        std::make_shared<const PreviewImage>(PreviewImage::allocate(4, 4, PreviewPixelFormat::gray8)),
        OriginalPreviewKey{1, "x", 4}, sharedOriginalPreviewCache().currentEpoch());
    ASSERT_EQ(sharedOriginalPreviewCache().count(), 1u);
    const auto revision = store().libraryRevision();
    runToEnd(store().clearPreviews(*archive.id, std::string("Trip")));
    EXPECT_EQ(previewSQL("SELECT COUNT(*) FROM preview"), std::vector<std::string>{"1"})
        << "only the folder's";
    EXPECT_EQ(sharedOriginalPreviewCache().count(), 0u);
    // One clear counts as exactly one library change. The mutation depth checked below must be
    // back at 0, or the store would still look as if it were in the middle of changing previews.
    EXPECT_EQ(store().libraryRevision(), revision + 1);
    EXPECT_FALSE(store().busyMessage());
    EXPECT_EQ(store().previewUpgradeMutationDepth(), 0);
}

TEST_F(RemovalTest, ReclaimableBytesMatchTheDatabasesOwnPragmas) {
    addArchive("A", 200);
    // Deleting the 200 rows leaves unused pages on the file's freelist. The reclaimable size is
    // that page count times the page size, so 3 free pages of 4096 bytes would be 12288.
    sql("DELETE FROM photo");
    const auto expected = [&](const std::vector<std::string>& count, const std::vector<std::string>& size) {
        return std::stoll(count.front()) * std::stoll(size.front());
    };
    const auto index = applicationDataDirectory() / "index.sqlite";
    EXPECT_EQ(runToEnd(LibraryStore::reclaimableDatabaseBytes(store().db())),
              expected(pax::testing::sqlite3Lines(index, "PRAGMA freelist_count"),
                       pax::testing::sqlite3Lines(index, "PRAGMA page_size")));
    // Without a database the answer is 0, so callers need no check of their own before the library
    // is open.
    EXPECT_EQ(runToEnd(LibraryStore::reclaimableDatabaseBytes(nullptr)), 0);
}

TEST_F(RemovalTest, BRAWRepairQueuesOnceBehindARunAndStartsWithoutAWalk) {
    harness.settings.setIndexVideo(true);
    const auto busy = addArchive("Busy", 0);
    auto clipsArchive = makeArchive("Clips");
    clipsArchive.lastResolvedPath = std::filesystem::temp_directory_path().string();  // reachable, so online
    const auto clips = store().db()->insertArchive(clipsArchive);
    auto failed = makePhoto(*clips.id, "a.braw");
    failed.processingState = ProcessingState::failed;
    auto frame = makePhoto(*clips.id, "a.braw#1");
    // The frame is a separate record that names the clip as its source. Both begin as failed, and
    // the states read back at the end show that the repair treats the clip and its frame
    // differently.
    frame.sourceRelativePath = "a.braw";
    frame.processingState = ProcessingState::failed;
    store().db()->insertPhotos({failed, frame});
    runToEnd(store().reloadArchives());
    store().setFailedBRAWCount(1);

    std::vector<IndexingViewModel::Setup> started;
    // Replaces the fixture's empty hook with one that stores the setup of each run, in starting
    // order: first the busy run, then the repair.
    store().startRunHook = [&](IndexingViewModel& run) { started.push_back(run.setup()); };
    store().startIndexing(busy, store().db(), store().previewStore(), false, std::nullopt);
    // Asking twice while a run is active must leave a single queue entry, so repeated requests
    // cannot start the same repair twice.
    for (int i = 0; i < 2; ++i) {
        store().repairBRAWIndexing();
        // The repair looks for its archives in the store's own work.
        runToEnd(store().taskScope().idle());
    }
    EXPECT_EQ(store().brawRepairQueue(), (IDList{*clips.id}));
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("BRAW repair is queued and will start when Busy finishes."));

    // The waiting repair may start once the current run has ended, so the phase is set to
    // completed before the next repair is requested.
    store().indexing()->setProgress(progressIn(IndexPhase::Kind::completed));
    EXPECT_TRUE(runToEnd(store().startNextBRAWRepair()));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started.back().archive.id, clips.id);
    EXPECT_TRUE(started.back().skipDiscovery);
    EXPECT_EQ(sql("SELECT relativePath, processingState FROM photo ORDER BY relativePath"),
              (std::vector<std::string>{"a.braw|0", "a.braw#1|5"}));
    EXPECT_TRUE(store().brawRepairQueue().empty());
}

TEST_F(RemovalTest, BRAWRepairNeedsVideoIndexing) {
    harness.settings.setIndexVideo(false);
    store().setFailedBRAWCount(2);
    // No event loop turn follows the call, so the setting has to be checked, and the notice set,
    // before any asynchronous work begins.
    store().repairBRAWIndexing();
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Turn on Index video files before repairing BRAW indexing."));
}
