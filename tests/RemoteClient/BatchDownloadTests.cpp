// Batches of originals through the download manager, delivered into a folder
// one by one, on a clock the test moves.

#include "DownloadRig.h"

#include "RemoteClient/BatchDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ManagerRig;
using testing::pattern;
using testing::photoOf;
using testing::readBytes;
using testing::StageCase;
using ItemCase = BatchDownload::ItemState::Case;
using PhaseCase = BatchDownload::Phase::Case;
namespace fs = std::filesystem;

// Every batch made here runs on `clock`, so its waits pass only when a test advances the clock,
// usually through runUntil.
struct BatchRig : ManagerRig {
    testing::HandClock clock;
    fs::path folder = testing::makeScratchFolder("paxellon-chosen-folder-");
    // Counts onEnd calls, not batches: a retry that finishes, or a second finish(), adds one more,
    // and the tests pin the exact number.
    int ends = 0;

    // With no `deliver` given, files go to the rig's own folder. The onEnd handler captures the
    // rig, so the rig must outlive the batch. The tests declare the rig first, so it is destroyed
    // last.
    std::unique_ptr<BatchDownload> batch(const std::vector<PhotoDTO>& photos,
                                         BatchDownload::Deliver deliver = {}) {
        if (!deliver) deliver = BatchDownload::folderDelivery(folder);
        auto made =
            std::make_unique<BatchDownload>(photos, "Download", false, manager, deliver, clock.time());
        made->setOnEnd([this](BatchDownload&) { ++ends; });
        return made;
    }
    // Moves the clock in poll-sized steps until `condition` holds.
    bool runUntil(const std::function<bool()>& condition) {
        // At most 400 steps of 100 ms, 40 seconds on the hand clock, so a stalled batch fails its
        // test and doesn't hang it. The condition is tried before each advance, which keeps the
        // clock from moving further than needed.
        for (int step = 0; step < 400; ++step) {
            if (eventually(condition, 10ms)) return true;
            clock.advance(100ms);
            testing::SessionRig::settle(3);
        }
        // One last look, since the final advance may be what made the condition true.
        return condition();
    }
    // Also fills `originals` under the same ids, the bytes that delivered files are later compared
    // with. Ids start at 1 while the list starts at 0, so photos[0] is photo 1. Size and pattern
    // both depend on the id: photo 2 has 20,002 bytes, so a file delivered under the wrong name
    // shows up.
    std::vector<PhotoDTO> photos(int count, const std::string& prefix = "IMG_") {
        std::vector<PhotoDTO> list;
        for (int i = 1; i <= count; ++i) {
            originals[i] = pattern(20'000 + std::size_t(i), std::uint8_t(i));
            list.push_back(photoOf(i, prefix + std::to_string(i) + ".JPG", 20'000 + i));
        }
        return list;
    }
};

// Keeps the item order but drops what a state carries, such as a failure's message. Tests that
// care about the message compare item.state itself.
std::vector<ItemCase> statesOf(const BatchDownload& batch) {
    std::vector<ItemCase> states;
    for (const auto& item : batch.items()) states.push_back(item.state.which);
    return states;
}

TEST(BatchDownloadTests, ABatchDeliversEveryFileIntoTheFolderWithoutReplacingOne) {
    BatchRig rig;
    std::vector<PhotoDTO> photos = rig.photos(3);
    photos[0].fileName = "IMG_0001.JPG";
    // Only the last component may survive, so this has to land in the chosen folder as escape.JPG.
    photos[1].fileName = "../../escape.JPG";
    photos.push_back(photos[0]);  // given twice: one item
    // Written before the batch starts, so the name of photo 1 is already taken and its delivery
    // has to move on to "IMG_0001 2.JPG".
    std::ofstream(rig.folder / "IMG_0001.JPG") << "the user's own";
    auto batch = rig.batch(photos);
    ASSERT_EQ(batch->items().size(), 3u);
    // ensureRoom gives back a message only when it refuses. Nothing returned means the batch went
    // ahead.
    EXPECT_FALSE(batch->ensureRoom());
    // A running batch keeps one hold on the manager's transport. It must be given back at the end,
    // which the zero further down checks.
    EXPECT_EQ(rig.manager->transportHolds(), 1);
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
    EXPECT_EQ(statesOf(*batch), std::vector<ItemCase>(3, ItemCase::saved));
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.manager->transportHolds(), 0);
    const Bytes own = readBytes(rig.folder / "IMG_0001.JPG");
    EXPECT_EQ(std::string(own.begin(), own.end()), "the user's own");
    EXPECT_EQ(readBytes(rig.folder / "IMG_0001 2.JPG"), rig.originals[1]);
    EXPECT_EQ(readBytes(rig.folder / "escape.JPG"), rig.originals[2]);
    EXPECT_EQ(readBytes(rig.folder / "IMG_3.JPG"), rig.originals[3]);
    EXPECT_FALSE(fs::exists(rig.folder.parent_path() / "escape.JPG"));
    EXPECT_TRUE(fs::is_empty(rig.hostFolder()));  // the manager's copies are gone
    EXPECT_DOUBLE_EQ(batch->progress(), 1.0);
    EXPECT_EQ(batch->receivedBytes(), batch->totalBytes());
}

TEST(BatchDownloadTests, TheStatusCountsTheItemUnderWayAndNeverPassesTheItemCount) {
    BatchRig rig;
    auto photos = rig.photos(10);
    photos[9].fileSize = -5;  // counts as nothing
    // Holding photo 3 stops the batch at a known point: two items saved, one downloading, seven
    // untouched.
    rig.held = {3};
    auto batch = rig.batch(photos);
    batch->ensureRoom();
    // The gate for photo 3 appears once its fetch has arrived there, so this wait must come before
    // gates[3] is used.
    ASSERT_TRUE(rig.runUntil([&] { return rig.gates.contains(3); }));
    EXPECT_EQ(statesOf(*batch)[2], ItemCase::downloading);
    EXPECT_EQ(batch->savedItems(), 2);
    EXPECT_EQ(batch->doneItems(), 2);
    EXPECT_EQ(batch->currentItem()->photo.id, 3);
    const std::string status = batch->statusText();
    // rfind with position 0 is a prefix test. Two items are done and one is under way, hence 3;
    // the rest of the text is left open.
    EXPECT_EQ(status.rfind("3 of 10 \u00B7 ", 0), 0u) << status;
    std::int64_t total = 0;
    // Photo 10 is left out because its size of -5 counts as zero. The sum is 9 × 20,000 + 45 =
    // 180,045, and with photos 1 and 2 saved 140,042 bytes remain.
    for (int i = 1; i <= 9; ++i) total += 20'000 + i;
    EXPECT_EQ(batch->totalBytes(), total);
    EXPECT_EQ(batch->remainingBytes(), total - 20'001 - 20'002);
    rig.gates[3]->setValue(Done{});
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
    // All ten are done and none is under way, so counting one past the done items would read 11 of
    // 10.
    EXPECT_EQ(batch->statusText().rfind("10 of 10 \u00B7 ", 0), 0u);
}

TEST(BatchDownloadTests, DerivedValuesOfEmptyAndSizelessBatches) {
    BatchRig rig;
    auto empty = rig.batch({});
    // No items and no bytes: progress must come out as 0, not as a division by zero.
    EXPECT_DOUBLE_EQ(empty->progress(), 0);
    // With nothing to fetch the batch finishes inside this call, without the clock moving, and
    // still reports its end once.
    EXPECT_FALSE(empty->ensureRoom());
    EXPECT_TRUE(empty->phase().is(PhaseCase::finished));
    EXPECT_EQ(rig.ends, 1);
    empty->cancel();  // finished: nothing
    EXPECT_TRUE(empty->phase().is(PhaseCase::finished));

    auto photos = rig.photos(4);
    for (auto& photo : photos) photo.fileSize = 0;
    auto sizeless = rig.batch(photos);
    sizeless->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return sizeless->savedItems() == 2; }));
    sizeless->cancel();
    EXPECT_EQ(sizeless->totalBytes(), 0);
    // There are no bytes to measure by, so progress falls back to items done out of the four in
    // the batch.
    EXPECT_DOUBLE_EQ(sizeless->progress(), double(sizeless->doneItems()) / 4.0);
}

