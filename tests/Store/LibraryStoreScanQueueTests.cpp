/*
 * Tests how the store decides which archive is indexed next: resuming interrupted runs, working
 * through the scan queue, moving on after a failed run, and returning records without previews to
 * pending. The run hook notes each start instead of indexing, so a started run occupies the
 * store's single indexing slot until a test clears it. Archives are seeded with a path that
 * exists, a path that does not, or none, which is what makes them reachable or offline.
 */
#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/IndexingViewModel.h"
#include "support/Eventually.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::eventually;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;

namespace {

class ScanQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store().open());
        ASSERT_NE(store().db(), nullptr);
        // Records starts in order, with -1 for a run that has no archive id. Nothing advances the
        // run afterwards, so tests that start several must set indexing back to null in between.
        store().startRunHook = [this](IndexingViewModel& run) {
            started.push_back({run.archiveID().value_or(-1), run.setup().skipDiscovery});
        };
        store().liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    }
    LibraryStore& store() { return *harness.store; }

    // An archive at `path` (none: no saved location) with `pending` unfinished records.
    Archive addArchive(const std::string& name, std::optional<std::string> path, int pending,
                       ArchiveKind kind = ArchiveKind::fileSystem) {
        Archive archive = makeArchive(name, kind);
        // The path is set before the insert, so it is part of the stored row and survives the
        // reload below.
        archive.lastResolvedPath = path;
        archive = store().db()->insertArchive(archive);
        std::vector<Photo> photos;
        for (int i = 0; i < pending; ++i) {
            Photo photo = makePhoto(*archive.id, name + "/p" + std::to_string(i) + ".jpg");
            // Pending records are what makes an archive count as interrupted; with pending at 0
            // there is nothing for a resume to pick up.
            photo.processingState = ProcessingState::pending;
            photos.push_back(photo);
        }
        if (!photos.empty()) store().db()->insertPhotos(photos);
        runToEnd(store().reloadArchives());
        return archive;
    }

    struct Start {
        std::int64_t archiveID;
        bool skipDiscovery;
        bool operator==(const Start&) const = default;
    };
    pax::testing::StoreHarness harness;
    std::vector<Start> started;
    // Paths are built on this scratch folder: the folder itself can be reached, while a child such
    // as "missing" is never created.
    std::filesystem::path folder = pax::testing::makeScratchFolder("paxellon-drive-");
};

TEST_F(ScanQueueTest, AnUnreachableInterruptedArchiveIsMarkedOfflineAndTheNextOneResumes) {
    const auto gone = addArchive("Gone", (folder / "missing").string(), 2);
    const auto noPath = addArchive("NoPath", std::nullopt, 1);
    const auto finished = addArchive("Finished", folder.string(), 0);
    const auto resumable = addArchive("Here", folder.string(), 3);
    const auto later = addArchive("Later", folder.string(), 1);
    // The count begins at 4 so that the 0 expected later shows that marking the archive offline
    // also restarts its count of misses.
    store().setReachabilityMisses({{*gone.id, 4}});

    // The archives cover each outcome: Gone and NoPath cannot be reached and go offline, Finished
    // has no pending records and is passed over, and Here is started. Later could be resumed too
    // but must wait, because one call starts one run.
    EXPECT_TRUE(runToEnd(store().resumeInterruptedIndexing()));
    EXPECT_EQ(store().offlineArchiveIDs(), (IDSet{*gone.id, *noPath.id}));
    EXPECT_EQ(store().reachabilityMisses().at(*gone.id), 0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].archiveID, *resumable.id);
    EXPECT_FALSE(started[0].skipDiscovery);
    EXPECT_FALSE(store().offlineArchiveIDs().contains(*finished.id));
    EXPECT_FALSE(store().offlineArchiveIDs().contains(*later.id));
}

