/*
 * Drives a LibraryStore through the changes a user makes to an archive: moving it to another
 * folder, excluding folders, rebuilding its index and asking for scans. Each test builds archive
 * and photo rows, calls the store, then compares the store's own state with what sqlite3 reads
 * from the database files. The shared fixture hooks the start of a run, so a run is normally just
 * recorded and stays active until the test gives it a final phase or clears it. Much of the
 * store's work goes on after a call returns, so tests wait on a signal or a condition, or let a
 * fixed time pass where nothing should happen.
 */
#include "IndexingTestSupport.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"

#include "Database/DataFolder.h"
#include "Platform/Clocks.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/ArchiveOpener.h"
#include "Store/IndexingViewModel.h"
#include "Store/PanelPresenter.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// Stands in for the user at the file panels. A folder request is answered with whatever folder
// holds at that moment, and an empty optional is a panel closed without a choice; the save and
// open panels answer with nothing.
class FolderAnswer final : public PanelPresenter {
public:
    std::optional<std::string> folder;
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest) override {
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override { co_return {}; }
};

// A progress value that carries just a phase, for tests that end a recorded run by hand.
IndexProgress progressIn(IndexPhase::Kind kind) {
    IndexProgress progress;
    progress.phase = IndexPhase{kind, {}};
    return progress;
}

// Gives work that was left for later a fixed time to land. It is needed before checking that
// something did not happen, since no signal can announce that.
void settle(std::chrono::milliseconds span = std::chrono::milliseconds(300)) {
    runToEnd(sleepFor(span));
}

class ArchiveChangeTest : public ::testing::Test {
protected:
    // The order matters: the database must be open and its follow-up work done before the hook and
    // the test's rows go in, so that neither gets mixed up with what opening the library does.
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        pax::testing::waitForUpkeepAfterOpen(store());
        // The setup is copied out, so a test can still read it after the run itself has been
        // replaced or cleared. While this hook is set no files are walked.
        store().startRunHook = [this](IndexingViewModel& run) { started.push_back(run.setup()); };
        // An hour is far longer than a test, so no timed refresh comes between two readings of the
        // library's state.
        store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
        store().setPanelPresenter(&panels);
        root = pax::testing::makeScratchFolder("paxellon-archive");
    }
    // The override is static and outlives this test's store. Left in place, it would answer the
    // folder checks of the next test.
    void TearDown() override { LibraryStore::pathExistenceForTesting = nullptr; }
    LibraryStore& store() { return *harness.store; }
    // Runs a statement through sqlite3 on the database file, outside the store's own connection,
    // so it sees what was really committed. It also serves to write rows and triggers. Columns of
    // a row come back joined by a bar, as in has.jpg|4.
    std::vector<std::string> sql(const std::string& statement) const {
        return pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
    // The folder is made first so that the bookmark has something to point at. The insert gives
    // the archive its id, and the reload makes the store know it. Several archives may share one
    // folder, which some tests use to show that work goes by archive id.
    Archive addArchive(const std::string& name, const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        auto archive = makeArchive(name);
        archive.lastResolvedPath = folder.string();
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());
        archive = store().db()->insertArchive(archive);
        runToEnd(store().reloadArchives());
        return archive;
    }
    // Adds rows without any files on disk. The ids come back in the order of the paths, which
    // callers rely on when they pick out ids by position.
    std::vector<std::int64_t> addPhotos(const Archive& archive, const std::vector<std::string>& paths,
                                        ProcessingState state = ProcessingState::complete) {
        std::vector<Photo> photos;
        for (const auto& path : paths) {
            auto photo = makePhoto(*archive.id, path);
            photo.processingState = state;
            photos.push_back(photo);
        }
        return store().db()->insertPhotos(photos);
    }
    // Starts a run directly instead of asking for a scan, so no queue is involved and the run is
    // already in place when this returns.
    void start(const Archive& archive) {
        store().startIndexing(archive, store().db(), store().previewStore(), false, std::nullopt);
    }
    StoreHarness harness;
    FolderAnswer panels;
    // Setups in the order their runs began; tests clear it when the runs so far should not count.
    std::vector<IndexingViewModel::Setup> started;
    std::filesystem::path root;
};

}  // namespace

