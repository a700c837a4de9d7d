// Saving one remote original to a chosen file and waiting for it: a job
// already ready, a second download after a saved one, replacing in one step,
// free names and their end, a cancel from the download list, and a full disk.

#include "../RemoteClient/DownloadRig.h"

#include "RemoteBrowser/RemoteOriginalDownload.h"
#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/HostSession.h"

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

    OriginalRig() { originals[5] = pattern(30'000, 9); }

    QCoro::Task<std::optional<std::string>> save(const fs::path& destination, bool replace) {
        return downloadOriginalAndWait(photo, manager, destination, replace, ContinuousTime::system());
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
    EXPECT_EQ(runToEnd(downloadOriginalAndWait(other, rig.manager, rig.folder / "ready.JPG", false,
                                               ContinuousTime::system())),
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
    rig.gates[5]->resume(Done{});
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

}  // namespace
}  // namespace pax