TEST_F(ScanQueueTest, AnArchiveSavedWithOnlyItsBookmarkIsResolvedAndConnected) {
    std::filesystem::create_directories(folder / "Card");
    const auto parent = addArchive("Drive", folder.string(), 0);
    Archive archive = makeArchive("Card");
    // The archive gets a bookmark but no resolved path. Recomputing the mounted archives alone
    // therefore has to leave it offline; it takes the reachability refresh to turn the bookmark
    // into a path.
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark((folder / "Card").string());
    archive = store().db()->insertArchive(archive);
    runToEnd(store().reloadArchives());
    store().recomputeMountedArchives();
    ASSERT_TRUE(store().offlineArchiveIDs().contains(*archive.id));
    // Where it lies is unknown yet: it stands beside the archive that holds it.
    const auto topLevel = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& node : store().archiveTree()) ids.push_back(node.identity());
        return ids;
    };
    EXPECT_EQ(topLevel().size(), 2u);

    runToEnd(store().refreshReachability());
    EXPECT_FALSE(store().offlineArchiveIDs().contains(*archive.id));
    const auto& archives = store().archives();
    const auto found =
        std::find_if(archives.begin(), archives.end(), [&](const Archive& a) { return a.id == archive.id; });
    ASSERT_NE(found, archives.end());
    // The resolved path must reach the store's own list, since nesting in the tree is worked out
    // from where the folders lie.
    EXPECT_EQ(found->lastResolvedPath, (folder / "Card").string());
    // Resolved, it is shown inside the archive whose folder holds it.
    EXPECT_EQ(topLevel(), (std::vector<std::int64_t>{*parent.id}));
    const auto& tree = store().archiveTree();
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree[0].children.size(), 1u);
    EXPECT_EQ(tree[0].children[0].identity(), *archive.id);
}

TEST_F(ScanQueueTest, AFinishedDiscoveryWalkIsSkippedOnResume) {
    struct Case {
        std::optional<bool> flag;
        bool skipped;
    };
    // A flag stored as true is the one case that skips the walk. A false flag and a missing one
    // both lead to a full walk, so an unknown state never hides undiscovered files.
    for (const Case c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
        started.clear();
        const auto archive = addArchive("Drive", folder.string(), 1);
        // The flag is kept per archive: for id 7 the key is "discoveryComplete-7".
        if (c.flag) store().db()->setSettingFlag("discoveryComplete-" + std::to_string(*archive.id), *c.flag);
        EXPECT_TRUE(runToEnd(store().resumeInterruptedIndexing()));
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].skipDiscovery, c.skipped);
        // Out of the way for the next case.
        store().setIndexing(nullptr);
        // The archive of this round still has a pending record, so it would be a candidate again.
        // Marking it as needing a relink takes it out of the choice, and the next round can start
        // just its own archive.
        IDSet relink = store().needsRelinkArchiveIDs();
        for (const auto& a : store().archives()) relink.insert(*a.id);
        store().setNeedsRelinkArchiveIDs(relink);
    }
}

TEST_F(ScanQueueTest, TheQueueSkipsOfflineRemovedAndPhotosArchivesAndStartsTheFirstOtherOne) {
    const auto offline = addArchive("Offline", folder.string(), 0);
    const auto photos = addArchive("Photos", std::nullopt, 0, ArchiveKind::photosLibrary);
    const auto next = addArchive("Next", folder.string(), 0);
    const auto after = addArchive("After", folder.string(), 0);
    store().setOfflineArchiveIDs({*offline.id});
    // The id 999 belongs to no archive and stands for one removed while queued. The walk drops the
    // first three entries, starts Next and stops there, so After is still queued.
    store().setScanNewQueue({*offline.id, 999, *photos.id, *next.id, *after.id});

    EXPECT_TRUE(store().processScanNewQueue());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (Start{*next.id, false}));
    EXPECT_EQ(store().scanNewQueue(), (IDList{*after.id}));
    EXPECT_EQ(store().queuedScanIDs(), (IDList{*after.id}));
    EXPECT_EQ(store().queuedScanArchives().size(), 1u);

    store().setIndexing(nullptr);
    // When no entry can be scanned, the call returns false but still empties the queue, so
    // unusable entries do not pile up.
    store().setScanNewQueue({*offline.id});
    EXPECT_FALSE(store().processScanNewQueue());
    EXPECT_TRUE(store().scanNewQueue().empty());
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(ScanQueueTest, RemovingFromTheQueueAlwaysTellsObserversOnce) {
    // The id 3 is queued twice and one removal must drop both. The spies are created afterwards so
    // this assignment is not counted.
    store().setScanNewQueue({3, 4, 3});
    QSignalSpy queue(&store(), &LibraryStore::scanNewQueueChanged);
    QSignalSpy copy(&store(), &LibraryStore::queuedScanIDsChanged);
    store().removeFromScanNewQueue(3);
    EXPECT_EQ(store().scanNewQueue(), IDList{4});
    EXPECT_EQ(store().queuedScanIDs(), IDList{4});
    // The id 8 is not queued, yet the queue's signal is sent again, giving 2. The copy in
    // queuedScanIDs stays equal, so its signal remains at 1.
    store().removeFromScanNewQueue(8);
    EXPECT_EQ(queue.count(), 2);
    EXPECT_EQ(copy.count(), 1);
}