TEST(BatchDownloadTests, CancelStopsTheRunningJobAndRetryFetchesOnlyWhatIsMissing) {
    BatchRig rig;
    auto photos = rig.photos(3);
    // Photo 2 is caught in mid-fetch, which gives cancel one item of each kind: saved, running and
    // not yet queued.
    rig.held = {2};
    auto batch = rig.batch(photos);
    batch->ensureRoom();
    EXPECT_FALSE(batch->ensureRoom());  // running: left alone
    ASSERT_TRUE(rig.runUntil([&] { return rig.gates.contains(2); }));
    EXPECT_FALSE(batch->retry());  // running: nothing
    // Cancelling takes effect within the call: phase, item states, transport hold and onEnd are
    // all settled while the fetch of photo 2 is still at its gate.
    batch->cancel();
    EXPECT_TRUE(batch->phase().is(PhaseCase::cancelled));
    EXPECT_EQ(statesOf(*batch),
              (std::vector<ItemCase>{ItemCase::saved, ItemCase::cancelled, ItemCase::cancelled}));
    EXPECT_EQ(rig.manager->transportHolds(), 0);
    EXPECT_EQ(rig.ends, 1);
    // Lets the held fetch return so the manager can wind the job down. The job must end as
    // cancelled even though its fetch got through.
    rig.gates[2]->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return !rig.manager->isRunning(); }));
    EXPECT_EQ(rig.manager->job(2)->stage,
              DownloadManager::Stage::of(DownloadManager::Stage::Case::cancelled));
    EXPECT_FALSE(rig.manager->job(3));  // never queued
    // Without this the retry would stop at the gate for photo 2 again.
    rig.held.clear();
    // `fetched` keeps growing over the whole test, so its length is noted here and only later
    // entries are compared. They must be 2 and 3, since photo 1 is already saved.
    const auto fetchedBefore = rig.fetched.size();
    EXPECT_FALSE(batch->retry());
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
    EXPECT_EQ(statesOf(*batch), std::vector<ItemCase>(3, ItemCase::saved));
    std::vector<std::int64_t> again;
    for (auto it = rig.fetched.begin() + std::ptrdiff_t(fetchedBefore); it != rig.fetched.end(); ++it)
        again.push_back(it->first);
    EXPECT_EQ(again, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(rig.ends, 2);
    const int holds = rig.manager->transportHolds();
    batch->finish();  // finished again: onEnd again, no second hold given back
    EXPECT_EQ(rig.ends, 3);
    EXPECT_EQ(rig.manager->transportHolds(), holds);
    batch->cancel();  // finished: nothing
    EXPECT_TRUE(batch->phase().is(PhaseCase::finished));
}

