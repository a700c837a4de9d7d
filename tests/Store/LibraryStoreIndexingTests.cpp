/*
 * Drives the store's side of an indexing run from start to finished record: the settings a run is
 * given, queueing behind an active run, pausing for storage, live counts, and what remains on
 * screen afterwards. Most tests use a fixture whose hook receives the started run, then set the
 * run's progress by hand and call indexingRunFinished() to play its end. Order matters there,
 * because a start while a run is active only queues the archive. Two tests let a real run index
 * files from a scratch folder. Others need no run at all and check the record texts, the storage
 * figures, the preview retry walk and the skipped-file counts.
 */
#include "StoreTestSupport.h"

#include "IndexingTestSupport.h"

#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Database/SkippedFiles.h"
#include "Database/Sqlite.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/IndexingViewModel.h"
#include "support/Eventually.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <sys/statvfs.h>

using namespace pax;
using pax::testing::eventually;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

// Progress with nothing but its phase set. The overload below serves phases without a message,
// while failed phases come in through this one with their text.
IndexProgress progressIn(IndexPhase phase) {
    IndexProgress progress;
    progress.phase = std::move(phase);
    return progress;
}
IndexProgress progressIn(IndexPhase::Kind kind) {
    return progressIn(IndexPhase{kind, {}});
}

// The store is open and idle here, and runs are played rather than executed. Tests that need a
// real run build their own harness instead, without the hook.
class IndexingTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        pax::testing::waitForUpkeepAfterOpen(store());
        // Takes the place of the real start, so a run stays in whatever phase the test gives it.
        // The pointers don't own the runs; tests use only their number.
        store().startRunHook = [this](IndexingViewModel& run) { started.push_back(&run); };
        // An hour for both intervals keeps the live refresh from firing during a test, where it
        // would raise the library revision that some tests compare exactly.
        store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    }
    LibraryStore& store() { return *harness.store; }
    Archive addArchive(const std::string& name) {
        auto archive = store().db()->insertArchive(makeArchive(name));
        // The store keeps its own list of archives, so a new row must be reloaded before
        // archives() and the check for an empty library take it into account.
        runToEnd(store().reloadArchives());
        return archive;
    }
    void start(const Archive& archive, bool skipDiscovery = false, std::optional<std::string> subpath = {}) {
        store().startIndexing(archive, store().db(), store().previewStore(), skipDiscovery,
                              std::move(subpath));
    }
    StoreHarness harness;
    std::vector<IndexingViewModel*> started;
};

}  // namespace

TEST_F(IndexingTest, ARunStartsWithTheArchivesSettingsAndTheFirstOneOpensThePanel) {
    harness.settings.setPreviewQuality(PreviewQuality::standard);
    harness.settings.setStackingLeniency(0.65);
    harness.settings.setVideoFrameCap(12);
    auto first = makeArchive("First");
    // The archive gets an id but is never inserted, so the library is still empty, and that is
    // what makes the panel open.
    first.id = 41;
    // Two spellings of one folder: with the outer slashes trimmed both are "Trips/Old", so three
    // entries end up as two exclusions.
    first.excludedPaths = {"/Trips/Old/", "Trips/Old", "Scans"};
    start(first, true, std::string("Trips"));

    ASSERT_EQ(started.size(), 1u);
    const auto run = store().indexing();
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(store().isIndexingExpanded()) << "the first archive of an empty library";
    EXPECT_EQ(store().selectedArchiveID(), OptionalID(41));
    const auto& setup = run->setup();
    EXPECT_EQ(setup.previewGenerator.maxPixelSize, 256);
    EXPECT_DOUBLE_EQ(setup.previewGenerator.jpegQuality, 0.5);
    EXPECT_EQ(setup.previewGenerator.storedPreviewPolicy, StoredPreviewPolicy::avif(384, 48));
    EXPECT_TRUE(setup.skipDiscovery);
    EXPECT_EQ(setup.subpath, std::optional<std::string>("Trips"));
    EXPECT_EQ(setup.videoFrameCap, 12);
    EXPECT_EQ(setup.scanConfiguration.excludedRelativePaths, (std::set<std::string>{"Trips/Old", "Scans"}));
    const auto policy = setup.groupingPolicy();
    ASSERT_TRUE(policy);
    EXPECT_NEAR(policy->timeWindowSeconds, 20.55, 1e-9);
    // The threshold is worked out in double and narrowed last, 0.98 - 0.065 = 0.915. The test does
    // the same, so exact equality holds; narrowing earlier could differ in the last bit.
    EXPECT_EQ(policy->cosineThreshold, static_cast<float>(0.98 - 0.1 * 0.65));
    EXPECT_TRUE(policy->groupBursts);
    EXPECT_TRUE(store().liveRefreshTask().has_value());
}

