// Blackmagic RAW end to end on the store, with the decoder plugin of the RAW
// bridge tests and its synthetic clip: without the plugin the clip fails with
// the decoder's text and the support prompt comes up; once the user installs
// the plugin, "Repair BRAW Indexing" indexes it with the decoder's metadata.

#include "StoreTestSupport.h"

#include "Database/DataFolder.h"
#include "ProMedia/RawDecoderPlugin.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Video/RawBridge.h"

#include "SyntheticClip.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> rows(const std::string& statement) {
    return pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
}

store::Services decoderServices() {
    store::Services services;
    services.brawSDKAvailable = [] { return RawBridgeRegistry::installed()->isSDKAvailable(); };
    return services;
}

void waitForTheRunsRecord(LibraryStore& store) {
    QSignalSpy records(&store, &LibraryStore::recentActivityChanged);
    ASSERT_TRUE(records.wait(120000));
}

}  // namespace

TEST(BRAWRepairEndToEnd, AClipFailedForWantOfTheDecoderIsIndexedByTheRepairOnceItIsInstalled) {
    // Where the application looks for the plugin, as at its start.
    RawDecoderPlugin::install();
    const fs::path root = pax::testing::makeScratchFolder("paxellon-braw-archive-");
    pxbtest::ClipSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frameCount = 484;  // 20.17 s at 24 fps
    spec.cameraModel = "Test Camera 6K";
    ASSERT_TRUE(pxbtest::writeClip(root / "A001.braw", spec));
    const std::string clipRow =
        "SELECT processingState FROM photo WHERE fileName = 'A001.braw' "
        "AND sourceRelativePath IS NULL";
    {
        StoreHarness harness(decoderServices());
        harness.settings.setIndexVideo(true);
        auto& store = *harness.store;
        runToEnd(store.open());
        ASSERT_NE(store.db(), nullptr);
        store.liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
        auto archive = makeArchive("Shoot");
        archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        archive.lastResolvedPath = root.string();
        archive = store.db()->insertArchive(archive);
        store.startIndexing(archive, store.db(), store.previewStore(), false, std::nullopt);
        waitForTheRunsRecord(store);
        EXPECT_EQ(rows(clipRow), std::vector<std::string>{"5"});
        EXPECT_EQ(rows("SELECT COUNT(*) FROM photo WHERE sourceRelativePath IS NOT NULL"),
                  std::vector<std::string>{"0"});
    }

    // The next start finds the failed clip and, with no decoder, asks for one.
    StoreHarness harness(decoderServices());
    auto& store = *harness.store;
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    store.liveRefreshTiming = {std::chrono::hours(1), std::chrono::hours(1)};
    EXPECT_EQ(store.failedBRAWCount(), 1);
    EXPECT_TRUE(store.showBRAWSupportPrompt());
    EXPECT_FALSE(store.brawSDKAvailable());

    // The user puts the plugin into the data folder and chooses the repair.
    const fs::path plugins = applicationDataDirectory() / "plugins";
    fs::create_directories(plugins);
    ::chmod(plugins.c_str(), 0755);
    fs::copy_file(PAXELLON_TEST_BRAW_PLUGIN, plugins / "paxellon-braw-decoder.so");
    QSignalSpy records(&store, &LibraryStore::recentActivityChanged);
    store.repairBRAWIndexing();
    EXPECT_TRUE(store.brawSDKAvailable());
    EXPECT_FALSE(store.showBRAWSupportPrompt());
    ASSERT_TRUE(records.wait(120000)) << store.noticeMessage().value_or(QString()).toStdString();

    EXPECT_EQ(rows(clipRow), std::vector<std::string>{"4"});
    EXPECT_EQ(rows("SELECT cameraMake || '|' || cameraModel FROM photo WHERE fileName = 'A001.braw' "
                   "AND sourceRelativePath IS NULL"),
              std::vector<std::string>{"Blackmagic Design|Test Camera 6K"});
}