TEST(BatchDownloadTests, ADeliveryUnderWayWhenTheBatchIsCancelledStillCompletes) {
    BatchRig rig;
    auto gate = std::make_shared<Completion<Done>>();
    const BatchDownload::Deliver folder = BatchDownload::folderDelivery(rig.folder);
    // A delivery that waits at the gate before doing the real copy. Photo and path are taken by
    // value so that they live in the coroutine's frame across the wait. The captures live in the
    // closure instead, which must therefore outlast the delivery.
    BatchDownload::Deliver slow = [gate, folder](PhotoDTO photo,
                                                 fs::path file) -> QCoro::Task<BatchDownload::Delivery> {
        co_await gate->take();
        co_return co_await folder(std::move(photo), std::move(file));
    };
    auto batch = rig.batch(rig.photos(2), slow);
    batch->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return batch->items()[0].state.is(ItemCase::saving); }));
    batch->cancel();
    EXPECT_TRUE(batch->phase().is(PhaseCase::cancelled));
    // Item and job disagree for now: the batch already calls photo 1 cancelled, while its job
    // stays in saving because the delivery is still under way.
    EXPECT_EQ(statesOf(*batch), (std::vector<ItemCase>{ItemCase::cancelled, ItemCase::cancelled}));
    EXPECT_EQ(rig.manager->job(1)->stage, DownloadManager::Stage::of(DownloadManager::Stage::Case::saving));
    gate->setValue(Done{});
    // The late result replaces the item's cancelled state with saved. The batch itself stays
    // cancelled and onEnd isn't called a second time.
    ASSERT_TRUE(eventually([&] { return batch->items()[0].state.is(ItemCase::saved); }));
    EXPECT_EQ(rig.manager->job(1)->stage, DownloadManager::Stage::of(DownloadManager::Stage::Case::saved));
    EXPECT_EQ(readBytes(rig.folder / "IMG_1.JPG"), rig.originals[1]);
    EXPECT_TRUE(batch->phase().is(PhaseCase::cancelled));
    EXPECT_EQ(rig.ends, 1);
    EXPECT_FALSE(rig.manager->job(2));
}