TEST_F(IndexingTest, PreviewSettingsFollowTheQuality) {
    struct Case {
        PreviewQuality quality;
        std::int64_t edge;
        double jpeg;
        std::int64_t avifEdge, avifQuality;
    };
    // The sizes grow with the quality, but the AVIF quality does not: it goes 50, 48, 60. The
    // values are a table to be kept together, not a scale that one factor could yield.
    for (const auto& c :
         {Case{PreviewQuality::low, 192, 0.45, 256, 50}, Case{PreviewQuality::standard, 256, 0.5, 384, 48},
          Case{PreviewQuality::high, 384, 0.6, 512, 60}}) {
        harness.settings.setPreviewQuality(c.quality);
        // Without this the run of the previous round would still be active, and the start below
        // would only queue its archive.
        store().setIndexing(nullptr);
        start(addArchive("A"));
        const auto& generator = store().indexing()->setup().previewGenerator;
        EXPECT_EQ(generator.maxPixelSize, c.edge);
        EXPECT_DOUBLE_EQ(generator.jpegQuality, c.jpeg);
        EXPECT_EQ(generator.storedPreviewPolicy, StoredPreviewPolicy::avif(c.avifEdge, c.avifQuality));
        EXPECT_FALSE(generator.displayOnly);
    }
}

TEST_F(IndexingTest, WhileARunIsActiveOtherArchivesQueueSilentlyOnce) {
    const auto a = addArchive("A");
    const auto b = addArchive("B");
    start(a);
    EXPECT_FALSE(store().isIndexingExpanded()) << "a library with archives keeps the panel closed";
    const auto run = store().indexing();
    // Four starts leave one entry: B is queued once despite being asked for twice, A is already
    // running, and an archive that was never inserted has no id to queue.
    start(b);
    start(b);
    start(a);
    auto noID = makeArchive("no id");
    start(noID);
    EXPECT_EQ(store().indexing(), run);
    EXPECT_EQ(store().scanNewQueue(), (IDList{*b.id}));
    EXPECT_EQ(store().queuedScanIDs(), (IDList{*b.id}));
    EXPECT_FALSE(store().noticeMessage());
    // The hook saw just the first start, so queueing did not create a second run behind the
    // scenes.
    EXPECT_EQ(started.size(), 1u);

    // A finished run no longer blocks a start.
    run->setProgress(progressIn(IndexPhase::Kind::completed));
    // The completed phase alone lets this start through; indexingRunFinished() has not been
    // called, and the old run is still the one shown.
    start(b);
    EXPECT_EQ(store().indexing()->archiveID(), b.id);
}