// ---- relinking ----

TEST(RelinkWithoutLibraryTests, WithoutADatabaseTheArchiveIsNotReady) {
    StoreHarness harness({}, false);
    auto archive = makeArchive("A");
    // Set by hand because no database is there to give one. The archive has an id like any saved
    // one, which leaves the missing database as the reason for the refusal.
    archive.id = 3;
    EXPECT_EQ(runToEnd(harness.store->relinkArchive(archive)),
              LibraryStore::RelinkOutcome::failed("Archive not ready."));
}

// Takes one archive through three answers from the panel: closed, a folder without the files, and
// a folder with one of them. The first two must leave the archive as it was, so the third starts
// from the same state.
TEST_F(ArchiveChangeTest, RelinkingChecksTheSampledFilesInTheChosenFolder) {
    const auto archive = addArchive("Trip", root / "old");
    addPhotos(archive, {"a/1.jpg", "a/2.jpg", "b/3.jpg"});
    // Both marks are set beforehand so that a successful relink can be seen to clear them and a
    // refused one to keep them.
    store().setOfflineArchiveIDs({*archive.id});
    store().setNeedsRelinkArchiveIDs({*archive.id});

    panels.folder.reset();
    EXPECT_EQ(runToEnd(store().relinkArchive(archive)), LibraryStore::RelinkOutcome::cancelled());
    EXPECT_FALSE(store().busyMessage());

    const auto wrong = root / "wrong";
    // The subfolder a exists here but is empty, so matching folder names alone must not pass for
    // the archive's files.
    std::filesystem::create_directories(wrong / "a");
    panels.folder = wrong.string();
    EXPECT_EQ(runToEnd(store().relinkArchive(archive)), LibraryStore::RelinkOutcome::notFound());
    EXPECT_EQ(sql("SELECT lastResolvedPath FROM archive"), std::vector<std::string>{(root / "old").string()});
    EXPECT_TRUE(store().offlineArchiveIDs().contains(*archive.id));
    EXPECT_FALSE(store().busyMessage());

    const auto right = root / "moved";
    std::filesystem::create_directories(right / "b");
    std::ofstream(right / "b" / "3.jpg") << "x";  // one of the sampled files is enough
    panels.folder = right.string();
    EXPECT_EQ(runToEnd(store().relinkArchive(archive)), LibraryStore::RelinkOutcome::relinked());
    EXPECT_EQ(sql("SELECT lastResolvedPath FROM archive"), std::vector<std::string>{right.string()});
    EXPECT_FALSE(store().offlineArchiveIDs().contains(*archive.id));
    EXPECT_FALSE(store().needsRelinkArchiveIDs().contains(*archive.id));
    EXPECT_TRUE(store().playbackReachableArchiveIDs().contains(*archive.id));
    EXPECT_TRUE(store().verifiedAccessBookmarks().contains(*archive.id));
    const auto saved = store().db()->archiveWithID(*archive.id);
    ASSERT_TRUE(saved && saved->rootBookmark);
    // Opening the saved bookmark proves that it leads to the new folder; the path column checked
    // above could be right while the bookmark still pointed at the old one.
    const auto opened = runToEnd(openArchiveFolder(*saved->rootBookmark, false));
    EXPECT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.root, right.string());
    EXPECT_FALSE(store().busyMessage());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo"), std::vector<std::string>{"3"}) << "records kept";
}

// Opens of one folder that overlap share one run: each caller gets the
// answer whole, not only the first to read it.
TEST_F(ArchiveChangeTest, OverlappingOpensOfOneFolderEachGetItsRootAndAccess) {
    const auto folder = root / "shared";
    std::filesystem::create_directories(folder);
    const Blob bookmark = SecurityScopedBookmarkStore::makeBookmark(folder.string());
    std::vector<QCoro::Task<OpenedArchive>> opening;
    // A QCoro task starts running when it is created, so all eight opens are under way before the
    // first result is read.
    for (int i = 0; i < 8; ++i) opening.push_back(openArchiveFolder(bookmark, true));
    for (std::size_t i = 0; i < opening.size(); ++i) {
        const OpenedArchive opened = runToEnd(std::move(opening[i]));
        EXPECT_TRUE(opened.isOpen()) << i;
        EXPECT_EQ(opened.root, folder.string()) << i;
        EXPECT_TRUE(opened.access) << i;
    }
}