TEST(BatchDownloadTests, AnExpensiveNetworkAsksOnceForTheWholeBatch) {
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "declined");
        // A fresh rig for each answer, so approvals and fetches from one pass can't leak into the
        // next.
        BatchRig rig;
        rig.network->expensive = true;
        auto batch = rig.batch(rig.photos(2));
        EXPECT_FALSE(batch->ensureRoom());
        // Asking is not a refusal, so ensureRoom returned no message. The question carries the
        // bytes of the whole batch, here 20,001 + 20,002 = 40,003.
        EXPECT_EQ(batch->phase(), BatchDownload::Phase::askingCellular(batch->remainingBytes()));
        batch->answerCellular(allow);
        if (allow) {
            // One yes approves both ids at once, which is why the manager has no question of its
            // own left at the end.
            EXPECT_EQ(rig.manager->approvedOnCellular(), (std::set<std::int64_t>{1, 2}));
            ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
            EXPECT_EQ(batch->savedItems(), 2);
            EXPECT_FALSE(rig.manager->cellularQuestion());
        } else {
            EXPECT_TRUE(batch->phase().is(PhaseCase::cancelled));
            EXPECT_TRUE(rig.fetched.empty());
        }
    }
}

TEST(BatchDownloadTests, AJobCancelledElsewhereFailsItsItemAndTheBatchGoesOn) {
    BatchRig rig;
    rig.held = {1};
    auto batch = rig.batch(rig.photos(2));
    batch->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return rig.gates.contains(1); }));
    // Goes straight to the manager, past the batch, which has to find out from the job's stage.
    // The gate is then opened so the held fetch can return.
    rig.manager->cancelRunning();
    rig.gates[1]->setValue(Done{});
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
    EXPECT_EQ(batch->items()[0].state, BatchDownload::ItemState::failed("IMG_1.JPG was cancelled."));
    EXPECT_TRUE(batch->items()[1].state.is(ItemCase::saved));
    EXPECT_EQ(batch->failedItems().size(), 1u);
}

TEST(BatchDownloadTests, NoRoomStartsNothingAndSaysHowMuchToFree) {
    BatchRig rig;
    // The message speaks of 50 KB, the larger photo, and not of the 90 KB of both, as files are
    // delivered one by one. The 20 KB to free fits a reserve of 1,000,000,000 bytes on top:
    // 1,000,050,000 needed less 1,000,030,000 free.
    rig.free = 1'000'030'000;
    auto photos = rig.photos(2);
    photos[0].fileSize = 40'000;
    photos[1].fileSize = 50'000;
    auto batch = rig.batch(photos);
    EXPECT_EQ(batch->ensureRoom(),
              "There isn't room for 50 KB on this computer. Free up about 20 KB and try again.");
    // A refusal leaves the phase at ready with no job queued, so the same batch can be started
    // again once there is room.
    EXPECT_TRUE(batch->phase().is(PhaseCase::ready));
    EXPECT_TRUE(rig.manager->jobs().empty());
}

