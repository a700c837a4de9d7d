// Downloads of originals one at a time into resumable partial files, against
// a host played by the test's fetch.

#include "DownloadRig.h"

#include "../Playback/CenterHarness.h"

#include "RemoteClient/DownloadManager.h"

#include "support/Eventually.h"
#include "support/HandledSoFar.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "PaxellonKit/RemoteBody.h"

#include "Platform/Error.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ManagerRig;
using testing::pattern;
using testing::photoOf;
using testing::readBytes;
using Stage = DownloadManager::Stage;
using StageCase = DownloadManager::Stage::Case;
namespace fs = std::filesystem;

// The id names the file, and the host's file name gives at most a lower-case extension.
// "clip.mov/../../../y" ends in "y", which has none, so the result is "4711"; "../../x.mov" keeps
// only "mov"; an extension with spaces is dropped, and ".hidden" counts as a name without one.
TEST(DownloadManagerTests, AnOriginalArrivesWholeUnderItsIdAndAPlainExtension) {
    struct Case {
        const char* fileName;
        const char* destination;
    };
    const std::vector<Case> cases = {
        {"IMG_0001.JPG", "4711.jpg"}, {"README", "4711"},    {"clip.mov/../../../y", "4711"},
        {"../../x.mov", "4711.mov"},  {"odd.m o v", "4711"}, {".hidden", "4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        ManagerRig rig;
        rig.originals[4711] = pattern(300'000, 1);
        // ensureRoom returns the sentence to show when there is no room, and nothing when the
        // photo was accepted, so a false result here means that a job exists.
        EXPECT_FALSE(rig.manager->ensureRoom(photoOf(4711, c.fileName, 300'000)));
        ASSERT_TRUE(rig.settles(4711));
        const auto job = rig.manager->job(4711);
        ASSERT_TRUE(job->stage.is(DownloadManager::Stage::Case::readyToSave)) << job->stage.message;
        EXPECT_EQ(job->fileURL, rig.hostFolder() / c.destination);
        EXPECT_EQ(job->receivedBytes, 300'000);
        EXPECT_EQ(readBytes(*job->fileURL), rig.originals[4711]);
        // Nothing but the file itself in the transfer folder.
        std::vector<fs::path> files;
        // Walks from the root and not from the host's folder, so a file written beside or above
        // that folder would show up too, as would a partial file left behind.
        for (const auto& entry : fs::recursive_directory_iterator(rig.root))
            if (entry.is_regular_file()) files.push_back(entry.path());
        EXPECT_EQ(files, std::vector<fs::path>{*job->fileURL});
        EXPECT_GE(rig.idles, 1);
    }
}

// A job is ready only if the size it expects, the total the host announces and the bytes that
// arrived all agree. The second case expects 250,000 bytes of a file that has 300,000; in the last
// one job and host agree on 400,000, but the body ends at 300,000.
TEST(DownloadManagerTests, AResumeContinuesThePartialFileAndOnlyAWholeFileOfOneVersionIsReady) {
    struct Case {
        const char* name;
        std::int64_t kept;                           // bytes of an earlier partial file
        std::optional<std::int64_t> announcedTotal;  // what the host says the whole file is
        std::int64_t expectedBytes;                  // the job's size
        bool ready;
    };
    const std::vector<Case> cases = {
        {"a clean resume", 100'000, std::nullopt, 300'000, true},
        {"a file changed since the partial", 100'000, std::nullopt, 250'000, false},
        {"a body shorter than the whole", 0, 400'000, 300'000, false},
        {"a resumed body shorter than the whole", 100'000, 400'000, 400'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        rig.originals[7] = pattern(300'000, 2);
        rig.announcedTotal = c.announcedTotal;
        fs::create_directories(rig.hostFolder());
        // A partial file bears the destination's name with ".part" added; the manager finds it by
        // that name alone when the job starts.
        const fs::path partial = rig.hostFolder() / "7.mov.part";
        if (c.kept > 0) {
            std::ofstream out(partial, std::ios::binary);
            // The kept bytes are the true beginning of the original, so a resume that appends at
            // the right offset gives exactly the original again.
            out.write(reinterpret_cast<const char*>(rig.originals[7].data()), c.kept);
        }
        EXPECT_FALSE(rig.manager->ensureRoom(photoOf(7, "clip.mov", c.expectedBytes)));
        ASSERT_TRUE(rig.settles(7));
        ASSERT_EQ(rig.fetched.size(), 1u);
        // The second value is the offset asked of the host: the size of the partial file, or 0
        // where there is none.
        EXPECT_EQ(rig.fetched[0].second, c.kept);
        const auto job = rig.manager->job(7);
        if (c.ready) {
            ASSERT_TRUE(job->stage.is(StageCase::readyToSave)) << job->stage.message;
            EXPECT_EQ(readBytes(rig.hostFolder() / "7.mov"), rig.originals[7]);
        } else {
            // The partial file goes as well, unlike after a dropped connection: bytes that don't
            // add up to the expected file are no base for a later resume. A failed job can't be
            // saved either.
            EXPECT_EQ(job->stage, Stage::failed("clip.mov couldn't be downloaded."));
            EXPECT_FALSE(fs::exists(rig.hostFolder() / "7.mov"));
            EXPECT_FALSE(fs::exists(partial));
            EXPECT_FALSE(rig.manager->beginSaving(7));
        }
    }
}

TEST(DownloadManagerTests, TheRoomCheckKeepsAGigabyteInReserveBeyondWhatIsStillMissing) {
    ManagerRig rig;
    fs::create_directories(rig.hostFolder());
    const fs::path partial = rig.hostFolder() / "9.mov.part";
    { std::ofstream touch(partial); }
    fs::resize_file(partial, 4'500'000'000);  // sparse
    // Of 5 GB, 4.5 GB are there already, so 0.5 GB is missing. With the reserve of 1 GB that makes
    // 1.5 GB needed against 1.4 GB free: 100 MB short.
    rig.free = 1'400'000'000;
    const PhotoDTO big = photoOf(9, "big.mov", 5'000'000'000);
    EXPECT_EQ(rig.manager->ensureRoom(big),
              "There isn't room for 5 GB on this computer. Free up about 100 MB and try again.");
    // A refused photo leaves no job behind.
    EXPECT_FALSE(rig.manager->job(9));
    EXPECT_EQ(rig.manager->roomShortfall({big}, true), 100'000'000);
    // Exactly what is needed is enough.
    rig.free = 1'500'000'000;
    EXPECT_FALSE(rig.manager->roomShortfall({big}, true));
    const PhotoDTO other = photoOf(10, "other.mov", 200'000'000);
    // With true the photos have to fit together: 0.5 + 0.2 + 1 = 1.7 GB against 1.5 GB free, 200
    // MB short. With false each is measured by itself, and the larger need, 1.5 GB, just fits.
    EXPECT_EQ(rig.manager->roomShortfall({big, other}, true), 200'000'000);
    EXPECT_FALSE(rig.manager->roomShortfall({big, other}, false));
    rig.free.reset();  // unknown: no check
    EXPECT_FALSE(rig.manager->roomShortfall({big, other}, true));
    fs::remove(partial);
}

TEST(DownloadManagerTests, AnActiveJobStaysAndAFinishedOneIsReplaced) {
    ManagerRig rig;
    rig.originals[1] = pattern(1000, 3);
    rig.network->expensive = true;  // the job waits queued for an answer
    EXPECT_FALSE(rig.manager->ensureRoom(photoOf(1, "a.jpg", 1000)));
    const auto jobs = rig.manager->jobs();
    EXPECT_FALSE(rig.manager->ensureRoom(photoOf(1, "a.jpg", 1000)));
    // Asking again for a photo whose job is still active changes nothing in the list.
    EXPECT_EQ(rig.manager->jobs(), jobs);
    rig.manager->answerCellular(true);
    ASSERT_TRUE(rig.settles(1));
    // Only a ready job can begin saving, and the call itself moves it on, so of two callers just
    // the first gets true.
    ASSERT_TRUE(rig.manager->beginSaving(1));
    EXPECT_FALSE(rig.manager->beginSaving(1));  // already saving
    rig.manager->finishSaving(1, true);
    EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::saved));
    // After a successful save the copy in the transfer folder is removed.
    EXPECT_FALSE(fs::exists(rig.hostFolder() / "1.jpg"));
    const int idles = rig.idles;
    rig.manager->finishSaving(1, false);  // not saving: nothing, no idle call
    EXPECT_EQ(rig.idles, idles);
    // Ten bytes can't hold the reserve, so the next request has to be refused.
    rig.free = 10;
    EXPECT_TRUE(rig.manager->ensureRoom(photoOf(1, "a.jpg", 1000)));
    EXPECT_FALSE(rig.manager->job(1));  // the finished job went, none replaced it
    rig.free = 100'000'000'000;
    EXPECT_FALSE(rig.manager->ensureRoom(photoOf(1, "a.jpg", 1000)));
    // The new job counts from 0 and takes nothing over from the finished one, whose file is gone.
    EXPECT_EQ(rig.manager->job(1)->receivedBytes, 0);
    rig.manager->releaseTransport();  // at 0: stays 0, still reports idle when quiet
    EXPECT_EQ(rig.manager->transportHolds(), 0);
}

// A job waiting for the user's approval stalls none behind it: the one
// approved runs while the question moves to the one still waiting, and a
// decline cancels only that one.
TEST(DownloadManagerTests, OnAnExpensiveNetworkAnApprovedJobRunsPastOneStillWaitingForApproval) {
    ManagerRig rig;
    rig.network->expensive = true;
    rig.originals[1] = pattern(1000, 4);
    rig.originals[2] = pattern(1000, 5);
    rig.manager->ensureRoom(photoOf(1, "first.jpg", 1000));
    rig.manager->ensureRoom(photoOf(2, "second.jpg", 1000));
    EXPECT_TRUE(rig.manager->awaitsApproval(1));
    EXPECT_TRUE(rig.manager->awaitsApproval(2));
    ASSERT_TRUE(rig.manager->cellularQuestion());
    // The question is about the photo added last, not the one that has waited longest.
    EXPECT_EQ(rig.manager->cellularQuestion()->id, 2);
    rig.manager->answerCellular(true);
    // The answer applies to the job asked about alone; the question then moves on to photo 1.
    EXPECT_EQ(rig.manager->approvedOnCellular(), std::set<std::int64_t>{2});
    ASSERT_TRUE(rig.manager->cellularQuestion());
    EXPECT_EQ(rig.manager->cellularQuestion()->id, 1);
    ASSERT_TRUE(rig.settles(2)) << "the approved job waits behind one still asked about";
    EXPECT_EQ(rig.manager->job(2)->stage, Stage::of(StageCase::readyToSave));
    // Each entry is an id and the offset it was fetched from: photo 2 from its start, and nothing
    // for photo 1.
    EXPECT_EQ(rig.fetched, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 0}}));
    EXPECT_TRUE(rig.manager->awaitsApproval(1));

    fs::create_directories(rig.hostFolder());
    // Put there by hand, since photo 1 never ran, to show that a declined job takes its partial
    // file with it.
    std::ofstream(rig.hostFolder() / "1.jpg.part") << "partial";
    const int idles = rig.idles;
    rig.manager->answerCellular(false);
    EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::cancelled));
    EXPECT_FALSE(fs::exists(rig.hostFolder() / "1.jpg.part"));
    EXPECT_EQ(rig.manager->job(2)->stage, Stage::of(StageCase::readyToSave));
    // The decline leaves the manager with nothing to do, which it reports exactly once.
    EXPECT_EQ(rig.idles, idles + 1);
    // Once the manager has done all it would do, still only the approved one was fetched.
    ASSERT_TRUE(testing::handledSoFar());
    testing::runToEnd(rig.manager->taskScope().idle());
    EXPECT_EQ(rig.fetched.size(), 1u);
}

// Each requester of a photo waits for the job: it stops only once none is
// left waiting, whether it was queued, under way or ready (whose file goes).
TEST(DownloadManagerTests, AJobStopsOnlyWhenItsLastRequesterLeaves) {
    // Each round brings the job to one stage and holds it there: an unapproved job on an expensive
    // network stays queued, a held fetch stays running, and with neither the job goes through to
    // ready.
    for (const StageCase stage : {StageCase::queued, StageCase::running, StageCase::readyToSave}) {
        SCOPED_TRACE(int(stage));
        ManagerRig rig;
        rig.originals[1] = pattern(5000, 1);
        if (stage == StageCase::queued) rig.network->expensive = true;
        if (stage == StageCase::running) rig.held = {1};
        const PhotoDTO photo = photoOf(1, "a.jpg", 5000);
        const auto viewer = rig.manager->newRequester();
        const auto batch = rig.manager->newRequester();
        ASSERT_FALSE(rig.manager->ensureRoom(photo, viewer));
        // The second request joins the job already there as another requester; it starts no second
        // one.
        ASSERT_FALSE(rig.manager->ensureRoom(photo, batch));
        if (stage == StageCase::running) {
            // The gate exists only once the fetch has been called, so it has to be awaited before
            // it is opened further down.
            ASSERT_TRUE(eventually([&] { return rig.gates.contains(1); }));
        }
        if (stage == StageCase::readyToSave) {
            ASSERT_TRUE(rig.settles(1));
        }
        ASSERT_EQ(rig.manager->job(1)->stage.which, stage);
        EXPECT_EQ(rig.manager->job(1)->requesters, (std::set{viewer, batch}));

        rig.manager->withdraw(1, viewer);
        EXPECT_EQ(rig.manager->job(1)->stage.which, stage) << "stopped while the batch still waits";
        // Requesters are kept as a set, so leaving twice is the same as leaving once and can't use
        // up the batch's place.
        rig.manager->withdraw(1, viewer);  // once only
        rig.manager->withdraw(1, batch);
        EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::cancelled));
        // For the queued job the open question goes too: there is nothing left to approve.
        EXPECT_FALSE(rig.manager->cellularQuestion());
        if (stage == StageCase::running) {
            // The host's bytes come after the cancel. The transfer may end, but it must not turn
            // the cancelled job into a ready one.
            rig.gates[1]->setValue(Done{});
            ASSERT_TRUE(eventually([&] { return !rig.manager->isRunning(); }));
            EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::cancelled));
            EXPECT_FALSE(rig.manager->beginSaving(1));
        }
        if (stage == StageCase::readyToSave) {
            EXPECT_TRUE(fs::is_empty(rig.hostFolder()));
        }
    }
}