TEST_F(ArchiveChangeTest, RelinkingAnArchiveWithNothingIndexedSkipsTheCheck) {
    const auto archive = addArchive("Trip", root / "old");
    // A pending photo does not count as indexed, so there is no sample to look for and even an
    // empty folder is accepted.
    addPhotos(archive, {"a/1.jpg"}, ProcessingState::pending);
    const auto empty = root / "empty";
    std::filesystem::create_directories(empty);
    panels.folder = empty.string();
    EXPECT_EQ(runToEnd(store().relinkArchive(archive)), LibraryStore::RelinkOutcome::relinked());
}

TEST_F(ArchiveChangeTest, AFolderThatDoesNotAnswerIsNotReportedAsNotFound) {
    const auto archive = addArchive("Trip", root / "old");
    addPhotos(archive, {"a/1.jpg"});
    std::filesystem::create_directories(root / "hung");
    panels.folder = (root / "hung").string();
    // The limit is 0.3 seconds and the probe below takes 1.5, so the limit always passes first.
    store().relinkProbeTimeoutSeconds = 0.3;
    LibraryStore::pathExistenceForTesting = [](const std::vector<std::string>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The late answer is no. If the store waited for it, the outcome would be notFound, so the
        // failed outcome shows that the time limit decided.
        return false;
    };
    EXPECT_EQ(runToEnd(store().relinkArchive(archive)),
              LibraryStore::RelinkOutcome::failed("That folder isn't responding. If it's on a network drive, "
                                                  "check the connection and try again."));
    EXPECT_EQ(sql("SELECT lastResolvedPath FROM archive"), std::vector<std::string>{(root / "old").string()});
    EXPECT_FALSE(store().busyMessage());
}

// The archive has no photos, so there are no files to sample; the failure comes from saving access
// to a folder that was never created.
TEST_F(ArchiveChangeTest, RelinkingToAFolderThatVanishedFailsWithTheReason) {
    const auto archive = addArchive("Trip", root / "old");
    panels.folder = (root / "vanished").string();
    const auto outcome = runToEnd(store().relinkArchive(archive));
    EXPECT_EQ(outcome.kind, LibraryStore::RelinkOutcome::Kind::failed);
    EXPECT_TRUE(outcome.message.startsWith("Couldn't save access")) << outcome.message.toStdString();
}

// ---- exclusions ----

TEST_F(ArchiveChangeTest, ExcludingAFolderRemovesItsRecordsAndForgetsTheStatesAbove) {
    auto archive = addArchive("Trip", root);
    addPhotos(archive, {"Trips/Old/1.jpg", "Trips/Old/x/2.jpg", "Trips/New/3.jpg", "Other/4.jpg"});
    const auto id = std::to_string(*archive.id);
    // The empty path is the archive's root. Excluding Trips/Old must drop its own state and that
    // of Trips/Old/x along with the records, and also the states of its ancestors Trips and the
    // root. Of these six, Other and Trips/New remain.
    for (const char* folder : {"", "Trips", "Trips/Old", "Trips/Old/x", "Trips/New", "Other"})
        sql("INSERT INTO folder_state (archiveId, relativePath, mtime) VALUES (" + id + ", '" + folder +
            "', 1)");

    // Given with slashes at both ends and stored as Trips/Old, the form the photo paths use.
    runToEnd(store().saveExclusions(*archive.id, {"/Trips/Old/"}));
    EXPECT_EQ(sql("SELECT relativePath FROM photo ORDER BY relativePath"),
              (std::vector<std::string>{"Other/4.jpg", "Trips/New/3.jpg"}));
    EXPECT_EQ(sql("SELECT relativePath FROM folder_state ORDER BY relativePath"),
              (std::vector<std::string>{"Other", "Trips/New"}));
    EXPECT_EQ(sql("SELECT excludedPaths FROM archive"), std::vector<std::string>{"[\"Trips/Old\"]"});
    settle();
    EXPECT_TRUE(started.empty()) << "excluding alone needs no scan";

    // The same list written with other slashes changes nothing.
    const auto revision = store().libraryRevision();
    // Trips/Old// trims to the entry already saved, and a lone slash trims to nothing and drops
    // out, so the list is equal to the stored one and the library revision must not move.
    runToEnd(store().saveExclusions(*archive.id, {"Trips/Old//", "/"}));
    EXPECT_EQ(store().libraryRevision(), revision);

    // Re-including it forgets its parent's state and scans for the files that came back.
    runToEnd(store().saveExclusions(*archive.id, {}));
    // The parent's state already went with the exclusion, so the same two rows are left; the
    // siblings keep theirs.
    EXPECT_EQ(sql("SELECT relativePath FROM folder_state ORDER BY relativePath"),
              (std::vector<std::string>{"Other", "Trips/New"}));
    settle();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_FALSE(started.front().skipDiscovery);
    // The run must carry the new, empty list. With the old one it would skip the very files it was
    // started to find.
    EXPECT_TRUE(started.front().scanConfiguration.excludedRelativePaths.empty());
}

