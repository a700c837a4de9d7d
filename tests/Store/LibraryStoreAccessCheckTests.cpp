// Access checks of one archive that overlap: later callers join the check in
// flight and get its answer instead of a refusal.

#include "StoreTestSupport.h"

#include "Sources/SecurityScopedBookmarkStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