// A waiter is woken by the job's next move, and when the manager closes or goes.
TEST(DownloadManagerTests, AWaiterWakesAtTheJobsNextMoveAndWhenTheManagerCloses) {
    ManagerRig rig;
    rig.originals[1] = pattern(300'000, 1);
    // Holds the fetch at its gate, so that the running stage lasts until the test ends it.
    rig.held = {1};
    rig.network->expensive = true;
    const PhotoDTO photo = photoOf(1, "a.jpg", 300'000);
    ASSERT_FALSE(rig.manager->ensureRoom(photo));
    // Stands for one move only: it is done at the next change of stage, and a later change needs a
    // new one, as taken below.
    const auto started = rig.manager->jobMoved(1);
    EXPECT_FALSE(started->isDone());
    rig.manager->approve({1});
    EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::running));
    // Already done when approve returns, with no wait in between: the job starts within that call.
    EXPECT_TRUE(started->isDone()) << "queued to running is a move";

    const auto ready = rig.manager->jobMoved(1);
    ASSERT_TRUE(eventually([&] { return rig.gates.contains(1); }));
    EXPECT_FALSE(ready->isDone());
    rig.gates[1]->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return ready->isDone(); }));
    EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::readyToSave));

    // The manager closes: a queued job is cancelled, its waiter woken.
    rig.originals[2] = pattern(1000, 2);
    // The network is still expensive and photo 2 has no approval, so its job is queued when the
    // manager closes.
    ASSERT_FALSE(rig.manager->ensureRoom(photoOf(2, "b.jpg", 1000)));
    const auto closing = rig.manager->jobMoved(2);
    rig.manager->close();
    EXPECT_TRUE(closing->isDone());
    EXPECT_EQ(rig.manager->job(2)->stage, Stage::of(StageCase::cancelled));
    // Closing cancels what has not finished; a file that is ready stays ready.
    EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::readyToSave));

    // And one whose manager goes.
    const auto going = rig.manager->jobMoved(1);
    // The waiter outlives its manager. Unless it were completed here, whoever waits on it would
    // wait for good.
    rig.manager.reset();
    EXPECT_TRUE(going->isDone());
}