// The records an exclusion removes leave their collections, and the counts the
// sidebar shows follow at once. Fault caught: the store kept the counts read
// before the exclusion (an emptied collection still read 2).
TEST_F(ArchiveChangeTest, AnExclusionLowersTheCountsOfTheCollectionsItEmpties) {
    auto archive = addArchive("Trip", root);
    const auto all = addPhotos(archive, {"Old/1.jpg", "Old/2.jpg", "New/3.jpg"});
    const auto best = *runToEnd(store().createCollection(QStringLiteral("Best")));
    const auto old = *runToEnd(store().createCollection(QStringLiteral("Old days")));
    runToEnd(store().addPhotosToCollection(all, best));
    runToEnd(store().addPhotosToCollection({all[0], all[1]}, old));
    const auto counts = [&] {
        std::map<std::int64_t, std::int64_t> byCollection;
        for (const auto& collection : store().collections())
            byCollection[collection.id] = collection.photoCount;
        return byCollection;
    };
    // Checked before the exclusion so that the store is known to hold the higher counts, which the
    // later comparison must see replaced.
    ASSERT_EQ(counts(), (std::map<std::int64_t, std::int64_t>{{best, 3}, {old, 2}}));

    runToEnd(store().saveExclusions(*archive.id, {"Old"}));
    // Two of the three photos lie under Old: Best goes from 3 to 1, and Old days from 2 to 0. The
    // emptied collection stays in the list with a count of zero.
    EXPECT_EQ(counts(), (std::map<std::int64_t, std::int64_t>{{best, 1}, {old, 0}}));
}

