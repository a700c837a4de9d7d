// The idle preview upgrade: when a pass may run, the task that runs it with
// its hooks, the status it publishes, and the restarts after settings, source
// and library changes.

#include "Indexing/IdleGovernor.h"
#include "Indexing/PreviewGenerator.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Platform/TestHost.h"
#include "Previews/GridPreviewActivity.h"
#include "Previews/PreviewStore.h"
#include "Previews/PreviewUpgradeIdleActivity.h"
#include "Previews/ThumbnailCache.h"
#include "Sources/ArchiveTree.h"
#include "Sources/PhotosLibraryService.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryBackgroundWork.h"
#include "Store/PreviewUpgradeActivityRowModel.h"
#include "Store/PreviewUpgradeOutputs.h"
#include "Store/PreviewUpgradePhotoSource.h"
#include "Store/StoreTasks.h"

#include <algorithm>

namespace pax {

// What one scheduling hands its task and the task's hooks.
struct LibraryBackgroundWork::PreviewUpgradeRun {
    // Handed to the coordinator with each run() call of this scheduling. It is fixed when the pass
    // is scheduled, so a changed quality setting reaches the upgrade only through a new
    // scheduling.
    std::string policyKey;
    bool sourceChanged = false;
    std::shared_ptr<PreviewUpgradeCoordinator> coordinator;
    // The value of previewUpgradeGeneration right after this scheduling raised it. Once the
    // counter moves on, say from 5 to 6, a run holding 5 is stale: its statuses are dropped and it
    // may not continue.
    std::int64_t generation = 0;
    // Both sets are a snapshot taken at scheduling. An archive added later is in neither, so this
    // run finds it unavailable, while reachability and authorization are read live for each
    // candidate.
    IDSet photosArchiveIDs;
    IDSet bookmarkedArchiveIDs;
    PreviewGenerator generator;
};

namespace {

constexpr std::int64_t upgradePageSize = 32;
constexpr double upgradeSpacingSeconds = 0.25;
constexpr auto gateCheckInterval = std::chrono::seconds(2);

using UpgradePhase = PreviewUpgradeStatus::Phase;

// The application's own errors carry a text meant for the user, which is preferred. Other
// exceptions fall back to what(), read as UTF-8.
QString errorDescription(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return QString::fromStdString(ours->userMessage());
    return QString::fromUtf8(error.what());
}

}  // namespace

// What the outputs of a pass read of the library, while this concern's scope
// stands (its token is cancelled before the store's members go).
class LibraryBackgroundWork::OutputContext final : public PreviewUpgradeOutputContext {
public:
    explicit OutputContext(LibraryBackgroundWork* work) : scope_(work->tasks_.token()), work_(work) {}

    // The gone() test has to come first in each of these accessors: the short circuit keeps work_
    // from being dereferenced once the scope is cancelled. After that they answer with false, null
    // or an empty set.
    bool canRunPreviewUpgrade() const override { return !gone() && work_->canRunPreviewUpgrade(); }
    std::shared_ptr<AppDatabase> database() const override { return !gone() ? *work_->context_.db : nullptr; }
    std::vector<Archive> archives() const override {
        return !gone() ? *work_->context_.archives : ArchiveList{};
    }
    std::set<std::int64_t> offlineArchiveIDs() const override {
        return !gone() ? *work_->links_.offlineArchiveIDs : IDSet{};
    }
    std::set<std::int64_t> playbackReachableArchiveIDs() const override {
        return !gone() ? *work_->links_.playbackReachableArchiveIDs : IDSet{};
    }
    std::set<std::int64_t> needsRelinkArchiveIDs() const override {
        return !gone() ? *work_->links_.needsRelinkArchiveIDs : IDSet{};
    }
    // Builds the photo source on first use and keeps it until photosLibraryFile names another
    // path. Replacing it does not pull it from under an output still at work, because callers hold
    // their own shared pointer.
    std::shared_ptr<const PreviewUpgradePhotoSource> photoSource() const override {
        if (gone()) return nullptr;
        const auto& file = *work_->links_.photosLibraryFile;
        if (!photoSource_ || photoSourceFile_ != file) {
            photoSourceFile_ = file;
            photoSource_ = std::make_shared<PreviewUpgradePhotoSource>(
                PreviewUpgradePhotoSource::over(std::make_shared<PhotosLibraryService>(photoSourceFile_)));
        }
        return photoSource_;
    }

private:
    bool gone() const { return scope_.isCancelled(); }