// A host's sizes are bounded where they are read: one near the 64-bit
// maximum or below zero neither overflows the room check nor skips it.
TEST(DownloadManagerTests, TheRoomCheckHoldsForAnySizeAHostStates) {
    // A plain size + reserve goes past the 64-bit maximum for the first case, and a sum that
    // wrapped to a negative number would look like a file that fits. In the second case the sum is
    // exactly the maximum: no overflow, but still far more than there is. Sizes below zero are
    // accepted and get a job.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::int64_t size;
        bool room;
    };
    const std::vector<Case> cases = {
        {"the largest size", largest, false},
        {"the largest size less the reserve", largest - DownloadManager::roomReserve, false},
        {"the smallest size", std::numeric_limits<std::int64_t>::min(), true},
        {"a negative size", -5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        const PhotoDTO photo = photoOf(1, "huge.mov", c.size);
        const auto message = rig.manager->ensureRoom(photo);
        EXPECT_EQ(message.has_value(), !c.room) << message.value_or("");
        // A job exists exactly when no sentence was returned.
        EXPECT_EQ(rig.manager->job(1).has_value(), c.room);
        const auto shortfall = rig.manager->roomShortfall({photo}, false);
        EXPECT_EQ(shortfall.has_value(), !c.room);
        if (shortfall) {
            // A shortfall that is zero or negative would mean the sum had wrapped on the way.
            EXPECT_GT(*shortfall, 0);
        }
    }
    // Two sizes that each fit add up past the room there is.
    ManagerRig rig;
    const std::int64_t half = largest / 2;
    const std::vector<PhotoDTO> two = {photoOf(1, "a.mov", half), photoOf(2, "b.mov", half)};
    // Exactly enough for either file with the reserve. Both together are one byte less than the
    // 64-bit maximum, and adding the reserve to that would overflow.
    rig.free = half + DownloadManager::roomReserve;
    EXPECT_FALSE(rig.manager->roomShortfall(two, false));
    const auto shortfall = rig.manager->roomShortfall(two, true);
    ASSERT_TRUE(shortfall) << "the sum overflowed";
    EXPECT_GT(*shortfall, 0);
}

