// Access checks of one archive that overlap: later callers join the check in
// flight and get its answer instead of a refusal.

#include "StoreTestSupport.h"

#include "Sources/SecurityScopedBookmarkStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

TEST(AccessCheckTest, CallsDuringACheckJoinItAndAllGetItsAnswer) {
    StoreHarness harness;
    LibraryStore& store = *harness.store;
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    const auto root = pax::testing::makeScratchFolder("paxellon-access-");
    auto archive = makeArchive("Drive");
    archive.lastResolvedPath = root.string();
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    archive = store.db()->insertArchive(archive);
    runToEnd(store.reloadArchives());

    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable);
        std::atomic<int> probes{0};
        store.setAccessProbeForTesting([&](const Blob&) {
            ++probes;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return reachable ? ArchiveAccessProbe::Outcome::available(root.string(), std::nullopt)
                             : ArchiveAccessProbe::Outcome::unavailable();
        });
        auto sixAtOnce = [&]() -> QCoro::Task<std::vector<bool>> {
            std::vector<QCoro::Task<bool>> started;
            for (int i = 0; i < 6; ++i) started.push_back(store.verifyArchiveAccess(archive, true));
            std::vector<bool> answers;
            for (auto& task : started) answers.push_back(co_await std::move(task));
            co_return answers;
        };
        EXPECT_EQ(runToEnd(sixAtOnce()), std::vector<bool>(6, reachable));
        EXPECT_EQ(probes.load(), 1) << "the callers that came during the check joined it";
    }
    store.setAccessProbeForTesting(nullptr);
    std::filesystem::remove_all(root);
}

// A folder deleted under its archive reads as not connected, as a drive that
// went away does (nothing will answer, so nothing is to be retried); the
// folder back with the archive's files takes it online again at the next
// check. Fault caught: a deleted folder taken for one that does not answer in
// time ("not responding, will retry").
TEST(AccessCheckTest, ADeletedFolderIsNotConnectedUntilItComesBack) {
    StoreHarness harness;
    LibraryStore& store = *harness.store;
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    const auto parent = pax::testing::makeScratchFolder("paxellon-access-");
    const auto root = parent / "Camera";
    std::filesystem::create_directories(root);
    std::ofstream(root / "a.jpg") << "a";
    auto archive = makeArchive("Camera");
    archive.lastResolvedPath = root.string();
    archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
    archive = store.db()->insertArchive(archive);
    store.db()->insertPhotos({pax::testing::makePhoto(*archive.id, "a.jpg")});
    runToEnd(store.reloadArchives());
    const auto now = [&] {
        for (const auto& entry : store.archives())
            if (entry.id == archive.id) return entry;
        return archive;
    };
    ASSERT_TRUE(runToEnd(store.verifyArchiveAccess(now(), true)));
    ASSERT_GE(store.driveConnection(now()), LibraryStore::DriveConnection::local);

    std::filesystem::remove_all(root);
    EXPECT_FALSE(runToEnd(store.verifyArchiveAccess(now(), true)));
    EXPECT_EQ(store.driveConnection(now()), LibraryStore::DriveConnection::offline);
    EXPECT_TRUE(store.offlineArchiveIDs().contains(*archive.id));
    EXPECT_FALSE(store.unavailableAccessIDs().contains(*archive.id));
    EXPECT_FALSE(store.playbackReachableArchiveIDs().contains(*archive.id));

    // The folder back where it was (restored from the trash, say) with its files.
    std::filesystem::create_directories(root);
    std::ofstream(root / "a.jpg") << "a";
    store.setAccessProbeForTesting(
        [&](const Blob&) { return ArchiveAccessProbe::Outcome::available(root.string(), std::nullopt); });
    EXPECT_TRUE(runToEnd(store.verifyArchiveAccess(now(), true)));
    EXPECT_FALSE(store.offlineArchiveIDs().contains(*archive.id));
    EXPECT_GE(store.driveConnection(now()), LibraryStore::DriveConnection::local);
    store.setAccessProbeForTesting(nullptr);
    std::filesystem::remove_all(parent);
}