TEST_F(ArchiveChangeTest, AnExclusionWhoseSaveFailsLeavesEveryPhotoAndMembershipInPlace) {
    auto archive = addArchive("Trip", root);
    const auto all = addPhotos(archive, {"Old/1.jpg", "Old/2.jpg", "New/3.jpg"});
    const auto collection = *runToEnd(store().createCollection(QStringLiteral("Best")));
    runToEnd(store().addPhotosToCollection(all, collection));
    const auto savedList = sql("SELECT excludedPaths FROM archive");
    // Every update of the archive table now aborts, while deleting photos is still allowed. The
    // records can therefore survive only if their removal and the saving of the list succeed or
    // fail together.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON archive BEGIN SELECT RAISE(ABORT, 'refused'); END");

    runToEnd(store().saveExclusions(*archive.id, {"Old"}));
    EXPECT_EQ(sql("SELECT relativePath FROM photo ORDER BY relativePath"),
              (std::vector<std::string>{"New/3.jpg", "Old/1.jpg", "Old/2.jpg"}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM collectionphoto"), std::vector<std::string>{"3"});
    EXPECT_EQ(sql("SELECT excludedPaths FROM archive"), savedList);
    ASSERT_TRUE(store().noticeMessage());
    EXPECT_TRUE(store().noticeMessage()->startsWith("Couldn't save the excluded folders"))
        << store().noticeMessage()->toStdString();
}

TEST_F(ArchiveChangeTest, ExcludingDuringTheArchivesRunStopsItQuietlyAndResumesWithoutAWalk) {
    const auto archive = addArchive("Trip", root);
    addPhotos(archive, {"Old/1.jpg", "New/2.jpg"});
    // Marks the archive as having been walked to the end before, which is what lets the resumed
    // run skip discovery.
    store().db()->setSettingFlag("discoveryComplete-" + std::to_string(*archive.id), true);
    // The second pass needs the first: it takes back the exclusion of Old that the first one
    // saved.
    for (bool reinclude : {false, true}) {
        SCOPED_TRACE(reinclude);
        store().setIndexing(nullptr);
        start(archive);
        const auto run = store().indexing();
        // The run ends as cancelled a moment after it was asked to stop.
        QTimer::singleShot(150, [run] { run->setProgress(progressIn(IndexPhase::Kind::cancelled)); });
        // Starting the run above recorded it too. Clearing leaves just the run that the store
        // starts again by itself.
        started.clear();
        // The timer fires while this call keeps the event loop turning. The old run has ended and
        // the new one has begun by the time it returns, so the checks below need no further wait.
        runToEnd(store().saveExclusions(*archive.id,
                                        reinclude ? std::set<std::string>{} : std::set<std::string>{"Old"}));
        EXPECT_TRUE(store().suppressCancelRecord());
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started.front().skipDiscovery, !reinclude) << "folders that came back need a walk";
    }
}

// ---- rebuilds ----

TEST_F(ArchiveChangeTest, ARebuildIsRefusedWhileAnyRunIsActive) {
    const auto a = addArchive("Alpha", root);
    const auto b = addArchive("Beta", root);
    start(b);
    // Alpha itself is idle; a run over another archive is enough to refuse, and the message names
    // the archive being run.
    store().rebuildIndex(a);
    EXPECT_EQ(
        store().rebuildBlockedMessage(),
        OptionalText(QString::fromUtf8("Indexing is running (Beta). Let it finish or cancel it, then rebuild "
                                       "\u2014 a rebuild deletes this archive's previews and search data "
                                       "first, and doing that under a live run isn't safe.")));
}

TEST_F(ArchiveChangeTest, ARebuildOfAnUnreachableFolderDeletesNothing) {
    // Covers both ways of being unreachable: a path that was never created, and no resolved path
    // at all.
    for (bool absent : {false, true}) {
        SCOPED_TRACE(absent);
        auto archive = addArchive("Drive", root);
        addPhotos(archive, {"1.jpg"});
        if (absent)
            archive.lastResolvedPath.reset();
        else
            archive.lastResolvedPath = (root / "unplugged").string();
        // Cleared so that the second pass cannot succeed on the message left by the first.
        store().setRebuildBlockedMessage(std::nullopt);
        QSignalSpy message(&store(), &LibraryStore::rebuildBlockedMessageChanged);
        store().rebuildIndex(archive);
        // The message may be set within the call itself. Waiting then would miss the signal and
        // run into the time limit, so the count is looked at first.
        ASSERT_TRUE(message.count() > 0 || message.wait(5000));
        EXPECT_EQ(
            store().rebuildBlockedMessage(),
            OptionalText("Drive isn't connected right now, so its index was left untouched. Reconnect the "
                         "drive or folder, then rebuild."));
        // Each pass adds its own archive named Drive, so the count goes by id and not by name.
        EXPECT_EQ(sql("SELECT COUNT(*) FROM photo WHERE archiveId = " + std::to_string(*archive.id)),
                  std::vector<std::string>{"1"});
    }
}

TEST_F(ArchiveChangeTest, ARebuildDeletesTheArchivesDataKeepsItsRowAndIndexesAgain) {
    auto archive = addArchive("Drive", root);
    // Shares the folder with Drive, so a deletion that went by path instead of archive id would
    // take this archive's rows too.
    const auto other = addArchive("Other", root);
    const auto ids = addPhotos(archive, {"1.jpg", "2.jpg"});
    const auto otherIDs = addPhotos(other, {"3.jpg"});
    store().previewStore()->savePreviews(
        {PreviewRecord{ids[0], *archive.id, Blob{1}}, PreviewRecord{otherIDs[0], *other.id, Blob{2}}});
    const auto id = std::to_string(*archive.id);
    sql("INSERT INTO folder_state (archiveId, relativePath, mtime) VALUES (" + id + ", '', 1)");
    QSignalSpy runs(&store(), &LibraryStore::indexingChanged);
    store().rebuildIndex(archive);
    ASSERT_TRUE(runs.wait(5000));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().archive.id, archive.id);
    // The hooked run adds no files, so Drive has no photos left here and the one remaining row
    // belongs to the other archive.
    EXPECT_EQ(sql("SELECT archiveId FROM photo"), std::vector<std::string>{std::to_string(*other.id)});
    EXPECT_EQ(sql("SELECT COUNT(*) FROM folder_state"), std::vector<std::string>{"0"});
    EXPECT_EQ(sql("SELECT name FROM archive WHERE id = " + id), std::vector<std::string>{"Drive"});
    // Previews live in a database file of their own, so their deletion has to be checked apart
    // from the index.
    EXPECT_EQ(pax::testing::sqlite3Lines(applicationDataDirectory() / "previews.sqlite",
                                         "SELECT archiveId FROM preview"),
              std::vector<std::string>{std::to_string(*other.id)});
}