TEST(DownloadManagerTests, AVideoAlreadyPlayedComesFromTheCacheWithoutASecondTransfer) {
    testing::CenterHarness harness;
    auto centre = harness.makeCenter();
    const PhotoDTO played = harness.photo(42);
    // Plays the video once in full: the lease starts the transfer, and once that is complete the
    // lease is handed back.
    const auto lease = testing::runToEnd(centre->lease(harness.key(42), harness.originalTarget(played)));
    testing::runToEnd(lease.transfer->waitUntilComplete());
    centre->returnLease(lease);
    // The centre has to list the original as complete before the manager asks for it, or there
    // would be no whole copy to take.
    ASSERT_TRUE(eventually([&] { return centre->completeOriginals().contains(42); }));
    // The one request made by playing is the count the end of the test compares with.
    ASSERT_EQ(harness.originalHost->asked().size(), 1u);

    ManagerRig rig;
    // Must come before ensureRoom, which looks for a local copy before it asks about the network
    // or checks the room.
    rig.manager->setLocalCopies(centre);
    rig.network->expensive = true;  // neither asked about
    rig.free = 10;                  // nor checked for room
    PhotoDTO photo = played;
    // Set after playing, so the photo differs in this field from the one played; the cached
    // original is found all the same.
    photo.videoTimeSeconds = 3;
    EXPECT_FALSE(rig.manager->ensureRoom(photo));
    EXPECT_FALSE(rig.manager->cellularQuestion());
    ASSERT_TRUE(rig.settles(42));
    const auto job = rig.manager->job(42);
    ASSERT_TRUE(job->stage.is(StageCase::readyToSave)) << job->stage.message;
    EXPECT_EQ(job->fileURL, rig.hostFolder() / "42.mov");
    EXPECT_EQ(readBytes(*job->fileURL), harness.original);
    // Neither the manager's own fetch nor the host behind the cache was asked: the file was filled
    // from the local copy.
    EXPECT_TRUE(rig.fetched.empty());
    EXPECT_EQ(harness.originalHost->asked().size(), 1u);
}