TEST(BatchDownloadTests, AReadOnlyChosenFolderFailsEveryItemAndKeepsTheUsersFiles) {
    BatchRig rig;
    testing::ScratchMount mount(rig.folder / "volume", "size=4m");
    // The user's file has to be written before the mount turns read-only.
    std::ofstream(mount.folder() / "IMG_1.JPG") << "the user's own";
    mount.makeReadOnly();
    auto batch = rig.batch(rig.photos(2), BatchDownload::folderDelivery(mount.folder()));
    EXPECT_FALSE(batch->ensureRoom());
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
    // A failed delivery doesn't stop the batch: it goes on to the second photo and ends as
    // finished, not cancelled.
    for (const auto& item : batch->items())
        EXPECT_EQ(item.state, BatchDownload::ItemState::failed("It couldn't be saved to this computer."));
    EXPECT_EQ(testing::filesUnder(mount.folder()), std::vector<fs::path>{mount.folder() / "IMG_1.JPG"});
    const Bytes own = readBytes(mount.folder() / "IMG_1.JPG");
    EXPECT_EQ(std::string(own.begin(), own.end()), "the user's own");
    // The downloaded copies that could not be delivered are not left behind.
    EXPECT_TRUE(testing::filesUnder(rig.root).empty());
}

// A viewer's Save a Copy of a photo the batch is fetching shares its job and
// takes the file to the viewer's place: the batch then fetches the photo
// again for its own folder, whether the viewer's save worked or not, and
// whether or not the batch looked while it ran.
TEST(BatchDownloadTests, AFileTheViewerTookIsFetchedAgainForTheBatchsFolder) {
    const struct {
        const char* name;
        bool viewerSaved;
        bool batchLooksDuringTheSave;
    } cases[] = {
        {"saved, unseen", true, false},
        {"saved, seen", true, true},
        {"failed, seen", false, true},
        {"failed, unseen", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchRig rig;
        auto photos = rig.photos(1);
        rig.held = {1};
        auto batch = rig.batch(photos);
        EXPECT_FALSE(batch->ensureRoom());
        ASSERT_TRUE(rig.runUntil([&] { return rig.gates.contains(1); }));
        // Cleared before the gate opens, so that the second fetch of photo 1 runs straight
        // through.
        rig.held.clear();
        rig.gates[1]->setValue(Done{});
        // The batch sleeps between looks; the viewer takes the file meanwhile.
        ASSERT_TRUE(eventually([&] {
            const auto job = rig.manager->job(1);
            return job && job->stage.is(StageCase::readyToSave);
        }));
        const std::optional<fs::path> taken = rig.manager->beginSaving(1);
        ASSERT_TRUE(taken);
        if (c.batchLooksDuringTheSave) {
            // One more recorded sleep means the batch woke, looked at the job and went back to
            // waiting. Its item must still read downloading, since the file is in the viewer's
            // hands.
            const std::size_t looks = rig.clock.sleeps().size();
            rig.clock.advanceOnceAsleep(100ms);
            ASSERT_TRUE(eventually([&] { return rig.clock.sleeps().size() > looks; }));
            EXPECT_EQ(statesOf(*batch), std::vector<ItemCase>{ItemCase::downloading});
        }
        rig.manager->finishSaving(1, c.viewerSaved);
        ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }));
        EXPECT_EQ(statesOf(*batch), std::vector<ItemCase>{ItemCase::saved});
        ASSERT_TRUE(fs::exists(rig.folder / "IMG_1.JPG")) << "nothing reached the batch's folder";
        EXPECT_EQ(readBytes(rig.folder / "IMG_1.JPG"), rig.originals[1]);
        // One fetch for the file the viewer took and one for the batch's own folder.
        EXPECT_EQ(
            std::count_if(rig.fetched.begin(), rig.fetched.end(), [](const auto& f) { return f.first == 1; }),
            2);
    }
}