TEST_F(IndexingTest, ScanConfigurationJoinsTheSettingsAndTheArchivesExclusions) {
    // Extensions are compared in lower case, so "JPG" and "jpg" become one entry and "HEIC" is
    // found as "heic".
    harness.settings.setIndexedExtensions({"JPG", "jpg", "mov", "HEIC"});
    // The video switch wins over the list: "mov" stays in the settings but is left out of the scan
    // until the switch is on again.
    harness.settings.setIndexVideo(false);
    auto archive = makeArchive("A");
    EXPECT_TRUE(store().scanConfiguration(archive).excludedRelativePaths.empty());
    auto allowed = store().scanConfiguration(archive).allowedExtensions;
    EXPECT_TRUE(allowed.contains("jpg"));
    EXPECT_TRUE(allowed.contains("heic"));
    EXPECT_FALSE(allowed.contains("mov"));
    EXPECT_FALSE(allowed.contains("JPG"));
    harness.settings.setIndexVideo(true);
    EXPECT_TRUE(store().scanConfiguration(archive).allowedExtensions.contains("mov"));
    // Leading, trailing and doubled slashes at the ends are dropped, so the first three spellings
    // all become "a/b" and the set holds two paths.
    archive.excludedPaths = {"/a/b", "a/b/", "//a/b//", "c"};
    EXPECT_EQ(store().scanConfiguration(archive).excludedRelativePaths, (std::set<std::string>{"a/b", "c"}));
}