TEST(DownloadManagerTests, FailuresBecomeTheJobsSentence) {
    // Takes the error by its own type, so that the exception pointer holds exactly that type;
    // through a common base the details that failureMessage tells apart would be cut off.
    const auto message = [](auto error) {
        return DownloadManager::failureMessage(std::make_exception_ptr(error), "IMG.JPG");
    };
    EXPECT_EQ(message(RemoteError::denied(401, "")), "Remote access was turned off on the computer.");
    EXPECT_EQ(message(RemoteError::denied(403, "")), "This computer's access was removed.");
    // For a 404 the host's own text is shown, and a sentence with the file's name stands in when
    // that text is empty. For a 500 the host's text is ignored.
    EXPECT_EQ(message(RemoteError::denied(404, "Gone with the drive.")), "Gone with the drive.");
    EXPECT_EQ(message(RemoteError::denied(404, "")), "IMG.JPG isn't available on the computer right now.");
    EXPECT_EQ(message(RemoteError::denied(500, "x")), "The computer refused the download.");
    // An unavailable host reads like a dropped connection whatever text it sends, because the
    // partial file is kept in both cases.
    EXPECT_EQ(message(RemoteError::unavailable("There is nothing here to resume from.")),
              "The connection dropped. What arrived is kept, so this can carry on later.");
    EXPECT_EQ(message(RemoteError(RemoteError::Case::disconnected)),
              "The connection dropped. What arrived is kept, so this can carry on later.");
    EXPECT_EQ(
        message(RemoteError(RemoteError::Case::timeout)),
        "The computer stopped sending. The part that arrived is kept, so this can pick up where it left "
        "off.");
    EXPECT_EQ(message(RemoteError(RemoteError::Case::protocolViolation)), "IMG.JPG couldn't be downloaded.");
    // A full disk, a used-up quota and a read-only file system share one sentence. Other file
    // errors, such as the EACCES below, get the general one.
    for (const int code : {ENOSPC, EDQUOT, EROFS})
        EXPECT_EQ(message(FileSystemError("x", "/x", code, "y")),
                  "This device ran out of room part way through.");
    EXPECT_EQ(message(FileSystemError("x", "/x", EACCES, "y")), "IMG.JPG couldn't be downloaded.");
    EXPECT_EQ(message(std::runtime_error("other")), "IMG.JPG couldn't be downloaded.");
}