TEST(BatchDownloadTests, FreeNamesCountFromTwoAndRunOutAtTenThousand) {
    const fs::path folder = testing::makeScratchFolder("paxellon-free-names-");
    std::ofstream(folder / "IMG_0001.JPG");
    std::ofstream(folder / "README");
    EXPECT_EQ(BatchDownload::freeDestinationURL(folder / "new.JPG"), folder / "new.JPG");
    EXPECT_EQ(BatchDownload::freeDestinationURL(folder / "IMG_0001.JPG"), folder / "IMG_0001 2.JPG");
    EXPECT_EQ(BatchDownload::freeDestinationURL(folder / "README"), folder / "README 2");
    std::ofstream(folder / "IMG_0001 2.JPG");
    EXPECT_EQ(BatchDownload::freeDestinationURL(folder / "IMG_0001.JPG"), folder / "IMG_0001 3.JPG");
    // A name filling a whole component still has free names that fit.
    const std::string full = std::string(251, 'n') + ".jpg";
    std::ofstream(folder / full);
    // 251 + 4 bytes fill a component of 255. The added " 2" takes two bytes, so the stem is cut to
    // 249: 249 + 2 + 4 = 255.
    EXPECT_EQ(BatchDownload::freeDestinationURL(folder / full), folder / (std::string(249, 'n') + " 2.jpg"));
    // Together with README itself this takes every candidate up to "README 10000", after which no
    // name is returned.
    for (int n = 2; n <= 10000; ++n) std::ofstream(folder / ("README " + std::to_string(n)));
    EXPECT_FALSE(BatchDownload::freeDestinationURL(folder / "README"));
    fs::remove_all(folder);
}

TEST(BatchDownloadTests, AHostsFileNameBecomesOneHarmlessComponent) {
    const std::string longName = [] {
        std::string name;
        while (name.size() < 300) name += "\xC3\xA9";  // é
        return name + ".jpeg";
    }();
    struct Case {
        std::string given;
        std::string expected;
    };
    // Only what follows the last slash counts. In "clip.MOV/" that is empty, so like "..", "." and
    // "" it falls back to the photo's id and extension, 7.jpg. Control bytes and a leading dot
    // become underscores. The first literal is split so that the b isn't read as part of \x01, and
    // the next one needs its length of 7 to get past the zero byte.
    const std::vector<Case> cases = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"../../x.mov", "x.mov"},
        {"a/b", "b"},
        {"..", "7.jpg"},
        {".", "7.jpg"},
        {"", "7.jpg"},
        {"clip.MOV/", "7.jpg"},
        {std::string("a\x01"
                     "b\x7F.jpg"),
         "a_b_.jpg"},
        {std::string("a\0b.jpg", 7), "a_b.jpg"},
        {".hidden.jpg", "_hidden.jpg"},
    };
    const auto saved = [](std::string name, std::string extension = "jpg") {
        PhotoDTO photo = photoOf(7, std::move(name), 1);
        photo.fileExtension = std::move(extension);
        return BatchDownload::savedFileName(photo);
    };
    for (const Case& c : cases) EXPECT_EQ(saved(c.given), c.expected) << c.given;
    const std::string cut = saved(longName);
    EXPECT_LE(cut.size(), 255u);
    // The 305 bytes are cut from the stem, so the extension survives, and the cut must not split a
    // two-byte é.
    EXPECT_TRUE(cut.ends_with("\xC3\xA9.jpeg")) << cut;
    EXPECT_EQ(saved(std::string(300, '.') + "/" + std::string(300, 'x')).size(), 255u);
    // The name's own extension first; the photo's only a plain one.
    EXPECT_EQ(saved("..", "MOV"), "7.mov");
    // An extension that isn't plain is dropped altogether, leaving the bare id.
    EXPECT_EQ(saved("", "../x"), "7");
    EXPECT_EQ(saved("clip.heic", "jpg"), "clip.heic");
}