TEST_F(ArchiveChangeTest, ARunStartedWhileTheFolderIsProbedStopsTheRebuild) {
    auto archive = addArchive("Drive", root);
    const auto other = addArchive("Other", root);
    addPhotos(archive, {"1.jpg"});
    // The folder answers only once the other run has started.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // Holds the probe until the test lets it go. The flag is shared by value with the lambda, so
    // it stays alive even if the probe is still looping when the test's own variables are gone.
    LibraryStore::pathExistenceForTesting = [released](const std::vector<std::string>&) {
        while (!*released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The folder counts as reachable, so the rebuild can be stopped here only by a second look
        // for active runs after the probe.
        return true;
    };
    QSignalSpy message(&store(), &LibraryStore::rebuildBlockedMessageChanged);
    store().rebuildIndex(archive);
    start(other);  // a queued scan starts before the probe answers
    *released = true;
    ASSERT_TRUE(message.count() > 0 || message.wait(5000));
    EXPECT_TRUE(store().rebuildBlockedMessage()->startsWith("Indexing is running (Other)."));
    // A rebuild that went ahead after all would need time to delete its rows; without this pause
    // the count could be read too early.
    settle();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo WHERE archiveId = " + std::to_string(*archive.id)),
              std::vector<std::string>{"1"});
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(ArchiveChangeTest, ARebuildKeepsEachCollectionByPathAndReportsFilesThatAreGone) {
    const auto folder = root / "Shoot";
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    for (const char* path : {"a/1.jpg", "a/2.jpg", "b/3.jpg", "b/4.jpg"})
        pax::testing::writeImage(folder / path, 64, 48);
    const auto archive = addArchive("Shoot", folder);
    store().startRunHook = nullptr;  // the real walk, both times
    // Looks at whichever run the store holds now, so after a rebuild it is of use only once the
    // new run has taken the old one's place.
    const auto runEnds = [&] {
        return pax::testing::eventually([&] { return !LibraryStore::isActiveRun(store().indexing()); },
                                        std::chrono::minutes(2));
    };
    start(archive);
    ASSERT_TRUE(runEnds());
    ASSERT_EQ(sql("SELECT COUNT(*) FROM photo WHERE archiveId = " + std::to_string(*archive.id)),
              std::vector<std::string>{"4"});

    const auto trips = store().db()->createCollection("Trips");
    const auto best = store().db()->createCollection("Best");
    const auto idOf = [&](const std::string& path) {
        return std::stoll(sql("SELECT id FROM photo WHERE relativePath = '" + path + "'").at(0));
    };
    // Five memberships in all: three in Trips and two in Best, with a/1.jpg in both.
    store().db()->addPhotosToCollection({idOf("a/1.jpg"), idOf("b/3.jpg"), idOf("b/4.jpg")}, trips);
    store().db()->addPhotosToCollection({idOf("a/1.jpg"), idOf("a/2.jpg")}, best);
    // Names each membership by collection and path, since the photo ids change with a rebuild and
    // could not be compared.
    const std::string byPath =
        "SELECT c.name || ':' || p.relativePath FROM collectionphoto cp JOIN collection c ON c.id = "
        "cp.collectionId JOIN photo p ON p.id = cp.photoId ORDER BY 1";
    const auto before = sql(byPath);
    const auto oldIDs = sql("SELECT id FROM photo ORDER BY id");

    // One file in both collections is gone by the time of the rebuild.
    std::filesystem::remove(folder / "a/1.jpg");
    // Cleared so that the notice waited for below can come only from the rebuild.
    store().setNoticeMessage(std::nullopt);
    const auto firstRun = store().indexing();
    store().rebuildIndex(archive);
    // The first run has already ended, so waiting for the end straight away would return at once.
    // The change of run has to be seen first.
    ASSERT_TRUE(pax::testing::eventually([&] { return store().indexing() != firstRun; }));
    ASSERT_TRUE(runEnds());
    ASSERT_TRUE(pax::testing::eventually([&] { return store().noticeMessage().has_value(); }));

    EXPECT_NE(sql("SELECT id FROM photo ORDER BY id"), oldIDs) << "the rebuild adds the files anew";
    std::vector<std::string> expected;
    // Of the five rows the two for a/1.jpg fall away, which leaves a/2.jpg in Best and b/3.jpg and
    // b/4.jpg in Trips.
    for (const auto& row : before)
        if (row.find("a/1.jpg") == std::string::npos) expected.push_back(row);
    EXPECT_EQ(sql(byPath), expected);
    // The lost file was in two collections but is counted as one photo.
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("1 photo of Shoot is no longer in its collections: its file wasn't found when the "
                           "archive was rebuilt."));
    // Nothing carried over may remain after the run, or a file that turns up later at the same
    // path could be put back into its old collections.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM carried_membership"), std::vector<std::string>{"0"});

    // The file put back later is a new photo, in no collection.
    pax::testing::writeImage(folder / "a/1.jpg", 64, 48);
    store().setNoticeMessage(std::nullopt);
    start(archive);
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photo WHERE relativePath = 'a/1.jpg'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(sql(byPath), expected);
}

