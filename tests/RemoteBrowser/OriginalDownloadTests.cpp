// Saving one remote original to a chosen file and waiting for it: a job
// already ready, a second download after a saved one, replacing in one step,
// free names and their end, a cancel from the download list, a full disk,
// the question on a metered network, a file another requester took, and a
// save whose caller or session goes while it waits.

#include "../Playback/PlaybackTestSupport.h"
#include "../RemoteClient/DownloadRig.h"

#include "RemoteBrowser/RemoteOriginalDownload.h"
#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/HostSession.h"

#include "Platform/Completion.h"
#include "Platform/FilePublisher.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace pax {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ManagerRig;
using testing::pattern;
using testing::photoOf;
using testing::readBytes;
using testing::runToEnd;
using StageCase = DownloadManager::Stage::Case;
namespace fs = std::filesystem;

struct OriginalRig : ManagerRig {
    fs::path folder = testing::makeScratchFolder("paxellon-save-to-");
    PhotoDTO photo = photoOf(5, "IMG_0005.JPG", 30'000);
    // The user's answers to the metered question, and what it was asked.
    std::vector<bool> answers;
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;

    OriginalRig() { originals[5] = pattern(30'000, 9); }

    AskMeteredSave ask() {
        return [this](const PhotoDTO& photo, std::int64_t bytes, CancellationToken) -> QCoro::Task<bool> {
            asked.emplace_back(photo.id, bytes);
            const bool allow = !answers.empty() && answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            co_return allow;
        };
    }
    QCoro::Task<std::optional<std::string>> save(const fs::path& destination, bool replace,
                                                 CancellationToken token = {}) {
        return downloadOriginalAndWait(photo, manager, destination, replace, ask(), token);
    }
    int fetches() const { return int(fetched.size()); }
};

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string contents(const fs::path& file) {
    const Bytes bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

// Nothing of the publisher or the manager is left behind.
bool onlyNames(const fs::path& folder, std::set<std::string> names) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found == names;
}

TEST(OriginalDownloadTests, ASavedFileAndAJobAlreadyReady) {
    OriginalRig rig;
    EXPECT_EQ(runToEnd(rig.save(rig.folder / "kept.JPG", false)), std::nullopt);
    EXPECT_EQ(readBytes(rig.folder / "kept.JPG"), rig.originals[5]);
    EXPECT_EQ(rig.manager->job(5)->stage.which, StageCase::saved);
    EXPECT_EQ(rig.fetches(), 1);
    EXPECT_TRUE(fs::is_empty(rig.hostFolder()));

    // After a saved job a new one is queued and the file comes again.
    EXPECT_EQ(runToEnd(rig.save(rig.folder / "again.JPG", false)), std::nullopt);
    EXPECT_EQ(rig.fetches(), 2);
    EXPECT_EQ(readBytes(rig.folder / "again.JPG"), rig.originals[5]);

    // A job already ready to save: no new download, the file is moved at once.
    rig.originals[6] = pattern(1'000, 3);
    const PhotoDTO other = photoOf(6, "IMG_0006.JPG", 1'000);
    ASSERT_FALSE(rig.manager->ensureRoom(other));
    ASSERT_TRUE(rig.settles(6));
    ASSERT_EQ(rig.manager->job(6)->stage.which, StageCase::readyToSave);
    const int before = rig.fetches();
    EXPECT_EQ(
        runToEnd(downloadOriginalAndWait(other, rig.manager, rig.folder / "ready.JPG", false, rig.ask())),
        std::nullopt);
    EXPECT_EQ(rig.fetches(), before);
    EXPECT_EQ(readBytes(rig.folder / "ready.JPG"), rig.originals[6]);
}

TEST(OriginalDownloadTests, ReplacingAndFreeNames) {
    OriginalRig rig;
    const fs::path target = rig.folder / "IMG_0005.JPG";
    write(target, "old");
    write(rig.folder / "IMG_0005 2.JPG", "old two");

    // Without replace: the next free name, nothing overwritten.
    EXPECT_EQ(runToEnd(rig.save(target, false)), std::nullopt);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(contents(rig.folder / "IMG_0005 2.JPG"), "old two");
    EXPECT_EQ(readBytes(rig.folder / "IMG_0005 3.JPG"), rig.originals[5]);

    // With replace: the file there becomes the original.
    EXPECT_EQ(runToEnd(rig.save(target, true)), std::nullopt);
    EXPECT_EQ(readBytes(target), rig.originals[5]);
    EXPECT_TRUE(onlyNames(rig.folder, {"IMG_0005.JPG", "IMG_0005 2.JPG", "IMG_0005 3.JPG"}));
}

TEST(OriginalDownloadTests, WithNoFreeNameLeftTheSaveFailsAndReplacesNothing) {
    OriginalRig rig;
    const fs::path target = rig.folder / "a.JPG";
    write(target, "first");
    for (int n = 2; n <= BatchDownload::lastFreeNumber; ++n)
        std::ofstream(rig.folder / ("a " + std::to_string(n) + ".JPG")) << n;
    const auto message = runToEnd(rig.save(target, false));
    EXPECT_EQ(message, "Couldn't save IMG_0005.JPG: A file of that name is already there.");
    EXPECT_EQ(contents(target), "first");
    EXPECT_EQ(contents(rig.folder / "a 10000.JPG"), "10000");
    EXPECT_TRUE(rig.manager->job(5)->stage.is(StageCase::failed));
    EXPECT_TRUE(fs::is_empty(rig.hostFolder()));
}

TEST(OriginalDownloadTests, ACancelFromTheDownloadListEndsTheWait) {
    OriginalRig rig;
    rig.held = {5};
    std::optional<std::optional<std::string>> result;
    auto waiting = [](OriginalRig& rig, std::optional<std::optional<std::string>>& result) -> QCoro::Task<> {
        result = co_await rig.save(rig.folder / "never.JPG", false);
    }(rig, result);
    ASSERT_TRUE(eventually([&] { return rig.gates.contains(5); }));
    EXPECT_FALSE(result);
    rig.manager->cancelRunning();
    rig.manager->markCancelled(5);
    ASSERT_TRUE(eventually([&] { return result.has_value(); }));
    EXPECT_EQ(*result, "IMG_0005.JPG didn't arrive.");
    EXPECT_FALSE(fs::exists(rig.folder / "never.JPG"));
    rig.gates[5]->setValue(Done{});
    ASSERT_TRUE(eventually([&] { return !rig.manager->isRunning(); }));
}

TEST(OriginalDownloadTests, AFailedDownloadGivesTheJobsMessage) {
    OriginalRig rig;
    rig.failure = std::make_exception_ptr(FileSystemError("x", "/x", ENOSPC, "y"));
    const auto message = runToEnd(rig.save(rig.folder / "x.JPG", false));
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, rig.manager->job(5)->stage.message);
    EXPECT_EQ(*message, "This device ran out of room part way through.");
    EXPECT_TRUE(fs::is_empty(rig.folder));
}

TEST(OriginalDownloadTests, AFullDestinationOnAnotherVolumeKeepsTheOldFile) {
    ASSERT_EQ(::geteuid(), 0u) << "this test mounts a tmpfs and needs root";
    OriginalRig rig;
    const fs::path small = rig.folder / "small";
    fs::create_directories(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    const fs::path target = small / "big.JPG";
    write(target, "the old file");
    rig.originals[5] = pattern(3'000'000, 4);
    rig.photo.fileSize = 3'000'000;
    const auto message = runToEnd(rig.save(target, true));
    EXPECT_EQ(message, "Couldn't save IMG_0005.JPG: No space left on device.");
    EXPECT_EQ(contents(target), "the old file");
    EXPECT_TRUE(onlyNames(small, {"big.JPG"}));
    EXPECT_TRUE(rig.manager->job(5)->stage.is(StageCase::failed));

    // Room again: the same replace goes through another volume and succeeds.
    rig.originals[5] = pattern(200'000, 4);
    rig.photo.fileSize = 200'000;
    EXPECT_EQ(runToEnd(rig.save(target, true)), std::nullopt);
    EXPECT_EQ(readBytes(target), rig.originals[5]);
    EXPECT_TRUE(onlyNames(small, {"big.JPG"}));
}

// On a metered network the save asks before its job may go: no downloads
// nothing and reports nothing; yes downloads and saves. Either way nothing
// is left waiting for approval.
TEST(OriginalDownloadTests, OnAMeteredNetworkTheSaveAsksFirst) {
    OriginalRig rig;
    rig.network->expensive = true;
    rig.answers = {false};
    EXPECT_EQ(runToEnd(rig.save(rig.folder / "no.JPG", false)), std::nullopt);
    EXPECT_EQ(rig.asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 30'000}}));
    EXPECT_EQ(rig.fetches(), 0);
    EXPECT_EQ(rig.manager->job(5)->stage.which, StageCase::cancelled);
    EXPECT_FALSE(rig.manager->cellularQuestion());
    EXPECT_TRUE(fs::is_empty(rig.folder));

    rig.answers = {true};
    EXPECT_EQ(runToEnd(rig.save(rig.folder / "yes.JPG", false)), std::nullopt);
    EXPECT_EQ(rig.asked.size(), 2u);
    EXPECT_EQ(readBytes(rig.folder / "yes.JPG"), rig.originals[5]);
    EXPECT_TRUE(rig.manager->approvedOnCellular().contains(5));
    EXPECT_FALSE(rig.manager->cellularQuestion());
}

// A file another requester (a batch) took went to its folder: the save
// waits for that save to end and then fetches its own copy, whether the
// other save worked or failed.
TEST(OriginalDownloadTests, AFileABatchTookIsFetchedAgainForTheSave) {
    for (const bool batchSaved : {true, false}) {
        SCOPED_TRACE(batchSaved ? "the batch saved it" : "the batch's save failed");
        OriginalRig rig;
        ASSERT_FALSE(rig.manager->ensureRoom(rig.photo));
        ASSERT_TRUE(rig.settles(5));
        const auto batch = rig.manager->newRequester();
        ASSERT_TRUE(rig.manager->beginSaving(5, batch));
        auto saved = testing::watchValue(rig.save(rig.folder / "mine.JPG", false));
        // A barrier: the save has looked and waits for the batch's save to end.
        ASSERT_TRUE(eventually([&] { return rig.manager->job(5)->requesters.size() == 1; }));
        EXPECT_FALSE(saved->done);
        rig.manager->finishSaving(5, batchSaved);
        ASSERT_TRUE(eventually([&] { return saved->done; }));
        ASSERT_FALSE(saved->error);
        EXPECT_EQ(*saved->value, std::nullopt) << saved->value->value_or("");
        EXPECT_EQ(readBytes(rig.folder / "mine.JPG"), rig.originals[5]);
        EXPECT_EQ(rig.fetches(), 2);
    }
}

// A waiting save ends when its caller cancels it (the viewer closes), and
// the job stops when no one else waits for it; it ends too when its session
// goes, which it does not keep.
TEST(OriginalDownloadTests, AWaitingSaveEndsWithItsCallerOrItsSession) {
    {
        OriginalRig rig;
        rig.held = {5};
        CancellationSource viewer;
        auto saved = testing::watchValue(rig.save(rig.folder / "x.JPG", false, viewer.token()));
        ASSERT_TRUE(eventually([&] { return rig.gates.contains(5); }));
        viewer.cancel();
        ASSERT_TRUE(eventually([&] { return saved->done; }));
        EXPECT_TRUE(saved->failedWith<CancelledError>());
        EXPECT_EQ(rig.manager->job(5)->stage.which, StageCase::cancelled);
        EXPECT_TRUE(rig.manager->job(5)->requesters.empty());
        rig.gates[5]->setValue(Done{});
        ASSERT_TRUE(eventually([&] { return !rig.manager->isRunning(); }));
        EXPECT_FALSE(fs::exists(rig.folder / "x.JPG"));
    }
    {
        // Waiting for the user's approval, the session closes its tab.
        OriginalRig rig;
        rig.network->expensive = true;
        auto question = Completion<bool>::make();
        AskMeteredSave ask = [question](const PhotoDTO&, std::int64_t,
                                        CancellationToken token) -> QCoro::Task<bool> {
            co_return co_await question->wait(token);
        };
        const std::weak_ptr<DownloadManager> held = rig.manager;
        auto saved = testing::watchValue(
            downloadOriginalAndWait(rig.photo, rig.manager, rig.folder / "x.JPG", false, ask));
        ASSERT_TRUE(eventually([&] { return rig.manager->awaitsApproval(5); }));
        rig.manager.reset();
        EXPECT_TRUE(held.expired()) << "the waiting save keeps the session's downloads";
        question->setValue(true);
        ASSERT_TRUE(eventually([&] { return saved->done; }));
        EXPECT_TRUE(saved->failedWith<CancelledError>());
        EXPECT_TRUE(rig.fetched.empty());
    }
}

}  // namespace
}  // namespace pax