TEST(BatchDownloadTests, SelectionActionsFollowTheGrantAndTheView) {
    using A = SelectionAction;
    // With the first flag off only download is left, even though the second is on. The vectors are
    // compared whole, so the order of the actions is checked too.
    EXPECT_EQ(selectionActions(false, true, false), std::vector<A>{A::download});
    EXPECT_EQ(selectionActions(true, false, false), (std::vector<A>{A::download, A::addToCollection}));
    EXPECT_EQ(selectionActions(true, true, true),
              (std::vector<A>{A::download, A::saveToPhotos, A::saveToFiles, A::share, A::addToCollection,
                              A::removeFromCollection}));
    for (const A action : selectionActions(true, true, true))
        EXPECT_EQ(selectionActionFromRawValue(rawValue(action)), action);
    EXPECT_FALSE(selectionActionFromRawValue("Download"));
}

// The network turns metered while a batch runs: its next item waits for
// approval, the batch asks, and an answer of yes starts it even though a
// viewer's save of another photo, queued before it, is still not approved.
TEST(BatchDownloadTests, AnApprovedBatchRunsPastASaveStillAskedAbout) {
    BatchRig rig;
    auto photos = rig.photos(2);
    rig.originals[9] = pattern(1000, 9);
    // Set before the viewer asks, so that photo 9 is already waiting for approval when the batch
    // starts.
    rig.network->expensive = true;
    const auto viewer = rig.manager->newRequester();
    ASSERT_FALSE(rig.manager->ensureRoom(photoOf(9, "viewer.JPG", 1000), viewer));
    ASSERT_TRUE(rig.manager->awaitsApproval(9));
    auto batch = rig.batch(photos);
    EXPECT_FALSE(batch->ensureRoom());
    ASSERT_TRUE(batch->phase().is(PhaseCase::askingCellular));
    batch->answerCellular(true);
    ASSERT_TRUE(rig.runUntil([&] { return batch->phase().is(PhaseCase::finished); }))
        << "the batch stalls behind the viewer's question";
    EXPECT_EQ(statesOf(*batch), std::vector<ItemCase>(2, ItemCase::saved));
    // The batch's yes covers photos 1 and 2 only. Photo 9 still waits, with the viewer as its one
    // requester.
    EXPECT_TRUE(rig.manager->awaitsApproval(9));
    EXPECT_EQ(rig.manager->job(9)->requesters, std::set{viewer});
}

// Cancelling a batch stops its jobs, but not one a viewer's save also waits
// for, which runs on to its file.
TEST(BatchDownloadTests, CancellingABatchLeavesAJobAViewerStillWaitsFor) {
    BatchRig rig;
    auto photos = rig.photos(2);
    rig.held = {1};
    auto batch = rig.batch(photos);
    batch->ensureRoom();
    ASSERT_TRUE(rig.runUntil([&] { return rig.gates.contains(1); }));
    const auto viewer = rig.manager->newRequester();
    // Joins the job already running for photo 1 as a second requester. The cancel below then takes
    // away only the batch's claim, and the job keeps running.
    ASSERT_FALSE(rig.manager->ensureRoom(photos[0], viewer));
    batch->cancel();
    EXPECT_EQ(rig.manager->job(1)->stage.which, StageCase::running);
    EXPECT_EQ(rig.manager->job(1)->requesters, std::set{viewer});
    rig.gates[1]->setValue(Done{});
    ASSERT_TRUE(rig.settles(1));
    // The job stops at readyToSave, not saved: the batch no longer collects the file, so it stays
    // at fileURL for the viewer.
    EXPECT_EQ(rig.manager->job(1)->stage.which, StageCase::readyToSave);
    EXPECT_EQ(readBytes(*rig.manager->job(1)->fileURL), rig.originals[1]);
}

}  // namespace
}  // namespace pax