    CancellationToken scope_;
    LibraryBackgroundWork* work_;
    // Mutable because the const photoSource() fills the cache. No lock guards the pair, so calls
    // must stay on one thread.
    mutable std::filesystem::path photoSourceFile_;
    mutable std::shared_ptr<const PreviewUpgradePhotoSource> photoSource_;
};

// The activity centre's row reads the upgrade through this.
class LibraryBackgroundWork::RowSource final : public PreviewUpgradeActivitySource {
public:
    // Unlike OutputContext this holds a plain reference and checks no token, so the row may use it
    // only while the background work exists.
    explicit RowSource(LibraryBackgroundWork& work) : work_(work) {}
    std::optional<PreviewUpgradeStatus> previewUpgradeStatus() const override {
        return *work_.links_.previewUpgradeStatus;
    }
    QString previewUpgradeStatusText() const override { return work_.previewUpgradeStatusText(); }
    bool previewUpgradePaused() const override { return work_.context_.settings->previewUpgradePaused(); }
    void togglePreviewUpgradePaused() override { work_.togglePreviewUpgradePaused(); }

private:
    LibraryBackgroundWork& work_;
};

// The hooks: the pass calls them on its own threads, and each hops to the main
// thread before it reads the store, which it does only while this concern's
// scope stands (its token is cancelled before the store's members go).
QCoro::Task<bool> LibraryBackgroundWork::upgradeMayContinue(CancellationToken scope,
                                                            LibraryBackgroundWork* work,
                                                            std::int64_t generation) {
    // The hop comes before the token check on purpose. The scope can be cancelled while the hop is
    // pending, and only a check made on the main thread, directly before the use, protects the raw
    // pointer.
    co_await resumeOnMainThread();
    if (scope.isCancelled()) co_return false;
    // The pass writes to the data volume: it stops as soon as that runs low.
    try {
        // The measurement belongs to this concern's task scope, so it can end with CancelledError
        // while it is awaited. The pass then gets a plain "no" instead of an exception.
        co_await work->measureDiskSpaceForUpgrade();
    } catch (const CancelledError&) {
        co_return false;
    }
    // Everything is asked again because the measurement suspended: the scope, the gate and the
    // generation can all have changed since the check above.
    co_return !scope.isCancelled() && work->canRunPreviewUpgrade() &&
        work->links_.previewUpgradeGeneration == generation;
}

// Brings diskSpaceLow up to date for the gate. Without a freeSpace function, or while an indexing
// run is active, the flag keeps the value it had.
ScopedTask<> LibraryBackgroundWork::measureDiskSpaceForUpgrade() {
    assertMainThread();
    // During a run its storage guard measures the volume (the gate is shut then anyway).
    const auto measure = links_.previewUpgradeEnvironment.freeSpace;
    if (!measure || LibraryStore::isActiveRun(*links_.indexing)) co_return;
    const std::int64_t free = co_await measure();
    // A run may have begun during the measurement. Its guard then owns the flag, and writing this
    // older reading would overwrite what the guard set.
    if (LibraryStore::isActiveRun(*links_.indexing)) co_return;
    bool low = free < LibraryStore::lowFreeSpaceBytes;
    // After a write found the disk full, room means more than there was then:
    // a quota refuses writes on a volume that has free space.
    if (freeBytesAtFullDisk_) {
        // Both conditions must hold before the mark is dropped. If a write failed with 40 GB free,
        // a reading of 40 GB still counts as low although it is above the general limit; 41 GB
        // clears the mark and leaves low false.
        if (!low && free > *freeBytesAtFullDisk_)
            freeBytesAtFullDisk_.reset();
        else
            low = true;
    }
    links_.diskSpaceLow.set(low);
}

QCoro::Task<bool> LibraryBackgroundWork::upgradeSourceAvailable(CancellationToken scope,
                                                                LibraryBackgroundWork* work,
                                                                IDSet photosArchiveIDs,
                                                                IDSet bookmarkedArchiveIDs,
                                                                std::int64_t archiveID) {
    // A photos library archive is judged by authorization alone, even if it also has a bookmark,
    // because that branch returns first. Another archive needs a bookmark and must be reachable,
    // not offline and not awaiting a relink.
    co_await resumeOnMainThread();
    if (scope.isCancelled()) co_return false;
    if (photosArchiveIDs.contains(archiveID)) {
        const auto authorization = *work->links_.photosAuthorization;
        co_return authorization == PhotosAuthorization::authorized ||
            authorization == PhotosAuthorization::limited;
    }
    co_return bookmarkedArchiveIDs.contains(archiveID) &&
        work->links_.playbackReachableArchiveIDs->contains(archiveID) &&
        !work->links_.offlineArchiveIDs->contains(archiveID) &&
        !work->links_.needsRelinkArchiveIDs->contains(archiveID);
}

QCoro::Task<> LibraryBackgroundWork::upgradePublishStatus(CancellationToken scope,
                                                          LibraryBackgroundWork* work,
                                                          std::int64_t generation,
                                                          PreviewUpgradeStatus status) {
    // The generation check keeps a late status of a superseded pass from bringing back a status
    // that a mutation or a settings change has just cleared.
    co_await resumeOnMainThread();
    if (!scope.isCancelled() && work->links_.previewUpgradeGeneration == generation)
        work->links_.previewUpgradeStatus.set(status);
}

QCoro::Task<> LibraryBackgroundWork::upgradePreviewReplaced(CancellationToken scope,
                                                            LibraryBackgroundWork* work,
                                                            std::int64_t photoID) {
    co_await resumeOnMainThread();
    // No generation is checked here, unlike for the status: the stored preview has already been
    // replaced, so its decoded tile is stale even if the pass that did it has been superseded.
    if (!scope.isCancelled()) work->links_.previewReplaced(photoID);
}

LibraryBackgroundWork::LibraryBackgroundWork(store::Context context, Links links)
    : context_(std::move(context)), links_(std::move(links)) {}

LibraryBackgroundWork::~LibraryBackgroundWork() = default;

void LibraryBackgroundWork::notePreviewUpgradeSourceChange(const IDSet& previous) {
    assertMainThread();
    const auto& reachable = *links_.playbackReachableArchiveIDs;
    // Only a gain matters, since a lost archive gives a waiting upgrade nothing new to do. With
    // {1, 2} before and {2, 3} now, archive 3 counts as gained; with {1, 2} before and {1} now,
    // the method returns.
    const bool gained = std::any_of(reachable.begin(), reachable.end(),
                                    [&](std::int64_t id) { return !previous.contains(id); });
    if (!gained) return;
    // A running pass is not disturbed: the flag is left for finishPreviewUpgrade, which acts on it
    // if the pass ends waiting for sources. With no task, only an upgrade already waiting for
    // sources is restarted.
    if (links_.previewUpgradeTask) {
        links_.previewUpgradeSourceChanged = true;
    } else if (*links_.previewUpgradeStatus && (*links_.previewUpgradeStatus)->phase ==
                                                   store::PreviewUpgradeStatus::Phase::waitingForSources) {
        // Cleared before scheduling, so that the new pass does not find this same change still
        // noted when it ends and run once more for it.
        links_.previewUpgradeSourceChanged = false;
        schedulePreviewUpgrade(true);
    }
}

// There is no earlier set to compare with, so each call counts as news. With no task it calls only
// the hook and does not itself go through schedulePreviewUpgrade.
void LibraryBackgroundWork::notePreviewUpgradeSourcesChanged() {
    assertMainThread();
    if (links_.previewUpgradeTask) {
        links_.previewUpgradeSourceChanged = true;
    } else if (*links_.previewUpgradeStatus && (*links_.previewUpgradeStatus)->phase ==
                                                   store::PreviewUpgradeStatus::Phase::waitingForSources) {
        links_.previewUpgradeSourceChanged = false;
        if (*links_.schedulePreviewUpgradeHook) (*links_.schedulePreviewUpgradeHook)(true);
    }
}

// Has to run before the gate is asked or a pass is scheduled, because both use previewUpgradeIdle
// without testing it. A test's own idle activity must be set after this call, which would
// otherwise replace it.
void LibraryBackgroundWork::setUpPreviewUpgrade() {
    links_.previewUpgradeIdle =
        PreviewUpgradeIdleActivity::create(PreviewUpgradeIdleActivity::defaultIdleDelay);
    links_.previewUpgradeContext = std::make_shared<OutputContext>(this);
    links_.previewUpgradeEnvironment.lowPowerMode = &IdleGovernor::systemLowPowerMode;
    links_.previewUpgradeEnvironment.thermalPressure = [] { return false; };
    // The wait takes the run's cancellation token, so that cancelling a paused pass does not have
    // to sit out the interval.
    links_.previewUpgradeEnvironment.waitBeforeNextCheck = [](CancellationToken cancellation) {
        return sleepFor<ContinuousClock>(gateCheckInterval, std::move(cancellation));
    };
    links_.previewUpgradeEnvironment.freeSpace = [] { return LibraryStore::dataVolumeFreeBytes(); };
}

void LibraryBackgroundWork::setPreviewUpgradeIdleForTesting(
    std::shared_ptr<PreviewUpgradeIdleActivity> idle) {
    links_.previewUpgradeIdle = std::move(idle);
}

PreviewUpgradeActivityRowModel& LibraryBackgroundWork::previewUpgradeActivityRow() {
    assertMainThread();
    // Built on first request. The source is created before the row model, which is constructed
    // over it, and both are kept in the store's links. The row is the receiver of the settings
    // connection, so that connection goes when the row does.
    if (!links_.previewUpgradeRow) {
        links_.previewUpgradeRowSource = std::make_shared<RowSource>(*this);
        links_.previewUpgradeRow =
            std::make_shared<PreviewUpgradeActivityRowModel>(*links_.previewUpgradeRowSource);
        auto* row = links_.previewUpgradeRow.get();
        links_.whenPreviewUpgradeRowChanges(row, [row] { row->sourceChanged(); });
        QObject::connect(context_.settings, &AppSettings::previewUpgradePausedChanged, row,
                         &PreviewUpgradeActivityRowModel::sourceChanged);
    }
    return *links_.previewUpgradeRow;
}

// The task handle and the progress are both consulted, so either one is enough to hold the upgrade
// off. Tagging counts as well as embedding.
bool LibraryBackgroundWork::isEmbeddingRunning() const {
    assertMainThread();
    return (*links_.embeddingTask).has_value() ||
           (*links_.embeddingProgress).phase == EmbeddingProgress::Phase::embedding ||
           (*links_.embeddingProgress).phase == EmbeddingProgress::Phase::tagging;
}

// The single gate for the upgrade: one failing condition shuts it. It is asked while a pass runs,
// through mayContinue, and again by the waiting loop of a paused pass, so a condition added here
// affects both stopping and resuming.
bool LibraryBackgroundWork::canRunPreviewUpgrade() const {
    assertMainThread();
    if (!context_.settings->previewUpgradeEnabled() || context_.settings->previewUpgradePaused())
        return false;
    if (links_.previewUpgradeMutationDepth != 0) return false;
    if (!links_.previewUpgradeIdle->isIdle()) return false;
    if (!GridPreviewActivity::shared().isSettled()) return false;
    if ((*links_.isViewerPresented) || links_.previewUpgradeSearches != 0) return false;
    // A finished run may still be held in indexing, so it is the phase that decides: a null
    // reference or a terminal phase leaves the gate open.
    if ((*links_.indexing) && !(*links_.indexing)->progress().phase.isTerminal()) return false;
    if ((*links_.photosIndexProgress)) return false;
    if (isEmbeddingRunning()) return false;
    if ((*links_.transcriptionProgress).phase == TranscriptionProgress::Phase::transcribing) return false;
    if ((*links_.isRestacking) || (*links_.exportTask) || (*links_.exportProgress)) return false;
    if (!(*links_.queuedScanIDs).empty()) return false;
    // diskSpaceLow is only as fresh as its last measurement, which is why callers that await the
    // gate run measureDiskSpaceForUpgrade first.
    if ((*links_.diskSpaceLow) || (*links_.storageLimitReached)) return false;
    // These environment functions are optional; one that is not set does not hold the upgrade
    // back.
    if (links_.previewUpgradeEnvironment.lowPowerMode && links_.previewUpgradeEnvironment.lowPowerMode())
        return false;
    if (links_.previewUpgradeEnvironment.thermalPressure &&
        links_.previewUpgradeEnvironment.thermalPressure())
        return false;
    return true;
}

QString LibraryBackgroundWork::previewUpgradeStatusText() const {
    assertMainThread();
    if (!(*links_.previewUpgradeStatus)) return QStringLiteral("Waiting for an idle moment");
    const auto& status = *(*links_.previewUpgradeStatus);
    const QString base = formattedCount(status.upgraded) + QStringLiteral(" upgraded \u00B7 ") +
                         formattedCount(status.visited) + QStringLiteral(" checked");
    // The user's own pause is tested before the phase, so it wins over whatever the pass last
    // reported.
    if (context_.settings->previewUpgradePaused()) return QStringLiteral("Paused \u00B7 ") + base;
    switch (status.phase) {
        case UpgradePhase::paused:
            // A low disk also shuts the gate, so its more specific reason has to be tried before
            // the general one.
            if (*links_.diskSpaceLow) return QStringLiteral("Waiting for free disk space \u00B7 ") + base;
            return QStringLiteral("Waiting while you use Paxellon \u00B7 ") + base;
        case UpgradePhase::waitingForSources:
            return base + QStringLiteral(" \u00B7 ") + formattedCount(status.deferred) +
                   QStringLiteral(" waiting for available originals or supported formats");
        case UpgradePhase::running:
        case UpgradePhase::complete:
            break;
    }
    // Reached only while running or complete. With 12 upgraded, 40 visited and 3 failed the text
    // reads "12 upgraded · 40 checked · 3 could not be upgraded yet"; with no failures the last
    // part is left out.
    if (status.failed < 1) return base;
    return base + QStringLiteral(" \u00B7 ") + formattedCount(status.failed) +
           QStringLiteral(" could not be upgraded yet");
}

void LibraryBackgroundWork::beginPreviewUpgradeSearch() {
    assertMainThread();
    // A counter rather than a flag, because searches can overlap: after two begins and one end it
    // is 1 and the gate stays shut.
    ++links_.previewUpgradeSearches;
}

void LibraryBackgroundWork::endPreviewUpgradeSearch() {
    assertMainThread();
    // Stops at zero. An unmatched end would otherwise make the count -1, which the gate's
    // comparison with zero would treat as a search in progress.
    if (links_.previewUpgradeSearches > 0) --links_.previewUpgradeSearches;
}

void LibraryBackgroundWork::notePreviewUpgradeTailChange() {
    assertMainThread();
    // Several changes during one pass collapse into one flag, and finishPreviewUpgrade then
    // schedules a single follow-up pass.
    if (links_.previewUpgradeTask)
        links_.previewUpgradeTailChanged = true;
    else
        schedulePreviewUpgrade(false);
}

void LibraryBackgroundWork::schedulePreviewUpgrade(bool sourceChanged) {
    assertMainThread();
    // The hook hears of each request before the guards below, even one that starts no pass.
    if ((*links_.schedulePreviewUpgradeHook)) (*links_.schedulePreviewUpgradeHook)(sourceChanged);
    if (isRunningTests() && !links_.upgradesPreviewsUnderTestHost) return;
    // A request made while a task is recorded is dropped, not queued. Code that wants a new pass
    // must therefore reset previewUpgradeTask first, as the restart paths here do.
    if (!(*context_.previewStore) || links_.previewUpgradeTask || links_.previewUpgradeMutationDepth != 0)
        return;
    // Comes before the enabled check: with the upgrade switched off, this observer is what notices
    // it being switched on again. A source change leaves the existing observer in place.
    if (!sourceChanged) observePreviewUpgradePolicy();
    if (!context_.settings->previewUpgradeEnabled()) return;

    auto run = std::make_shared<PreviewUpgradeRun>();
    run->generator = PreviewGenerator::forQuality(context_.settings->previewQuality());
    run->generator.displayOnly = false;
    run->policyKey = run->generator.storedPreviewPolicy.checkpointKey().value_or(std::string());
    run->sourceChanged = sourceChanged;

    links_.previewUpgradeIdle->start();
    run->coordinator =
        PreviewUpgradeCoordinator::create((*context_.previewStore), upgradePageSize,
                                          PreviewUpgradeCoordinator::Duration(upgradeSpacingSeconds));
    links_.previewUpgradeCoordinator = run->coordinator;
    // Raising the counter makes every earlier run stale, and the run keeps the new value to
    // recognise itself by.
    run->generation = ++links_.previewUpgradeGeneration;
    for (const auto& archive : (*context_.archives)) {
        if (!archive.id) continue;
        if (archive.kind == ArchiveKind::photosLibrary) run->photosArchiveIDs.insert(*archive.id);
        if (archive.rootBookmark) run->bookmarkedArchiveIDs.insert(*archive.id);
    }
    const TaskHandle task(tasks_.token());
    // Recorded before the run is started, so that a run which gets to finishPreviewUpgrade at once
    // finds its own handle there and can clear it.
    links_.previewUpgradeTask = task;
    store::runHandled(tasks_, task,
                      [this, run = std::shared_ptr<const PreviewUpgradeRun>(std::move(run))](
                          TaskHandle task) { return runPreviewUpgrade(task, run); });
}

// The hooks capture copies of the token, the generation and the shared run, so they can be called
// on other threads without touching members. The raw work pointer is only passed along; the static
// functions test the token before using it.
PreviewUpgradeHooks LibraryBackgroundWork::previewUpgradeHooks(std::shared_ptr<const PreviewUpgradeRun> run) {
    const CancellationToken scope = tasks_.token();
    LibraryBackgroundWork* work = this;
    const std::int64_t generation = run->generation;
    PreviewUpgradeHooks hooks;
    hooks.mayContinue = [scope, work, generation] { return upgradeMayContinue(scope, work, generation); };
    hooks.sourceAvailable = [scope, work, run](PreviewUpgradeCandidate candidate) {
        return upgradeSourceAvailable(scope, work, run->photosArchiveIDs, run->bookmarkedArchiveIDs,
                                      candidate.archiveId);
    };
    // Held weakly, so that a pass still holding its hooks does not prolong the life of the output
    // context.
    const std::weak_ptr<PreviewUpgradeOutputContext> context = links_.previewUpgradeContext;
    hooks.makeOutput = [context, run](PreviewUpgradeCandidate candidate, CancellationToken cancellation) {
        return PreviewUpgradeOutputs::makeOutput(context, run->generator, std::move(candidate),
                                                 std::move(cancellation));
    };
    hooks.publishStatus = [scope, work, generation](PreviewUpgradeStatus status) {
        return upgradePublishStatus(scope, work, generation, std::move(status));
    };
    hooks.previewReplaced = [scope, work](std::int64_t photoID) {
        return upgradePreviewReplaced(scope, work, photoID);
    };
    return hooks;
}

// Runs the coordinator until a pass ends in a phase other than paused, fails, or is cancelled or
// superseded. A paused pass keeps its task and waits in the inner loop for the gate, so
// previewUpgradeTask stays set all that time.
ScopedTask<> LibraryBackgroundWork::runPreviewUpgrade(TaskHandle task,
                                                      std::shared_ptr<const PreviewUpgradeRun> run) {
    const std::int64_t generation = run->generation;
    const CancellationToken cancellation = task.token();
    const PreviewUpgradeHooks hooks = previewUpgradeHooks(run);
    const auto current = [&] { return links_.previewUpgradeGeneration == generation; };
    // A cancelled task or a newer scheduling leave the store alone; the
    // handle is finished as this ends.
    bool finish = true;
    bool sourceChanged = run->sourceChanged;
    while (!task.isCancelled()) {
        co_await measureDiskSpaceForUpgrade();
        std::optional<PreviewUpgradeStatus> outcome;
        bool diskFull = false;
        try {
            outcome = co_await run->coordinator->run(run->policyKey, sourceChanged, hooks, cancellation);
        } catch (const std::exception& error) {
            if (!task.isCancelled() && current() && isDiskFull(error)) {
                // A write found no room: like indexing, the pass waits for space
                // and goes on from its checkpoint, and the low-disk banner says why.
                qCWarning(lcStore) << "the preview upgrade waits for disk space:" << error.what();
                diskFull = true;
            } else if (!task.isCancelled() && current()) {
                // A reported failure still leaves finish true: the handle is released below, and
                // changes noted during the pass can start another.
                qCWarning(lcStore) << "the preview upgrade stopped:" << error.what();
                context_.recordActivity(ActivityRecord::Kind::failed,
                                        QStringLiteral("Preview upgrades paused"), errorDescription(error));
                break;
            } else {
                // The store is left to whoever cancelled or superseded the run. The mutation, the
                // settings change and the pause each wait for the task to end and then reset the
                // handle themselves.
                finish = false;
                break;
            }
        }
        if (!current()) {
            finish = false;
            break;
        }
        if (diskFull) {
            const auto measure = links_.previewUpgradeEnvironment.freeSpace;
            // This mark keeps the gate shut after a refused write. Without it, a volume that
            // reports plenty of room despite a quota would reopen the gate at the next check, and
            // the same write would fail again every interval.
            freeBytesAtFullDisk_ = measure ? co_await measure() : std::int64_t{0};
            if (!current()) {
                finish = false;
                break;
            }
            links_.diskSpaceLow.set(true);
            // The counters as the pass last told them, now waiting.
            PreviewUpgradeStatus stopped = (*links_.previewUpgradeStatus).value_or(PreviewUpgradeStatus{});
            // The paused phase leads into the waiting loop below instead of ending the task. If no
            // status was published yet, the counters start from a default one.
            stopped.phase = UpgradePhase::paused;
            stopped.currentPhotoID.reset();
            stopped.currentFileName.reset();
            outcome = stopped;
        }
        const PreviewUpgradeStatus status = *outcome;
        links_.previewUpgradeStatus.set(status);
        if (status.phase != UpgradePhase::paused) {
            // Success is recorded only if something was upgraded. With a tail change pending,
            // finishPreviewUpgrade starts another pass straight away, so this one is not announced
            // as the end of the work.
            if (status.phase == UpgradePhase::complete && status.upgraded >= 1 &&
                !links_.previewUpgradeTailChanged)
                context_.recordActivity(ActivityRecord::Kind::success, QStringLiteral("Previews upgraded"),
                                        formattedCount(status.upgraded) +
                                            (status.upgraded == 1 ? QStringLiteral(" preview updated")
                                                                  : QStringLiteral(" previews updated")));
            break;
        }

        // Paused: look at the gate every two seconds, then go on with the same pass.
        bool goOn = false;
        while (true) {
            try {
                auto wait = links_.previewUpgradeEnvironment.waitBeforeNextCheck;
                co_await wait(cancellation);
                // Covers a wait that returns normally although the task was cancelled meanwhile.
                cancellation.throwIfCancelled();
            } catch (const CancelledError&) {
                finish = false;
                break;
            } catch (const std::exception& error) {
                if (!task.isCancelled() && current())
                    context_.recordActivity(ActivityRecord::Kind::failed,
                                            QStringLiteral("Preview upgrades paused"),
                                            errorDescription(error));
                else
                    finish = false;
                // Leaves only the waiting loop. goOn is still false, so the outer loop ends too;
                // after a failure of the wait itself finish stays true and the handle is released.
                break;
            }
            // Has to come before the gate check, which reads diskSpaceLow. This is where a pass
            // that stopped for lack of space finds out that room has returned.
            co_await measureDiskSpaceForUpgrade();
            if (!canRunPreviewUpgrade()) continue;
            goOn = !task.isCancelled();
            break;
        }
        if (!goOn) break;
        // The source change was already handed to the first run() call. Passing it again on every
        // resume would present the same change as new.
        sourceChanged = false;
    }
    if (finish && current()) finishPreviewUpgrade(task, generation);
}

void LibraryBackgroundWork::finishPreviewUpgrade(const TaskHandle& task, std::int64_t generation) {
    if (links_.previewUpgradeGeneration != generation) return;
    // Reset before the scheduling below, which would otherwise see a task and do nothing. The
    // comparison makes sure that only this run's own handle is cleared.
    if (links_.previewUpgradeTask == task) links_.previewUpgradeTask.reset();
    if (links_.previewUpgradeSourceChanged && (*links_.previewUpgradeStatus) &&
        (*links_.previewUpgradeStatus)->phase == UpgradePhase::waitingForSources) {
        links_.previewUpgradeSourceChanged = false;
        schedulePreviewUpgrade(true);
        // A tail change noted as well stays flagged here and is picked up when the pass just
        // scheduled finishes.
        return;
    }
    if (links_.previewUpgradeTailChanged) {
        links_.previewUpgradeTailChanged = false;
        schedulePreviewUpgrade(false);
    }
}

void LibraryBackgroundWork::observePreviewUpgradePolicy() {
    // Numbers the observations so that a stale callback can be told apart: once observation 5 is
    // set up, a call belonging to 4 returns without effect.
    const std::int64_t observation = ++links_.previewUpgradePolicyObservationID;
    // Replacing the observer drops the connections of the older observation.
    links_.previewUpgradePolicyObserver =
        std::shared_ptr<QObject>(new QObject, [](QObject* observer) { observer->deleteLater(); });
    QObject* observer = links_.previewUpgradePolicyObserver.get();
    // The observer is deleted later than the store goes: a change meanwhile
    // finds this concern's scope cancelled.
    auto changed = [scope = tasks_.token(), this, observer, observation] {
        if (scope.isCancelled() || observation != links_.previewUpgradePolicyObservationID) return;
        // Once only: the first change of either setting.
        QObject::disconnect(context_.settings, nullptr, observer, nullptr);
        previewUpgradePolicyChanged(observation);
    };
    QObject::connect(context_.settings, &AppSettings::previewQualityChanged, observer, changed);
    QObject::connect(context_.settings, &AppSettings::previewUpgradeEnabledChanged, observer, changed);
}

ScopedTask<> LibraryBackgroundWork::previewUpgradePolicyChanged(std::int64_t observationID) {
    if (observationID != links_.previewUpgradePolicyObservationID) co_return;
    // Raised before the status is cleared, so that nothing the old pass still publishes can fill
    // it again.
    const std::int64_t generation = ++links_.previewUpgradeGeneration;
    const OptionalTask task = links_.previewUpgradeTask;
    if (task) task->cancel();
    links_.previewUpgradeStatus.set(std::nullopt);
    if (task) co_await task->state().ended();
    // Something else took over during the wait, such as a mutation, and the restart is now its
    // business.
    if (links_.previewUpgradeGeneration != generation) co_return;
    links_.previewUpgradeTask.reset();
    schedulePreviewUpgrade(false);
}

void LibraryBackgroundWork::togglePreviewUpgradePaused() {
    assertMainThread();
    const bool paused = !context_.settings->previewUpgradePaused();
    context_.settings->setPreviewUpgradePaused(paused);
    context_.settings->save();
    if (!paused) {
        // If the paused task has not ended yet, nothing is scheduled here;
        // afterPreviewUpgradePause sees the setting switched back and starts the pass.
        if (!links_.previewUpgradeTask) schedulePreviewUpgrade(true);
        return;
    }
    // Shows the pause at once instead of waiting for the pass to stop. The callback dereferences
    // the status, so it must run only when there is one.
    if ((*links_.previewUpgradeStatus))
        links_.modifyPreviewUpgradeStatus(
            [](OptionalPreviewUpgradeStatus& status) { status->phase = UpgradePhase::paused; });
    const OptionalTask task = links_.previewUpgradeTask;
    if (task) task->cancel();
    // Pausing does not raise the generation, so the current value goes along; a mutation or
    // settings change during the wait raises it and makes this continuation step aside.
    afterPreviewUpgradePause(task, links_.previewUpgradeGeneration);
}

ScopedTask<> LibraryBackgroundWork::beginPreviewUpgradeMutation() {
    assertMainThread();
    // Both counters rise before the first wait: the depth refuses scheduling while the old pass
    // winds down, and the generation silences its late statuses. Each call needs a matching
    // endPreviewUpgradeMutation.
    ++links_.previewUpgradeMutationDepth;
    ++links_.previewUpgradeGeneration;
    if (links_.previewUpgradeTask) {
        // A copy, because the member may be reset by other code while this waits for the task to
        // end.
        const TaskHandle task = *links_.previewUpgradeTask;
        task.cancel();
        co_await task.state().ended();
    }
    links_.previewUpgradeTask.reset();
    links_.previewUpgradeStatus.set(std::nullopt);
    links_.previewUpgradeSourceChanged = false;
}

void LibraryBackgroundWork::endPreviewUpgradeMutation() {
    assertMainThread();
    // Nested mutations count down: from 2 to 1 nothing is scheduled, from 1 to 0 the next pass is.
    // The floor keeps an unmatched end from making the depth negative, which would shut the gate.
    links_.previewUpgradeMutationDepth = std::max<qint64>(links_.previewUpgradeMutationDepth - 1, 0);
    if (links_.previewUpgradeMutationDepth == 0) schedulePreviewUpgrade(false);
}

void LibraryBackgroundWork::showPreviewUpgradeStatusForTesting(OptionalPreviewUpgradeStatus status) {
    assertMainThread();
    links_.previewUpgradeStatus.set(status);
}

ScopedTask<> LibraryBackgroundWork::afterPreviewUpgradePause(OptionalTask task, std::int64_t generation) {
    if (task) co_await task->state().ended();
    if (links_.previewUpgradeGeneration != generation) co_return;
    // The cancelled run may have left its handle in place, and with it schedulePreviewUpgrade
    // would turn the request away.
    links_.previewUpgradeTask.reset();
    // Resumed meanwhile: the pass starts again now that the old one is gone.
    if (!context_.settings->previewUpgradePaused()) schedulePreviewUpgrade(true);
}

}  // namespace pax