TEST(DownloadManagerTests, AFullDiskFailsPartWayThroughAndKeepsThePartialFile) {
    ASSERT_EQ(::geteuid(), 0u) << "this test mounts a tmpfs and needs root";
    ManagerRig rig;
    const fs::path small = rig.root / "small";
    fs::create_directories(small);
    // The file of 3,000,000 bytes can't fit into 1 MiB, so the writing fails part way through and
    // not at the first byte.
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    // A failed ASSERT returns from the test at once, so the unmount is left to a destructor.
    // Locals go in reverse order: first the manager made below, then the mount, then the rig whose
    // folder holds it. MNT_DETACH lets the unmount succeed even while a file in it is still open.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    rig.free.reset();  // unreadable: no room check, the write finds out
    auto manager = rig.make(small);
    rig.originals[3] = pattern(3'000'000, 6);
    EXPECT_FALSE(manager->ensureRoom(photoOf(3, "big.mov", 3'000'000)));
    ASSERT_TRUE(eventually([&] { return manager->job(3)->stage.is(StageCase::failed); }));
    EXPECT_EQ(manager->job(3)->stage.message, "This device ran out of room part way through.");
    // What was written stays, so a later attempt has something to resume from.
    EXPECT_GT(DownloadManager::partialSize(small / "host-1" / "3.mov"), 0);
}

