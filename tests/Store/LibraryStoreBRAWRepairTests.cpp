// Blackmagic RAW end to end on the store, with the decoder plugin of the RAW
// bridge tests and its synthetic clip: without the plugin the clip fails with
// the decoder's text and the support prompt comes up; once the user installs
// the plugin, "Repair BRAW Indexing" indexes it with the decoder's metadata,
// its frames and poster, and transcription reads its sound.

#include "StoreTestSupport.h"

#include "Database/DataFolder.h"
#include "ProMedia/RawDecoderPlugin.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Video/RawBridge.h"
#include "Video/Transcriber.h"
#include "support/Eventually.h"

#include "SyntheticClip.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::runToEnd;
using pax::testing::StoreHarness;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> rows(const std::string& statement) {
    return pax::testing::sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
}

// The installed recogniser, counting the clips it came back from.
class CountingTranscriber : public Transcriber {
public:
    bool isAvailable() const override { return recogniser.isAvailable(); }
    QCoro::Task<TranscriptResult> transcribe(std::filesystem::path url, CancellationToken token) override {
        TranscriptResult result = co_await recogniser.transcribe(std::move(url), std::move(token));
        ++recognised;
        co_return result;
    }
    PocketsphinxTranscriber recogniser;
    std::atomic<int> recognised{0};
};

store::Services decoderServices(std::shared_ptr<Transcriber> transcriber = nullptr) {
    store::Services services;
    services.brawSDKAvailable = [] { return RawBridgeRegistry::installed()->isSDKAvailable(); };
    if (transcriber) services.makeTranscriber = [transcriber] { return transcriber; };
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
    // 60.4 s at 24 fps: four frames a minute are taken, at frames 181, 543, 906
    // and 1268, whose bars differ in contrast, so one poster wins.
    spec.frameCount = 1450;
    spec.sampleCount = 1450 * 48000 / 24;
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
        // The run's end already counts the clip and asks for the decoder.
        EXPECT_TRUE(pax::testing::eventually([&] { return store.showBRAWSupportPrompt(); }));
        EXPECT_EQ(store.failedBRAWCount(), 1);
    }

    // The next start finds the failed clip and, with no decoder, asks for one.
    const auto transcriber = std::make_shared<CountingTranscriber>();
    StoreHarness harness(decoderServices(transcriber));
    harness.settings.setTranscribeVideo(true);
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
    EXPECT_TRUE(pax::testing::eventually([&] { return store.failedBRAWCount() == 0; }));
    EXPECT_EQ(rows("SELECT cameraMake || '|' || cameraModel FROM photo WHERE fileName = 'A001.braw' "
                   "AND sourceRelativePath IS NULL"),
              std::vector<std::string>{"Blackmagic Design|Test Camera 6K"});

    // The clip's row stands for its frame with the most detail, the one whose
    // bars differ most in brightness from its ground; the others are its frames.
    const std::vector<std::uint64_t> taken = {181, 543, 906, 1268};
    auto barBrightness = [](std::uint64_t n) {
        const auto ground = pxbtest::frameColour(n);
        const int contrast = 60 * pxbtest::detailLevel(n);
        const double weights[3] = {0.299, 0.587, 0.114};
        double difference = 0;
        for (int c = 0; c < 3; ++c)
            difference += weights[c] * (ground[c] + contrast > 255 ? -contrast : contrast);
        return std::abs(difference);
    };
    const auto poster = *std::max_element(
        taken.begin(), taken.end(), [&](auto a, auto b) { return barBrightness(a) < barBrightness(b); });
    auto frameAt = [](const std::string& seconds) {
        return static_cast<std::uint64_t>(std::llround(std::stod(seconds) * 24));
    };
    const auto posterTime = rows("SELECT videoTimeSeconds FROM photo WHERE sourceRelativePath IS NULL");
    ASSERT_EQ(posterTime.size(), 1u);
    EXPECT_EQ(frameAt(posterTime[0]), poster);
    std::vector<std::uint64_t> frames;
    for (const auto& seconds :
         rows("SELECT videoTimeSeconds FROM photo WHERE sourceRelativePath = 'A001.braw' "
              "AND processingState = 4 ORDER BY videoTimeSeconds"))
        frames.push_back(frameAt(seconds));
    std::vector<std::uint64_t> others;
    std::copy_if(taken.begin(), taken.end(), std::back_inserter(others), [&](auto f) { return f != poster; });
    EXPECT_EQ(frames, others);

    // Once the run has left the screen, transcription reads the clip's sound
    // through the decoder; a sound the recogniser could not read counts a failure.
    EXPECT_TRUE(pax::testing::eventually(
        [&] {
            return rows("SELECT transcribedAt IS NOT NULL FROM photo WHERE sourceRelativePath IS NULL") ==
                   std::vector<std::string>{"1"};
        },
        std::chrono::minutes(3)));
    EXPECT_EQ(rows("SELECT transcriptionFailureCount FROM photo WHERE sourceRelativePath IS NULL"),
              std::vector<std::string>{"0"});
    // A clip without sound is recorded as transcribed too: the recogniser itself
    // must have come back from the clip's sound.
    EXPECT_EQ(transcriber->recognised.load(), 1);
    EXPECT_TRUE(pax::testing::eventually([&] { return !store.transcriptionTask(); }));
}