// ---- scan requests ----

TEST_F(ArchiveChangeTest, ScanRequestsQueueBehindAnotherRunWithTheirNotices) {
    const auto a = addArchive("Alpha", root);
    const auto b = addArchive("Beta", root);
    start(a);
    // Asking for the archive that is being indexed queues nothing and gets its notice at once; the
    // request for Beta below is answered a little later, hence the pause after it.
    store().scanForNewFiles(a, false);
    EXPECT_EQ(store().noticeMessage(), OptionalText("Alpha is already being indexed."));
    store().scanForNewFiles(b, false);
    settle();
    EXPECT_EQ(
        store().noticeMessage(),
        OptionalText(QString::fromUtf8("Beta queued \u2014 it scans when Alpha finishes. See Activity.")));
    store().scanForNewFiles(b, false);
    settle();
    EXPECT_EQ(store().noticeMessage(),
              OptionalText(QString::fromUtf8("Beta is already queued \u2014 see Activity.")));
    // Two requests for Beta leave one entry in the queue.
    EXPECT_EQ(store().scanNewQueue(), (IDList{*b.id}));
    EXPECT_EQ(store().queuedScanIDs(), (IDList{*b.id}));

    // Beta is still queued at this point, yet the notice is about the connection: being offline is
    // looked at before the queue.
    store().setOfflineArchiveIDs({*b.id});
    store().scanForNewFiles(b, false);
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Beta isn't connected. Reconnect the drive or folder, then scan."));

    // A folder scan does not queue behind a run as an archive scan does; it is refused, and no
    // further run starts.
    store().scanFolder(*b.id, "Trips");
    EXPECT_EQ(store().noticeMessage(),
              OptionalText("Indexing is already running. Let it finish, then scan this folder."));
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(ArchiveChangeTest, FolderScansTrimSlashesAndAnEmptyFolderScansTheArchive) {
    const auto a = addArchive("Alpha", root);
    store().scanFolder(*a.id, "/Trips/2019/");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.back().subpath, std::optional<std::string>("Trips/2019"));
    for (const char* whole : {"/", ""}) {
        // The run recorded before is still active and would block the next request, so it is
        // cleared first.
        store().setIndexing(nullptr);
        store().scanFolder(*a.id, whole);
        // The scan of a whole archive starts a moment after the request, while the folder scan
        // above had begun by the time its call returned.
        settle();
        EXPECT_EQ(started.back().subpath, std::nullopt);
    }
    EXPECT_EQ(started.size(), 3u);
}

