#pragma once

// LibraryActivity: the activity centre's side of the store. The recent
// records (newest first, at most five), the busy line, and what the centre
// reads of the work in progress: one progress fraction, paused or not,
// whether anything needs the user, whether there is anything to show.
//
// Main thread. Only the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

namespace pax {

class LibraryActivity {
public:
    // What the activity centre reads of the store beyond the shared context.
    struct Links {
        // Writes the records and always tells observers, as every change of the list is news.
        std::function<void(const ActivityList&)> writeRecentActivity;
        store::Observed<ActivityList> recentActivity;
        store::Watched<IndexingRef> indexing;
        store::Watched<OptionalPhotosIndexProgress> photosIndexProgress;
        store::Watched<bool> isPhotosPaused;
        store::Watched<EmbeddingProgress> embeddingProgress;
        store::Watched<TranscriptionProgress> transcriptionProgress;
        store::Watched<bool> isRestacking;
        store::Watched<OptionalExportProgress> exportProgress;
        store::Watched<OptionalPreviewUpgradeStatus> previewUpgradeStatus;
        store::Watched<bool> storageLimitReached;
        store::Watched<bool> diskSpaceLow;
        store::Watched<qint64> photosNeedingEmbedding;
        store::Watched<IDList> queuedScanIDs;
        std::function<bool()> isEmbeddingRunning;
    };

    // The most records the panel keeps.
    static constexpr std::size_t recordLimit = 5;

    LibraryActivity(store::Context context, Links links);

    void recordActivity(ActivityRecord::Kind kind, const QString& title, const QString& subtitle);
    void removeActivityRecord(const QUuid& id);
    void removeFailedActivityRecords();
    void dismissNonFailedActivity();
    void clearBusyMessage();

    std::optional<double> backgroundProgressFraction() const;
    bool isBackgroundWorkPaused() const;
    bool activityNeedsAttention() const;
    bool hasActivityToShow() const;

private:
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
};

}  // namespace pax