TEST(DownloadManagerTests, AReadOnlyTransferFolderFailsTheJobAndWritesNothing) {
    ManagerRig rig;
    // 4 MB would hold the 200,000 bytes easily, so only the write protection can fail the job.
    testing::ScratchMount mount(rig.root / "read-only", "size=4m");
    mount.makeReadOnly();
    auto manager = rig.make(mount.folder());
    rig.originals[8] = pattern(200'000, 3);
    EXPECT_FALSE(manager->ensureRoom(photoOf(8, "clip.mov", 200'000)));
    ASSERT_TRUE(eventually([&] { return manager->job(8)->stage.is(StageCase::failed); }));
    // A read-only folder is reported with the same sentence as a full disk.
    EXPECT_EQ(manager->job(8)->stage.message, "This device ran out of room part way through.");
    EXPECT_TRUE(testing::filesUnder(mount.folder()).empty());
    EXPECT_FALSE(manager->beginSaving(8));
}

// The transfer is the manager's work: idle only once the host's bytes came,
// and a manager gone while the host holds them runs nothing when they come.
TEST(DownloadManagerTests, ATransferBelongsToItsManager) {
    ManagerRig rig;
    rig.originals[1] = pattern(300'000, 1);
    rig.originals[2] = pattern(300'000, 2);
    rig.held = {1, 2};
    ASSERT_FALSE(rig.manager->ensureRoom(photoOf(1, "IMG_1.JPG", 300'000)));
    ASSERT_TRUE(eventually([&] { return rig.gates.contains(1); }));
    auto idle = testing::watch(rig.manager->taskScope().idle());
    // Gives a scope that was wrongly idle the chance to say so; without this the check below would
    // pass too early to mean anything.
    testing::SessionRig::settle();
    EXPECT_FALSE(idle->done) << "the transfer waits for the host";
    rig.gates[1]->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return idle->done; }));
    EXPECT_EQ(rig.manager->job(1)->stage, Stage::of(StageCase::readyToSave));

    ASSERT_FALSE(rig.manager->ensureRoom(photoOf(2, "IMG_2.JPG", 300'000)));
    ASSERT_TRUE(eventually([&] { return rig.gates.contains(2); }));
    // Taken while the second transfer waits at its gate, so any idle report after this point would
    // come from the manager that is gone.
    const int idles = rig.idles;
    rig.manager.reset();
    // The gate belongs to the rig and can still be opened without a manager. Settling afterwards
    // lets whatever this sets off run before the count is compared.
    rig.gates[2]->setValue(Done{});
    testing::SessionRig::settle();
    EXPECT_EQ(rig.idles, idles) << "a gone manager reported itself idle";
}
}  // namespace
}  // namespace pax
