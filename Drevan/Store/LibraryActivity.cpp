// The activity centre's records and busy line, and what it reads of the work
// in progress.

#include "Store/LibraryActivity.h"

#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"

#include <algorithm>

namespace pax {

namespace {

// An indexing run on screen that has not ended.
bool runIsActive(const IndexingRef& run) {
    return run && !run->progress().phase.isTerminal();
}

bool isFailed(const ActivityRecord& record) {
    return record.kind == ActivityRecord::Kind::failed;
}

}  // namespace

LibraryActivity::LibraryActivity(store::Context context, Links links)
    : context_(std::move(context)), links_(std::move(links)) {}

// Works on a copy of the list and puts the new record at index 0, which keeps the order newest
// first. Past recordLimit the tail is cut, so the oldest goes: with five records held, a sixth
// goes in at the front and the one pushed to index 5 is dropped.
void LibraryActivity::recordActivity(ActivityRecord::Kind kind, const QString& title,
                                     const QString& subtitle) {
    assertMainThread();
    auto records = *links_.recentActivity;
    records.insert(records.begin(), ActivityRecord{QUuid::createUuid(), kind, title, subtitle});
    links_.writeRecentActivity(records);
    if (records.size() > recordLimit) {
        records.resize(recordLimit);
        links_.writeRecentActivity(records);
    }
}

// An id that matches no record removes nothing, but the list is still written, so observers are
// told all the same.
void LibraryActivity::removeActivityRecord(const QUuid& id) {
    assertMainThread();
    auto records = *links_.recentActivity;
    std::erase_if(records, [&](const ActivityRecord& record) { return record.id == id; });
    links_.writeRecentActivity(records);
}

void LibraryActivity::removeFailedActivityRecords() {
    assertMainThread();
    auto records = *links_.recentActivity;
    std::erase_if(records, isFailed);
    links_.writeRecentActivity(records);
}

// Failed records survive this call in their order, so activityNeedsAttention stays true while one
// is left.
void LibraryActivity::dismissNonFailedActivity() {
    assertMainThread();
    auto kept = *links_.recentActivity;
    std::erase_if(kept, [](const ActivityRecord& record) { return !isFailed(record); });
    links_.recentActivity.set(kept);
}

void LibraryActivity::clearBusyMessage() {
    context_.busyMessage.set(std::nullopt);
}

// Answers for one piece of work, the first found busy in a fixed order: indexing run, photos scan,
// embedding pass, transcription. A busy one without a usable total ends the search with no value,
// so a later one never speaks in its place.
std::optional<double> LibraryActivity::backgroundProgressFraction() const {
    assertMainThread();
    const auto& indexing = *links_.indexing;
    if (runIsActive(indexing)) {
        const IndexProgress& progress = indexing->progress();
        // A total that is still growing would make the fraction fall back: 50 of 100 is 0.5, but
        // 50 of 200 is 0.25.
        if (progress.isDiscovering) return std::nullopt;
        const auto kind = progress.phase.kind;
        // At least one discovered file keeps the division from zero, and the cap holds the result
        // at 1: 5 of 10 gives 0.5, 12 of 10 gives 1.0. An active run in another phase has no
        // fraction.
        if (progress.filesDiscovered >= 1 &&
            (kind == IndexPhase::Kind::processing || kind == IndexPhase::Kind::paused))
            return std::min(double(progress.filesProcessed) / double(progress.filesDiscovered), 1.0);
        return std::nullopt;
    }
    if (const auto& photos = *links_.photosIndexProgress) {
        if (photos->total < 1) return std::nullopt;
        // A library that grew during the scan may pass 1.
        return double(photos->done) / double(photos->total);
    }
    if (links_.isEmbeddingRunning()) {
        const auto& embedding = *links_.embeddingProgress;
        if (embedding.phase == EmbeddingProgress::Phase::finalizing || embedding.total < 1)
            return std::nullopt;
        return std::min(double(embedding.embedded) / double(embedding.total), 1.0);
    }
    const auto& transcription = *links_.transcriptionProgress;
    if (transcription.phase == TranscriptionProgress::Phase::transcribing && transcription.total >= 1)
        return std::min(double(transcription.done) / double(transcription.total), 1.0);
    return std::nullopt;
}

// An active indexing run decides first, then a photos scan. Embedding, transcription, restacking
// and export have no paused state here, so while one of them is going on the answer is false even
// if the preview upgrade is paused.
bool LibraryActivity::isBackgroundWorkPaused() const {
    assertMainThread();
    const auto& indexing = *links_.indexing;
    if (runIsActive(indexing)) return indexing->progress().phase.kind == IndexPhase::Kind::paused;
    if (*links_.photosIndexProgress) return *links_.isPhotosPaused;
    if (links_.isEmbeddingRunning() ||
        links_.transcriptionProgress->phase == TranscriptionProgress::Phase::transcribing ||
        *links_.isRestacking || *links_.exportProgress)
        return false;
    const auto& upgrade = *links_.previewUpgradeStatus;
    if (!upgrade || upgrade->phase == store::PreviewUpgradeStatus::Phase::complete) return false;
    // The setting counts at once, even while the status still says running. Without it, an
    // unfinished upgrade in a phase other than running counts as paused.
    if (context_.settings->previewUpgradePaused()) return true;
    return upgrade->phase != store::PreviewUpgradeStatus::Phase::running;
}

bool LibraryActivity::activityNeedsAttention() const {
    assertMainThread();
    if (*links_.storageLimitReached || *links_.diskSpaceLow) return true;
    if (std::any_of(links_.recentActivity->begin(), links_.recentActivity->end(), isFailed)) return true;
    if (*links_.photosNeedingEmbedding < 1 || links_.isEmbeddingRunning()) return false;
    // Unlike runIsActive, this asks only whether a run is held, ended or not: photos waiting for
    // embedding do not ask for attention until it is gone.
    if (*links_.indexing) return false;
    return !*links_.photosIndexProgress;
}

// Each condition that makes activityNeedsAttention true is covered here too, so attention is not
// asked for with nothing to show. Keep the two in step when adding a condition.
bool LibraryActivity::hasActivityToShow() const {
    assertMainThread();
    const auto& upgrade = *links_.previewUpgradeStatus;
    return *links_.indexing || *links_.photosIndexProgress || links_.isEmbeddingRunning() ||
           links_.transcriptionProgress->phase == TranscriptionProgress::Phase::transcribing ||
           *links_.isRestacking || *links_.exportProgress || !links_.queuedScanIDs->empty() ||
           !links_.recentActivity->empty() ||
           (upgrade && upgrade->phase != store::PreviewUpgradeStatus::Phase::complete) ||
           *links_.storageLimitReached || *links_.diskSpaceLow || *links_.photosNeedingEmbedding > 0;
}

}  // namespace pax
