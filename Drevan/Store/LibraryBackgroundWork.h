#pragma once

// LibraryBackgroundWork: the store's work that runs while the user does
// something else. Today the idle preview upgrade: when a pass may run, the
// task that runs it, the status it publishes and the activity centre's row,
// and the restarts after settings, source and library changes.
//
// Main thread, like the store that owns it. Its coroutines belong to its task
// scope: once it is gone (with the store) they end at their next wait. Only
// the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

#include "Platform/TaskScope.h"

namespace pax {

struct PreviewUpgradeHooks;

class LibraryBackgroundWork {
public:
    using PreviewUpgradeEnvironment = LibraryStore::PreviewUpgradeEnvironment;

    // What the background work reads and writes of the store beyond the shared
    // context. The references are the store's plain fields and the pieces its
    // accessors and test seams hand out.
    struct Links {
        store::Observed<OptionalPreviewUpgradeStatus> previewUpgradeStatus;
        std::function<void(const std::function<void(OptionalPreviewUpgradeStatus&)>&)>
            modifyPreviewUpgradeStatus;
        OptionalTask& previewUpgradeTask;
        std::shared_ptr<PreviewUpgradeCoordinator>& previewUpgradeCoordinator;
        qint64& previewUpgradeSearches;
        qint64& previewUpgradeGeneration;
        bool& previewUpgradeSourceChanged;
        bool& previewUpgradeTailChanged;
        qint64& previewUpgradeMutationDepth;
        qint64& previewUpgradePolicyObservationID;
        PreviewUpgradeEnvironment& previewUpgradeEnvironment;
        const bool& upgradesPreviewsUnderTestHost;
        std::shared_ptr<PreviewUpgradeIdleActivity>& previewUpgradeIdle;
        std::shared_ptr<PreviewUpgradeOutputContext>& previewUpgradeContext;
        std::shared_ptr<QObject>& previewUpgradePolicyObserver;
        std::shared_ptr<PreviewUpgradeActivitySource>& previewUpgradeRowSource;
        std::shared_ptr<PreviewUpgradeActivityRowModel>& previewUpgradeRow;
        store::Watched<std::function<void(bool sourceChanged)>> schedulePreviewUpgradeHook;
        store::Watched<bool> isViewerPresented;
        store::Watched<IndexingRef> indexing;
        store::Watched<OptionalPhotosIndexProgress> photosIndexProgress;
        store::Watched<OptionalTask> embeddingTask;
        store::Watched<EmbeddingProgress> embeddingProgress;
        store::Watched<TranscriptionProgress> transcriptionProgress;
        store::Watched<bool> isRestacking;
        store::Watched<OptionalTask> exportTask;
        store::Watched<OptionalExportProgress> exportProgress;
        store::Watched<IDList> queuedScanIDs;
        // Measured here too while no indexing run does: the upgrade writes to the same volume.
        store::Observed<bool> diskSpaceLow;
        store::Watched<bool> storageLimitReached;
        store::Watched<PhotosAuthorization> photosAuthorization;
        store::Watched<IDSet> offlineArchiveIDs;
        store::Watched<IDSet> playbackReachableArchiveIDs;
        store::Watched<IDSet> needsRelinkArchiveIDs;
        store::Watched<std::filesystem::path> photosLibraryFile;
        // A stored preview was replaced: the decoded tile is stale.
        std::function<void(std::int64_t photoID)> previewReplaced;
        // Calls `slot` on `receiver` whenever what the upgrade's row reads
        // changes: previewUpgradeStatus, or diskSpaceLow (an indexing run's
        // guard may set it while the upgrade waits).
        std::function<void(QObject* receiver, std::function<void()> slot)> whenPreviewUpgradeRowChanges;
    };

    LibraryBackgroundWork(store::Context context, Links links);
    ~LibraryBackgroundWork();
    LibraryBackgroundWork(const LibraryBackgroundWork&) = delete;
    LibraryBackgroundWork& operator=(const LibraryBackgroundWork&) = delete;

    // The preview upgrade's passes and the restarts after changes.
    TaskScope& taskScope() const { return tasks_; }

    // ---- the idle preview upgrade ----
    void setUpPreviewUpgrade();
    void setPreviewUpgradeIdleForTesting(std::shared_ptr<PreviewUpgradeIdleActivity> idle);
    PreviewUpgradeActivityRowModel& previewUpgradeActivityRow();
    bool isEmbeddingRunning() const;
    bool canRunPreviewUpgrade() const;
    QString previewUpgradeStatusText() const;
    void beginPreviewUpgradeSearch();
    void endPreviewUpgradeSearch();
    void notePreviewUpgradeTailChange();
    // After every write of playbackReachableArchiveIDs, with the set before it.
    void notePreviewUpgradeSourceChange(const IDSet& previous);
    // A volume came: tells a pass of it, or the scheduling seam when the upgrade waits for sources.
    void notePreviewUpgradeSourcesChanged();
    void schedulePreviewUpgrade(bool sourceChanged);
    void togglePreviewUpgradePaused();
    // Holds the upgrade off while stored previews change: the pass stops and
    // its status goes; the end step schedules the next once none is open.
    ScopedTask<> beginPreviewUpgradeMutation();
    void endPreviewUpgradeMutation();
    void showPreviewUpgradeStatusForTesting(OptionalPreviewUpgradeStatus status);

private:
    struct PreviewUpgradeRun;
    class OutputContext;
    class RowSource;

    PreviewUpgradeHooks previewUpgradeHooks(std::shared_ptr<const PreviewUpgradeRun> run);
    ScopedTask<> runPreviewUpgrade(TaskHandle task, std::shared_ptr<const PreviewUpgradeRun> run);
    void finishPreviewUpgrade(const TaskHandle& task, std::int64_t generation);
    void observePreviewUpgradePolicy();
    ScopedTask<> previewUpgradePolicyChanged(std::int64_t observationID);
    ScopedTask<> afterPreviewUpgradePause(OptionalTask task, std::int64_t generation);
    // Sets diskSpaceLow from the data volume's free space, unless an indexing run measures it.
    ScopedTask<> measureDiskSpaceForUpgrade();
    // The pass's hooks, called on its threads: `scope` is this concern's token.
    static QCoro::Task<bool> upgradeMayContinue(CancellationToken scope, LibraryBackgroundWork* work,
                                                std::int64_t generation);
    static QCoro::Task<bool> upgradeSourceAvailable(CancellationToken scope, LibraryBackgroundWork* work,
                                                    IDSet photosArchiveIDs, IDSet bookmarkedArchiveIDs,
                                                    std::int64_t archiveID);
    static QCoro::Task<> upgradePublishStatus(CancellationToken scope, LibraryBackgroundWork* work,
                                              std::int64_t generation, PreviewUpgradeStatus status);
    static QCoro::Task<> upgradePreviewReplaced(CancellationToken scope, LibraryBackgroundWork* work,
                                                std::int64_t photoID);
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
    // The data volume's free bytes when a write of the upgrade last found it full.
    std::optional<std::int64_t> freeBytesAtFullDisk_;
    // Last: it goes first, so that no coroutine of this concern outlives it.
    mutable TaskScope tasks_;
};

}  // namespace pax