TEST_F(ScanQueueTest, OnlyAFailedRunGoesOnWithTheQueueWhenItIsDismissed) {
    const auto queued = addArchive("Queued", folder.string(), 0);
    const auto clips = addArchive("Clips", folder.string(), 0);
    Photo clip = makePhoto(*clips.id, "a.braw");
    clip.processingState = ProcessingState::failed;
    store().db()->insertPhotos({clip});
    for (const auto kind :
         {IndexPhase::Kind::completed, IndexPhase::Kind::cancelled, IndexPhase::Kind::failed}) {
        started.clear();
        // Both queues are refilled in each round, so the failed case has a scan and a repair to
        // choose between and the order of preference can be seen.
        store().setScanNewQueue({*queued.id});
        store().setBrawRepairQueue({*clips.id});
        auto run = std::make_shared<IndexingViewModel>(*queued.id);
        IndexProgress progress;
        progress.phase.kind = kind;
        run->setProgress(progress);
        store().setIndexing(run);
        store().setIsIndexingExpanded(true);

        store().endIndexingRun();
        EXPECT_EQ(store().indexing(), nullptr);
        EXPECT_FALSE(store().isIndexingExpanded());
        const bool failed = kind == IndexPhase::Kind::failed;
        if (failed) {
            // The waiting repair goes first; the queued scan stays queued.
            ASSERT_TRUE(eventually([&] { return !started.empty(); }));
            EXPECT_EQ(started.front().archiveID, *clips.id);
            EXPECT_TRUE(started.front().skipDiscovery) << "a repair skips the folder walk";
            EXPECT_EQ(store().scanNewQueue(), IDList{*queued.id});
        } else {
            // Follow-up work starts asynchronously, so pending events are handled first; without
            // this a run started by mistake could go unnoticed.
            QCoreApplication::processEvents();
            EXPECT_TRUE(started.empty());
            EXPECT_EQ(store().brawRepairQueue(), IDList{*clips.id});
        }
        // In the failed round a repair now occupies the indexing slot and has to be cleared before
        // another round could begin.
        store().setIndexing(nullptr);
    }
}

TEST_F(ScanQueueTest, CompleteRecordsWithoutAPreviewGoBackToPending) {
    const auto drive = addArchive("Drive", folder.string(), 0);
    const auto offline = addArchive("Offline", folder.string(), 0);
    std::vector<Photo> photos;
    for (int i = 0; i < 3; ++i) photos.push_back(makePhoto(*drive.id, "d" + std::to_string(i) + ".jpg"));
    photos.push_back(makePhoto(*offline.id, "o.jpg"));
    const auto ids = store().db()->insertPhotos(photos);
    // The ids come back in insertion order, so ids[1] is d1.jpg. Of the three photos of Drive, d0
    // and d2 lack a preview, hence the 2 pending records expected below.
    store().previewStore()->savePreviews({{ids[1], *drive.id, Blob{1, 2, 3}}});
    // The photo of the offline archive lacks a preview as well, but it must stay as it is, because
    // its original cannot be read to make a new one.
    store().setOfflineArchiveIDs({*offline.id});

    runToEnd(store().requeueMissingPreviews());
    EXPECT_EQ(store().db()->countPending(*drive.id), 2);
    EXPECT_EQ(store().db()->countPending(*offline.id), 0);
}

}  // namespace
