// What the activity centre reads of the background work, and the counts that
// decide whether a job is worth starting.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

namespace pax {

namespace {

// An indexing run on screen that has not ended.
bool runIsActive(const IndexingRef& run) {
    // A null run counts as inactive, so callers may use indexing_ freely once this returns true.
    return run && !run->progress().phase.isTerminal();
}

}  // namespace

// The first job found decides: indexing, then the Photos scan, then embedding, then transcription.
// An empty result means no fraction can be given, either because no such job runs or because its
// total is not known yet.
std::optional<double> LibraryStore::backgroundProgressFraction() const {
    assertMainThread();
    if (runIsActive(indexing_)) {
        const IndexProgress& progress = indexing_->progress();
        // The total still grows during discovery, so a fraction taken now could move backwards.
        if (progress.isDiscovering) return std::nullopt;
        const auto kind = progress.phase.kind;
        // At least one discovered file is required, which rules out dividing by zero. With 30 of
        // 120 files processed the result is 0.25, and a paused run keeps its last value.
        if (progress.filesDiscovered >= 1 &&
            (kind == IndexPhase::Kind::processing || kind == IndexPhase::Kind::paused))
            return std::min(double(progress.filesProcessed) / double(progress.filesDiscovered), 1.0);
        return std::nullopt;
    }
    if (photosIndexProgress_) {
        if (photosIndexProgress_->total < 1) return std::nullopt;
        // A library that grew during the scan may pass 1.
        return double(photosIndexProgress_->done) / double(photosIndexProgress_->total);
    }
    if (isEmbeddingRunning()) {
        // Without this test a total of 0 would be divided by, and the finalizing phase would show
        // a fraction of embedded photos that no longer describes the work.
        if (embeddingProgress_.phase == EmbeddingProgress::Phase::finalizing || embeddingProgress_.total < 1)
            return std::nullopt;
        return std::min(double(embeddingProgress_.embedded) / double(embeddingProgress_.total), 1.0);
    }
    if (transcriptionProgress_.phase == TranscriptionProgress::Phase::transcribing &&
        transcriptionProgress_.total >= 1)
        return std::min(double(transcriptionProgress_.done) / double(transcriptionProgress_.total), 1.0);
    return std::nullopt;
}

// Asks the jobs in order, and the first one present answers for all: a paused preview upgrade is
// not reported while indexing is running.
bool LibraryStore::isBackgroundWorkPaused() const {
    assertMainThread();
    if (runIsActive(indexing_)) return indexing_->progress().phase.kind == IndexPhase::Kind::paused;
    if (photosIndexProgress_) return isPhotosPaused_;
    // While one of these jobs runs, the work counts as not paused, whatever the state of the
    // preview upgrade.
    if (isEmbeddingRunning() || transcriptionProgress_.phase == TranscriptionProgress::Phase::transcribing ||
        isRestacking_ || exportProgress_)
        return false;
    if (!previewUpgradeStatus_ || previewUpgradeStatus_->phase == PreviewUpgradeStatus::Phase::complete)
        return false;
    // The user's setting wins over the reported phase. Without it, any phase other than running or
    // complete counts as paused.
    if (settings_.previewUpgradePaused()) return true;
    return previewUpgradeStatus_->phase != PreviewUpgradeStatus::Phase::running;
}

// Full storage, low disk space or a failed record is enough by itself. Photos waiting for
// embedding count only while no embedding, indexing or Photos scan is there.
bool LibraryStore::activityNeedsAttention() const {
    assertMainThread();
    if (storageLimitReached_ || diskSpaceLow_) return true;
    if (std::any_of(recentActivity_.begin(), recentActivity_.end(),
                    [](const ActivityRecord& record) { return record.kind == ActivityRecord::Kind::failed; }))
        return true;
    if (photosNeedingEmbedding_ < 1 || isEmbeddingRunning()) return false;
    // Tests that a run is present, not that it is active, so an ended run still held in indexing_
    // also keeps the waiting photos from asking for attention.
    if (indexing_) return false;
    return !photosIndexProgress_;
}

// Wider than activityNeedsAttention: running or queued work, any recent record and waiting photos
// each suffice. An ended indexing run counts for as long as indexing_ holds it.
bool LibraryStore::hasActivityToShow() const {
    assertMainThread();
    return indexing_ || photosIndexProgress_ || isEmbeddingRunning() ||
           transcriptionProgress_.phase == TranscriptionProgress::Phase::transcribing || isRestacking_ ||
           exportProgress_ || !queuedScanIDs_.empty() || !recentActivity_.empty() ||
           (previewUpgradeStatus_ && previewUpgradeStatus_->phase != PreviewUpgradeStatus::Phase::complete) ||
           storageLimitReached_ || diskSpaceLow_ || photosNeedingEmbedding_ > 0;
}

// Updates the count and, if mayPrompt is set, may open the support prompt, at most once a session.
// Without a database the count becomes 0.
QCoro::Task<> LibraryStore::refreshFailedBRAWCount(bool mayPrompt) {
    assertMainThread();
    const auto database = db_;
    if (!database) {
        setFailedBRAWCount(0);
        co_return;
    }
    // Taken before the first await, because the store may be destroyed while the query runs and
    // this would then dangle.
    QPointer<LibraryStore> self(this);
    std::int64_t failed = 0;
    try {
        failed = co_await database->countFailedBRAWAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting failed Blackmagic RAW clips failed:" << error.what();
        // A failed query is logged and shown as 0, which also rules out the prompt below.
        failed = 0;
    }
    if (!self) co_return;
    setFailedBRAWCount(failed);
    if (mayPrompt && failed >= 1 && !brawSDKAvailable_ && !didShowBRAWSupportPromptThisSession_) {
        setDidShowBRAWSupportPromptThisSession(true);
        setShowBRAWSupportPrompt(true);
    }
}

// Fills two maps from two separate reads. If one read fails, only its own map is emptied and the
// other is still set.
QCoro::Task<> LibraryStore::refreshVideoStackMaps() {
    assertMainThread();
    const auto database = db_;
    if (!database) {
        setVideoFrameToRep({});
        setVideoRepIDs({});
        co_return;
    }
    QPointer<LibraryStore> self(this);
    IDMap frames;
    try {
        const auto map = co_await database->videoFrameRepresentativesAsync();
        frames = IDMap(map.begin(), map.end());
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading video stacks failed:" << error.what();
        frames.clear();
    }
    // Tested after each read, since the store can go away during either await.
    if (!self) co_return;
    setVideoFrameToRep(frames);
    IDSet videos;
    try {
        const auto ids = co_await database->videoPhotoIDsAsync();
        videos = IDSet(ids.begin(), ids.end());
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading video rows failed:" << error.what();
        videos.clear();
    }
    if (!self) co_return;
    setVideoRepIDs(videos);
}

// Returns the photo count first and the preview bytes second. Each read fails on its own: if the
// count throws and the previews take 5000 bytes, the result is {0, 5000}.
QCoro::Task<std::pair<std::int64_t, std::int64_t>> LibraryStore::loadStorageInfo() {
    assertMainThread();
    // Both are copied into locals, and no member is touched after the first await, so no QPointer
    // is needed here.
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return std::pair<std::int64_t, std::int64_t>{0, 0};
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    try {
        count = (co_await database->libraryStatisticsAsync()).count;
    } catch (const std::exception&) {
        count = 0;
    }
    try {
        bytes = co_await previews->totalBytesAsync();
    } catch (const std::exception&) {
        bytes = 0;
    }
    co_return std::pair<std::int64_t, std::int64_t>{count, bytes};
}

}  // namespace pax