TEST(RunRecordTests, TheRecordOfAFinishedRun) {
    using Kind = ActivityRecord::Kind;
    struct Case {
        const char* name;
        IndexProgress progress;
        bool accessLost;
        Kind kind;
        QString title, subtitle;
    };
    // filesIndexed includes the files already there at the start, so the new ones are the
    // difference: 2,500 indexed with 1,000 at the start reads "1,500 new".
    auto completed = [](std::int64_t atStart, std::int64_t indexed, std::int64_t failed,
                        std::int64_t skipped) {
        auto p = progressIn(IndexPhase::Kind::completed);
        p.filesIndexedAtStart = atStart;
        p.filesIndexed = indexed;
        p.filesFailed = failed;
        p.skippedFolders = skipped;
        return p;
    };
    auto cancelled = progressIn(IndexPhase::Kind::cancelled);
    cancelled.filesIndexed = 1;
    const QString walled = QString::fromUtf8(
        " were skipped \u2014 remove and re-add the drive to restore access, then "
        "Scan for New Files.");
    // The order of precedence shows in the rows with several causes. Skipped folders hide failed
    // files (5 failed, 2 folders: only the folders are told), and lost access replaces the
    // failure's own message. A run without new files reads "Scanned" only if the archive had files
    // before; 0 of 0 still reads "Indexed".
    const std::vector<Case> cases = {
        {"empty first run", completed(0, 0, 0, 0), false, Kind::success, "Indexed Trip",
         QString::fromUtf8("0 new \u00B7 0 total")},
        {"nothing new", completed(1234, 1234, 0, 0), false, Kind::success, "Scanned Trip", "No new files"},
        {"new files", completed(1000, 2500, 0, 0), false, Kind::success, "Indexed Trip",
         QString::fromUtf8("1,500 new \u00B7 2,500 total")},
        {"skipped folders win", completed(0, 9, 5, 2), false, Kind::failed, "Couldn't fully read Trip",
         "2 folders" + walled},
        {"one skipped folder", completed(0, 9, 0, 1), false, Kind::failed, "Couldn't fully read Trip",
         "1 folder" + walled},
        {"one failed file without reasons", completed(0, 9, 1, 0), false, Kind::failed,
         "Couldn't index 1 file in Trip", "The file format could not be decoded."},
        {"cancelled", cancelled, false, Kind::cancelled, QString::fromUtf8("Cancelled \u00B7 Trip"),
         "1 photos kept; the rest resume later"},
        {"failed, two lines", progressIn(IndexPhase::failed("Disk gone\nmore detail")), false, Kind::failed,
         QString::fromUtf8("Indexing failed \u00B7 Trip"), "Disk gone"},
        {"failed, one line", progressIn(IndexPhase::failed("Disk gone")), false, Kind::failed,
         QString::fromUtf8("Indexing failed \u00B7 Trip"), "Disk gone"},
        {"access lost", progressIn(IndexPhase::failed("x")), true, Kind::failed, "Relink Trip",
         QString::fromUtf8(
             "Paxellon lost access to this drive. Right-click it in the sidebar and choose Relink to "
             "Folder \u2014 your index is kept.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = LibraryStore::runRecord(c.progress, "Trip", c.accessLost);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind, c.kind);
        EXPECT_EQ(record->title, c.title);
        EXPECT_EQ(record->subtitle, c.subtitle);
    }
    // A run that hasn't ended has no record, and that includes a paused one, which may still go
    // on.
    for (auto kind : {IndexPhase::Kind::idle, IndexPhase::Kind::scanning, IndexPhase::Kind::paused})
        EXPECT_FALSE(LibraryStore::runRecord(progressIn(kind), "Trip", false));
}

TEST_F(IndexingTest, LostAccessIsMarkedEachTimeButNoticedOnceAndAKeptAccessClearsIt) {
    const auto a = addArchive("Trip");
    store().setIsIndexingExpanded(true);  // the failed run stays on screen
    // The same archive loses access twice. Both rounds must mark and record it, but only the first
    // may raise the notice.
    for (int round = 0; round < 2; ++round) {
        store().setIndexing(nullptr);
        start(a);
        auto failed = progressIn(IndexPhase::failed("gone"));
        failed.needsRelink = true;
        store().indexing()->setProgress(failed);
        // Emptied before each end, so a notice found afterwards was raised by this round and is
        // not left over from the last.
        store().setNoticeMessage(std::nullopt);
        store().setIsIndexingExpanded(true);
        // The hook keeps the run from ending by itself, so its end is played here; the progress
        // must be set before, as the record is made from it.
        runToEnd(store().indexingRunFinished());
        EXPECT_TRUE(store().needsRelinkArchiveIDs().contains(*a.id));
        EXPECT_EQ(store().recentActivity().front().title, "Relink Trip");
        EXPECT_EQ(store().noticeMessage().has_value(), round == 0);
    }
    EXPECT_EQ(store().recentActivity().size(), 2u);
    EXPECT_NE(store().indexing(), nullptr) << "an open panel keeps the failed run";

    store().setIndexing(nullptr);
    // The archive is still marked at this point. A run that completes proves the folder can be
    // read again, and its end takes the mark away.
    start(a);
    store().indexing()->setProgress(progressIn(IndexPhase::Kind::completed));
    runToEnd(store().indexingRunFinished());
    EXPECT_FALSE(store().needsRelinkArchiveIDs().contains(*a.id));
}

TEST_F(IndexingTest, ASuppressedCancelLeavesNoRecordAndTheFlagCleared) {
    start(addArchive("Trip"));
    // The flag holds for one cancel only. If it stayed set, the next cancel by the user would
    // vanish from the activity list too.
    store().setSuppressCancelRecord(true);
    store().indexing()->setProgress(progressIn(IndexPhase::Kind::cancelled));
    runToEnd(store().indexingRunFinished());
    EXPECT_TRUE(store().recentActivity().empty());
    EXPECT_FALSE(store().suppressCancelRecord());
}

TEST_F(IndexingTest, AFinishedRunLingersAndARunStartedMeanwhileIsNotCleared) {
    const auto a = addArchive("A");
    const auto b = addArchive("B");
    start(a);
    store().indexing()->setProgress(progressIn(IndexPhase::Kind::completed));
    const auto revision = store().libraryRevision();
    runToEnd(store().indexingRunFinished());
    // The end of a run raises the revision exactly once, so the grid reads the library one time
    // rather than once per step.
    EXPECT_EQ(store().libraryRevision(), revision + 1);
    EXPECT_NE(store().indexing(), nullptr) << "still shown right after the end";
    start(b);
    const auto second = store().indexing();
    // The first run's linger runs out while the second is on show. The clearing must compare runs
    // first, or it would take the new one off the screen. The extra 300 ms leave room for a late
    // timer.
    runToEnd(sleepFor(LibraryStore::finishedRunLinger + std::chrono::milliseconds(300)));
    EXPECT_EQ(store().indexing(), second);

    second->setProgress(progressIn(IndexPhase::Kind::completed));
    runToEnd(store().indexingRunFinished());
    // Now the lingering run is still the one shown, so the same wait ends with no run at all.
    runToEnd(sleepFor(LibraryStore::finishedRunLinger + std::chrono::milliseconds(300)));
    EXPECT_EQ(store().indexing(), nullptr);
}

TEST_F(IndexingTest, StorageGuardPausesAndResumesOnlyWhatItPaused) {
    // Gigabytes are decimal here: a limit of 50 is reached at 50,000,000,000 bytes, and reaching
    // it exactly is enough.
    harness.settings.setStorageLimitGB(50);
    constexpr std::int64_t plenty = 100'000'000'000;
    struct Case {
        const char* name;
        // The phase and pausedForStorageBefore together tell whose pause it is. Paused with the
        // flag off is the user's own, which the guard must neither claim nor lift, unless the run
        // itself stopped on a full disk.
        IndexPhase::Kind phase;
        bool pausedForStorageBefore;
        std::int64_t used, free;
        bool limit, low, pausedForStorageAfter;
        // The run paused itself: its results found the disk full.
        bool stoppedOnFullDisk = false;
    };
    // The last two rows have the same phase, usage, free space and stop; only the flag from before
    // differs. Off, the stop is new and is told as low space despite the room. On, it was told
    // already, so the guard lets go and the run may try again.
    const Case cases[] = {
        {"fine", IndexPhase::Kind::processing, false, 1, plenty, false, false, false},
        {"limit reached exactly", IndexPhase::Kind::processing, false, 50'000'000'000, plenty, true, false,
         true},
        {"low disk", IndexPhase::Kind::processing, false, 1, 1'999'999'999, false, true, true},
        {"user's pause stays untouched", IndexPhase::Kind::paused, false, 50'000'000'000, plenty, true, false,
         false},
        {"guard's pause lifted", IndexPhase::Kind::paused, true, 1, plenty, false, false, false},
        {"user's pause not resumed", IndexPhase::Kind::paused, false, 1, plenty, false, false, false},
        {"unreadable volume is unlimited", IndexPhase::Kind::processing, false, 1,
         std::numeric_limits<std::int64_t>::max(), false, false, false},
        // A run that stopped on a full disk waits as the guard's own pause,
        // told as low space, and is let go once the disk has room.
        {"stopped on a full disk", IndexPhase::Kind::paused, false, 1, 0, false, true, true, true},
        {"stopped on a full disk, room again", IndexPhase::Kind::paused, true, 1, plenty, false, false, false,
         true},
        // A quota refuses writes on a volume with room: told for a pass, then retried.
        {"stopped on a quota", IndexPhase::Kind::paused, false, 1, plenty, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard is handed the run and both figures directly, so neither an archive with id 7
        // nor a real full disk is needed.
        auto run = std::make_shared<IndexingViewModel>(7);
        auto progress = progressIn(c.phase);
        progress.stoppedOnFullDisk = c.stoppedOnFullDisk;
        run->setProgress(progress);
        store().setPausedForStorage(c.pausedForStorageBefore);
        store().applyStorageGuard(run, c.used, c.free);
        EXPECT_EQ(store().storageLimitReached(), c.limit);
        EXPECT_EQ(store().diskSpaceLow(), c.low);
        EXPECT_EQ(store().pausedForStorage(), c.pausedForStorageAfter);
    }
}

// A run paused for room (it may wait long, on a full disk) has the grid read
// what it saved once its started files have finished, instead of holding the
// grid back until it ends. Fault caught: the grid read "Nothing here yet"
// while the sidebar counted 482 photos of the paused run.
TEST_F(IndexingTest, ARunThatPausedAndFinishedItsFilesHasTheGridReadWhatItSaved) {
    const auto a = addArchive("Card");
    auto run = std::make_shared<IndexingViewModel>(*a.id);
    auto paused = progressIn(IndexPhase::Kind::paused);
    // Paused alone is not enough: files already started may still be saving, and only a drained
    // run has finished with them.
    paused.isDrained = true;
    paused.filesIndexed = 482;
    run->setProgress(paused);
    store().setIndexing(run);
    // Short first interval, long second one: the refresh comes at once and does not repeat while
    // the test looks at the result.
    store().liveRefreshTiming = {std::chrono::milliseconds(10), std::chrono::hours(1)};
    const auto revision = store().libraryRevision();
    store().startLiveRefresh(*a.id);
    ASSERT_TRUE(eventually([&] { return store().libraryRevision() > revision; }))
        << "the paused run never let the grid read the library";
    // No photo row was ever inserted, so 482 can only come from the run's own count.
    EXPECT_EQ(store().archives().front().totalPhotos, 482);
}

TEST_F(IndexingTest, ProgressCountsOnlyRise) {
    auto a = addArchive("A");
    auto list = store().archives();
    list.front().totalPhotos = 10;
    list.front().totalVideos = 5;
    store().setArchives(list);
    // The run counts photos and videos together. 12 is less than the stored 10 + 5, so nothing
    // changes; early in a rescan the figures would otherwise drop.
    store().updateArchiveProgressCounts(*a.id, 12);
    EXPECT_EQ(store().archives().front().totalPhotos, 10) << "stored totals above the run's count stay";
    // Videos keep their stored number and photos take the rest: 40 - 5 = 35.
    store().updateArchiveProgressCounts(*a.id, 40);
    EXPECT_EQ(store().archives().front().totalPhotos, 35);
    EXPECT_EQ(store().archives().front().totalVideos, 5);
    // An id that is not in the list and a count of zero both leave the totals as they are.
    store().updateArchiveProgressCounts(999, 400);
    store().updateArchiveProgressCounts(*a.id, 0);
    EXPECT_EQ(store().archives().front().totalPhotos, 35);
}

TEST_F(IndexingTest, TheRetryWalkPutsCompletePhotosWithoutPreviewsBackToPending) {
    const auto a = addArchive("A");
    const auto other = addArchive("B");
    std::vector<Photo> photos;
    for (int i = 0; i < 7; ++i) photos.push_back(makePhoto(*a.id, "p" + std::to_string(i) + ".jpg"));
    // A frame taken from a video, told by its source path. It has no preview either, but the walk
    // must pass over it.
    auto derived = makePhoto(*a.id, "clip.mov#1");
    derived.sourceRelativePath = "clip.mov";
    photos.push_back(derived);
    photos.push_back(makePhoto(*other.id, "x.jpg"));
    const auto ids = store().db()->insertPhotos(photos);
    std::vector<PreviewRecord> previews;
    // Previews for p0, p2 and p4 leave p1, p3, p5 and p6 without one: the four that the walk has
    // to count. The other archive's photo lacks one as well and must stay out.
    for (int i : {0, 2, 4}) previews.push_back(PreviewRecord{ids[i], *a.id, Blob{1, 2, 3}});
    store().previewStore()->savePreviews(previews);

    const auto count =
        runToEnd(walkIDPages(std::numeric_limits<std::int64_t>::max(), 2, store().completePhotoIDsPage(*a.id),
                             store().idsMissingPreview(), store().requeuePhotos()));
    EXPECT_EQ(count, 4);
    const auto pending =
        pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite",
                                   "SELECT relativePath FROM photo WHERE processingState = 0 "
                                   "ORDER BY id");
    EXPECT_EQ(pending, (std::vector<std::string>{"p1.jpg", "p3.jpg", "p5.jpg", "p6.jpg"}));
}

TEST(StorageFigureTests, TheDataFolderSizeMatchesFindAndFollowsNoLink) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-usage");
    std::filesystem::create_directories(folder / "a" / "b");
    std::ofstream(folder / "one") << std::string(1000, 'x');
    std::ofstream(folder / "a" / "b" / "two") << std::string(2345, 'y');
    const auto outside = pax::testing::makeScratchFolder("paxellon-outside");
    // These 50,000 bytes can be reached only through the two links below, one to the folder and
    // one to the file. Following either would push the sum far above 3,345.
    std::ofstream(outside / "big") << std::string(50000, 'z');
    std::filesystem::create_symlink(outside, folder / "a" / "linked-folder");
    std::filesystem::create_symlink(outside / "big", folder / "linked-file");

    // With -type f, find neither lists links nor goes through them, which gives an independent
    // figure: 1,000 + 2,345 = 3,345.
    const auto command =
        "find '" + folder.string() + "' -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64] = {};
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    EXPECT_EQ(std::stoll(output), 3345);
    EXPECT_EQ(LibraryStore::folderUsageBytes(folder), 3345);
    EXPECT_EQ(LibraryStore::folderUsageBytes(folder / "missing"), 0);
}

TEST(StorageFigureTests, FreeSpaceOfAFolderAndOfNothing) {
    // A volume that can't be read reports the largest number instead of 0, so the storage guard
    // takes it as unlimited and does not pause a run over it.
    EXPECT_EQ(LibraryStore::freeBytesAt("/nonexistent/paxellon"), std::numeric_limits<std::int64_t>::max());
    const auto folder = pax::testing::makeScratchFolder("paxellon-free");
    // The keyword struct is needed, because statvfs is also the name of the function called below.
    struct statvfs status {};
    ASSERT_EQ(::statvfs(folder.c_str(), &status), 0);
    const auto expected = static_cast<std::int64_t>(status.f_bavail * status.f_frsize);
    // Other programs may write to the volume between the two readings, so they may differ by up to
    // 64 MB.
    EXPECT_NEAR(static_cast<double>(LibraryStore::freeBytesAt(folder)), static_cast<double>(expected), 64e6);
}

// Uses a harness of its own, since the fixture's hook would keep the run from really starting.
TEST(IndexingRunTests, ARealRunEndsInItsRecordAndLeavesTheScreenAfterItsLinger) {
    StoreHarness harness;
    auto& store = *harness.store;
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    store.liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    const auto root = pax::testing::makeScratchFolder("paxellon-run");
    const auto camera = pax::testing::fixturePath("Indexing/camera");
    int copied = 0;
    for (const auto& entry : std::filesystem::directory_iterator(camera)) {
        if (entry.path().extension() != ".jpg" && entry.path().extension() != ".JPG") continue;
        std::filesystem::copy_file(entry.path(), root / entry.path().filename());
        // Two files are enough for a full run and keep it short. The number really copied is kept,
        // as the texts and totals below are built from it.
        if (++copied == 2) break;
    }
    ASSERT_GT(copied, 0);
    auto archive = makeArchive("Camera");
    // The run finds its files through this bookmark, so it has to be in the archive before the row
    // is inserted and the run started.
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    archive.lastResolvedPath = root.string();
    archive = store.db()->insertArchive(archive);

    store.startIndexing(archive, store.db(), store.previewStore(), false, std::nullopt);
    ASSERT_NE(store.indexing(), nullptr);
    ASSERT_NE(store.indexing()->coordinator(), nullptr);
    QSignalSpy records(&store, &LibraryStore::recentActivityChanged);
    // wait() turns the event loop, which the run needs to get on, and returns at the first change
    // of the activity list or after a minute.
    ASSERT_TRUE(records.wait(60000));
    ASSERT_EQ(store.recentActivity().size(), 1u);
    EXPECT_EQ(store.recentActivity().front().title, "Indexed Camera");
    EXPECT_EQ(store.recentActivity().front().subtitle,
              QString::fromUtf8("%1 new \u00B7 %1 total").arg(copied));
    // Set up only after the record has arrived, so changes of the run before that don't count; the
    // next one is the clearing at the end of the linger.
    QSignalSpy cleared(&store, &LibraryStore::indexingChanged);
    ASSERT_TRUE(cleared.wait(10000));
    EXPECT_EQ(store.indexing(), nullptr);
    EXPECT_EQ(store.archives().front().totalPhotos, copied) << "the archive list was reloaded";
}

// Stills without camera make or model are set aside while the setting is on
// (as it is by default): the run's record says how many and why, and the
// index counts them as the archive's. Faults caught: files set aside without
// a word, counted as indexed, or counted under the wrong reason.
TEST(IndexingRunTests, ARunSaysHowManyStillsWithoutCameraDataItSetAside) {
    StoreHarness harness;
    auto& store = *harness.store;
    // The test relies on the default, so a changed default fails here and not later with a
    // puzzling count.
    ASSERT_TRUE(harness.settings.ignoreNonCameraImages());
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    store.liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    const auto root = pax::testing::makeScratchFolder("paxellon-run");
    for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg"})
        std::filesystem::copy_file(pax::testing::fixturePath("Indexing/camera") / name, root / name);
    // Freshly encoded pictures carry no camera make or model, unlike the two copied above, so
    // exactly these three are set aside.
    for (const char* name : {"screenshot.jpg", "meme.jpg", "export.jpg"})
        pax::testing::writeBytes(root / name, pax::testing::makeJPEG(64, 48));
    auto archive = makeArchive("Mixed");
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    archive.lastResolvedPath = root.string();
    archive = store.db()->insertArchive(archive);

    store.startIndexing(archive, store.db(), store.previewStore(), false, std::nullopt);
    QSignalSpy records(&store, &LibraryStore::recentActivityChanged);
    ASSERT_TRUE(records.wait(60000));
    ASSERT_EQ(store.recentActivity().size(), 1u);
    EXPECT_EQ(store.recentActivity().front().title, "Indexed Mixed");
    // Files set aside are in neither figure: five files lie in the folder, but new and total both
    // read 2.
    EXPECT_EQ(store.recentActivity().front().subtitle,
              QString::fromUtf8("2 new \u00B7 2 total \u00B7 3 skipped (no camera data)"));
    EXPECT_EQ(
        pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite",
                                   "SELECT fileName FROM photo WHERE processingState = 6 ORDER BY fileName"),
        (std::vector<std::string>{"export.jpg", "meme.jpg", "screenshot.jpg"}));

    EXPECT_EQ(skippedFileCounts(*store.db()),
              (SkippedFilesByArchive{{*archive.id, SkippedFileCounts{3, 0}}}));
}

// The archives' skipped counts split stills without camera data from videos
// without a readable frame, per archive, and leave out frame rows, failed
// files and other states. Faults caught: reasons mixed, archives merged,
// frames or failures counted as set aside.
TEST_F(IndexingTest, TheArchivesSkippedFilesAreCountedByReason) {
    const auto first = addArchive("First");
    const auto second = addArchive("Second");
    std::vector<Photo> photos;
    // The message decides the reason for a skipped row, and a source path makes the row a frame of
    // a video; both are left out for a plain still.
    auto add = [&](const Archive& archive, const std::string& path, ProcessingState state,
                   std::optional<std::string> message = std::nullopt, bool frame = false) {
        Photo photo = makePhoto(*archive.id, path);
        photo.processingState = state;
        photo.errorMessage = std::move(message);
        if (frame) photo.sourceRelativePath = "clip.mov";
        photos.push_back(std::move(photo));
    };
    const std::string noFrames = "The video did not contain any readable frames.";
    add(first, "a.jpg", ProcessingState::skipped);
    add(first, "b.png", ProcessingState::skipped);
    add(first, "clip.mov", ProcessingState::skipped, noFrames);
    // The frame of a skipped video is skipped as well, without a message. Counted, it would pass
    // for a still without camera data and make that figure 3.
    add(first, "clip.mov#1", ProcessingState::skipped, std::nullopt, true);
    add(first, "broken.jpg", ProcessingState::failed, "cannotOpen");
    add(first, "gone.jpg", ProcessingState::missing);
    add(first, "done.jpg", ProcessingState::complete);
    add(second, "c.jpg", ProcessingState::skipped);
    store().db()->insertPhotos(photos);

    // For the first archive a.jpg and b.png give 2 and clip.mov gives 1; the frame and the failed,
    // missing and complete rows add nothing. The second has only c.jpg.
    EXPECT_EQ(
        runToEnd(skippedFileCountsAsync(store().db())),
        (SkippedFilesByArchive{{*first.id, SkippedFileCounts{2, 1}}, {*second.id, SkippedFileCounts{1, 0}}}));
}