TEST_F(ArchiveChangeTest, ARetryScanResetsFailedFilesButRAWAndRequeuesPhotosWithoutPreviews) {
    const auto a = addArchive("Alpha", root);
    addPhotos(a, {"bad.jpg", "clip.braw"}, ProcessingState::failed);
    const auto complete = addPhotos(a, {"has.jpg", "lacks.jpg"});
    // Gives a preview to has.jpg alone, so lacks.jpg is complete by its state but has nothing to
    // show.
    store().previewStore()->savePreviews({PreviewRecord{complete[0], *a.id, Blob{1}}});
    store().scanForNewFiles(a, true);
    QSignalSpy runs(&store(), &LibraryStore::indexingChanged);
    ASSERT_TRUE(runs.wait(5000));
    // Failed is 5 and complete is 4 here. bad.jpg goes from 5 to 0 and lacks.jpg from 4 to 0 to be
    // processed again; clip.braw stays failed and has.jpg stays complete.
    EXPECT_EQ(sql("SELECT relativePath, processingState FROM photo ORDER BY relativePath"),
              (std::vector<std::string>{"bad.jpg|0", "clip.braw|5", "has.jpg|4", "lacks.jpg|0"}));
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(ArchiveChangeTest, PhotosProgressRefreshesTheLibraryOncePerFiveHundredItems) {
    // Opening the library may already have moved the revision, so the steps are measured from
    // here.
    const auto start = store().libraryRevision();
    std::vector<qint64> revisions;
    for (std::int64_t done : {499, 500, 999, 1000}) {
        EXPECT_FALSE(store().reportPhotosIndexProgress(done, 2000));
        revisions.push_back(store().libraryRevision() - start);
    }
    // 499 is short of the first five hundred, 500 reaches it, 999 is still within the second, and
    // 1000 completes that one: two refreshes for a thousand items.
    EXPECT_EQ(revisions, (std::vector<qint64>{0, 1, 1, 2}));
    EXPECT_EQ(store().photosIndexProgress(), OptionalPhotosIndexProgress(PhotosIndexProgress{1000, 2000}));
}

TEST_F(ArchiveChangeTest, ScanDrivesQueuesEveryArchiveAndRequeuesTheRunningOneQuietly) {
    const auto a = addArchive("Alpha", root);
    const auto b = addArchive("Beta", root);
    const auto c = addArchive("Gamma", root);
    store().setOfflineArchiveIDs({*c.id});
    start(b);
    store().rescanAllArchives();
    // Gamma is offline and left out. Beta is queued again although it is the one running, so its
    // present run is to end without being recorded as cancelled.
    EXPECT_EQ(store().scanNewQueue(), (IDList{*a.id, *b.id}));
    EXPECT_TRUE(store().suppressCancelRecord());

    // With nothing running the queue starts at once.
    store().setIndexing(nullptr);
    store().setScanNewQueue({});
    started.clear();
    store().rescanAllArchives();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().archive.id, a.id);
    // Alpha left the queue when its run began, and Beta waits for that run to finish.
    EXPECT_EQ(store().scanNewQueue(), (IDList{*b.id}));
}
