/*
 * Background-job states are fed into a store one setter at a time, and the tests check what it
 * derives from them: a progress fraction, a paused flag, an attention flag and whether there is
 * activity to show. States stay in place until they are cleared, so the order of steps within a
 * test matters, and several checks rely on an earlier job still being set. The first two tests
 * never open the store; the last one opens it and inserts rows to count failed clips and read
 * storage figures.
 */
#include "StoreTestSupport.h"

#include "Database/AppDatabase.h"
#include "Store/IndexingViewModel.h"

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::makeArchive;
using pax::testing::makePhoto;
using pax::testing::runToEnd;

namespace {

// Builds a new run around the given counters, so a test changes the indexing state by handing the
// store another run instead of editing the one it holds.
IndexingRef runIn(IndexPhase::Kind kind, std::int64_t discovered, std::int64_t processed,
                  bool discovering = false) {
    auto run = std::make_shared<IndexingViewModel>(1);
    IndexProgress progress;
    progress.phase.kind = kind;
    progress.filesDiscovered = discovered;
    progress.filesProcessed = processed;
    progress.isDiscovering = discovering;
    run->setProgress(progress);
    return run;
}

// The fraction is an optional, so EXPECT_FALSE here means that no value exists, not that progress
// is zero. A processing run gives processed / discovered, 4 / 10 = 0.4.
TEST(LibraryStoreBackgroundWork, TheProgressFractionFollowsTheFirstJobOnShow) {
    pax::testing::StoreHarness harness({}, false);
    auto& store = *harness.store;
    EXPECT_FALSE(store.backgroundProgressFraction());

    store.setIndexing(runIn(IndexPhase::Kind::processing, 10, 4, true));
    EXPECT_FALSE(store.backgroundProgressFraction());  // still discovering
    store.setIndexing(runIn(IndexPhase::Kind::processing, 10, 4));
    EXPECT_DOUBLE_EQ(*store.backgroundProgressFraction(), 0.4);
    store.setIndexing(runIn(IndexPhase::Kind::scanning, 10, 4));
    EXPECT_FALSE(store.backgroundProgressFraction());

    // A finished run falls through to the embedding job.
    store.setIndexing(runIn(IndexPhase::Kind::completed, 10, 10));
    // The completed run stays set, and 2 of 8 gives 0.25, so a finished run does not hide the job
    // behind it.
    EmbeddingProgress embedding;
    embedding.phase = EmbeddingProgress::Phase::embedding;
    embedding.total = 8;
    embedding.embedded = 2;
    store.showEmbeddingPassForTesting(std::nullopt, embedding);
    EXPECT_DOUBLE_EQ(*store.backgroundProgressFraction(), 0.25);
    // 20 of 8 would be 2.5; the embedding fraction stops at 1.0.
    embedding.embedded = 20;
    store.showEmbeddingPassForTesting(std::nullopt, embedding);
    EXPECT_DOUBLE_EQ(*store.backgroundProgressFraction(), 1.0);

    // A Photos scan comes before it, and is not clamped.
    store.setPhotosIndexProgress(PhotosIndexProgress{7, 5});
    // 7 / 5 = 1.4. The embedding pass is still set and would answer 1.0, so this value also proves
    // which of the two is asked first.
    EXPECT_DOUBLE_EQ(*store.backgroundProgressFraction(), 1.4);
    store.setPhotosIndexProgress(std::nullopt);

    // The embedding pass has to go before transcription can be seen; left in place it would still
    // answer 1.0 instead of 1 / 4.
    store.showEmbeddingPassForTesting(std::nullopt);
    TranscriptionProgress transcription;
    transcription.phase = TranscriptionProgress::Phase::transcribing;
    transcription.total = 4;
    transcription.done = 1;
    store.setTranscriptionProgress(transcription);
    EXPECT_DOUBLE_EQ(*store.backgroundProgressFraction(), 0.25);
}

TEST(LibraryStoreBackgroundWork, PauseAttentionAndActivityFollowTheirRules) {
    pax::testing::StoreHarness harness({}, false);
    auto& store = *harness.store;
    EXPECT_FALSE(store.isBackgroundWorkPaused());
    EXPECT_FALSE(store.activityNeedsAttention());
    EXPECT_FALSE(store.hasActivityToShow());

    PreviewUpgradeStatus waiting;
    waiting.phase = PreviewUpgradeStatus::Phase::waitingForSources;
    store.showPreviewUpgradeStatusForTesting(waiting);
    EXPECT_TRUE(store.isBackgroundWorkPaused());
    EXPECT_TRUE(store.hasActivityToShow());
    // Restacking counts as running work, so the store is not paused although the preview upgrade
    // still waits for its sources.
    store.setIsRestacking(true);
    EXPECT_FALSE(store.isBackgroundWorkPaused());
    store.setIsRestacking(false);

    store.setIndexing(runIn(IndexPhase::Kind::paused, 3, 1));
    EXPECT_TRUE(store.isBackgroundWorkPaused());
    // The waiting preview upgrade is still set here, so a run that is processing outweighs it.
    store.setIndexing(runIn(IndexPhase::Kind::processing, 3, 1));
    EXPECT_FALSE(store.isBackgroundWorkPaused());
    store.setIndexing(nullptr);

    // Photos waiting for embeddings draw attention unless something works on them.
    store.setPhotosNeedingEmbedding(5);
    EXPECT_TRUE(store.activityNeedsAttention());
    store.setPhotosIndexProgress(PhotosIndexProgress{1, 2});
    EXPECT_FALSE(store.activityNeedsAttention());
    store.setPhotosIndexProgress(std::nullopt);
    // A default handle is enough to count as a pass at work; std::nullopt below takes it away
    // again.
    store.showEmbeddingPassForTesting(TaskHandle());
    EXPECT_FALSE(store.activityNeedsAttention());
    store.showEmbeddingPassForTesting(std::nullopt);
    // With no photos waiting, the attention checked last can come from the failed activity record
    // alone.
    store.setPhotosNeedingEmbedding(0);
    store.recordActivity(ActivityRecord::Kind::failed, QStringLiteral("Indexing failed"), QString());
    EXPECT_TRUE(store.activityNeedsAttention());
}

TEST(LibraryStoreBackgroundWork, TheRAWPromptShowsOncePerRunAndStorageInfoStartsAtZero) {
    pax::testing::StoreHarness harness;
    auto& store = *harness.store;
    // Before open() there is no database, and the answer is a pair of zeros, not an error.
    EXPECT_EQ(runToEnd(store.loadStorageInfo()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    runToEnd(store.open());
    ASSERT_NE(store.db(), nullptr);
    const auto archive = store.db()->insertArchive(makeArchive("Drive"));
    std::vector<Photo> photos;
    for (int i = 0; i < 3; ++i) {
        Photo clip = makePhoto(*archive.id, "c" + std::to_string(i) + ".braw");
        clip.processingState = ProcessingState::failed;
        photos.push_back(clip);
    }
    photos.push_back(makePhoto(*archive.id, "fine.jpg"));
    store.db()->insertPhotos(photos);

    // The argument decides whether the count may raise the prompt: false updates the number and
    // leaves the prompt hidden.
    runToEnd(store.refreshFailedBRAWCount(false));
    EXPECT_EQ(store.failedBRAWCount(), 3);
    EXPECT_FALSE(store.showBRAWSupportPrompt());
    runToEnd(store.refreshFailedBRAWCount(true));
    EXPECT_TRUE(store.showBRAWSupportPrompt());
    store.setShowBRAWSupportPrompt(false);
    // Three clips still fail, yet the prompt stays away once it has been shown and dismissed.
    runToEnd(store.refreshFailedBRAWCount(true));
    EXPECT_FALSE(store.showBRAWSupportPrompt());

    const auto [count, bytes] = runToEnd(store.loadStorageInfo());
    // One archive and four photos were inserted, so this figure cannot be the number of photo
    // rows.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(bytes, 0);
}

}  // namespace
